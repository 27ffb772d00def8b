#pragma once

#include "systeminfo.h"

#include <QDBusVariant>

// Reads the desktop's preferences: the locale from Qt, the colour scheme from
// the desktop portal's org.freedesktop.appearance color-scheme setting (Qt 6.4
// does not report it on Linux). Light until the portal answers, and when
// there is no portal.
class DesktopSystemInfo final : public SystemInfo
{
    Q_OBJECT
public:
    explicit DesktopSystemInfo(QObject *parent = nullptr);

    QString localeLanguage() const override;
    bool prefersDark() const override { return _dark; }

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QVariant &value);

    bool _dark = false;
};
