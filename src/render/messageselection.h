#pragma once

#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "render/messagesource.h"

class Clipboard;
class SelectablePiece;

// One end of a selection in the message list: a character position inside one
// piece (a text piece or a code box, counted as the message view counts its
// display list) of one message. Ends are ordered as the chat reads: older
// messages first, then a message's pieces in order, then the characters.
struct SelectionEnd
{
    int message = -1;
    int piece = 0;
    int offset = 0;

    bool isValid() const { return message >= 0; }
    friend bool operator==(const SelectionEnd &a, const SelectionEnd &b)
    {
        return std::tie(a.message, a.piece, a.offset) == std::tie(b.message, b.piece, b.offset);
    }
    friend bool operator!=(const SelectionEnd &a, const SelectionEnd &b) { return !(a == b); }
    friend bool operator<(const SelectionEnd &a, const SelectionEnd &b)
    {
        return std::tie(a.message, a.piece, a.offset) < std::tie(b.message, b.piece, b.offset);
    }
};

// The selection across the messages of the chat on screen. It is held as two
// ends (where it began and where it was dragged to), not as the views that
// show it, so it survives rows being recycled or built again, and a reply
// that grows inside it leaves both ends where they are. Each text view on
// screen asks for its own part (rangeIn) and draws it.
//
// The selected text is read from the messages themselves, so the rows that
// are scrolled away count too: the covered part of each piece, pieces joined
// by a line break and messages by a blank line, code exactly as stored.
class MessageSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the message actions")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    // Counts every change, for views that redraw their part on each.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    // An offset or piece that stands for "to the end".
    static constexpr int toEnd = std::numeric_limits<int>::max();

    // `clipboard` (not owned, may be null) receives the copies and the
    // platform's primary selection.
    explicit MessageSelection(Clipboard *clipboard = nullptr, QObject *parent = nullptr);
    ~MessageSelection() override;

    MessageSource *source() const { return _source; }
    // The messages the ends count in; a new chat, or messages taken away,
    // clear the selection.
    void setSource(MessageSource *source);

    bool active() const { return _anchor.isValid() && _anchor != _extent; }
    int revision() const { return _revision; }
    SelectionEnd anchor() const { return _anchor; }
    SelectionEnd extent() const { return _extent; }
    // The ends in reading order.
    SelectionEnd first() const { return std::min(_anchor, _extent); }
    SelectionEnd last() const { return std::max(_anchor, _extent); }

    // A new selection that begins (and, until extended, ends) here.
    Q_INVOKABLE void start(int message, int piece, int offset);
    // Moves the end that was dragged; without a beginning it begins here.
    Q_INVOKABLE void extendTo(int message, int piece, int offset);
    Q_INVOKABLE void clear();
    // The whole chat, also what arrives in its last message later.
    Q_INVOKABLE void selectAll();
    // The selection is complete for now (the button came up): it becomes the
    // platform's primary selection.
    Q_INVOKABLE void settle();
    // Puts the selected text on the clipboard.
    Q_INVOKABLE void copy();

    // The part of `piece` of `message` that is selected, as [begin, end);
    // `end` may be toEnd. Nothing when the piece is not covered.
    std::optional<std::pair<int, int>> rangeIn(int message, int piece) const;
    Q_INVOKABLE QString text() const;

    // The pieces of a message as its view shows them: each text piece and
    // block body, and nothing for a picture.
    static QList<std::optional<QString>> pieceTexts(const QString &content);
    // Where the character at `shownOffset` of a view stands in `stored`: the
    // views show "\r\n" as one line break.
    static qsizetype storedOffset(const QString &stored, qsizetype shownOffset);

    // The text views on screen that show a part of the chat.
    void attach(SelectablePiece *piece);
    void detach(SelectablePiece *piece);
    const QList<SelectablePiece *> &pieces() const { return _pieces; }

signals:
    void changed();

private:
    void set(SelectionEnd anchor, SelectionEnd extent);

    Clipboard *_clipboard;
    QPointer<MessageSource> _source;
    QList<QMetaObject::Connection> _sourceConnections;
    SelectionEnd _anchor;
    SelectionEnd _extent;
    int _revision = 0;
    QList<SelectablePiece *> _pieces;
};
