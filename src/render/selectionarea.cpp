#include "selectionarea.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QStyleHints>

#include "render/selectablepiece.h"

SelectionArea::SelectionArea(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFiltersChildMouseEvents(true);
}

void SelectionArea::setSelection(MessageSelection *selection)
{
    if (selection == _selection)
        return;
    _selection = selection;
    emit selectionChanged();
}

void SelectionArea::setList(QQuickItem *list)
{
    if (list == _list)
        return;
    _list = list;
    emit listChanged();
}

void SelectionArea::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        if (_window)
            _window->removeEventFilter(this);
        _window = value.window;
        if (_window)
            _window->installEventFilter(this);
    }
    QQuickItem::itemChange(change, value);
}

bool SelectionArea::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && _selection && _selection->active()
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        // A field with a selection of its own copies that.
        const QQuickItem *focused = _window ? static_cast<QQuickWindow *>(_window.data())->activeFocusItem() : nullptr;
        if (!focused || focused->property("selectedText").toString().isEmpty()) {
            _selection->copy();
            event->accept();
            return true;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

QRectF SelectionArea::listSceneRect() const
{
    const QQuickItem *area = _list ? _list.data() : this;
    return area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
}

SelectablePiece *SelectionArea::pieceUnder(QPointF scenePos) const
{
    if (!_selection || !listSceneRect().contains(scenePos))
        return nullptr;
    for (SelectablePiece *piece : _selection->pieces()) {
        if (piece->shown() && piece->sceneRect().contains(scenePos))
            return piece;
    }
    return nullptr;
}

SelectionEnd SelectionArea::endNear(QPointF scenePos) const
{
    if (!_selection)
        return {};
    // A pointer outside the list selects up to the pieces at its edge.
    const QRectF view = listSceneRect();
    const QPointF p(std::clamp(scenePos.x(), view.left(), view.right() - 1),
                    std::clamp(scenePos.y(), view.top(), view.bottom() - 1));
    const SelectablePiece *best = nullptr;
    qreal bestY = std::numeric_limits<qreal>::max();
    qreal bestX = std::numeric_limits<qreal>::max();
    for (const SelectablePiece *piece : _selection->pieces()) {
        if (!piece->shown())
            continue;
        const QRectF r = piece->sceneRect();
        if (!r.intersects(view))
            continue;
        const qreal dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
        const qreal dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
        if (dy < bestY || (dy == bestY && dx < bestX)) {
            best = piece;
            bestY = dy;
            bestX = dx;
        }
    }
    if (!best)
        return {};
    return {best->message(), best->piece(), best->positionAt(p)};
}

bool SelectionArea::childMouseEventFilter(QQuickItem *, QEvent *event)
{
    if (!_selection)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The same press is shown to this filter once for every item it is
        // offered to.
        if (_pressed && mouse->timestamp() == _pressTime)
            return _dragging;
        _pressTime = mouse->timestamp();
        _pressed = true;
        _dragging = false;
        _moved = false;
        _pressScenePos = mouse->scenePosition();
        _pointerScenePos = _pressScenePos;
        const SelectablePiece *piece = pieceUnder(_pressScenePos);
        _onText = piece != nullptr;
        if (!_onText)
            return false;
        if (mouse->modifiers() & Qt::ShiftModifier) {
            const SelectionEnd at{piece->message(), piece->piece(), piece->positionAt(_pressScenePos)};
            _selection->extendTo(at.message, at.piece, at.offset);
            takeOver();
            event->accept();
            return true;
        }
        _selection->start(piece->message(), piece->piece(), piece->positionAt(_pressScenePos));
        return false;
    }
    case QEvent::MouseMove: {
        if (!_pressed || _dragging)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if ((mouse->scenePosition() - _pressScenePos).manhattanLength()
            <= QGuiApplication::styleHints()->startDragDistance())
            return false;
        // Beside the text a drag is the list's (a flick): not a click.
        _moved = true;
        if (!_onText)
            return false;
        // The press becomes a selection: the view under it (a link) loses it.
        takeOver();
        follow(mouse->scenePosition());
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !_pressed || _dragging)
            return false;
        _pressed = false;
        // A click: on text it emptied the selection already when pressed.
        if (!_onText && !_moved)
            _selection->clear();
        return false;
    }
    default: return false;
    }
}

void SelectionArea::takeOver()
{
    _dragging = true;
    grabMouse();
    setKeepMouseGrab(true);
}

void SelectionArea::follow(QPointF scenePos)
{
    _pointerScenePos = scenePos;
    const SelectionEnd at = endNear(scenePos);
    if (at.isValid())
        _selection->extendTo(at.message, at.piece, at.offset);
    const QRectF view = listSceneRect();
    const bool outside = scenePos.y() < view.top() || scenePos.y() >= view.bottom();
    if (outside && !_scrollTimer.isActive())
        _scrollTimer.start(scrollIntervalMs, this);
    else if (!outside)
        _scrollTimer.stop();
}

void SelectionArea::scrollStep()
{
    if (!_list || !_dragging) {
        _scrollTimer.stop();
        return;
    }
    const QRectF view = listSceneRect();
    const qreal y = _pointerScenePos.y();
    const qreal out = y < view.top() ? y - view.top() : y >= view.bottom() ? y - view.bottom() + 1 : 0;
    if (out == 0) {
        _scrollTimer.stop();
        return;
    }
    const qreal step = std::clamp(std::abs(out) * scrollPerPixel, minimumScrollStep, maximumScrollStep);
    const qreal contentY = _list->property("contentY").toReal();
    const qreal top = _list->property("originY").toReal() - _list->property("topMargin").toReal();
    const qreal bottom = _list->property("originY").toReal() + _list->property("contentHeight").toReal()
                         + _list->property("bottomMargin").toReal() - _list->height();
    const qreal next = std::clamp(contentY + (out < 0 ? -step : step), top, std::max(top, bottom));
    if (next != contentY) {
        _list->setProperty("contentY", next);
        // The rows that scroll in are made now, so the end can go into them.
        QMetaObject::invokeMethod(_list, "forceLayout");
    }
    follow(_pointerScenePos);
}

void SelectionArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void SelectionArea::mouseMoveEvent(QMouseEvent *event)
{
    if (_dragging)
        follow(event->scenePosition());
    event->accept();
}

void SelectionArea::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    finish();
}

void SelectionArea::mouseUngrabEvent()
{
    finish();
}

void SelectionArea::finish()
{
    _scrollTimer.stop();
    const bool wasDragging = _dragging;
    _dragging = false;
    _pressed = false;
    setKeepMouseGrab(false);
    if (wasDragging && _selection)
        _selection->settle();
}

void SelectionArea::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _scrollTimer.timerId())
        scrollStep();
    else
        QQuickItem::timerEvent(event);
}
