#include "theme.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "app/colorscheme.h"
#include "platform/systeminfo.h"

Theme::Theme(SystemInfo *system, QObject *parent)
    : QObject(parent)
    , _system(system)
    , _colors(new ThemeColors(this))
{
    if (_system)
        connect(_system, &SystemInfo::prefersDarkChanged, this, &Theme::update);
    _dark = _system && _system->prefersDark();
    _colors->setScheme(ColorScheme::fromSeed(kSeed, _dark));
}

bool Theme::dark() const
{
    return _dark;
}

void Theme::setDarkOverride(std::optional<bool> dark)
{
    _override = dark;
    update();
}

// The shades below are Material palette tones: the darker one of each hue on
// the light surfaces, the lighter one on the dark surfaces.

QColor Theme::deepPurpleInk() const
{
    // The seed itself is too dark to read on the dark surfaces.
    return _dark ? QColor(0xB3, 0x9D, 0xDB) : seed();
}

QColor Theme::green() const
{
    return _dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x1B, 0x5E, 0x20);
}

QColor Theme::grey() const
{
    return _dark ? QColor(0x9E, 0x9E, 0x9E) : QColor(0x61, 0x61, 0x61);
}

QColor Theme::red() const
{
    // Destructive actions and failure texts.
    return _dark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xB3, 0x26, 0x1E);
}

QColor Theme::link() const
{
    return _dark ? QColor(0x64, 0xB5, 0xF6) : QColor(0x15, 0x65, 0xC0);
}

QColor Theme::hint() const
{
    return _colors->onSurfaceVariant();
}

QColor Theme::card() const
{
    return _colors->surfaceContainerLow();
}

QColor Theme::dialogSurface() const
{
    return _colors->surfaceContainerHigh();
}

QColor Theme::currentRow() const
{
    // Drawn opaque, so that what lies on it can be measured against it.
    const QColor under = _colors->surfaceContainerLow();
    const QColor over = _colors->primary();
    const auto mix = [](int a, int b) { return qRound(a * 0.9 + b * 0.1); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

QColor Theme::codeSurface() const
{
    return _dark ? QColor(0x1E, 0x1E, 0x24) : QColor(0xF3, 0xF3, 0xF7);
}

QColor Theme::codeBorder() const
{
    return _dark ? QColor(0x3A, 0x3A, 0x45) : QColor(0xD8, 0xD8, 0xE0);
}

QColor Theme::codeText() const
{
    return _dark ? QColor(0xE6, 0xE6, 0xEC) : QColor(0x1B, 0x1B, 0x20);
}

QColor Theme::codeMuted() const
{
    return _dark ? QColor(0x9A, 0x9A, 0xA8) : QColor(0x6B, 0x6B, 0x7B);
}

QColor Theme::jumpSurface() const
{
    return _colors->primaryContainer();
}

QColor Theme::onJump() const
{
    return _colors->onPrimaryContainer();
}

QColor Theme::jumpOutline() const
{
    // Stronger than the outline role: the ring is thin, and where it runs
    // diagonally across the pixels it is drawn at part strength. On the dark
    // surfaces the tonal fill is as dark as the deep purple bubble, so there
    // the ring alone has to stand out from both.
    return _colors->onSurfaceVariant();
}

void Theme::update()
{
    const bool dark = _override ? *_override : (_system && _system->prefersDark());
    if (dark == _dark)
        return;
    _dark = dark;
    _colors->setScheme(ColorScheme::fromSeed(kSeed, _dark));
    emit darkChanged();
}

namespace {
Theme *g_themeInstance = nullptr;
} // namespace

void Theme::setInstance(Theme *instance)
{
    g_themeInstance = instance;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    QJSEngine::setObjectOwnership(g_themeInstance, QJSEngine::CppOwnership);
    return g_themeInstance;
}
