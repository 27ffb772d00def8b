#include "app/popupguard.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>

namespace {
bool g_animated = qEnvironmentVariable("VELMOK_NO_ANIMATIONS") != QLatin1String("1");
}

PopupGuard::PopupGuard(QObject *parent)
    : QObject(parent)
{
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
    setClosing(true);
}

void PopupGuard::setClosing(bool closing)
{
    if (closing == _closing)
        return;
    _closing = closing;
    emit closingChanged();
}
