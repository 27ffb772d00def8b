#pragma once

#include <bitset>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringView>

#include "store/chatsession.h"

// Searching chats: locale-independent lower-casing, matching and the hit
// snippet under a drawer row. Positions are UTF-16 code units.
//
// Texts are matched as they are stored: each is lowered a stretch at a time
// into a small buffer while it is searched, so a search keeps no lowered copy
// of the history.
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
    std::pair<qsizetype, qsizetype> storedRange(QStringView stored, qsizetype start, qsizetype length) const;
};

// `stored` lower-cased code point by code point, which is what
// QString::toLower does.
Lowered lower(QStringView stored);

// The lower-cased form of a query, the same way texts are lowered.
inline QString lowerQuery(const QString &query)
{
    return lower(query).text;
}

// Stored units lowered per stretch while searching: about a page, so that a
// stretch stays in the cache while it is searched.
inline constexpr qsizetype kStretch = 8192;

// The stored range of the first place where the lower-cased `stored` holds
// `loweredQuery` (which is not empty); none when it does not.
std::optional<std::pair<qsizetype, qsizetype>> find(QStringView stored, QStringView loweredQuery);
inline bool contains(QStringView stored, QStringView loweredQuery)
{
    return find(stored, loweredQuery).has_value();
}

// Which characters and which pairs of neighbouring characters occur in a
// set of lower-cased texts, in a little over a kilobyte. A query with a
// character or pair that the signature lacks cannot occur in those texts, so
// most chats are ruled out without reading them.
class Signature
{
public:
    // Adds the characters of `stored` as lowered.
    void add(QStringView stored);
    // False only when `loweredQuery` occurs in none of the added texts.
    bool mayContain(QStringView loweredQuery) const;

private:
    // Units below kExact have a bit each (Latin letters, digits, marks);
    // the others share the rest by a hash.
    static constexpr std::size_t kExact = 512;
    static constexpr std::size_t kSingles = 1024;
    static constexpr std::size_t kPairs = 8192;
    static std::size_t single(char16_t unit);
    std::bitset<kSingles> _singles;
    std::bitset<kPairs> _pairs;
};

// Units of context kept before and after a hit.
inline constexpr qsizetype kBefore = 20;
inline constexpr qsizetype kAfter = 30;

// The snippet of `stored` around the stored range [start, end): line feeds
// as spaces, "…" where the text goes on.
QString snippetAround(QStringView stored, qsizetype start, qsizetype end);

// The snippet of the first of `messages` whose content holds `loweredQuery`
// (not empty); none when no content does.
std::optional<QString> snippetIn(const QList<ChatMessage> &messages, QStringView loweredQuery);

// Whether the title or a content holds `loweredQuery` (not empty).
bool holds(const ChatSession &chat, QStringView loweredQuery);

// An empty query matches every chat; otherwise the title or any message's
// content must contain the query, both lower-cased.
bool sessionMatchesQuery(const ChatSession &chat, const QString &query);

// The snippet of the first message whose content holds the query; none for
// an empty query or when only the title matched.
std::optional<QString> matchSnippet(const ChatSession &chat, const QString &query);

} // namespace ChatSearch
