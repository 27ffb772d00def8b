/*
 * Passes scroll position and jump requests between the list view and the state, and runs callbacks
 * once a frame has been drawn.
 */
#include "scrollcontroller.h"

#include <memory>

#include <QQuickWindow>
#include <QTimer>

void ScrollController::attach(QQuickWindow *window)
{
    // Stored even when already attached, so a view can move to another window without a change
    // signal.
    _window = window;
    if (_attached)
        return;
    _attached = true;
    emit attachedChanged();
}

void ScrollController::detach()
{
    _window = nullptr;
    if (!_attached)
        return;
    _attached = false;
    emit attachedChanged();
}

void ScrollController::reportOffset(qreal offset)
{
    // qFuzzyCompare is relative and useless against 0, the newest message's offset; with 1 added,
    // 0 and 1e-13 count as equal.
    if (qFuzzyCompare(offset + 1.0, _offset + 1.0))
        return;
    _offset = offset;
    emit offsetChanged();
}

void ScrollController::jumpToNewest(bool animate)
{
    if (!_attached)
        return;
    emit jumpRequested(animate);
}

void ScrollController::afterNextFrame(std::function<void()> callback)
{
    if (!_window) {
        QTimer::singleShot(0, this, std::move(callback));
        return;
    }
    // One-shot: the connection removes itself when it fires. A window that
    // draws nothing (hidden) still gets the callback through an update.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        _window, &QQuickWindow::frameSwapped, this,
        [connection, callback = std::move(callback)] {
            QObject::disconnect(*connection);
            callback();
        },
        Qt::QueuedConnection);
    // Requests a frame, since an idle window might not swap one.
    _window->update();
}
