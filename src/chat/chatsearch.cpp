#include "chatsearch.h"

#include <algorithm>

namespace ChatSearch {

namespace {

qsizetype codePointLength(const QString &text, qsizetype at)
{
    if (at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate())
        return 2;
    return 1;
}

} // namespace

Lowered lower(const QString &stored)
{
    Lowered result;
    result.text = stored.toLower();
    // Case pairs never cross planes and Qt lowers without looking at the
    // neighbours, so only an expansion changes the length; when there is
    // none, positions agree.
    if (result.text.size() == stored.size())
        return result;

    // Lower code point by code point and keep, for every unit produced, the
    // stored code point it came from.
    QString text;
    text.reserve(result.text.size());
    QList<qsizetype> starts;
    starts.reserve(result.text.size());
    for (qsizetype i = 0; i < stored.size();) {
        const qsizetype n = codePointLength(stored, i);
        const QChar c = stored.at(i);
        if (n == 1 && c.unicode() < 0x80) {
            text.append(c.toLower());
            starts.append(i);
        } else {
            const QString piece = QStringView(stored).sliced(i, n).toString().toLower();
            text.append(piece);
            for (qsizetype k = 0; k < piece.size(); ++k)
                starts.append(i);
        }
        i += n;
    }
    result.text = text;
    result.storedStart = starts;
    return result;
}

std::pair<qsizetype, qsizetype> Lowered::storedRange(const QString &stored, qsizetype start,
                                                     qsizetype length) const
{
    if (storedStart.isEmpty())
        return {start, start + length};
    const qsizetype first = storedStart.at(start);
    const qsizetype lastStart = storedStart.at(start + length - 1);
    return {first, lastStart + codePointLength(stored, lastStart)};
}

QString snippetAround(const QString &stored, qsizetype start, qsizetype end)
{
    const qsizetype size = stored.size();
    const qsizetype from = std::clamp<qsizetype>(start - kBefore, 0, size);
    const qsizetype to = std::clamp<qsizetype>(end + kAfter, from, size);
    QString snippet = stored.mid(from, to - from);
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (from > 0)
        snippet.prepend(QChar(0x2026));
    if (to < size)
        snippet.append(QChar(0x2026));
    return snippet;
}

QString snippetForHit(const QString &stored, const Lowered &lowered, qsizetype hit, qsizetype length)
{
    const auto [start, end] = lowered.storedRange(stored, hit, length);
    return snippetAround(stored, start, end);
}

bool sessionMatchesQuery(const ChatSession &chat, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString q = lowerQuery(query);
    if (lower(chat.title).text.contains(q))
        return true;
    return std::any_of(chat.messages.cbegin(), chat.messages.cend(), [&q](const ChatMessage &m) {
        return lower(m.content()).text.contains(q);
    });
}

std::optional<QString> matchSnippet(const ChatSession &chat, const QString &query)
{
    if (query.isEmpty())
        return std::nullopt;
    const QString q = lowerQuery(query);
    for (const ChatMessage &message : chat.messages) {
        const QString content = message.content();
        const Lowered lowered = lower(content);
        const qsizetype hit = lowered.text.indexOf(q);
        if (hit >= 0)
            return snippetForHit(content, lowered, hit, q.size());
    }
    return std::nullopt;
}

} // namespace ChatSearch
