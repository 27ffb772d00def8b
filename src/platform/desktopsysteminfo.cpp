/*
 * Learns whether the desktop prefers dark from two sources, a Read call sent at construction and
 * the portal's SettingChanged signal afterwards. Both end in apply(), which unwraps the value and
 * signals only when the stored flag changes. The constructor does not wait for the answer, so the
 * flag can still flip once the event loop runs.
 */
#include "desktopsysteminfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLocale>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

DesktopSystemInfo::DesktopSystemInfo(QObject *parent)
    : SystemInfo(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before Read is sent, so a change made while the read is pending is not missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kGroup << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QVariant> reply = *w;
        // An error reply, which includes the 2000 ms running out, leaves the flag as it was.
        if (!reply.isError())
            apply(reply.value());
        w->deleteLater();
    });
}

QString DesktopSystemInfo::localeLanguage() const
{
    return QLocale::languageToCode(QLocale::system().language());
}

void DesktopSystemInfo::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kGroup && key == kKey)
        apply(value.variant());
}

void DesktopSystemInfo::apply(const QVariant &value)
{
    // Read wraps the value in one or two variant layers depending on the
    // portal's version; 1 means "prefer dark", 0 and 2 mean light.
    QVariant v = value;
    // A 1 wrapped twice takes two rounds to reach the plain number.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    const bool dark = v.toUInt() == 1;
    if (dark == _dark)
        return;
    // Stored before the signal, so a slot that calls prefersDark() gets the new value.
    _dark = dark;
    emit prefersDarkChanged();
}
