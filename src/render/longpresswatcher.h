#pragma once

#include <QBasicTimer>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Notices a long press anywhere inside it, also on children that handle the
// press themselves (selectable text, links, buttons), without taking the press
// from them: it watches the events on their way down instead of receiving
// them. Whoever handles longPressed may call takeOver() to end the children's
// part of the gesture, so that, for instance, a link under the pointer does
// not open when the button comes up.
class LongPressWatcher : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int delay READ delay WRITE setDelay NOTIFY delayChanged)

public:
    explicit LongPressWatcher(QQuickItem *parent = nullptr);

    // Milliseconds the button must be held still (the platform's default).
    int delay() const { return _delay; }
    void setDelay(int delay);

    // Takes the rest of the current press from the children: they get no
    // further move or release of it.
    Q_INVOKABLE void takeOver();

signals:
    // The press at `x`, `y` (this item's coordinates) has been held long
    // enough.
    void longPressed(qreal x, qreal y);
    void delayChanged();

protected:
    bool childMouseEventFilter(QQuickItem *item, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void timerEvent(QTimerEvent *event) override;

private:
    void begin(const QPointF &scenePos);
    // Whether the event belongs to a press that fired and was taken over.
    bool track(QEvent::Type type, const QPointF &scenePos);
    void reset();

    int _delay;
    QBasicTimer _timer;
    QPointF _pressScenePos;
    bool _pressed = false;
    bool _fired = false;
    bool _takeOver = false;
};
