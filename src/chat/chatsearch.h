#pragma once

#include <bitset>
#include <optional>

#include <QList>
#include <QString>

#include "store/chatsession.h"

// Searching chats: locale-independent lower-casing, matching and the hit
// snippet under a drawer row. Positions are UTF-16 code units.
namespace ChatSearch {

// The only code point that Qt's lower-casing lengthens: U+0130 becomes
// "i" + U+0307 (checked against every code point by a test).
inline constexpr char16_t kExpandingCodePoint = 0x0130;
inline constexpr qsizetype kExpansionExtra = 1;

// A text lower-cased for searching, with the way back to the stored text.
// Lower-casing can lengthen a text (U+0130 becomes "i" + U+0307), so a
// position found in the lower-cased text is not always the same position in
// the stored one.
struct Lowered
{
    QString text;
    // Where each lengthened character starts in `text`, in order; empty when
    // every position is the same in both texts.
    QList<qsizetype> expansions;

    // The stored position of the code point that produced unit `at` of `text`.
    qsizetype storedPosition(qsizetype at) const;
    // The stored range [start, end) of the code points that produced the
    // lower-cased range [start, start + length); length >= 1.
    std::pair<qsizetype, qsizetype> storedRange(const QString &stored, qsizetype start, qsizetype length) const;
};

Lowered lower(const QString &stored);

// The lower-cased form of a query, the same way texts are lowered.
inline QString lowerQuery(const QString &query)
{
    return lower(query).text;
}

// Which characters and which pairs of neighbouring characters occur in a
// set of lower-cased texts, hashed into a few hundred bytes. A query with a
// character or pair that the signature lacks cannot occur in those texts, so
// most chats are ruled out without reading them.
class Signature
{
public:
    void add(const QString &lowered);
    // False only when `loweredQuery` occurs in none of the added texts.
    bool mayContain(const QString &loweredQuery) const;

private:
    static constexpr std::size_t kSingles = 1024;
    static constexpr std::size_t kPairs = 8192;
    std::bitset<kSingles> _singles;
    std::bitset<kPairs> _pairs;
};

// Units of context kept before and after a hit.
inline constexpr qsizetype kBefore = 20;
inline constexpr qsizetype kAfter = 30;

// The snippet of `stored` around the stored range [start, end): line feeds
// as spaces, "…" where the text goes on.
QString snippetAround(const QString &stored, qsizetype start, qsizetype end);

// The snippet for a hit at `hit` (length `length`) in `lowered`, the
// lower-cased form of `stored`.
QString snippetForHit(const QString &stored, const Lowered &lowered, qsizetype hit, qsizetype length);

// An empty query matches every chat; otherwise the title or any message's
// content must contain the query, both lower-cased.
bool sessionMatchesQuery(const ChatSession &chat, const QString &query);

// The snippet of the first message whose content holds the query; none for
// an empty query or when only the title matched.
std::optional<QString> matchSnippet(const ChatSession &chat, const QString &query);

} // namespace ChatSearch
