#include "app/popupguard.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <vector>

namespace {
bool g_animated = qEnvironmentVariable("VELMOK_NO_ANIMATIONS") != QLatin1String("1");
// The guards of the popups that are open, in the order they opened.
std::vector<PopupGuard *> g_open;

void forget(PopupGuard *guard)
{
    std::erase(g_open, guard);
}
} // namespace

PopupGuard::PopupGuard(QObject *parent)
    : QObject(parent)
{
}

PopupGuard::~PopupGuard()
{
    forget(this);
}

bool PopupGuard::animated()
{
    return g_animated;
}

void PopupGuard::setAnimated(bool animated)
{
    g_animated = animated;
}

void PopupGuard::setPopup(QObject *popup)
{
    if (popup == _popup)
        return;
    if (_popup)
        disconnect(_popup, nullptr, this, nullptr);
    _popup = popup;
    emit popupChanged();
    if (_complete)
        attach();
}

void PopupGuard::componentComplete()
{
    _complete = true;
    attach();
}

void PopupGuard::attach()
{
    if (!_popup)
        return;
    // The popup's type is private to the toolkit, so its signals are joined by name.
    connect(_popup, SIGNAL(aboutToShow()), this, SLOT(opening()));
    connect(_popup, SIGNAL(aboutToHide()), this, SLOT(startClosing()));
    if (!g_animated) {
        // A transition of no length rather than none: a drawer's position is
        // carried by its transitions, and without one it would stay closed.
        for (const char *name : {"enter", "exit"})
            QQmlProperty::write(_popup, QLatin1String(name), QVariant::fromValue(instantTransition()));
    }
}

QObject *PopupGuard::instantTransition()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return nullptr;
    QQmlComponent component(engine);
    component.setData("import QtQuick\nTransition { NumberAnimation { duration: 0 } }", QUrl());
    QObject *transition = component.create();
    if (transition)
        transition->setParent(_popup);
    return transition;
}

QQuickItem *PopupGuard::popupItem() const
{
    // The item that draws the popup is the parent of its content and background.
    for (const char *part : {"contentItem", "background"}) {
        if (auto *item = _popup->property(part).value<QQuickItem *>(); item && item->parentItem())
            return item->parentItem();
    }
    return nullptr;
}

void PopupGuard::opening()
{
    if (QQuickItem *item = popupItem(); item && _closing) {
        item->setContainmentMask(nullptr);
        item->setClip(_clipped);
    }
    forget(this);
    g_open.push_back(this);
    setClosing(false);
}

void PopupGuard::startClosing()
{
    // An item that clips and contains no point takes no press, and neither
    // does anything inside it; the window's overlay lets presses through
    // where the popup no longer contains them. Disabling it instead would
    // grey its colours while it fades.
    if (QQuickItem *item = popupItem(); item && !_closing) {
        _clipped = item->clip();
        item->setClip(true);
        item->setContainmentMask(this);
    }
    forget(this);
    setClosing(true);
    handFocusOn();
}

void PopupGuard::handFocusOn()
{
    // The toolkit gives the keyboard back to the popup below only when this
    // one has faded out; a key pressed meanwhile (a second Escape for the
    // drawer under a dialog) would reach nothing. So it is given back now.
    QQuickItem *item = popupItem();
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return;
    QQuickItem *active = window->activeFocusItem();
    const bool lost = !active || active == item || item->isAncestorOf(active) || active == item->parentItem()
                      || active == window->contentItem();
    if (!lost)
        return;
    for (auto below = g_open.rbegin(); below != g_open.rend(); ++below) {
        QObject *popup = (*below)->popup();
        if (popup && popup->property("visible").toBool() && popup->property("focus").toBool()) {
            QMetaObject::invokeMethod(popup, "forceActiveFocus", Q_ARG(Qt::FocusReason, Qt::PopupFocusReason));
            return;
        }
    }
}

void PopupGuard::setClosing(bool closing)
{
    if (closing == _closing)
        return;
    _closing = closing;
    emit closingChanged();
}
