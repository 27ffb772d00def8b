#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// Put inside a popup (dialog, menu, drawer, a combo box's list) so that it
// stops taking input the moment it starts to close: a click right after
// Escape, Return or a choice reaches what lies under the fading popup instead
// of being swallowed by it, and a key pressed then reaches the popup below
// it. With animations switched off (VELMOK_NO_ANIMATIONS)
// the popup also opens and closes at once.
class PopupGuard : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The popup to guard; a QQuickPopup (its type is not public API).
    Q_PROPERTY(QObject *popup READ popup WRITE setPopup NOTIFY popupChanged)
    // True from the start of closing until the popup is asked to open again;
    // the popup's shade reads it to let input through as well.
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)
    // Whether popups and their shades animate at all.
    Q_PROPERTY(bool animated READ animated CONSTANT)

public:
    explicit PopupGuard(QObject *parent = nullptr);
    ~PopupGuard() override;

    QObject *popup() const { return _popup; }
    void setPopup(QObject *popup);
    bool closing() const { return _closing; }

    static bool animated();
    // Read once at start from the environment (VELMOK_NO_ANIMATIONS=1 turns
    // them off); tests may set it.
    static void setAnimated(bool animated);

    void classBegin() override {}
    void componentComplete() override;

    // A mask that contains no point: an item under it takes no press.
    Q_INVOKABLE bool contains(const QPointF &) const { return false; }

signals:
    void popupChanged();
    void closingChanged();

private slots:
    void opening();
    void startClosing();

private:
    void attach();
    QQuickItem *popupItem() const;
    QObject *instantTransition();
    void setClosing(bool closing);
    void handFocusOn();

    QPointer<QObject> _popup;
    bool _complete = false;
    bool _closing = false;
    // Whether the popup clipped its content before it started closing.
    bool _clipped = false;
};
