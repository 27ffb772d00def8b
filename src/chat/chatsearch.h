#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "store/chatsession.h"

// Searching chats: locale-independent lower-casing, matching and the hit
// snippet under a drawer row. Positions are UTF-16 code units.
namespace ChatSearch {

// A text lower-cased for searching, with the way back to the stored text.
// Lower-casing can lengthen a text (U+0130 becomes "i" + U+0307), so a
// position found in the lower-cased text is not always the same position in
// the stored one.
struct Lowered
{
    QString text;
    // Empty when every position is the same in both texts. Otherwise one
    // entry per unit of `text`: where the stored code point that produced
    // that unit starts.
    QList<qsizetype> storedStart;

    // The stored range [start, end) of the code points that produced the
    // lower-cased range [start, start + length); length >= 1.
    std::pair<qsizetype, qsizetype> storedRange(const QString &stored, qsizetype start,
                                                qsizetype length) const;
};

Lowered lower(const QString &stored);

// The lower-cased form of a query, the same way texts are lowered.
inline QString lowerQuery(const QString &query) { return lower(query).text; }

// Units of context kept before and after a hit.
inline constexpr qsizetype kBefore = 20;
inline constexpr qsizetype kAfter = 30;

// The snippet of `stored` around the stored range [start, end): line feeds
// as spaces, "…" where the text goes on.
QString snippetAround(const QString &stored, qsizetype start, qsizetype end);

// The snippet for a hit at `hit` (length `length`) in `lowered`, the
// lower-cased form of `stored`.
QString snippetForHit(const QString &stored, const Lowered &lowered, qsizetype hit,
                      qsizetype length);

// An empty query matches every chat; otherwise the title or any message's
// content must contain the query, both lower-cased.
bool sessionMatchesQuery(const ChatSession &chat, const QString &query);

// The snippet of the first message whose content holds the query; none for
// an empty query or when only the title matched.
std::optional<QString> matchSnippet(const ChatSession &chat, const QString &query);

} // namespace ChatSearch
