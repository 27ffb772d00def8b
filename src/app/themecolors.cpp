#include "themecolors.h"

ThemeColors::ThemeColors(QObject *parent)
    : QObject(parent)
{
}

void ThemeColors::setScheme(const ColorScheme &scheme)
{
    bool same = true;
    for (const auto &field : ColorScheme::roleFields())
        same = same && _scheme.*field.member == scheme.*field.member;
    if (same)
        return;
    _scheme = scheme;
    emit changed();
}
