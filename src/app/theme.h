#pragma once

#include <optional>

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/themecolors.h"

class QJSEngine;
class QQmlEngine;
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
    Q_PROPERTY(ThemeColors *c READ colors CONSTANT)
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    // Named colours the interface uses beside the roles. Each text colour
    // has a shade per theme that stays readable on every surface it is
    // drawn on (a contrast of at least 4.5:1; 3:1 for icons).
    Q_PROPERTY(QColor deepPurple READ seed CONSTANT)
    Q_PROPERTY(QColor deepPurpleInk READ deepPurpleInk NOTIFY darkChanged)
    Q_PROPERTY(QColor green READ green NOTIFY darkChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY darkChanged)
    Q_PROPERTY(QColor red READ red NOTIFY darkChanged)
    Q_PROPERTY(QColor link READ link NOTIFY darkChanged)
    Q_PROPERTY(QColor hint READ hint NOTIFY darkChanged)
    // Text and links in the user's own (deep purple) bubbles.
    Q_PROPERTY(QColor onDeepPurple READ onDeepPurple CONSTANT)
    Q_PROPERTY(QColor linkOnDeepPurple READ linkOnDeepPurple CONSTANT)
    // The assistant's bubble, the input strip and the picture boxes: the
    // colour a card takes in the tonal scheme.
    Q_PROPERTY(QColor card READ card NOTIFY darkChanged)
    // Failure notices: the red accent, with dark text that stays readable on it.
    Q_PROPERTY(QColor redAccent READ redAccent CONSTANT)
    Q_PROPERTY(QColor onRedAccent READ onRedAccent CONSTANT)
    // Dialogs and menus stand a level above the page.
    Q_PROPERTY(QColor dialogSurface READ dialogSurface NOTIFY darkChanged)
    // The chat list's row of the current chat: the primary colour at 10 %.
    Q_PROPERTY(QColor currentRow READ currentRow NOTIFY darkChanged)
    Q_PROPERTY(QColor codeSurface READ codeSurface NOTIFY darkChanged)
    Q_PROPERTY(QColor codeBorder READ codeBorder NOTIFY darkChanged)
    Q_PROPERTY(QColor codeText READ codeText NOTIFY darkChanged)
    Q_PROPERTY(QColor codeMuted READ codeMuted NOTIFY darkChanged)
    // The jump-to-latest button: a tonal surface with an outline, so that its
    // edge shows over the page, the assistant's bubble and the user's deep
    // purple bubble alike.
    Q_PROPERTY(QColor jumpSurface READ jumpSurface NOTIFY darkChanged)
    Q_PROPERTY(QColor onJump READ onJump NOTIFY darkChanged)
    Q_PROPERTY(QColor jumpOutline READ jumpOutline NOTIFY darkChanged)
    // The picture viewer's backdrop (translucent) and what is drawn on it.
    Q_PROPERTY(QColor viewerBackdrop READ viewerBackdrop CONSTANT)
    // The chip behind the viewer's buttons: nearly opaque, so that neither
    // the page under the backdrop nor a picture shows through behind them.
    Q_PROPERTY(QColor viewerControls READ viewerControls CONSTANT)
    Q_PROPERTY(QColor onViewer READ onViewer CONSTANT)

public:
    static constexpr quint32 kSeed = 0xFF673AB7;

    explicit Theme(SystemInfo *system, QObject *parent = nullptr);

    bool dark() const;
    // Fixes light or dark regardless of the system (the screenshot tool).
    void setDarkOverride(std::optional<bool> dark);

    ThemeColors *colors() const { return _colors; }
    QColor seed() const { return QColor::fromRgba(kSeed); }
    QColor deepPurpleInk() const;
    QColor green() const;
    QColor grey() const;
    QColor red() const;
    QColor link() const;
    QColor hint() const;
    QColor onDeepPurple() const { return Qt::white; }
    QColor linkOnDeepPurple() const { return QColor(0xB3, 0xE5, 0xFC); }
    QColor card() const;
    QColor redAccent() const { return QColor(0xFF, 0x52, 0x52); }
    QColor onRedAccent() const { return Qt::black; }
    QColor dialogSurface() const;
    QColor currentRow() const;
    QColor codeSurface() const;
    QColor codeBorder() const;
    QColor codeText() const;
    QColor codeMuted() const;
    QColor jumpSurface() const;
    QColor onJump() const;
    QColor jumpOutline() const;
    QColor viewerBackdrop() const { return QColor(0, 0, 0, 222); }
    QColor viewerControls() const { return QColor(0x30, 0x30, 0x30, 235); }
    QColor onViewer() const { return Qt::white; }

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
    ThemeColors *_colors;
};
