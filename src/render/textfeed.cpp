#include "textfeed.h"

#include <algorithm>

#include <QFont>
#include <QFontMetricsF>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "render/messagesegments.h"
#include "text/whitespace.h"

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

// A character no address runs across: the characters that end an address
// (white space as the address pattern knows it, "<", ">" and the double
// quote). Finding addresses again right after one gives what finding them in
// the whole text gives from there on.
bool endsAddresses(char16_t c)
{
    return c == u'<' || c == u'>' || c == u'"' || isWhiteSpace(c);
}

// A line width no text reaches: the line then holds the whole block.
constexpr qreal kUnbounded = 1e7;

} // namespace

TextFeed::TextFeed(QObject *parent)
    : QObject(parent)
{
}

void TextFeed::classBegin()
{
    _complete = false;
}

void TextFeed::componentComplete()
{
    _complete = true;
    write(-1);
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
    // Text read from a row wins over text given.
    if (_segments)
        return;
    take(text);
}

void TextFeed::take(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    update();
}

void TextFeed::setSegments(MessageSegments *segments)
{
    if (segments == _segments)
        return;
    _segments = segments;
    disconnect(_rowConnection);
    if (_segments) {
        _rowConnection = connect(_segments, &MessageSegments::rowTextChanged, this, [this](int row) {
            if (row == _row)
                pull();
        });
    }
    emit segmentsChanged();
    pull();
}

void TextFeed::setRow(int row)
{
    if (row == _row)
        return;
    _row = row;
    emit rowChanged();
    pull();
}

void TextFeed::pull()
{
    if (_segments)
        take(_segments->rowText(_row));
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

void TextFeed::setFont(const QFont &font)
{
    if (_fontSet && font == _font)
        return;
    _font = font;
    _fontSet = true;
    emit fontChanged();
    _blockWidths.clear();
    _widthsUpTo.clear();
    measureFrom(0);
}

void TextFeed::setWidthLimit(qreal limit)
{
    if (qFuzzyCompare(limit, _widthLimit))
        return;
    _widthLimit = limit;
    emit widthLimitChanged();
    _blockWidths.clear();
    _widthsUpTo.clear();
    measureFrom(0);
}

int TextFeed::linkStart(int link) const
{
    if (link < 0)
        return -1;
    for (const Span &span : _shownSpans) {
        if (span.link == link)
            return int(span.begin);
    }
    return -1;
}

int TextFeed::linkEnd(int link) const
{
    if (link < 0)
        return -1;
    for (const Span &span : _shownSpans) {
        if (span.link == link)
            return int(span.end);
    }
    return -1;
}

QString TextFeed::linkAt(const QString &anchor) const
{
    bool ok = false;
    const int i = anchor.toInt(&ok);
    return ok && i >= 0 && i < _links.size() ? _links.at(i) : QString();
}

void TextFeed::findSpansFrom(qsizetype from)
{
    const auto add = [this](qsizetype begin, qsizetype end, bool isLink) {
        if (begin == end)
            return;
        if (!isLink && !_shownSpans.isEmpty() && !_shownSpans.last().isLink() && _shownSpans.last().end == begin) {
            _shownSpans.last().end = end;
            return;
        }
        Span span{begin, end, -1};
        if (isLink) {
            span.link = int(_links.size());
            _links.append(_shown.sliced(begin, end - begin));
        }
        _shownSpans.append(span);
    };
    if (!_findLinks) {
        add(from, _shown.size(), false);
        return;
    }
    qsizetype at = from;
    for (const LinkSpan &span : LinkFinder::findLinkSpans(_shown.sliced(from))) {
        add(at, at + span.text.size(), span.isLink);
        at += span.text.size();
    }
}

qsizetype TextFeed::spanAt(qsizetype position) const
{
    const auto it = std::upper_bound(_shownSpans.cbegin(), _shownSpans.cend(), position,
                                     [](qsizetype p, const Span &span) { return p < span.end; });
    return it - _shownSpans.cbegin();
}

qsizetype TextFeed::linkStartIn(const QList<Span> &spans, qsizetype restart, qsizetype position)
{
    // Spans are contiguous and ordered: walk from the first that ends after
    // `restart` up to the one holding `position`.
    auto it = std::upper_bound(spans.cbegin(), spans.cend(), restart,
                               [](qsizetype p, const Span &span) { return p < span.end; });
    for (; it != spans.cend() && it->begin <= position; ++it) {
        if (it->isLink())
            return std::min(it->begin, position);
    }
    return position;
}

void TextFeed::update()
{
    if (!_document || !_complete)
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
    // Addresses are found again from just after the last character before
    // the change that ends any address; the spans before it stay.
    qsizetype restart = from;
    if (_findLinks) {
        while (restart > 0 && !endsAddresses(next.at(restart - 1).unicode()))
            --restart;
    }
    // A link between there and the change is rewritten whole: it may have
    // grown, shrunk or stopped being a link. Text that is already shown can
    // also become a link in front of the change, as when a full stop
    // completes a bare "https://".
    const qsizetype shownLinkStart = linkStartIn(_shownSpans, restart, from);
    const QStringList linksBefore = _links;
    const qsizetype crossing = spanAt(restart);
    const bool clipped = crossing < _shownSpans.size() && _shownSpans.at(crossing).begin < restart;
    Span kept = clipped ? _shownSpans.at(crossing) : Span();
    _shownSpans.resize(crossing);
    if (clipped) {
        // Only plain text crosses a character that ends addresses.
        kept.end = restart;
        _shownSpans.append(kept);
    }
    int links = 0;
    for (qsizetype i = _shownSpans.size() - 1; i >= 0; --i) {
        if (_shownSpans.at(i).isLink()) {
            links = _shownSpans.at(i).link + 1;
            break;
        }
    }
    _links.resize(links);
    _shown = next;
    findSpansFrom(restart);

    from = std::min({from, shownLinkStart, linkStartIn(_shownSpans, restart, from)});
    write(from);
    if (_links != linksBefore)
        emit linksChanged();
}

void TextFeed::write(qsizetype from)
{
    if (!_document || !_complete)
        return;
    ++_writes;
    if (from < 0) {
        const QStringList linksBefore = _links;
        _shown = uniformLineBreaks(_text);
        _shownSpans.clear();
        _links.clear();
        findSpansFrom(0);
        from = 0;
        _blockWidths.clear();
        _widthsUpTo.clear();
        if (_links != linksBefore)
            emit linksChanged();
    }

    if (from == 0 && _document->isEmpty())
        announceFilledWidth();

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
    for (qsizetype i = spanAt(from); i < _shownSpans.size(); ++i) {
        const Span &span = _shownSpans.at(i);
        const qsizetype begin = std::max(span.begin, from);
        const QString piece = _shown.sliced(begin, span.end - begin);
        if (span.isLink()) {
            linkFormat.setAnchorHref(QString::number(span.link));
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
    if (_paragraphDirections)
        setDirectionsFrom(from);
    // The view shapes each line again to draw it unless the layout keeps the
    // glyphs it shaped to break the lines: kept, a growing paragraph is
    // shaped once per frame rather than twice.
    for (QTextBlock block = _document->findBlock(int(from)); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    cursor.endEditBlock();

    const bool rightToLeft = _shown.isRightToLeft();
    if (rightToLeft != _rightToLeft) {
        _rightToLeft = rightToLeft;
        emit rightToLeftChanged();
    }

    _lastRewritten = _shown.size() - from;
    measureFrom(from);
}

void TextFeed::announceFilledWidth()
{
    // A view made for this text takes its width from `naturalWidth`, which is
    // measured once the text is in; until then the view has none, and its
    // document would lay the text out once at no width and again at the
    // width the text asks for. A paragraph far wider than the limit surely
    // asks for the limit: said first, the text is laid out once, at that
    // width. The measure that follows the write has the last word.
    if (_widthLimit <= 0 || _naturalWidth >= _widthLimit
        || _document->defaultTextOption().wrapMode() == QTextOption::NoWrap)
        return;
    const QFontMetricsF metrics(_font);
    const qreal wide = 1.25 * _widthLimit;
    const qreal widest = std::max<qreal>(1, metrics.maxWidth());
    const qreal narrowest = std::max<qreal>(1, metrics.averageCharWidth() / 2);
    // Paragraphs too short to be that wide even in the widest letters are
    // not shaped at all; a long one only as far as it could need to be.
    const qsizetype shortest = qsizetype(wide / widest);
    const qsizetype probe = qsizetype(wide / narrowest) + 1;
    for (const QStringView paragraph : QStringView(_shown).tokenize(u'\n')) {
        if (paragraph.size() <= shortest)
            continue;
        if (metrics.horizontalAdvance(paragraph.first(std::min(paragraph.size(), probe)).toString()) >= wide) {
            _naturalWidth = _widthLimit;
            emit naturalWidthChanged();
            return;
        }
    }
}

void TextFeed::setParagraphDirections(bool own)
{
    if (own == _paragraphDirections)
        return;
    _paragraphDirections = own;
    emit paragraphDirectionsChanged();
    write(-1);
}

void TextFeed::setDirectionsFrom(qsizetype from)
{
    // The view's own direction would otherwise decide for every paragraph
    // (and a text view fed this way has no text of its own to take one from).
    // A leading alignment (not an absolute one) puts each paragraph at the
    // start of its own direction.
    for (QTextBlock block = _document->findBlock(int(from)); block.isValid(); block = block.next()) {
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignLeft);
        format.setLayoutDirection(block.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        QTextCursor(block).mergeBlockFormat(format);
    }
}

qreal TextFeed::blockWidth(const QTextBlock &block) const
{
    const QTextBlockFormat format = block.blockFormat();
    const qreal margins =
        2 * _document->documentMargin() + format.leftMargin() + format.rightMargin() + format.textIndent();
    const QTextOption options = _document->defaultTextOption();
    if (options.wrapMode() == QTextOption::NoWrap) {
        // The view lays the block out unwrapped anyway: its lines are the
        // measure (asking for the block's place lays it out if it was not).
        _document->documentLayout()->blockBoundingRect(block);
        const QTextLayout *laidOut = block.layout();
        if (laidOut && laidOut->lineCount() > 0) {
            qreal widest = 0;
            for (int i = 0; i < laidOut->lineCount(); ++i)
                widest = std::max(widest, laidOut->lineAt(i).naturalTextWidth());
            return widest + margins;
        }
    }
    // Shaped once more on its own, as one line, with the block's formats
    // and the document's tab stops.
    QTextLayout layout(block);
    QTextOption unwrapped = options;
    unwrapped.setWrapMode(QTextOption::NoWrap);
    unwrapped.setTextDirection(format.layoutDirection());
    // Tabs go to their stops only in a line aligned to a side, as the
    // document's own layout aligns each block.
    Qt::Alignment align = format.alignment() & Qt::AlignHorizontal_Mask;
    if (!(align & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)))
        align |= Qt::AlignLeft;
    if (format.layoutDirection() == Qt::RightToLeft && !(align & Qt::AlignAbsolute)) {
        if (align & Qt::AlignLeft)
            align = (align & ~Qt::AlignLeft) | Qt::AlignRight;
        else if (align & Qt::AlignRight)
            align = (align & ~Qt::AlignRight) | Qt::AlignLeft;
    }
    unwrapped.setAlignment(align);
    layout.setTextOption(unwrapped);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qreal width = 0;
    if (line.isValid()) {
        line.setLineWidth(kUnbounded);
        width = line.naturalTextWidth();
    }
    layout.endLayout();
    return width + margins;
}

void TextFeed::measureFrom(qsizetype from)
{
    if (_widthLimit <= 0 || !_document || !_complete)
        return;
    QTextBlock block = _document->findBlock(int(from));
    if (!block.isValid())
        block = _document->lastBlock();
    const int first = std::min(block.blockNumber(), int(_blockWidths.size()));
    block = _document->findBlockByNumber(first);
    const qreal firstBefore = first < _blockWidths.size() ? _blockWidths.at(first) : -1;
    _blockWidths.resize(first);
    _widthsUpTo.resize(first);
    qreal widest = first > 0 ? _widthsUpTo.at(first - 1) : 0;

    for (; block.isValid(); block = block.next()) {
        qreal width = 0;
        if (widest >= _widthLimit) {
            // Nothing after a block that fills the limit can widen the view.
        } else if (block.blockNumber() == first && firstBefore >= _widthLimit) {
            // A block that already filled the limit and only grew still does.
            width = firstBefore;
        } else {
            width = blockWidth(block);
        }
        widest = std::max(widest, width);
        _blockWidths.append(width);
        _widthsUpTo.append(widest);
    }
    const qreal natural = std::min(widest, _widthLimit);
    if (!qFuzzyCompare(natural + 1.0, _naturalWidth + 1.0)) {
        _naturalWidth = natural;
        emit naturalWidthChanged();
    }
}
