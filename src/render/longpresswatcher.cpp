#include "longpresswatcher.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QStyleHints>

LongPressWatcher::LongPressWatcher(QQuickItem *parent)
    : QQuickItem(parent)
    , _delay(QGuiApplication::styleHints()->mousePressAndHoldInterval())
{
    setFiltersChildMouseEvents(true);
    // Presses on the item's own free space (outside any child) count too.
    setAcceptedMouseButtons(Qt::LeftButton);
}

void LongPressWatcher::setDelay(int delay)
{
    if (_delay == delay)
        return;
    _delay = delay;
    emit delayChanged();
}

void LongPressWatcher::takeOver()
{
    // Before the timer has fired, or after the release, the call does nothing.
    if (_fired)
        _takeOver = true;
}

void LongPressWatcher::begin(const QPointF &scenePos)
{
    _pressScenePos = scenePos;
    _pressed = true;
    _fired = false;
    _takeOver = false;
    _timer.start(_delay, this);
}

void LongPressWatcher::reset()
{
    _timer.stop();
    _pressed = false;
    _fired = false;
    _takeOver = false;
}

bool LongPressWatcher::track(QEvent::Type type, const QPointF &scenePos)
{
    switch (type) {
    case QEvent::MouseButtonPress: begin(scenePos); return false;
    case QEvent::MouseMove:
        if (!_pressed)
            return false;
        if (_takeOver)
            return true;
        // Moving too far cancels only a press that has not fired yet. With a drag distance of 10,
        // a move by (6, 5) has length 11 and cancels; (5, 5) does not.
        if (!_fired
            && (scenePos - _pressScenePos).manhattanLength() > QGuiApplication::styleHints()->startDragDistance())
            reset();
        return false;
    case QEvent::MouseButtonRelease: {
        // Read first, because reset() clears the flag.
        const bool taken = _takeOver;
        reset();
        return taken;
    }
    default: return false;
    }
}

bool LongPressWatcher::childMouseEventFilter(QQuickItem *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Moves are exempt because a move event reports no button of its own.
        if (event->type() != QEvent::MouseMove && mouse->button() != Qt::LeftButton)
            return false;
        if (!track(event->type(), mouse->scenePosition()))
            return false;
        // The long press was handled here: the child that has the press
        // loses it (and hears so), and the event stops.
        grabMouse();
        event->accept();
        return true;
    }
    default: return false;
    }
}

void LongPressWatcher::mousePressEvent(QMouseEvent *event)
{
    track(QEvent::MouseButtonPress, event->scenePosition());
    event->accept();
}

void LongPressWatcher::mouseMoveEvent(QMouseEvent *event)
{
    track(QEvent::MouseMove, event->scenePosition());
    event->accept();
}

void LongPressWatcher::mouseReleaseEvent(QMouseEvent *event)
{
    track(QEvent::MouseButtonRelease, event->scenePosition());
    event->accept();
}

void LongPressWatcher::mouseUngrabEvent()
{
    // A flick of the list or a popup took the press away.
    if (!_takeOver)
        reset();
}

void LongPressWatcher::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _timer.timerId()) {
        QQuickItem::timerEvent(event);
        return;
    }
    _timer.stop();
    if (!_pressed)
        return;
    // An item around this one took the press (a drag selection, a flick),
    // or it ended where this item could not see: it is no longer a press
    // held still here.
    const QQuickItem *grabber = window() ? window()->mouseGrabberItem() : nullptr;
    if ((grabber && grabber != this && !isAncestorOf(grabber)) || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        reset();
        return;
    }
    _fired = true;
    const QPointF p = mapFromScene(_pressScenePos);
    emit longPressed(p.x(), p.y());
}
