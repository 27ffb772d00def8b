/*
 * Prepares the application's look and starts its QML view. configure() runs once the application
 * object exists and before any QML is loaded, because the controls style cannot change afterwards.
 * load() then sets the language and theme instances before it creates the engine, so the root view
 * finds them.
 */
#include "appsetup.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "app/chatscreenstate.h"
#include "app/theme.h"
#include "localization/l10n.h"
#include "render/imageregistry.h"

namespace AppSetup {

void configure(QGuiApplication &app)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QFontDatabase::addApplicationFont(QStringLiteral(":/velmok/fonts/MaterialIcons-Regular.ttf"));
    // Without the colour emoji font in the family list emoji come out
    // monochrome; Noto covers Latin, Arabic, Thai and CJK.
    QFont font = app.font();
    font.setFamilies(
        {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")});
    app.setFont(font);
}

std::unique_ptr<QQmlApplicationEngine> load(ChatScreenState *state, L10n *l10n, Theme *theme)
{
    L10n::setInstance(l10n);
    l10n->useToolkitCatalogues(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    Theme::setInstance(theme);
    auto engine = std::make_unique<QQmlApplicationEngine>();
    // Without a state there is no picture registry to serve, so the provider is left out.
    if (state)
        ImageRegistry::installProvider(engine.get(), state->images());
    engine->setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(state)}});
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Velmok/ui/Main.qml")));
    // load() returns no result; an empty list of root objects is the sign that it failed.
    if (engine->rootObjects().isEmpty())
        return nullptr;
    return engine;
}

QQuickWindow *window(QQmlApplicationEngine &engine)
{
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

} // namespace AppSetup
