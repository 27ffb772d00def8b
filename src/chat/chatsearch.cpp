#include "chatsearch.h"

#include <algorithm>

namespace ChatSearch {

namespace {

qsizetype codePointLength(QStringView text, qsizetype at)
{
    if (at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate())
        return 2;
    return 1;
}

// Hands the lower-cased units of stored[from, to) to `unit`, in order, with
// the stored position of the code point each came from and whether it is the
// first unit of a lengthened one. Lowers each code point on its own, as
// QString::toLower does (no context, no locale); a test holds the two equal
// over every code point.
template <typename Unit> void forEachLowered(QStringView stored, qsizetype from, qsizetype to, Unit unit)
{
    const char16_t *const units = stored.utf16();
    for (qsizetype at = from; at < to;) {
        const char16_t c = units[at];
        if (c < 0x80) {
            unit(char16_t(c >= u'A' && c <= u'Z' ? c + 32 : c), at, false);
            ++at;
        } else if (QChar::isHighSurrogate(c) && at + 1 < to && QChar::isLowSurrogate(units[at + 1])) {
            const char32_t lowered = QChar::toLower(QChar::surrogateToUcs4(c, units[at + 1]));
            unit(QChar::highSurrogate(lowered), at, false);
            unit(QChar::lowSurrogate(lowered), at + 1, false);
            at += 2;
        } else if (c == kExpandingCodePoint) {
            unit(u'i', at, true);
            unit(char16_t(0x0307), at, false);
            ++at;
        } else {
            unit(char16_t(QChar::toLower(char32_t(c))), at, false);
            ++at;
        }
    }
}

void lowerInto(QStringView stored, qsizetype from, qsizetype to, Lowered &out)
{
    out.expansions.resize(0);
    // At most two units per stored one; cut to size after.
    out.text.resize(2 * (to - from));
    char16_t *const begin = reinterpret_cast<char16_t *>(out.text.data());
    char16_t *p = begin;
    forEachLowered(stored, from, to, [&](char16_t unit, qsizetype, bool expands) {
        if (expands)
            out.expansions.append(p - begin);
        *p++ = unit;
    });
    out.text.resize(p - begin);
}

} // namespace

Lowered lower(QStringView stored)
{
    Lowered result;
    lowerInto(stored, 0, stored.size(), result);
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

std::pair<qsizetype, qsizetype> Lowered::storedRange(QStringView stored, qsizetype start, qsizetype length) const
{
    if (expansions.isEmpty())
        return {start, start + length};
    const qsizetype first = storedPosition(start);
    const qsizetype lastStart = storedPosition(start + length - 1);
    return {first, lastStart + codePointLength(stored, lastStart)};
}

std::optional<std::pair<qsizetype, qsizetype>> find(QStringView stored, QStringView loweredQuery)
{
    const qsizetype n = stored.size();
    const qsizetype q = loweredQuery.size();
    if (q == 0)
        return std::pair<qsizetype, qsizetype>{0, 0};
    // One buffer per thread, reused by every text it searches.
    thread_local Lowered stretch;
    // A stretch is at least twice the query, so that the next one, which
    // begins q - 1 units before this one ends, always moves on.
    const qsizetype length = std::max(kStretch, 2 * q);
    for (qsizetype from = 0; from < n;) {
        qsizetype to = std::min(n, from + length);
        // A surrogate pair is lowered whole.
        if (to < n && stored.at(to - 1).isHighSurrogate() && stored.at(to).isLowSurrogate())
            ++to;
        lowerInto(stored, from, to, stretch);
        const qsizetype hit = QStringView(stretch.text).indexOf(loweredQuery);
        if (hit >= 0) {
            const auto [start, end] = stretch.storedRange(stored.sliced(from), hit, q);
            return std::pair<qsizetype, qsizetype>{from + start, from + end};
        }
        if (to == n)
            break;
        // Lowering never shortens, so a hit that does not fit in this
        // stretch begins in its last q - 1 stored units (or in the units a
        // lengthened one added) and lies whole in the next stretch.
        qsizetype next = to - (q - 1);
        if (next > from + 1 && stored.at(next).isLowSurrogate() && stored.at(next - 1).isHighSurrogate())
            --next;
        from = next;
    }
    return std::nullopt;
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

std::size_t Signature::single(char16_t unit)
{
    if (unit < kExact)
        return unit;
    return kExact + mix(unit, 0) % (kSingles - kExact);
}

void Signature::add(QStringView stored)
{
    bool first = true;
    char16_t previous = 0;
    forEachLowered(stored, 0, stored.size(), [&](char16_t unit, qsizetype, bool) {
        _singles.set(single(unit));
        if (!first)
            _pairs.set(mix(previous, unit) % kPairs);
        first = false;
        previous = unit;
    });
}

bool Signature::mayContain(QStringView loweredQuery) const
{
    const char16_t *units = loweredQuery.utf16();
    const qsizetype n = loweredQuery.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!_singles.test(single(units[i])))
            return false;
        if (i + 1 < n && !_pairs.test(mix(units[i], units[i + 1]) % kPairs))
            return false;
    }
    return true;
}

QString snippetAround(QStringView stored, qsizetype start, qsizetype end)
{
    const qsizetype size = stored.size();
    const qsizetype from = std::clamp<qsizetype>(start - kBefore, 0, size);
    const qsizetype to = std::clamp<qsizetype>(end + kAfter, from, size);
    QString snippet = stored.sliced(from, to - from).toString();
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (from > 0)
        snippet.prepend(QChar(0x2026));
    if (to < size)
        snippet.append(QChar(0x2026));
    return snippet;
}

std::optional<QString> snippetIn(const QList<ChatMessage> &messages, QStringView loweredQuery)
{
    thread_local QString decoded;
    for (const ChatMessage &message : messages) {
        const QStringView content = message.contentInto(decoded);
        if (const auto hit = find(content, loweredQuery))
            return snippetAround(content, hit->first, hit->second);
    }
    return std::nullopt;
}

bool holds(const ChatSession &chat, QStringView loweredQuery)
{
    if (contains(chat.title, loweredQuery))
        return true;
    // One buffer per thread for the decoded texts (the stretch buffer of
    // find() is another).
    thread_local QString decoded;
    return std::any_of(chat.messages.cbegin(), chat.messages.cend(),
                       [loweredQuery](const ChatMessage &m) { return contains(m.contentInto(decoded), loweredQuery); });
}

bool sessionMatchesQuery(const ChatSession &chat, const QString &query)
{
    if (query.isEmpty())
        return true;
    return holds(chat, lowerQuery(query));
}

std::optional<QString> matchSnippet(const ChatSession &chat, const QString &query)
{
    if (query.isEmpty())
        return std::nullopt;
    return snippetIn(chat.messages, lowerQuery(query));
}

} // namespace ChatSearch
