/*
 * Lowers texts for a search that ignores case, rules texts out by hashed characters, and cuts the
 * snippet around a hit. A hit is found in the lowered text but shown from the stored one, so lower
 * notes where the text grew, and storedRange uses those notes to map the hit back before
 * snippetAround cuts. sessionMatchesQuery and matchSnippet lower everything they read on each call
 * and keep nothing.
 */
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
    if (result.text.size() == stored.size())
        return result;
    // Each lengthened character sits in `text` as far after its stored place
    // as the characters lengthened before it added.
    qsizetype extra = 0;
    // The stored text a, U+0130, b, U+0130 lowers to six units. Its stored places 1 and 3 become 1
    // + 0 = 1 and 3 + 1 = 4.
    for (qsizetype at = stored.indexOf(QChar(kExpandingCodePoint)); at >= 0;
         at = stored.indexOf(QChar(kExpandingCodePoint), at + 1)) {
        result.expansions.append(at + extra);
        extra += kExpansionExtra;
    }
    return result;
}

// With expansions at 1 and 4, position 3 lies past one of them and maps to 3 - 1 = 2. Position 5
// is the second unit of the later one and maps, like 4, to 4 - 1 = 3.
qsizetype Lowered::storedPosition(qsizetype at) const
{
    // The last expansion that starts at or before `at`.
    const auto after = std::upper_bound(expansions.cbegin(), expansions.cend(), at);
    const qsizetype before = after - expansions.cbegin();
    if (before == 0)
        return at;
    const qsizetype start = *(after - 1);
    const qsizetype storedStart = start - (before - 1) * kExpansionExtra;
    if (at <= start + kExpansionExtra)
        return storedStart;
    return at - before * kExpansionExtra;
}

std::pair<qsizetype, qsizetype> Lowered::storedRange(const QString &stored, qsizetype start, qsizetype length) const
{
    if (expansions.isEmpty())
        return {start, start + length};
    const qsizetype first = storedPosition(start);
    // Maps the last unit of the hit, not the one after it, so a hit that ends on the "i" of a
    // lengthened character still covers that whole stored character.
    const qsizetype lastStart = storedPosition(start + length - 1);
    return {first, lastStart + codePointLength(stored, lastStart)};
}

namespace {

std::size_t mix(quint32 a, quint32 b)
{
    quint32 h = a * 2654435761u ^ (b + 0x9E3779B9u) * 2246822519u;
    // Callers keep only the low bits, as both table sizes are powers of two; the shifts bring the
    // high bits down so that they count too.
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h;
}

} // namespace

void Signature::add(const QString &lowered)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(lowered.constData());
    const qsizetype n = lowered.size();
    for (qsizetype i = 0; i < n; ++i) {
        _singles.set(mix(units[i], 0) % kSingles);
        // Pairs are taken within one text, never across two, just as a match must lie within one
        // text.
        if (i + 1 < n)
            _pairs.set(mix(units[i], units[i + 1]) % kPairs);
    }
}

// True is not yet a match: the texts "ab" and "bc" together hold each character and pair of "abc",
// and different pairs can share a bit.
bool Signature::mayContain(const QString &loweredQuery) const
{
    const char16_t *units = reinterpret_cast<const char16_t *>(loweredQuery.constData());
    const qsizetype n = loweredQuery.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!_singles.test(mix(units[i], 0) % kSingles))
            return false;
        if (i + 1 < n && !_pairs.test(mix(units[i], units[i + 1]) % kPairs))
            return false;
    }
    return true;
}

QString snippetAround(const QString &stored, qsizetype start, qsizetype end)
{
    const qsizetype size = stored.size();
    // A hit at 50 to 53 in 200 units gives 30 to 83 with an ellipsis on both sides; a hit at 5 to
    // 8 in 20 units gives the whole text and none.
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
    return std::any_of(chat.messages.cbegin(), chat.messages.cend(),
                       [&q](const ChatMessage &m) { return lower(m.content()).text.contains(q); });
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
        // The length is that of the lowered query, which can be longer than the typed one.
        if (hit >= 0)
            return snippetForHit(content, lowered, hit, q.size());
    }
    return std::nullopt;
}

} // namespace ChatSearch
