#pragma once

#include <QBasicTimer>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "render/messageselection.h"

class SelectablePiece;

// Selects text across the message list the way a document viewer does: a
// press on message text and a drag select from there to the character under
// the pointer, over text pieces, code boxes and messages alike, in either
// direction; Shift with a press extends the selection; a click without a drag
// clears it. Held above or below the list, the pointer scrolls it, faster the
// further out it is, and the selection follows.
//
// The area watches the presses on their way to the views inside it and takes
// a press over only once it becomes a drag: until then the views keep it, so
// a click on a link opens it and a long press on a bubble copies the message,
// while a press that turns into a drag never opens the link under it. It never
// takes the keyboard focus; Ctrl+C copies the selection wherever the focus is,
// unless the focused field has a selection of its own.
class SelectionArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MessageSelection *selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The message list (a Flickable): where the pointer scrolls and where
    // the pieces on screen are.
    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged)

public:
    // Scrolling while the pointer is outside the list: pixels a step per
    // pixel out, at least and at most, and the time between steps.
    static constexpr qreal scrollPerPixel = 0.5;
    static constexpr qreal minimumScrollStep = 2;
    static constexpr qreal maximumScrollStep = 80;
    static constexpr int scrollIntervalMs = 16;

    explicit SelectionArea(QQuickItem *parent = nullptr);

    MessageSelection *selection() const { return _selection; }
    void setSelection(MessageSelection *selection);
    QQuickItem *list() const { return _list; }
    void setList(QQuickItem *list);

signals:
    void selectionChanged();
    void listChanged();

protected:
    bool childMouseEventFilter(QQuickItem *item, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void timerEvent(QTimerEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The piece whose text holds `scenePos`.
    SelectablePiece *pieceUnder(QPointF scenePos) const;
    // The end nearest to `scenePos` among the pieces on screen.
    SelectionEnd endNear(QPointF scenePos) const;
    QRectF listSceneRect() const;
    void takeOver();
    void follow(QPointF scenePos);
    void scrollStep();
    void finish();

    QPointer<MessageSelection> _selection;
    QPointer<QQuickItem> _list;
    QPointer<QWindow> _window;
    QBasicTimer _scrollTimer;
    QPointF _pressScenePos;
    QPointF _pointerScenePos;
    quint64 _pressTime = 0;
    bool _pressed = false;
    bool _onText = false;
    bool _moved = false;
    bool _dragging = false;
};
