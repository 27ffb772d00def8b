#pragma once

#include <QObject>
#include <QString>

// What the desktop tells about the user's preferences: the locale's language
// and the light or dark colour scheme.
class SystemInfo : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString localeLanguage() const = 0;
    virtual bool prefersDark() const = 0;

signals:
    void prefersDarkChanged();
};
