/*
 * Exposes the packed colour numbers of one ColorScheme to QML as QColor properties. The theme
 * creates a single object as its child and hands it out through a CONSTANT property, so the
 * pointer stays the same while its contents change. On a switch between light and dark, setScheme
 * swaps the stored scheme, and the one changed signal makes bindings on the roles read their
 * getters again. The getters keep no cache: each converts its number on every call, so no role can
 * lag behind the scheme.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/colorscheme.h"

// The Material 3 colour roles of the current scheme, one typed property per
// role, so views bind to `Theme.c.primary` and tools can check the names.
class ThemeColors : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)

public:
    // No colour is chosen here. The theme calls setScheme in its own constructor, before QML can
    // reach this object, so views don't see the initial values.
    explicit ThemeColors(QObject *parent = nullptr);

    // Takes the roles of another scheme (the theme calls it on a change of
    // light or dark) and notifies.
    void setScheme(const ColorScheme &scheme);
    // Gives a reference into this object, so a later setScheme changes what a holder of it sees;
    // copy the scheme to compare before and after.
    const ColorScheme &scheme() const { return _scheme; }

    // fromRgba is used and not the QColor constructor taking a QRgb, as that one ignores the top
    // byte and makes the colour opaque. The number is read as 0xAARRGGBB: 0xFF673AB7 would give
    // alpha 255, red 0x67, green 0x3A and blue 0xB7. The getters below work the same way.
    QColor primary() const { return QColor::fromRgba(_scheme.primary); }
    QColor onPrimary() const { return QColor::fromRgba(_scheme.onPrimary); }
    QColor primaryContainer() const { return QColor::fromRgba(_scheme.primaryContainer); }
    QColor onPrimaryContainer() const { return QColor::fromRgba(_scheme.onPrimaryContainer); }
    QColor secondary() const { return QColor::fromRgba(_scheme.secondary); }
    QColor onSecondary() const { return QColor::fromRgba(_scheme.onSecondary); }
    QColor secondaryContainer() const { return QColor::fromRgba(_scheme.secondaryContainer); }
    QColor onSecondaryContainer() const { return QColor::fromRgba(_scheme.onSecondaryContainer); }
    QColor tertiary() const { return QColor::fromRgba(_scheme.tertiary); }
    QColor onTertiary() const { return QColor::fromRgba(_scheme.onTertiary); }
    QColor tertiaryContainer() const { return QColor::fromRgba(_scheme.tertiaryContainer); }
    QColor onTertiaryContainer() const { return QColor::fromRgba(_scheme.onTertiaryContainer); }
    QColor error() const { return QColor::fromRgba(_scheme.error); }
    QColor onError() const { return QColor::fromRgba(_scheme.onError); }
    QColor errorContainer() const { return QColor::fromRgba(_scheme.errorContainer); }
    QColor onErrorContainer() const { return QColor::fromRgba(_scheme.onErrorContainer); }
    QColor surface() const { return QColor::fromRgba(_scheme.surface); }
    QColor onSurface() const { return QColor::fromRgba(_scheme.onSurface); }
    QColor surfaceVariant() const { return QColor::fromRgba(_scheme.surfaceVariant); }
    // Theme::hint returns this colour under its own darkChanged signal, so the scheme has to be
    // replaced before that signal goes out; Theme::update keeps that order.
    QColor onSurfaceVariant() const { return QColor::fromRgba(_scheme.onSurfaceVariant); }
    QColor surfaceContainerLowest() const { return QColor::fromRgba(_scheme.surfaceContainerLowest); }
    // Theme::currentRow mixes this with primary, nine parts to one, to get an opaque row colour.
    QColor surfaceContainerLow() const { return QColor::fromRgba(_scheme.surfaceContainerLow); }
    QColor surfaceContainer() const { return QColor::fromRgba(_scheme.surfaceContainer); }
    QColor surfaceContainerHigh() const { return QColor::fromRgba(_scheme.surfaceContainerHigh); }
    QColor surfaceContainerHighest() const { return QColor::fromRgba(_scheme.surfaceContainerHighest); }
    QColor outline() const { return QColor::fromRgba(_scheme.outline); }
    QColor outlineVariant() const { return QColor::fromRgba(_scheme.outlineVariant); }
    QColor inverseSurface() const { return QColor::fromRgba(_scheme.inverseSurface); }
    QColor inverseOnSurface() const { return QColor::fromRgba(_scheme.inverseOnSurface); }
    QColor inversePrimary() const { return QColor::fromRgba(_scheme.inversePrimary); }

signals:
    // One signal serves the whole set of roles. setScheme emits it even when the new scheme equals
    // the old one; Theme::update avoids needless ones by returning early when light or dark stays
    // the same.
    void changed();

private:
    ColorScheme _scheme;
};
