// What rendering a message costs.
//
// 1. Parsing: the display list of messages from 1 KB to 1 MB, for plain text
//    with links, code-heavy and picture-heavy replies (each build parses the
//    whole text again, so this is the cost of every rebuild).
// 2. Streaming: a 200 KB reply arriving in 10,000 pieces into a MessageBody on
//    screen; for every piece the content is set and one frame is rendered.
//    Reports the time per piece and the worst one.
//
// Runs headless on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise. Build in Release for meaningful figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appsetup.h"
#include "localization/l10n.h"
#include "net/networkclient.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/systeminfo.h"
#include "app/theme.h"
#include "render/imageregistry.h"
#include "render/messageparser.h"
#include "render/messagesegments.h"
#include "render/renderactions.h"

// Pulls the statically linked QML module's plugin into this program; without it the "import
// Velmok" in the view built by benchStreaming would not resolve.
Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

// Gives fixed answers, so that the theme built on it in main does not follow the settings of the
// machine the benchmark runs on.
class LightSystem final : public SystemInfo
{
public:
    QString localeLanguage() const override { return QStringLiteral("en"); }
    bool prefersDark() const override { return false; }
};

// Returns exactly `size` characters: words are added until the length is reached, then the surplus
// is cut, which may split the last word. Two of the fourteen entries are links, so about one word
// in seven is a link.
QString words(QRandomGenerator &random, qsizetype size)
{
    static const QStringList vocabulary = {
        QStringLiteral("the"),
        QStringLiteral("reply"),
        QStringLiteral("streams"),
        QStringLiteral("parser"),
        QStringLiteral("message"),
        QStringLiteral("bubble"),
        QStringLiteral("quick"),
        QStringLiteral("layout"),
        QStringLiteral("and"),
        QStringLiteral("of"),
        QStringLiteral("a"),
        QStringLiteral("window"),
        QStringLiteral("https://docs.example.org/page"),
        QStringLiteral("www.example.com."),
    };
    QString text;
    while (text.size() < size) {
        text += vocabulary.at(random.bounded(vocabulary.size()));
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text.left(size);
}

// `size` is a lower limit for the code between the fences: whole lines are added until it is
// reached, and the fences come on top, so the block returned here is closed.
QString codeBlock(QRandomGenerator &random, qsizetype size)
{
    QString body;
    while (body.size() < size)
        body += QStringLiteral("    let value%1 = compute(%2, \"text\"); // note\n")
                    .arg(random.bounded(1000))
                    .arg(random.bounded(100));
    return QStringLiteral("```js\n") + body + QStringLiteral("```\n");
}

// A real picture of noise, so that its PNG is about `bytes` long.
QString imageMarkup(QRandomGenerator &random, qsizetype bytes)
{
    // Noise hardly compresses, so a PNG takes about three bytes per pixel and the side is the
    // square root of a third of the bytes. For 87,381 bytes that gives 170, and 170 * 170 * 3 is
    // 86,700 bytes. Tiny requests still get a 2 by 2 picture.
    const int side = std::max(2, int(std::sqrt(double(bytes) / 3.0)));
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The high byte is forced to 0xFF because Format_RGB32 expects opaque pixels; the other
        // three bytes stay random.
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | 0xFF000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("![picture](data:image/png;base64,") + QString::fromLatin1(png.toBase64())
           + QStringLiteral(")\n");
}

enum class Kind { Plain, Code, Images };

// The generator starts from `seed`, so equal arguments give the same text in every run and figures
// can be compared. Sections are added until `size` is reached and the text is then cut to exactly
// that length, so it can end inside a code block or in the middle of a picture's base64 data.
QString message(Kind kind, qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QString text;
    while (text.size() < size) {
        switch (kind) {
        case Kind::Plain: text += words(random, 600) + QStringLiteral("\n\n"); break;
        case Kind::Code: text += words(random, 150) + QStringLiteral("\n") + codeBlock(random, 700); break;
        case Kind::Images:
            // Base64 adds a third, so a picture of size / 12 bytes fills about a ninth of the
            // message, which makes roughly nine pictures in a large message whatever its size. The
            // floor of 64 bytes matters below 768 characters only.
            text += words(random, 200) + QStringLiteral("\n") + imageMarkup(random, std::max<qsizetype>(size / 12, 64));
            break;
        }
    }
    return text.left(size);
}

struct Stats
{
    double mean = 0;
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

// Takes the list by value because it sorts it: the caller's list keeps its order of arrival, which
// benchStreaming relies on when it slices off the last tenth afterwards. An empty list gives all
// zeros.
Stats statsOf(QList<double> values)
{
    Stats s;
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    s.median = values.at(values.size() / 2);
    // The index is cut to a whole number: 10,000 values give index 9900, while 3 values give index
    // 2, which is also the worst one.
    s.p99 = values.at(std::min<qsizetype>(values.size() - 1, qsizetype(double(values.size()) * 0.99)));
    s.worst = values.last();
    return s;
}

void benchParsing(bool quick)
{
    std::printf("Parsing (MessageBody::displaySegments), median of runs, ms\n");
    std::printf("%-10s %10s %10s %10s\n", "size", "plain", "code", "images");
    const QList<qsizetype> sizes = {1024, 10 * 1024, 100 * 1024, 1024 * 1024};
    for (qsizetype size : sizes) {
        std::printf("%-10s", qPrintable(size >= 1024 * 1024 ? QStringLiteral("1 MB")
                                                            : QStringLiteral("%1 KB").arg(size / 1024)));
        for (Kind kind : {Kind::Plain, Kind::Code, Kind::Images}) {
            const QString text = message(kind, size, 7);
            // Each of these counts is odd, so the median is the true middle run and not the upper
            // of two.
            const int runs = quick ? 3 : (size >= 1024 * 1024 ? 7 : 21);
            QList<double> times;
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer timer;
                timer.start();
                const QList<Segment> segments = MessageBody::displaySegments(text);
                // The clock is read while `segments` is still alive, so freeing the list is not
                // part of the time.
                times.append(double(timer.nsecsElapsed()) / 1e6);
                Q_UNUSED(segments)
            }
            std::printf(" %10.3f", statsOf(times).median);
        }
        std::printf("\n");
    }
    std::printf("\n");
}

// Creates the view once, then grows its content piece by piece, timing the property write alone
// and the write together with the frame that follows. If the component cannot be built, it prints
// the error and returns without figures.
void benchStreaming(QQmlEngine &engine, RenderActions *actions, Kind kind, const char *title, bool quick)
{
    const qsizetype total = 200 * 1024;
    const int pieces = quick ? 1000 : 10000;
    const QString reply = message(kind, total, 11);

    QQuickWindow window;
    window.resize(1000, 800);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Velmok
        Flickable {
            id: root
            required property RenderActions actions
            property alias content: body.content
            anchors.fill: parent
            contentHeight: body.height
            MessageBody {
                id: body
                content: ""
                isUser: false
                actions: root.actions
                maxWidth: 760
                width: Math.min(implicitWidth, maxWidth)
            }
        })",
                      QUrl(QStringLiteral("qrc:/bench/view.qml")));
    while (component.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return;
    }
    // `actions` is a required property of the root item, so it has to be passed at creation;
    // setting it afterwards would be too late.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("actions"), QVariant::fromValue(actions)}}));
    auto *view = qobject_cast<QQuickItem *>(object.get());
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return;
    }
    // This makes the window's content item the visual parent, which anchors.fill needs to get a
    // size. The item is still owned by `object`, which is declared after the window and so is
    // destroyed before it.
    view->setParentItem(window.contentItem());
    window.show();

    bool swapped = false;
    // With the window as context object the lambda runs on the window's thread, even when the
    // signal comes from a render thread, so the plain bool needs no lock.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; });
    // Asks for a redraw and runs the event loop until a frame has been swapped. The flag is
    // cleared first so that an earlier frame does not count, and the wait ends after five seconds
    // if no frame comes.
    const auto frame = [&] {
        swapped = false;
        window.update();
        QElapsedTimer guard;
        guard.start();
        while (!swapped && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // The first frame carries the window's start-up work, so it is drawn before the timing starts.
    frame();

    QList<double> times;
    QList<double> setTimes;
    times.reserve(pieces);
    setTimes.reserve(pieces);
    QElapsedTimer all;
    all.start();
    for (int i = 1; i <= pieces; ++i) {
        // Multiplying before dividing spreads the rounding over the pieces: 204,800 characters in
        // 10,000 pieces end at 20, 40, 61 and so on, and the last piece ends exactly at the full
        // length.
        const qsizetype end = reply.size() * i / pieces;
        QElapsedTimer timer;
        timer.start();
        // The timer runs on through frame(), so the set time is contained in the piece's total;
        // work the view puts off until the next frame shows up in the total only.
        view->setProperty("content", reply.first(end));
        setTimes.append(double(timer.nsecsElapsed()) / 1e6);
        frame();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    const double wall = double(all.elapsed()) / 1000.0;
    const Stats s = statsOf(times);
    // The late pieces carry the whole text: that is where a slow view shows.
    const Stats last = statsOf(times.sliced(times.size() * 9 / 10));
    const Stats set = statsOf(setTimes);
    std::printf("%-22s %6d pieces  mean %7.3f  median %7.3f  p99 %7.3f  worst %8.3f ms  "
                "last 10%%: median %7.3f  (setting the text: median %6.3f, worst %7.3f)  %.1f s\n",
                title, pieces, s.mean, s.median, s.p99, s.worst, last.median, set.median, set.worst, wall);
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform plugin is chosen when QGuiApplication is constructed, so the variable has to be
    // set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    AppSetup::configure(app);
    // Line buffering shows each finished line at once, also when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));

    benchParsing(quick);

    // Does by hand the part of AppSetup::load needed here: the language and theme instances are
    // set before any QML is loaded. These objects are declared before the engine, so they are
    // destroyed after it.
    LightSystem system;
    L10n l10n{nullptr};
    Theme theme(&system);
    L10n::setInstance(&l10n);
    Theme::setInstance(&theme);
    SystemClock clock;
    SystemClipboard clipboard;
    Platform platform;
    platform.clock = &clock;
    platform.clipboard = &clipboard;
    NetworkClient network;
    // One registry is shared by the render actions and the engine's image provider, so both work
    // on the same pictures.
    const auto images = std::make_shared<ImageRegistry>();
    RenderActions actions(platform, &l10n, network, images);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ImageRegistry::installProvider(&engine, images);

    std::printf("Streaming a 200 KB reply into a MessageBody on screen (set content + one frame)\n");
    benchStreaming(engine, &actions, Kind::Code, "mixed text and code", quick);
    benchStreaming(engine, &actions, Kind::Plain, "text with links", quick);
    benchStreaming(engine, &actions, Kind::Images, "text and pictures", quick);
    return 0;
}
