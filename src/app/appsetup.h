#pragma once

#include <memory>

class ChatScreenState;
class L10n;
class QGuiApplication;
class QQmlApplicationEngine;
class QQuickWindow;
class Theme;

namespace AppSetup {

// Application-wide set-up that must happen before the first window: the
// Material style, the fonts (Noto with colour emoji, the icon font) and the
// toolkit's own locale, fixed to English (United States).
void configure(QGuiApplication &app);

// Loads the root view with the state, the language and the theme. Returns the
// engine (null when loading failed); the window is its first root object.
std::unique_ptr<QQmlApplicationEngine> load(ChatScreenState *state, L10n *l10n, Theme *theme);

QQuickWindow *window(QQmlApplicationEngine &engine);

} // namespace AppSetup
