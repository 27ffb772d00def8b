#include "linkfinder.h"

#include <QRegularExpression>
#include <QStringView>

#include "text/codes.h"
#include "text/whitespace.h"

namespace {

// The letters are spelled out rather than matched case-insensitively: PCRE2's
// caseless mode would also take "ſ" for "s", which an address never starts
// with. The stop class is ECMAScript's `\s` written out (PCRE2's `\s` is a
// smaller set) plus < > and the double quote. The run is possessive so a very
// long address cannot exhaust the matcher's stack.
const QRegularExpression &urlPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re((?:[hH][tT][tT][pP][sS]?://|[wW][wW][wW]\.)[^<>")re")
                                       + QLatin1String(kWhiteSpaceClassMembers) + QStringLiteral("]++"));
    return re;
}

bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u')':
    case u']':
    case u'}':
    case u'>': return true;
    default: return false;
    }
}

} // namespace

namespace LinkFinder {

QList<LinkSpan> findLinkSpans(const QString &text)
{
    QList<LinkSpan> spans;
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = urlPattern().globalMatch(matchableSubject(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype begin = m.capturedStart(0);
        const qsizetype end = m.capturedEnd(0);
        if (begin > position)
            spans.append({text.sliced(position, begin - position), false});
        const QString found = text.sliced(begin, end - begin);
        const QString link = trimTrailingPunctuation(found);
        spans.append({link, true});
        if (link.size() < found.size())
            spans.append({found.sliced(link.size()), false});
        position = end;
    }
    if (position < text.size())
        spans.append({text.sliced(position), false});
    return spans;
}

QString trimTrailingPunctuation(const QString &found)
{
    qsizetype end = found.size();
    while (end > 0 && isTrailingPunctuation(found.at(end - 1)))
        --end;
    return found.first(end);
}

QString linkToOpen(const QString &link)
{
    if (link.toLower().startsWith(u"http"))
        return link;
    return QStringLiteral("https://") + link;
}

} // namespace LinkFinder
