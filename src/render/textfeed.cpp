#include "textfeed.h"

#include <QFont>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One line break for "\r\n" and for a lone "\r", as plain text views show
// them; then string positions and document positions agree.
QString uniformLineBreaks(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

qsizetype commonPrefix(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Whole-prefix check first: the usual case is text that only grew.
    if (QStringView(b).startsWith(QStringView(a).first(n)))
        return n;
    while (i < n && a.at(i) == b.at(i))
        ++i;
    return i;
}

} // namespace

TextFeed::TextFeed(QObject *parent)
    : QObject(parent)
{
}

void TextFeed::setDocument(QQuickTextDocument *document)
{
    if (document == _quickDocument)
        return;
    _quickDocument = document;
    setTextDocument(document ? document->textDocument() : nullptr);
    emit documentChanged();
}

void TextFeed::setTextDocument(QTextDocument *document)
{
    _document = document;
    if (_document) {
        // Nobody edits these texts: an undo history would only grow.
        _document->setUndoRedoEnabled(false);
        write(-1);
    }
}

void TextFeed::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    update();
}

void TextFeed::setFindLinks(bool findLinks)
{
    if (findLinks == _findLinks)
        return;
    _findLinks = findLinks;
    emit findLinksChanged();
    write(-1);
}

void TextFeed::setLinkColor(const QColor &color)
{
    if (color == _linkColor)
        return;
    _linkColor = color;
    emit linkColorChanged();
    write(-1);
}

void TextFeed::setLineHeight(qreal lineHeight)
{
    if (qFuzzyCompare(lineHeight, _lineHeight))
        return;
    _lineHeight = lineHeight;
    emit lineHeightChanged();
    write(-1);
}

QString TextFeed::linkAt(const QString &anchor) const
{
    bool ok = false;
    const int i = anchor.toInt(&ok);
    return ok && i >= 0 && i < _links.size() ? _links.at(i) : QString();
}

QList<TextFeed::Span> TextFeed::spansOf(const QString &text) const
{
    QList<Span> spans;
    if (!_findLinks) {
        if (!text.isEmpty())
            spans.append({0, text.size(), false});
        return spans;
    }
    qsizetype at = 0;
    for (const LinkSpan &span : LinkFinder::findLinkSpans(text)) {
        spans.append({at, at + span.text.size(), span.isLink});
        at += span.text.size();
    }
    return spans;
}

qsizetype TextFeed::linkStartAround(const QList<Span> &spans, qsizetype position)
{
    for (const Span &span : spans) {
        if (span.isLink && span.begin <= position && position < span.end)
            return span.begin;
        if (span.begin > position)
            break;
    }
    return position;
}

void TextFeed::update()
{
    if (!_document)
        return;
    const QString next = uniformLineBreaks(_text);
    if (_document->characterCount() - 1 != _shown.size()) {
        // Someone else changed the document: start afresh.
        write(-1);
        return;
    }
    qsizetype from = commonPrefix(_shown, next);
    if (from == _shown.size() && from == next.size())
        return;
    // A link that the change touches is rewritten whole: it may have grown,
    // shrunk or stopped being a link.
    const QList<Span> nextSpans = spansOf(next);
    from = std::min(linkStartAround(nextSpans, from), linkStartAround(_shownSpans, from));
    _shown = next;
    _shownSpans = nextSpans;
    write(from);
}

void TextFeed::write(qsizetype from)
{
    if (!_document)
        return;
    if (from < 0) {
        _shown = uniformLineBreaks(_text);
        _shownSpans = spansOf(_shown);
        from = 0;
    }

    // Links before `from` keep their numbers.
    QStringList links;
    for (const Span &span : std::as_const(_shownSpans)) {
        if (span.isLink)
            links.append(_shown.sliced(span.begin, span.end - span.begin));
    }
    int anchor = 0;
    for (const Span &span : std::as_const(_shownSpans)) {
        if (span.begin >= from)
            break;
        if (span.isLink)
            ++anchor;
    }

    QTextCursor cursor(_document);
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();

    QTextCharFormat linkFormat;
    linkFormat.setAnchor(true);
    linkFormat.setForeground(_linkColor);
    linkFormat.setFontUnderline(true);
    linkFormat.setUnderlineColor(_linkColor);
    linkFormat.setFontWeight(QFont::Medium);
    for (const Span &span : std::as_const(_shownSpans)) {
        if (span.end <= from)
            continue;
        const qsizetype begin = std::max(span.begin, from);
        const QString piece = _shown.sliced(begin, span.end - begin);
        if (span.isLink) {
            linkFormat.setAnchorHref(QString::number(anchor++));
            cursor.insertText(piece, linkFormat);
        } else {
            // An explicit empty format: text after a link must not take the
            // link's format from the character before it.
            cursor.insertText(piece, QTextCharFormat());
        }
    }

    if (_lineHeight > 0) {
        QTextBlockFormat lines;
        lines.setLineHeight(_lineHeight, QTextBlockFormat::FixedHeight);
        QTextCursor blocks(_document);
        blocks.setPosition(int(from));
        blocks.movePosition(QTextCursor::StartOfBlock);
        blocks.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        blocks.mergeBlockFormat(lines);
    }
    cursor.endEditBlock();

    _lastRewritten = _shown.size() - from;
    if (links != _links) {
        _links = links;
        emit linksChanged();
    }
}
