#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class MessageSelection;
class QTextDocument;

// Ties one text view of the message list (a text piece or a code box's body)
// to the list's selection: the view draws the part of the selection that
// falls in `piece` of `message`, again after each change of the selection or
// of its own text, and the selection area finds the view, and the character
// under the pointer, through it. The view's own document is what counts: the
// text it shows may lag behind the message by a frame while a reply grows.
class SelectablePiece : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MessageSelection *selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The TextEdit that shows the piece.
    Q_PROPERTY(QQuickItem *edit READ edit WRITE setEdit NOTIFY editChanged)
    Q_PROPERTY(int message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(int piece READ piece WRITE setPiece NOTIFY pieceChanged)

public:
    explicit SelectablePiece(QObject *parent = nullptr);
    ~SelectablePiece() override;

    MessageSelection *selection() const { return _selection; }
    void setSelection(MessageSelection *selection);
    QQuickItem *edit() const { return _edit; }
    void setEdit(QQuickItem *edit);
    int message() const { return _message; }
    void setMessage(int message);
    int piece() const { return _piece; }
    void setPiece(int piece);

    // Whether the view is on screen and stands for a piece of the chat.
    bool shown() const;
    // The view's place in scene coordinates.
    QRectF sceneRect() const;
    // The character position nearest to `scenePos`: the start above the
    // view, the end below it, else the view's own hit test.
    int positionAt(QPointF scenePos) const;
    // How many characters the view shows.
    int length() const;

    // The selection is going away (called by it).
    void forgetSelection(MessageSelection *selection);

signals:
    void selectionChanged();
    void editChanged();
    void messageChanged();
    void pieceChanged();

private:
    void follow();
    void apply();
    QTextDocument *document() const;

    QPointer<MessageSelection> _selection;
    QPointer<QQuickItem> _edit;
    int _message = -1;
    int _piece = -1;
    bool _applying = false;
    QMetaObject::Connection _selectionConnection;
    QMetaObject::Connection _documentConnection;
};
