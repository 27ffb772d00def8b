// Renders the main window to a PNG in a chosen language and theme, from a
// throw-away profile (optionally seeded with a chats file), so screens can be
// checked in every language without touching the user's data.
//
//   velmok-screenshot --lang ar --theme dark --out shot.png [--chats chats.json]
//                     [--size 1000x720] [--drawer] [--dialog connection|rag|profile
//                     [--token TEXT] [--show-token]]
//
// Run it under Xvfb with the OpenGL scene graph for the full Material look:
//   xvfb-run -a -s "-screen 0 1280x800x24" env QT_QUICK_BACKEND=rhi QT_QPA_PLATFORM=xcb velmok-screenshot ...
#include <functional>

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appsetup.h"
#include "app/chatscreenstate.h"
#include "localization/l10n.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/securestore.h"
#include "platform/sqlitepreferencestore.h"
#include "platform/systeminfo.h"
#include "app/scrollcontroller.h"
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

// Grabs the window once `ready()` holds and the window has drawn a few more
// frames after that: popups finish their enter transition first, and their
// Material shadows and the layout settle over the next frames.
class Grabber : public QObject
{
public:
    Grabber(QQuickWindow *window, QString out, std::function<bool()> ready, QObject *parent = nullptr)
        : QObject(parent)
        , _window(window)
        , _out(std::move(out))
        , _ready(std::move(ready))
    {
        connect(_window, &QQuickWindow::frameSwapped, this, &Grabber::frameDone);
        // The window draws nothing while idle; keep asking for frames.
        connect(&_tick, &QTimer::timeout, _window, &QQuickWindow::update);
        _tick.start(16);
        // Whatever happens, the tool must end.
        QTimer::singleShot(15000, this, [] { qFatal("the window did not settle in time"); });
    }

private:
    void frameDone()
    {
        if (_frames < 0) {
            if (_ready())
                _frames = 0;
            return;
        }
        if (++_frames < kFramesAfterReady)
            return;
        disconnect(_window, &QQuickWindow::frameSwapped, this, &Grabber::frameDone);
        _tick.stop();
        // Grab from the event loop, not from inside the frame signal.
        QTimer::singleShot(0, this, [this] {
            const QImage image = _window->grabWindow();
            if (image.isNull() || !image.save(_out))
                qFatal("could not write the screenshot");
            qGuiApp->quit();
        });
    }

    // Enough for the theme's colour animation (200 ms) and a ripple to end.
    static constexpr int kFramesAfterReady = 20;

    QQuickWindow *_window;
    QString _out;
    std::function<bool()> _ready;
    QTimer _tick;
    int _frames = -1;
};

bool isOpened(QObject *popup)
{
    return popup && popup->property("opened").toBool();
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
    parser.addOption({QStringLiteral("drawer"), QStringLiteral("Open the chat list drawer.")});
    parser.addOption({QStringLiteral("search"), QStringLiteral("Type this into the chat list's search field."),
                      QStringLiteral("text")});
    parser.addOption({QStringLiteral("pending"), QStringLiteral("Show a reply as pending (the typing indicator).")});
    parser.addOption({QStringLiteral("scroll"), QStringLiteral("Scroll this many pixels up from the newest message."),
                      QStringLiteral("px")});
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

    QObject *screen = window->findChild<QObject *>(QStringLiteral("chatScreen"));
    if (!screen)
        qFatal("the window has no chat screen");
    const QString dialogName = parser.value(QStringLiteral("dialog"));
    if (parser.isSet(QStringLiteral("dialog"))
        && !QStringList{QStringLiteral("connection"), QStringLiteral("rag"), QStringLiteral("profile")}.contains(dialogName))
        qFatal("unknown dialog: use connection, rag or profile");

    // What is open when the window is grabbed; the screen owns both.
    QPointer<QObject> popup;
    bool scrolled = !parser.isSet(QStringLiteral("scroll"));
    auto start = [&] {
        if (parser.isSet(QStringLiteral("pending")))
            state.setLoading(true);
        if (parser.isSet(QStringLiteral("search")))
            state.searchController()->setText(parser.value(QStringLiteral("search")));
        if (parser.isSet(QStringLiteral("scroll"))) {
            // After the opening jump to the newest message has ended.
            const qreal pixels = parser.value(QStringLiteral("scroll")).toDouble();
            QTimer::singleShot(2 * ScrollController::kAnimationMs, window, [window, pixels, &scrolled] {
                if (auto *list = window->findChild<QObject *>(QStringLiteral("messageList")))
                    list->setProperty("contentY", list->property("contentY").toReal() - pixels);
                scrolled = true;
            });
        }
        if (parser.isSet(QStringLiteral("drawer"))) {
            QMetaObject::invokeMethod(screen, "openDrawer");
            popup = screen->findChild<QObject *>(QStringLiteral("chatListDrawer"));
        }
        if (parser.isSet(QStringLiteral("dialog"))) {
            // The same way the tool bar opens them, so the picture shows
            // what the user sees.
            QVariant dialog;
            QMetaObject::invokeMethod(screen, "openDialog", Q_RETURN_ARG(QVariant, dialog),
                                      Q_ARG(QVariant, dialogName));
            popup = dialog.value<QObject *>();
            if (!popup)
                qFatal("the dialog did not open");
            if (QObject *field = popup->property("tokenField").value<QObject *>()) {
                if (parser.isSet(QStringLiteral("token")))
                    field->setProperty("text", parser.value(QStringLiteral("token")));
                field->setProperty("shown", parser.isSet(QStringLiteral("show-token")));
            }
        }
        const bool wantsPopup = parser.isSet(QStringLiteral("drawer")) || parser.isSet(QStringLiteral("dialog"));
        new Grabber(window, parser.value(QStringLiteral("out")),
                    [&popup, wantsPopup, &scrolled] { return scrolled && (!wantsPopup || isOpened(popup)); }, &app);
    };
    if (state.loaded())
        start();
    else
        QObject::connect(&state, &ChatScreenState::loadFinished, &app, start, Qt::SingleShotConnection);
    return app.exec();
}
