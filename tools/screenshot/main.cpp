// Renders the main window, or one of its pop-ups, to a PNG in a chosen
// language, theme and size, from a throw-away profile seeded with sample
// chats (or a chats file), so screens can be checked in every language
// without touching the user's data. Each screen is opened the way the user
// opens it: the tool bar's and the chat list's operations, a click on a
// picture, a link that no program opens.
//
//   velmok-screenshot [--screen NAME] --lang ar --theme dark --out shot.png
//                     [--size 1000x720] [--chats chats.json] [--chat ID]
//                     [--drawer] [--search TEXT] [--pending] [--scroll PX]
//                     [--dialog connection|rag|profile|rename|delete|clear|image|link
//                      [--target ID] [--token TEXT] [--show-token]]
//   velmok-screenshot --screen NAME --theme dark --size 480x720 --sheet sheet.png
//   velmok-screenshot --list-screens
//
// --screen picks a preset (see --list-screens); the other options add to it.
// --sheet renders the screen in every language in this one process, switching
// the language at run time as the settings do, and tiles the shots into one
// contact sheet, each under its language code.
//
// Run it under Xvfb with the real xcb platform for the full Material look
// (the offscreen platform draws no elevation effects):
//   xvfb-run -a -s "-screen 0 1280x1024x24" velmok-screenshot ...
// tools/screenshot/sheets.sh [outdir] writes every screen's sheets (both
// themes, 480 and 1000 px wide, default outdir build/sheets/);
// tools/screenshot/sheets.sh --readme writes the README's pictures,
// docs/screenshot-light.png and docs/screenshot-dark.png.
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appsetup.h"
#include "app/chatscreenstate.h"
#include "app/scrollcontroller.h"
#include "app/theme.h"
#include "chat/chatlistactions.h"
#include "localization/l10n.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/securestore.h"
#include "platform/sqlitepreferencestore.h"
#include "platform/systeminfo.h"
#include "platform/urllauncher.h"
#include "render/renderactions.h"
#include "samples.h"
#include "sheet.h"
#include "text/textcontroller.h"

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

// Opens nothing: every launch mode fails, as on a machine without a browser,
// so a link brings up the failure report.
class RefusingLauncher final : public UrlLauncher
{
public:
    bool canOpen(const QUrl &) const override { return false; }
    void open(const QUrl &, Mode mode, Callback done) override
    {
        if (mode == Mode::ExternalApplication)
            done({false, true, QStringLiteral("PlatformException"), QStringLiteral("no program handles https links")});
        else
            done({false, false, {}, {}});
    }
};

// What one screen shows; the presets below and the command line fill it.
struct Screen
{
    QString name{};
    QString about{};
    bool noChats = false;
    QString chat{};   // the chat shown ("": the stored current one)
    QString target{}; // the chat a rename or delete asks about ("": the shown one)
    bool drawer = false;
    QString search{};
    bool pending = false;
    qreal scroll = 0;
    QString dialog{};
    QString token{};
    bool showToken = false;
    bool notice = false;
};

const QList<Screen> &presets()
{
    static const QList<Screen> list = {
        {.name = QStringLiteral("chat"), .about = QStringLiteral("the sample chat")},
        {.name = QStringLiteral("empty"), .about = QStringLiteral("a first start: no chats"), .noChats = true},
        {.name = QStringLiteral("drawer"), .about = QStringLiteral("the chat list"), .drawer = true},
        {.name = QStringLiteral("search"),
         .about = QStringLiteral("the chat list searched"),
         .drawer = true,
         .search = QStringLiteral("bread")},
        {.name = QStringLiteral("pending"),
         .about = QStringLiteral("a reply awaited (typing indicator)"),
         .pending = true},
        {.name = QStringLiteral("jump"),
         .about = QStringLiteral("a long chat scrolled up: the jump button"),
         .chat = Samples::kLongChat,
         .scroll = 700},
        {.name = QStringLiteral("connection"),
         .about = QStringLiteral("the connection settings"),
         .dialog = QStringLiteral("connection")},
        {.name = QStringLiteral("rag"),
         .about = QStringLiteral("the document search settings"),
         .dialog = QStringLiteral("rag")},
        {.name = QStringLiteral("profile"),
         .about = QStringLiteral("the access token"),
         .dialog = QStringLiteral("profile"),
         .token = QStringLiteral("vk-4f9a2c7e1b83d605")},
        {.name = QStringLiteral("rename"),
         .about = QStringLiteral("renaming a chat from the chat list"),
         .target = Samples::kLongTitleChat,
         .drawer = true,
         .dialog = QStringLiteral("rename")},
        {.name = QStringLiteral("delete"),
         .about = QStringLiteral("deleting a chat from the chat list"),
         .target = Samples::kOtherChat,
         .drawer = true,
         .dialog = QStringLiteral("delete")},
        {.name = QStringLiteral("clear"),
         .about = QStringLiteral("clearing the chat from the tool bar"),
         .dialog = QStringLiteral("clear")},
        {.name = QStringLiteral("notice"),
         .about = QStringLiteral("a notice over the chat, above the input row"),
         .notice = true},
        {.name = QStringLiteral("image"),
         .about = QStringLiteral("the picture viewer"),
         .dialog = QStringLiteral("image")},
        {.name = QStringLiteral("link"),
         .about = QStringLiteral("a link that could not be opened"),
         .dialog = QStringLiteral("link")},
    };
    return list;
}

const QStringList kDialogs = {QStringLiteral("connection"), QStringLiteral("rag"),    QStringLiteral("profile"),
                              QStringLiteral("rename"),     QStringLiteral("delete"), QStringLiteral("clear"),
                              QStringLiteral("image"),      QStringLiteral("link")};

bool isOpened(const QObject *popup)
{
    return popup && popup->property("opened").toBool();
}

bool isShown(const QObject *popup)
{
    return popup && popup->property("visible").toBool();
}

// The visible item called `name` under `item`. Views hold their rows as
// items, not as children, so the search follows the item tree.
QQuickItem *findVisibleItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findVisibleItem(child, name))
            return found;
    }
    return nullptr;
}

// The open pop-up in `window` that has the property `property`.
QObject *findPopup(QQuickWindow *window, const char *property)
{
    const QList<QObject *> objects = window->findChildren<QObject *>();
    for (QObject *object : objects) {
        if (object->inherits("QQuickPopup") && object->property(property).isValid() && isShown(object))
            return object;
    }
    return nullptr;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
}

// Shoots one screen in each of the given languages, one after the other in
// the same window: opens what the screen shows, waits until it is open and
// has been drawn a few more times, grabs the window, closes it all again and
// switches to the next language.
class Shooter : public QObject
{
public:
    using Done = std::function<void(const QList<SheetTile> &)>;

    Shooter(QQuickWindow *window, ChatScreenState &state, L10n &l10n, Screen screen, QStringList languages, Done done,
            QObject *parent = nullptr)
        : QObject(parent)
        , _window(window)
        , _state(state)
        , _l10n(l10n)
        , _screen(std::move(screen))
        , _languages(std::move(languages))
        , _done(std::move(done))
    {
        _chatScreen = window->findChild<QObject *>(QStringLiteral("chatScreen"));
        if (!_chatScreen)
            qFatal("the window has no chat screen");
        connect(_window, &QQuickWindow::frameSwapped, this, &Shooter::frameDone);
        // The window draws nothing while idle; keep asking for frames.
        connect(&_tick, &QTimer::timeout, _window, &QQuickWindow::update);
        _tick.start(16);
        _watchdog.setSingleShot(true);
        connect(&_watchdog, &QTimer::timeout, this, [this] {
            qFatal("%s", qPrintable(QStringLiteral("the screen \"%1\" did not settle in time in %2")
                                        .arg(_screen.name, _languages.value(_next - 1))));
        });
    }

    void start()
    {
        if (_screen.pending)
            _state.setLoading(true);
        if (!_screen.search.isEmpty())
            _state.searchController()->setText(_screen.search);
        shootNext();
    }

private:
    // Runs `then` once `ready()` holds and `frames` more frames have been drawn.
    void whenDrawn(std::function<bool()> ready, int frames, std::function<void()> then)
    {
        _ready = std::move(ready);
        _framesWanted = frames;
        _then = std::move(then);
        _frames = -1;
        _watchdog.start(20000);
    }

    void frameDone()
    {
        if (!_then)
            return;
        if (_frames < 0) {
            if (_ready())
                _frames = 0;
            return;
        }
        if (++_frames < _framesWanted)
            return;
        _watchdog.stop();
        // Go on from the event loop, not from inside the frame signal.
        QTimer::singleShot(0, this, std::exchange(_then, {}));
    }

    void shootNext()
    {
        const QString code = _languages.at(_next++);
        _l10n.setCurrent(code);
        // Opened once the window shows the new language: a click goes to
        // what is on the screen.
        whenDrawn([] { return true; }, 2,
                  [this, code] {
                      open();
                      shoot(code);
                  });
    }

    void shoot(const QString &code)
    {
        // The first shot waits for the theme's colour animation (200 ms) as
        // well; later ones only for the text to be laid out again.
        whenDrawn([this] { return ready(); }, _tiles.isEmpty() ? 20 : 6,
                  [this, code] {
                      const QImage image = _window->grabWindow();
                      if (image.isNull())
                          qFatal("could not grab the window");
                      _tiles.append({caption(code), image});
                      if (_next >= _languages.size()) {
                          _tick.stop();
                          _done(_tiles);
                          return;
                      }
                      closeAll();
                      whenDrawn([this] { return allClosed(); }, 2, [this] { shootNext(); });
                  });
    }

    static QString caption(const QString &code)
    {
        for (const L10n::Language &language : L10n::languages()) {
            if (language.code == code)
                return code + QStringLiteral("  ") + language.name;
        }
        return code;
    }

    QString target() const { return _screen.target.isEmpty() ? _state.currentSessionId() : _screen.target; }

    void openPopup(QObject *popup, const char *what)
    {
        if (!popup)
            qFatal("%s did not open", what);
        _popups.append(popup);
    }

    void open()
    {
        _popups.clear();
        _picture = nullptr;
        if (_screen.scroll != 0) {
            // Again in each language: a change of text direction lays the
            // list out anew. The first time after the opening jump to the
            // newest message has ended.
            _scrolled = false;
            QTimer::singleShot(_tiles.isEmpty() ? 2 * ScrollController::kAnimationMs : 0, this, [this] {
                if (QObject *list = _window->findChild<QObject *>(QStringLiteral("messageList"))) {
                    const auto value = [list](const char *name) { return list->property(name).toReal(); };
                    const qreal newest =
                        value("originY") + value("contentHeight") + value("bottomMargin") - value("height");
                    list->setProperty("contentY", newest - _screen.scroll);
                }
                _scrolled = true;
            });
        }
        if (_screen.drawer) {
            QMetaObject::invokeMethod(_chatScreen, "openDrawer");
            openPopup(_chatScreen->findChild<QObject *>(QStringLiteral("chatListDrawer")), "the chat list");
        }
        const QString &dialog = _screen.dialog;
        if (dialog == QLatin1String("connection") || dialog == QLatin1String("rag")
            || dialog == QLatin1String("profile")) {
            // The same way the tool bar opens them.
            QVariant opened;
            QMetaObject::invokeMethod(_chatScreen, "openDialog", Q_RETURN_ARG(QVariant, opened),
                                      Q_ARG(QVariant, dialog));
            QObject *popup = opened.value<QObject *>();
            openPopup(popup, "the settings dialog");
            if (QObject *field = popup->property("tokenField").value<QObject *>()) {
                if (!_screen.token.isEmpty())
                    field->setProperty("text", _screen.token);
                field->setProperty("shown", _screen.showToken);
            }
        } else if (dialog == QLatin1String("rename")) {
            // What the chat list row's menu calls.
            _state.chatList()->_renameSession(target());
            openPopup(_chatScreen->findChild<QObject *>(QStringLiteral("renameChatDialog")), "the rename dialog");
        } else if (dialog == QLatin1String("delete")) {
            _state.chatList()->_deleteSession(target());
            openPopup(_chatScreen->findChild<QObject *>(QStringLiteral("deleteChatDialog")), "the delete question");
        } else if (dialog == QLatin1String("clear")) {
            // What the tool bar's clear action calls.
            _state.chatList()->_clearChatWithConfirmation();
            openPopup(_chatScreen->findChild<QObject *>(QStringLiteral("clearChatDialog")), "the clear question");
        } else if (dialog == QLatin1String("image")) {
            // A click on the message's picture, as the user opens the viewer.
            QQuickItem *picture = findVisibleItem(_window->contentItem(), QStringLiteral("imageGestures"));
            if (!picture)
                qFatal("the chat shows no picture to click");
            click(_window, picture);
            QObject *viewer = findPopup(_window, "bytesKey");
            openPopup(viewer, "the picture viewer");
            _picture = viewer->findChild<QObject *>(QStringLiteral("viewerPicture"));
        } else if (dialog == QLatin1String("link")) {
            // What a tap on a link calls; no program opens it here.
            _state.render()->_openUrl(QStringLiteral("https://en.wikipedia.org/wiki/Pythagorean_theorem"));
            openPopup(findPopup(_window, "report"), "the link failure report");
        }
        // The notice a copy shows, held for longer than a shot takes.
        if (_screen.notice)
            emit _state.snackRequested(_l10n.tr(QStringLiteral("copied")), 60000, false);
    }

    bool ready() const
    {
        if (!_scrolled)
            return false;
        if (_screen.scroll > 0 && !_state.showJumpToLatest())
            return false;
        // Image.Ready
        if (_picture && _picture->property("status").toInt() != 1)
            return false;
        for (const QPointer<QObject> &popup : _popups) {
            if (!isOpened(popup))
                return false;
        }
        return true;
    }

    void closeAll()
    {
        // The dialogs before the chat list they may stand on; closing
        // answers no to a question.
        for (auto it = _popups.crbegin(); it != _popups.crend(); ++it) {
            if (isShown(*it))
                QMetaObject::invokeMethod(*it, "close");
        }
        // The next language shows its own notice, not the queued one.
        if (_screen.notice) {
            if (QObject *snack = _chatScreen->findChild<QObject *>(QStringLiteral("snackHost"))) {
                snack->setProperty("pending", QVariantList());
                QMetaObject::invokeMethod(snack, "showNext");
            }
        }
    }

    bool allClosed() const
    {
        for (const QPointer<QObject> &popup : _popups) {
            if (isShown(popup))
                return false;
        }
        return true;
    }

    QQuickWindow *_window;
    ChatScreenState &_state;
    L10n &_l10n;
    Screen _screen;
    QStringList _languages;
    Done _done;
    QObject *_chatScreen = nullptr;

    QList<QPointer<QObject>> _popups;
    QPointer<QObject> _picture;
    bool _scrolled = true;
    qsizetype _next = 0;
    QList<SheetTile> _tiles;

    QTimer _tick;
    QTimer _watchdog;
    std::function<bool()> _ready;
    std::function<void()> _then;
    int _framesWanted = 0;
    int _frames = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    AppSetup::configure(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("screen"), QStringLiteral("A screen preset (see --list-screens)."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("list-screens"), QStringLiteral("List the screen presets and end.")});
    parser.addOption(
        {QStringLiteral("lang"), QStringLiteral("Language code."), QStringLiteral("code"), QStringLiteral("en")});
    parser.addOption(
        {QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("theme"), QStringLiteral("light")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("PNG file to write."), QStringLiteral("file"),
                      QStringLiteral("velmok.png")});
    parser.addOption({QStringLiteral("sheet"),
                      QStringLiteral("Render every language and write them as one contact sheet to this PNG file."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("chats"), QStringLiteral("JSON file of stored chats (default: the samples)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("chat"), QStringLiteral("Id of the chat to show."), QStringLiteral("id")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size WxH."), QStringLiteral("size"),
                      QStringLiteral("1000x720")});
    parser.addOption({QStringLiteral("dialog"), QStringLiteral("Open a dialog: ") + kDialogs.join(QStringLiteral(", ")),
                      QStringLiteral("name")});
    parser.addOption(
        {QStringLiteral("target"), QStringLiteral("Id of the chat to rename or delete."), QStringLiteral("id")});
    parser.addOption(
        {QStringLiteral("token"), QStringLiteral("Token text for the profile dialog."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("show-token"), QStringLiteral("Show the token in the profile dialog.")});
    parser.addOption({QStringLiteral("drawer"), QStringLiteral("Open the chat list drawer.")});
    parser.addOption({QStringLiteral("search"), QStringLiteral("Type this into the chat list's search field."),
                      QStringLiteral("text")});
    parser.addOption({QStringLiteral("pending"), QStringLiteral("Show a reply as pending (the typing indicator).")});
    parser.addOption({QStringLiteral("scroll"), QStringLiteral("Scroll this many pixels up from the newest message."),
                      QStringLiteral("px")});
    parser.process(app);

    if (parser.isSet(QStringLiteral("list-screens"))) {
        QTextStream out(stdout);
        for (const Screen &preset : presets())
            out << preset.name << '\t' << preset.about << '\n';
        return 0;
    }

    Screen screen;
    if (parser.isSet(QStringLiteral("screen"))) {
        const QString name = parser.value(QStringLiteral("screen"));
        const auto found = std::find_if(presets().cbegin(), presets().cend(),
                                        [&](const Screen &preset) { return preset.name == name; });
        if (found == presets().cend())
            qFatal("unknown screen: see --list-screens");
        screen = *found;
    }
    if (parser.isSet(QStringLiteral("chats")))
        screen.chat = screen.target = QString();
    if (parser.isSet(QStringLiteral("chat")))
        screen.chat = parser.value(QStringLiteral("chat"));
    if (parser.isSet(QStringLiteral("target")))
        screen.target = parser.value(QStringLiteral("target"));
    if (parser.isSet(QStringLiteral("drawer")))
        screen.drawer = true;
    if (parser.isSet(QStringLiteral("search")))
        screen.search = parser.value(QStringLiteral("search"));
    if (parser.isSet(QStringLiteral("pending")))
        screen.pending = true;
    if (parser.isSet(QStringLiteral("scroll")))
        screen.scroll = parser.value(QStringLiteral("scroll")).toDouble();
    if (parser.isSet(QStringLiteral("dialog")))
        screen.dialog = parser.value(QStringLiteral("dialog"));
    if (parser.isSet(QStringLiteral("token")))
        screen.token = parser.value(QStringLiteral("token"));
    if (parser.isSet(QStringLiteral("show-token")))
        screen.showToken = true;
    if (!screen.dialog.isEmpty() && !kDialogs.contains(screen.dialog))
        qFatal("%s", qPrintable(QStringLiteral("unknown dialog: use ") + kDialogs.join(QStringLiteral(", "))));
    if (screen.name.isEmpty())
        screen.name = screen.dialog.isEmpty() ? QStringLiteral("main window") : screen.dialog;

    QStringList languages;
    if (parser.isSet(QStringLiteral("sheet"))) {
        for (const L10n::Language &language : L10n::languages())
            languages.append(language.code);
    } else {
        languages.append(parser.value(QStringLiteral("lang")));
    }

    QTemporaryDir profile;
    SqlitePreferenceStore preferences(profile.filePath(QStringLiteral("preferences.db")));
    preferences.setString(QStringLiteral("app_language"), languages.first());
    if (parser.isSet(QStringLiteral("chats"))) {
        QFile file(parser.value(QStringLiteral("chats")));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the chats file");
        preferences.setString(QStringLiteral("chat_sessions"), QString::fromUtf8(file.readAll()));
    } else if (!screen.noChats) {
        preferences.setString(QStringLiteral("chat_sessions"), Samples::chats());
        if (screen.chat.isEmpty())
            screen.chat = Samples::kChat;
    }
    if (!screen.chat.isEmpty())
        preferences.setString(QStringLiteral("current_session_id"), screen.chat);

    NoSecureStore secure;
    SystemClock clock;
    FixedSystem system;
    SystemClipboard clipboard;
    RefusingLauncher launcher;
    Platform platform;
    platform.preferences = &preferences;
    platform.secure = &secure;
    platform.clock = &clock;
    platform.system = &system;
    platform.clipboard = &clipboard;
    platform.urlLauncher = &launcher;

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

    const QString sheetFile = parser.value(QStringLiteral("sheet"));
    const QString outFile = parser.value(QStringLiteral("out"));
    auto *shooter = new Shooter(
        window, state, l10n, screen, languages,
        [&](const QList<SheetTile> &tiles) {
            const QImage image = sheetFile.isEmpty() ? tiles.first().image : contactSheet(tiles);
            if (!image.save(sheetFile.isEmpty() ? outFile : sheetFile))
                qFatal("could not write the picture");
            qGuiApp->quit();
        },
        &app);
    if (state.loaded())
        shooter->start();
    else
        QObject::connect(&state, &ChatScreenState::loadFinished, shooter, &Shooter::start, Qt::SingleShotConnection);
    return app.exec();
}
