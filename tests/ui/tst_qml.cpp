// The message views under Qt Quick Test. The app's own QML module is linked
// in; a test-only singleton, TestPlatform, hands the views real RenderActions
// on fake platform services and lets the tests look at what they did.
#include <memory>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "app/appsetup.h"
#include "localization/l10n.h"
#include "net/networkclient.h"
#include "app/theme.h"
#include "render/imageregistry.h"
#include "render/renderactions.h"
#include "support/fakes.h"
#include "support/renderfakes.h"
#include "support/testpeer.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

// Encodes a picture of one colour in memory, so the tests can ask for any size without image
// files.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(QColor(0x30, 0x90, 0xC0));
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// What the QML tests see of the C++ side. The getters read the fakes directly, but changed() is
// emitted only for a snack and by reset(). A test that waits for a clipboard, save or launch
// result should therefore read the property again instead of relying on a binding to update.
class TestPlatform : public QObject
{
    Q_OBJECT
    Q_PROPERTY(RenderActions *actions READ actions CONSTANT)
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY changed)
    Q_PROPERTY(int snackCount READ snackCount NOTIFY changed)
    Q_PROPERTY(int saveRequestCount READ saveRequestCount NOTIFY changed)
    Q_PROPERTY(int launchCount READ launchCount NOTIFY changed)

public:
    TestPlatform()
    {
        // The platform holds pointers to the fakes, which are members of this object, so what the
        // actions do can be read back from them.
        Platform platform;
        platform.clock = &clock;
        platform.clipboard = &clipboard;
        platform.fileDialogs = &dialogs;
        platform.urlLauncher = &launcher;
        system.language = QStringLiteral("en");
        theme = std::make_unique<Theme>(&system);
        theme->setDarkOverride(false);
        // Parented to this object, which therefore owns it; the plain pointer is only for access.
        _actions = new RenderActions(platform, &l10n, _network, _images, {}, this);
        connect(_actions, &RenderActions::snackRequested, this, [this] {
            ++_snacks;
            emit changed();
        });
    }

    RenderActions *actions() const { return _actions; }
    const std::shared_ptr<ImageRegistry> &images() const { return _images; }
    QString clipboardText() const { return clipboard.content; }
    int snackCount() const { return _snacks; }
    int saveRequestCount() const { return int(dialogs.saveRequests.size()); }
    int launchCount() const { return int(launcher.calls.size()); }

    // A fresh state for every test function.
    Q_INVOKABLE void reset()
    {
        // Clears what the fakes recorded and the answers they were given. Registered pictures,
        // running peers and the served count stay, so a test that registers a picture has to
        // release it itself.
        clipboard.content.clear();
        dialogs.saveRequests.clear();
        dialogs.answer = std::nullopt;
        launcher.calls.clear();
        launcher.answers.clear();
        _snacks = 0;
        setDark(false);
        l10n.setCurrent(QStringLiteral("en"));
        // Emitted last, so that bindings read the state only once it is completely reset.
        emit changed();
    }

    Q_INVOKABLE void setDark(bool dark) { theme->setDarkOverride(dark); }
    Q_INVOKABLE void setLanguage(const QString &code) { l10n.setCurrent(code); }

    // Registers a picture (or bytes that are none) and gives its source; the
    // registry keeps it until release().
    Q_INVOKABLE QString registerPng(int width, int height) { return _images->acquire(pngBytes(width, height)); }
    // Takes any text as the stored bytes, which gives the views a source that exists but does not
    // decode as a picture.
    Q_INVOKABLE QString registerBytes(const QString &text) { return _images->acquire(text.toUtf8()); }
    Q_INVOKABLE void release(const QString &source) { _images->release(source); }
    Q_INVOKABLE QString dataUri(int width, int height) const
    {
        // The whole picture is in the address itself, so neither the registry nor the network is
        // involved.
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(width, height).toBase64());
    }

    Q_INVOKABLE QString lastSaveExtension() const
    {
        // Looks at the newest request only. The result is empty when there was no request and also
        // when the request named no extension.
        return dialogs.saveRequests.isEmpty() ? QString() : dialogs.saveRequests.last().extensions.value(0);
    }
    // An index past the recorded calls gives an empty string instead of failing.
    Q_INVOKABLE QString launchedUrl(int i) const { return launcher.calls.value(i).url.toString(); }
    // The launcher opens everything in its first mode.
    Q_INVOKABLE void launcherOpens()
    {
        launcher.answers.insert(UrlLauncher::Mode::ExternalApplication, FakeUrlLauncher::Answer::Opened);
    }

    // Web pictures, each from a loopback server of its own that gives every
    // request for it the same answer.
    Q_INVOKABLE QString servePng(int width, int height)
    {
        const QByteArray body = pngBytes(width, height);
        // The announced length is that of the encoded body, so the client can tell when the
        // picture is complete.
        return serve({TestPeer::Step::head(
                          200, {{"Content-Type", "image/png"}, {"Content-Length", QByteArray::number(body.size())}}),
                      TestPeer::Step::send(body)});
    }
    Q_INVOKABLE QString serveStatus(int status) { return serve(TestPeer::jsonReply(status, "{}")); }
    // Half a picture, then nothing more: the view stays loading.
    Q_INVOKABLE QString serveForever()
    {
        const QByteArray body = pngBytes(50, 50);
        // The header announces the full length but only the first half follows, so the client
        // keeps waiting for the rest instead of taking the picture as finished.
        return serve({TestPeer::Step::head(
                          200, {{"Content-Type", "image/png"}, {"Content-Length", QByteArray::number(body.size())}}),
                      TestPeer::Step::send(body.first(body.size() / 2)), TestPeer::Step::hold()});
    }

    FakeClock clock;
    FakeClipboard clipboard;
    FakeFileDialogs dialogs;
    FakeUrlLauncher launcher;
    FakeSystemInfo system;
    L10n l10n{nullptr};
    std::unique_ptr<Theme> theme;
    // Keeps the servers running after serve() has returned; a peer destroyed there could not
    // answer the request that comes later.
    std::vector<std::unique_ptr<TestPeer>> peers;

signals:
    void changed();

private:
    QString serve(const TestPeer::Script &script)
    {
        auto peer = std::make_unique<TestPeer>();
        // Must come before url(), since the address needs the port the peer listens on.
        peer->listen();
        peer->setDefaultScript(script);
        // The number goes up with every call and is not reset, giving /picture/1.png, then
        // /picture/2.png. No two served pictures share a path, so one cached under its address
        // cannot stand in for another.
        const QString url = peer->url(QStringLiteral("/picture/%1.png").arg(++_served)).toString();
        peers.push_back(std::move(peer));
        return url;
    }

    NetworkClient _network;
    std::shared_ptr<ImageRegistry> _images = std::make_shared<ImageRegistry>();
    RenderActions *_actions = nullptr;
    int _snacks = 0;
    int _served = 0;
};

// Qt Quick Test calls these slots by name: applicationAvailable() once before any engine exists,
// qmlEngineAvailable() for each engine, and cleanupTestCase() at the end.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        AppSetup::configure(*qGuiApp);
        _platform = std::make_unique<TestPlatform>();
        // Installs the same translations and theme that TestPlatform changes, so setLanguage() and
        // setDark() act on what the views show.
        L10n::setInstance(&_platform->l10n);
        Theme::setInstance(_platform->theme.get());
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // An image provider belongs to one engine, so it is installed every time, while the
        // singleton below is registered once for the whole process.
        ImageRegistry::installProvider(engine, _platform->images());
        static bool registered = false;
        if (!registered) {
            qmlRegisterSingletonInstance("VelmokTest", 1, 0, "TestPlatform", _platform.get());
            registered = true;
        }
    }

    // Destroys the platform while the application still exists; Setup's own destructor runs only
    // after the test main has ended.
    void cleanupTestCase() { _platform.reset(); }

private:
    std::unique_ptr<TestPlatform> _platform;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml, Setup)
#include "tst_qml.moc"
