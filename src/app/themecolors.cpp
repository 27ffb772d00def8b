/*
 * Stores the given scheme and tells bound views to reread.
 */
#include "themecolors.h"

ThemeColors::ThemeColors(QObject *parent)
    : QObject(parent)
{
}

void ThemeColors::setScheme(const ColorScheme &scheme)
{
    _scheme = scheme;
    emit changed();
}
