#include "messageselection.h"

#include <QStringList>

#include "platform/clipboard.h"
#include "render/messageparser.h"
#include "render/messagesegments.h"
#include "render/selectablepiece.h"

MessageSelection::MessageSelection(Clipboard *clipboard, QObject *parent)
    : QObject(parent)
    , _clipboard(clipboard)
{
}

MessageSelection::~MessageSelection()
{
    for (SelectablePiece *piece : std::as_const(_pieces))
        piece->forgetSelection(this);
}

void MessageSelection::setSource(MessageSource *source)
{
    if (source == _source)
        return;
    for (const QMetaObject::Connection &c : std::as_const(_sourceConnections))
        disconnect(c);
    _sourceConnections.clear();
    _source = source;
    if (source) {
        // Another chat, or messages gone: the ends no longer point where
        // they did. New messages leave the older ones' indexes as they are.
        _sourceConnections << connect(source, &QAbstractItemModel::modelReset, this, &MessageSelection::clear);
        _sourceConnections << connect(source, &QAbstractItemModel::rowsRemoved, this, &MessageSelection::clear);
    }
    clear();
}

void MessageSelection::set(SelectionEnd anchor, SelectionEnd extent)
{
    if (anchor == _anchor && extent == _extent)
        return;
    _anchor = anchor;
    _extent = extent;
    ++_revision;
    emit changed();
}

void MessageSelection::start(int message, int piece, int offset)
{
    const SelectionEnd at{message, piece, offset};
    set(at, at);
}

void MessageSelection::extendTo(int message, int piece, int offset)
{
    if (!_anchor.isValid()) {
        start(message, piece, offset);
        return;
    }
    set(_anchor, {message, piece, offset});
}

void MessageSelection::clear()
{
    set({}, {});
}

void MessageSelection::selectAll()
{
    const int count = _source ? _source->rowCount() : 0;
    if (count == 0) {
        clear();
        return;
    }
    set({0, 0, 0}, {count - 1, toEnd, toEnd});
    settle();
}

void MessageSelection::settle()
{
    if (_clipboard && active())
        _clipboard->setSelectionText(text());
}

void MessageSelection::copy()
{
    if (_clipboard && active())
        _clipboard->setText(text());
}

std::optional<std::pair<int, int>> MessageSelection::rangeIn(int message, int piece) const
{
    if (!active() || message < 0 || piece < 0)
        return std::nullopt;
    const SelectionEnd from = first();
    const SelectionEnd to = last();
    const std::pair<int, int> here{message, piece};
    const std::pair<int, int> begins{from.message, from.piece};
    const std::pair<int, int> ends{to.message, to.piece};
    if (here < begins || here > ends)
        return std::nullopt;
    const int begin = here == begins ? from.offset : 0;
    const int end = here == ends ? to.offset : toEnd;
    if (begin >= end)
        return std::nullopt;
    return std::pair{begin, end};
}

QList<std::optional<QString>> MessageSelection::pieceTexts(const QString &content)
{
    const QList<Segment> segments = MessageBody::displaySegments(content);
    QList<std::optional<QString>> texts;
    texts.reserve(segments.size());
    const bool alone = segments.size() == 1;
    for (const Segment &segment : segments) {
        if (segment.isImage)
            texts.append(std::nullopt);
        else if (segment.isCode || alone)
            texts.append(segment.text);
        else
            texts.append(MessageSegments::trimmedText(segment.text));
    }
    return texts;
}

qsizetype MessageSelection::storedOffset(const QString &stored, qsizetype shownOffset)
{
    qsizetype at = 0;
    for (qsizetype shown = 0; at < stored.size() && shown < shownOffset; ++shown) {
        if (stored.at(at) == u'\r' && at + 1 < stored.size() && stored.at(at + 1) == u'\n')
            at += 2;
        else
            ++at;
    }
    return at;
}

QString MessageSelection::text() const
{
    if (!active() || !_source)
        return {};
    const SelectionEnd from = first();
    const SelectionEnd to = last();
    QStringList messages;
    const int lastMessage = std::min(to.message, _source->rowCount() - 1);
    for (int m = from.message; m <= lastMessage; ++m) {
        const QList<std::optional<QString>> pieces = pieceTexts(_source->messageText(m));
        const qsizetype firstPiece = m == from.message ? from.piece : 0;
        const qsizetype lastPiece =
            m == to.message ? std::min<qsizetype>(to.piece, pieces.size() - 1) : pieces.size() - 1;
        QStringList parts;
        for (qsizetype p = firstPiece; p <= lastPiece; ++p) {
            if (!pieces.at(p))
                continue;
            const QString &piece = *pieces.at(p);
            const qsizetype begin = m == from.message && p == from.piece ? storedOffset(piece, from.offset) : 0;
            const qsizetype end = m == to.message && p == to.piece ? storedOffset(piece, to.offset) : piece.size();
            if (end > begin)
                parts.append(piece.sliced(begin, end - begin));
        }
        if (!parts.isEmpty())
            messages.append(parts.join(u'\n'));
    }
    return messages.join(QStringLiteral("\n\n"));
}

void MessageSelection::attach(SelectablePiece *piece)
{
    if (!_pieces.contains(piece))
        _pieces.append(piece);
}

void MessageSelection::detach(SelectablePiece *piece)
{
    _pieces.removeAll(piece);
}
