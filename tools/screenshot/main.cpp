// Renders the main window to a PNG in a chosen language and theme, from a
// throw-away profile (optionally seeded with a chats file), so screens can be
// checked in every language without touching the user's data.
//
//   velmok-screenshot --lang ar --theme dark --out shot.png [--chats chats.json]
//                     [--size 1000x720] [--dialog connection|rag|profile
//                     [--token TEXT] [--show-token]]
//
// Run it under Xvfb with the OpenGL scene graph for the full Material look:
//   xvfb-run -a -s "-screen 0 1280x800x24" env QT_QUICK_BACKEND=rhi QT_QPA_PLATFORM=xcb velmok-screenshot ...
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appsetup.h"
#include "app/chatscreenstate.h"
#include "app/l10n.h"
#include "app/platform/clipboard.h"
#include "app/platform/clock.h"
#include "app/platform/securestore.h"
#include "app/platform/sqlitepreferencestore.h"
#include "app/platform/systeminfo.h"
#include "app/theme.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

class FixedSystem final : public SystemInfo
{
public:
    QString localeLanguage() const override { return QStringLiteral("en"); }
    bool prefersDark() const override { return false; }
};

// The tool never touches the user's keyring.
class NoSecureStore final : public SecureStore
{
public:
    void read(const QString &, ReadCallback done) override { done({true, std::nullopt, {}}); }
    void write(const QString &, const QString &, WriteCallback done) override { done(true, {}); }
    void remove(const QString &, WriteCallback done) override { done(true, {}); }
};

// Opens one of the settings dialogs over the window, optionally with a token
// typed into the profile dialog.
void openDialog(QQmlEngine &engine, QQuickWindow *window, ChatScreenState *state, const QString &name,
                const QString &token, bool showToken)
{
    const QHash<QString, QString> files{{QStringLiteral("connection"), QStringLiteral("ConnectionSettingsDialog")},
                                        {QStringLiteral("rag"), QStringLiteral("RagSettingsDialog")},
                                        {QStringLiteral("profile"), QStringLiteral("TokenProfileDialog")}};
    if (!files.contains(name))
        qFatal("unknown dialog");
    auto *component = new QQmlComponent(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmok/ui/") + files.value(name) + QStringLiteral(".qml")), window);
    QObject *dialog = component->createWithInitialProperties(
        {{QStringLiteral("screenState"), QVariant::fromValue(state)},
         {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
    if (!dialog)
        qFatal("%s", qPrintable(component->errorString()));
    QMetaObject::invokeMethod(dialog, "open");
    if (QObject *field = dialog->property("tokenField").value<QObject *>()) {
        if (!token.isEmpty())
            field->setProperty("text", token);
        field->setProperty("shown", showToken);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    AppSetup::configure(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("lang"), QStringLiteral("Language code."), QStringLiteral("code"), QStringLiteral("en")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("theme"), QStringLiteral("light")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("PNG file to write."), QStringLiteral("file"), QStringLiteral("velmok.png")});
    parser.addOption({QStringLiteral("chats"), QStringLiteral("JSON file of stored chats."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size WxH."), QStringLiteral("size"), QStringLiteral("1000x720")});
    parser.addOption({QStringLiteral("dialog"), QStringLiteral("Open a dialog: connection, rag or profile."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("token"), QStringLiteral("Token text for the profile dialog."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("show-token"), QStringLiteral("Show the token in the profile dialog.")});
    parser.process(app);

    QTemporaryDir profile;
    SqlitePreferenceStore preferences(profile.filePath(QStringLiteral("preferences.db")));
    preferences.setString(QStringLiteral("app_language"), parser.value(QStringLiteral("lang")));
    if (parser.isSet(QStringLiteral("chats"))) {
        QFile file(parser.value(QStringLiteral("chats")));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the chats file");
        preferences.setString(QStringLiteral("chat_sessions"), QString::fromUtf8(file.readAll()));
    }
    NoSecureStore secure;
    SystemClock clock;
    FixedSystem system;
    SystemClipboard clipboard;
    Platform platform;
    platform.preferences = &preferences;
    platform.secure = &secure;
    platform.clock = &clock;
    platform.system = &system;
    platform.clipboard = &clipboard;

    L10n l10n{nullptr};
    Theme theme(&system);
    theme.setDarkOverride(parser.value(QStringLiteral("theme")) == QStringLiteral("dark"));
    ChatScreenState state(platform, DeploymentSettings::fromBuild(), &l10n);
    state.initialise();
    auto engine = AppSetup::load(&state, &l10n, &theme);
    if (!engine)
        return 1;
    QQuickWindow *window = AppSetup::window(*engine);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    if (size.size() == 2)
        window->resize(size.at(0).toInt(), size.at(1).toInt());

    const QString out = parser.value(QStringLiteral("out"));
    QObject::connect(&state, &ChatScreenState::loadFinished, &app, [&] {
        if (parser.isSet(QStringLiteral("dialog")))
            openDialog(*engine, window, &state, parser.value(QStringLiteral("dialog")),
                       parser.value(QStringLiteral("token")), parser.isSet(QStringLiteral("show-token")));
        // Let the theme animation and the layout settle before grabbing.
        QTimer::singleShot(600, &app, [&] {
            const QImage image = window->grabWindow();
            if (image.isNull() || !image.save(out))
                qFatal("could not write the screenshot");
            app.quit();
        });
    });
    return app.exec();
}
