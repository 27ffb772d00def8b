#pragma once

#include <QList>
#include <QString>

// One run of a text as the link view shows it.
struct LinkSpan
{
    QString text; // for a link: the address without its trailing punctuation
    bool isLink = false;

    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};

// Finds web addresses ("http://", "https://" or "www." in any letter case, up
// to white space, "<", ">" or a double quote) in a piece of message text.
namespace LinkFinder {

// The text cut into plain and link spans, in order. Punctuation that ends a
// found address (a full stop, a closing parenthesis, ...) is not part of the
// link: it follows as its own plain span, so the spans' texts joined give back
// the input. An empty text gives no span at all.
QList<LinkSpan> findLinkSpans(const QString &text);

// `found` without the run of . , ; : ! ? ) ] } > at its end.
QString trimTrailingPunctuation(const QString &found);

// The address to hand to the URL launcher for a link: one found by its "www."
// gets "https://" in front; anything beginning with "http" (any case) is kept.
QString linkToOpen(const QString &link);

} // namespace LinkFinder
