#pragma once

#include <optional>

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQmlPropertyMap;
class SystemInfo;

// The one theme object of the interface: light or dark after the system's
// preference, with the Material 3 colour roles computed from the seed colour.
// Views take their colours from here (`Theme.c.primary`, ...) or from the
// Material attached properties that the window sets from it.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QObject *c READ colors CONSTANT)
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    // Named colours the interface uses beside the roles.
    Q_PROPERTY(QColor deepPurple READ seed CONSTANT)
    Q_PROPERTY(QColor green READ green NOTIFY darkChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY darkChanged)
    Q_PROPERTY(QColor red READ red NOTIFY darkChanged)

public:
    static constexpr quint32 kSeed = 0xFF673AB7;

    explicit Theme(SystemInfo *system, QObject *parent = nullptr);

    bool dark() const;
    // Fixes light or dark regardless of the system (the screenshot tool).
    void setDarkOverride(std::optional<bool> dark);

    QObject *colors() const;
    QColor seed() const { return QColor::fromRgba(kSeed); }
    QColor green() const;
    QColor grey() const;
    QColor red() const;

    // QML gets the instance that main made; main keeps ownership.
    static void setInstance(Theme *instance);
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

signals:
    void darkChanged();

private:
    void update();

    SystemInfo *_system;
    std::optional<bool> _override;
    bool _dark = false;
    QQmlPropertyMap *_colors;
};
