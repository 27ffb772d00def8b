#include "theme.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QQmlPropertyMap>

#include "app/colorscheme.h"
#include "platform/systeminfo.h"

Theme::Theme(SystemInfo *system, QObject *parent)
    : QObject(parent)
    , _system(system)
    , _colors(new QQmlPropertyMap(this))
{
    if (_system)
        connect(_system, &SystemInfo::prefersDarkChanged, this, &Theme::update);
    _dark = _system && _system->prefersDark();
    const ColorScheme scheme = ColorScheme::fromSeed(kSeed, _dark);
    for (const auto &field : ColorScheme::roleFields())
        _colors->insert(QString::fromLatin1(field.name), QColor::fromRgba(scheme.*field.member));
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

QObject *Theme::colors() const
{
    return _colors;
}

QColor Theme::green() const
{
    return _dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
}

QColor Theme::grey() const
{
    return _dark ? QColor(0x9E, 0x9E, 0x9E) : QColor(0x75, 0x75, 0x75);
}

QColor Theme::red() const
{
    // Material's red accent, used for destructive actions and failure notices.
    return QColor(0xFF, 0x52, 0x52);
}

void Theme::update()
{
    const bool dark = _override ? *_override : (_system && _system->prefersDark());
    if (dark == _dark)
        return;
    _dark = dark;
    const ColorScheme scheme = ColorScheme::fromSeed(kSeed, _dark);
    for (const auto &field : ColorScheme::roleFields())
        _colors->insert(QString::fromLatin1(field.name), QColor::fromRgba(scheme.*field.member));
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
