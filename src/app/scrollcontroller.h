#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QQuickWindow>

// The scroll position of the message list, shared between the state and the
// list view. The list runs newest-first from the bottom: offset 0 shows the
// newest message, and the offset grows as the user scrolls up. The view
// reports its offset and performs the jumps the state asks for; the state
// schedules work after the next drawn frame through this object.
class ScrollController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    Q_PROPERTY(qreal offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(bool attached READ attached NOTIFY attachedChanged)

public:
    static constexpr int kAnimationMs = 250;

    using QObject::QObject;

    qreal offset() const { return _offset; }
    bool attached() const { return _attached; }

    // Called by the view: it is on screen in `window` (null: gone).
    Q_INVOKABLE void attach(QQuickWindow *window);
    Q_INVOKABLE void detach();
    // Called by the view on every change of its position.
    Q_INVOKABLE void reportOffset(qreal offset);

    // Asks the view to go to offset 0, over kAnimationMs with an ease-out
    // curve, or at once.
    void jumpToNewest(bool animate);

    // Runs `callback` once after the next frame has been drawn (on the next
    // event loop turn when no window is attached).
    void afterNextFrame(std::function<void()> callback);

signals:
    void offsetChanged();
    void attachedChanged();
    void jumpRequested(bool animate);

private:
    qreal _offset = 0;
    bool _attached = false;
    QPointer<QQuickWindow> _window;
};
