// Figures of the real chat screen window:
//
//  - a reply of about 1 MB in 20,000 events that a loopback server sends at
//    network speed into the visible chat: the time until its last piece is
//    on screen against a raw socket reading the same bytes, the longest gap
//    between drawn frames, and the cost of each piece along the reply (with
//    --plot FILE, one line per piece: index, microseconds); a short exchange
//    comes first unless --cold, so that the figures are not those of the
//    session's first message;
//  - a long streamed reply (20,000 pieces of a few characters, with prose
//    paragraphs and code blocks, about 100 KB) that a loopback server sends at
//    200 pieces a second through the ordinary send flow: the intervals between
//    drawn frames while it streams, and the time it took against the ideal;
//  - opening a stored chat of 2,000 messages: the time from creating the
//    screen state to the end of the load and to the first drawn frame that
//    shows the newest message, and the peak memory. This part runs in a child
//    process of its own so that the peak is its own.
//
//  - beside each such reply, the same text sent as one event, and the floor:
//    that text shown once in the app's own message view, in the same run;
//    and 120 KB in 1,500 events written as one paragraph against the same
//    text in short paragraphs. A summary table ends the part.
//
//   bench_chatscreen [--pieces N] [--messages N] [--events N[/N...]] [--plot FILE] [--cold]
//                    [--only burst|stream|startup]
//
// The window is drawn on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise. Offscreen frames are paced by a timer and drawn without a
// display; under Xvfb with QT_QPA_PLATFORM=xcb the figures include real
// rendering to an X server.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "app/appsetup.h"
#include "app/theme.h"
#include "benchutil.h"
#include "conversation/sendflow.h"
#if __has_include("render/framescheduler.h")
#include "render/framescheduler.h"
#endif
#include "support/statefixture.h"
#include "support/testpeer.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

constexpr int kPieceIntervalMs = 5;

double msOf(qint64 ns)
{
    return double(ns) / 1e6;
}

// What the window draws with: the offscreen platform has no OpenGL context
// to give, so it falls back to the software renderer whatever was asked.
const char *graphicsApiName(const QQuickWindow *window)
{
    const QSGRendererInterface *renderer = window ? window->rendererInterface() : nullptr;
    switch (renderer ? renderer->graphicsApi() : QQuickWindow::graphicsApi()) {
    case QSGRendererInterface::Software: return "software";
    case QSGRendererInterface::OpenGL: return "OpenGL";
    case QSGRendererInterface::Vulkan: return "Vulkan";
    case QSGRendererInterface::Null: return "null";
    default: return "other";
    }
}

// The times of the window's swapped frames. The signal may come from a render
// thread, hence the lock.
class FrameLog
{
public:
    explicit FrameLog(QQuickWindow *window)
    {
        _clock.start();
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                const std::lock_guard<std::mutex> lock(_mutex);
                if (_recording)
                    _swaps.push_back(_clock.nsecsElapsed());
            },
            Qt::DirectConnection);
    }

    qint64 now() const { return _clock.nsecsElapsed(); }
    void record(bool on)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _recording = on;
    }
    std::vector<qint64> swaps()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _swaps;
    }

private:
    QElapsedTimer _clock;
    std::mutex _mutex;
    std::vector<qint64> _swaps;
    bool _recording = false;
};

// Lets `n` frames be drawn.
void frames(QQuickWindow *window, int n)
{
    for (int i = 0; i < n; ++i) {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        swapped.wait(1000);
    }
}

// --- the streamed reply -------------------------------------------------------

// Pieces the way a model streams them: words with their leading space, code
// split into short tokens, paragraph breaks, and a fenced block now and then.
std::vector<std::string> makePieces(int count)
{
    static const std::vector<std::string> prose = {
        " The",        " stream",     " of",       " tokens", " arrives",   " in",         " small",   " pieces",
        ",",           " and",        " each",     " one",    " is",        " drawn",      " at",      " once",
        ".",           " A",          " reply",    " grows",  " line",      " by",         " line",    " while",
        " the",        " user",       " reads",    " it",     " calmly",    " here",       " with",    " some",
        " longer",     " words",      " such",     " as",     " rendering", " throughput", ".",        " Interfaces",
        " accumulate", " characters", " steadily", ";",       " meanwhile", " scrolling",  " follows", "."};
    static const std::vector<std::string> code = {"    ",     "total",  " +=", " weights", "[i",   "]",      " *",
                                                  " compute", "(value", ",",   " step",    ");\n", "    ",   "if",
                                                  " (",       "total",  " >",  " limit",   ")",    " break", ";\n",
                                                  "    ",     "step",   "++",  ";\n"};
    std::vector<std::string> pieces;
    pieces.reserve(size_t(count));
    size_t word = 0;
    size_t token = 0;
    int section = 0;
    while (int(pieces.size()) < count) {
        if (section % 3 == 2) {
            for (const char *p :
                 {"\n\n", "```", "cpp", "\n", "for", " (int", " i", " = 0;", " i", " < n;", " ++i)", " {\n"})
                pieces.emplace_back(p);
            for (int i = 0; i < 160; ++i)
                pieces.push_back(code[token++ % code.size()]);
            for (const char *p : {"}\n", "```", "\n\n"})
                pieces.emplace_back(p);
        } else {
            for (int i = 0; i < 260; ++i)
                pieces.push_back(prose[word++ % prose.size()]);
            pieces.emplace_back("\n\n");
            pieces.emplace_back("Next");
        }
        ++section;
    }
    pieces.resize(size_t(count));
    return pieces;
}

// One event per chunk, every five milliseconds, as a server paced by its model.
TestPeer::Script pacedScript(const std::vector<std::string> &pieces)
{
    using Step = TestPeer::Step;
    TestPeer::Script script;
    script.append(Step::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}));
    for (const std::string &piece : pieces) {
        script.append(Step::wait(kPieceIntervalMs));
        script.append(Step::chunk(sseEvent(piece)));
    }
    script.append(Step::wait(kPieceIntervalMs));
    script.append(Step::chunk("data: [DONE]\n\n"));
    script.append(Step::lastChunk());
    return script;
}

// A server on a thread of its own, as a real one would be: a busy screen
// delays the reading of a reply, never its sending. `setUp` runs on that
// thread with the listening peer.
class PeerThread
{
public:
    explicit PeerThread(const std::function<void(TestPeer &)> &setUp)
    {
        _thread.start();
        _anchor->moveToThread(&_thread);
        QMetaObject::invokeMethod(
            _anchor,
            [&] {
                _peer = new TestPeer;
                _peer->listen();
                _port = _peer->port();
                setUp(*_peer);
            },
            Qt::BlockingQueuedConnection);
    }
    ~PeerThread()
    {
        QMetaObject::invokeMethod(
            _anchor, [this] { delete _peer; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
        delete _anchor;
    }
    quint16 port() const { return _port; }

private:
    QThread _thread;
    QObject *_anchor = new QObject;
    TestPeer *_peer = nullptr;
    quint16 _port = 0;
};

// The chat screen, streaming from 127.0.0.1:`port`, shown and drawn. A slow
// screen may stretch a stream far past its usual time; the figures are
// wanted even then.
struct Screen
{
    StateFixture f;
    Theme theme{&f.system};
    ChatScreenState &state = f.start();
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    explicit Screen(quint16 port)
    {
        Settings settings = state.settings();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        settings.streamingEnabled = true;
        state.settingsModel()->set(settings);
        ExchangeLimits limits = state.exchangeLimits();
        limits.eventStreamMs = 60 * 60 * 1000;
        state.setExchangeLimits(limits);
        engine = AppSetup::load(&state, &f.l10n, &theme);
        window = engine ? AppSetup::window(*engine) : nullptr;
        if (!window)
            qFatal("the chat screen did not load");
        if (!QTest::qWaitForWindowExposed(window))
            qFatal("the window was not exposed");
        frames(window, 4);
        QTest::qWait(500);
    }
};

double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t rank = size_t(std::max(0.0, std::ceil(p / 100.0 * double(sorted.size())) - 1));
    return sorted[std::min(rank, sorted.size() - 1)];
}

int runStream(int pieceCount)
{
    const std::vector<std::string> pieces = makePieces(pieceCount);
    qsizetype textSize = 0;
    int fences = 0;
    int paragraphs = 0;
    for (const std::string &p : pieces) {
        textSize += QString::fromStdString(p).size();
        fences += p == "```";
        paragraphs += p == "\n\n";
    }

    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> peerStarted{-1};
    std::atomic<qint64> peerFinished{-1};
    const TestPeer::Script script = pacedScript(pieces);
    PeerThread server([&](TestPeer &peer) {
        peer.enqueue(script);
        QObject::connect(&peer, &TestPeer::requestReceived, [&] { peerStarted = clock.nsecsElapsed(); });
        QObject::connect(&peer, &TestPeer::scriptFinished, [&] { peerFinished = clock.nsecsElapsed(); });
    });
    Screen screen(server.port());
    ChatScreenState &state = screen.state;
    QQuickWindow *window = screen.window;

    FrameLog log(window);
    // Where the reply stood at each frame, to place the long ones: read on
    // the GUI thread as each frame's animations are done (with the threaded
    // render loop, frames are swapped on the render thread).
    std::vector<std::pair<qint64, qsizetype>> replyAtFrame;
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [&] {
            const QList<ChatMessage> &messages = state._currentSession()->messages;
            replyAtFrame.emplace_back(log.now(), messages.isEmpty() ? 0 : messages.last().content().size());
        },
        Qt::DirectConnection);

    QEventLoop loop;
    bool finished = false;
    state.inputController()->setText(QStringLiteral("Write a long answer, please."));
    log.record(true);
    const qint64 sent = log.now();
    const qint64 sentOnPeerClock = clock.nsecsElapsed();
    QObject::connect(state.sendFlow(), &SendFlow::runFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    state._sendMessage();
    if (!finished)
        loop.exec();
    const qint64 done = log.now();
    log.record(false);

    const QString reply = state._currentSession()->messages.last().content();
    const std::vector<qint64> swaps = log.swaps();
    std::vector<double> intervals;
    std::vector<std::pair<double, qint64>> byLength; // interval, end time
    for (size_t i = 1; i < swaps.size(); ++i) {
        intervals.push_back(msOf(swaps[i] - swaps[i - 1]));
        byLength.emplace_back(intervals.back(), swaps[i]);
    }
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted)
        sum += v;
    const auto over = [&](double ms) {
        return std::count_if(sorted.begin(), sorted.end(), [ms](double v) { return v > ms; });
    };

    const double ideal = double(pieceCount + 1) * kPieceIntervalMs;
    std::printf("== streamed reply on the chat screen (%s, %s) ==\n", qPrintable(QGuiApplication::platformName()),
                graphicsApiName(window));
    std::printf("pieces: %d (%d fences, %d paragraph breaks), reply text: %lld characters, received %lld\n", pieceCount,
                fences, paragraphs, static_cast<long long>(textSize), static_cast<long long>(reply.size()));
    std::printf("frames swapped during the stream: %zu\n", swaps.size());
    if (!sorted.empty()) {
        std::printf("frame interval: mean %.2f ms, median %.2f ms, p95 %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    sum / double(sorted.size()), percentile(sorted, 50), percentile(sorted, 95), percentile(sorted, 99),
                    sorted.back());
        std::printf("frames over 16.7 ms: %lld, over 50 ms: %lld\n", static_cast<long long>(over(16.7)),
                    static_cast<long long>(over(50)));
    }
    std::printf("time to complete: %.2f s (ideal %.2f s, %+.2f s)\n", msOf(done - sent) / 1000.0, ideal / 1000.0,
                (msOf(done - sent) - ideal) / 1000.0);
    // The server's own timers run late by a little on every piece; the
    // screen can only be as quick as the last byte.
    if (peerStarted >= 0 && peerFinished >= 0)
        std::printf("server: request after %.1f ms, last byte sent after %.2f s; screen done %.1f ms after it\n",
                    msOf(peerStarted - sentOnPeerClock), msOf(peerFinished - sentOnPeerClock) / 1000.0,
                    msOf((done - sent) - (peerFinished - sentOnPeerClock)));

    // The five longest frames, with where the reply stood when they ended.
    std::sort(byLength.begin(), byLength.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::printf("longest frames:\n");
    for (size_t i = 0; i < std::min<size_t>(5, byLength.size()); ++i) {
        const qint64 end = byLength[i].second;
        qsizetype length = -1;
        for (const auto &[at, size] : replyAtFrame) {
            if (at <= end)
                length = size;
            else
                break;
        }
        std::printf("  %.2f ms, ending %.3f s into the stream, reply at %lld characters\n", byLength[i].first,
                    msOf(end - sent) / 1000.0, static_cast<long long>(length));
    }
    std::printf("peak memory (VmHWM): %ld KiB\n", peakMemoryKiB());
    std::fflush(stdout);

    return reply.size() == textSize ? 0 : 1;
}

// --- a fast server ------------------------------------------------------------

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct BurstFigures
{
    double toScreenMs = -1;
    double worstGapMs = 0;
    double earlyPieceUs = 0;
    double latePieceUs = 0;
    double floorMs = -1; // the same final text shown once, in a view of its own
    bool ok = false;
};

// The final text of `body`'s events, in one string.
QString finalText(const QByteArray &body)
{
    QString text;
    for (const QByteArray &line : body.split('\n')) {
        if (!line.startsWith("data: {"))
            continue;
        const auto value = nlohmann::json::parse(line.mid(6).toStdString(), nullptr, false);
        if (value.is_discarded())
            continue;
        text += QString::fromStdString(value["choices"][0]["delta"].value("content", std::string()));
    }
    return text;
}

// The floor: `text` shown once in the app's own message view (its segments,
// text views and code boxes), in a window of its own as wide as the chat's
// bubbles: from making the view to the first frame drawn with it.
double floorMs(Screen &screen, const QString &text)
{
    QQuickWindow window;
    window.resize(screen.window->size());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return -1;
    frames(&window, 2);
    QQmlComponent component(screen.engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Velmok/ui/MessageBody.qml")));
    if (!component.isReady()) {
        std::fprintf(stderr, "the floor's view did not load: %s\n", qPrintable(component.errorString()));
        return -1;
    }
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QObject> view(
        component.createWithInitialProperties({{QStringLiteral("actions"), QVariant::fromValue(screen.state.render())},
                                               {QStringLiteral("isUser"), false},
                                               {QStringLiteral("maxWidth"), 700},
                                               {QStringLiteral("content"), text}}));
    auto *item = qobject_cast<QQuickItem *>(view.get());
    if (!item) {
        std::fprintf(stderr, "the floor's view did not load: %s\n", qPrintable(component.errorString()));
        return -1;
    }
    item->setParentItem(window.contentItem());
    window.update();
    swapped.wait(60000);
    return msOf(clock.nsecsElapsed());
}

BurstFigures runBurst(const char *label, const QByteArray &body, qsizetype textSize, const QString &plotPath, bool warm,
                      bool withFloor)
{
    const int events = int(body.count("data: ")) - 1;

    PeerThread server([&](TestPeer &peer) {
        // The raw read ends when the connection does; the screen's replies
        // are chunked, as event-stream servers send them.
        peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::CloseDelimited));
        if (warm) {
            qsizetype unused = 0;
            peer.enqueue(TestPeer::streamReply(burstStream(300, &unused), {4096}, 0, TestPeer::Framing::Chunked));
        }
        peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::Chunked));
    });
    const quint16 port = server.port();

    // The floor: a raw socket reading the same reply from the same server.
    qint64 rawBytes = 0;
    const double rawMs = rawReadMs(port, &rawBytes);

    Screen screen(port);
    ChatScreenState &state = screen.state;
    QQuickWindow *window = screen.window;

    // A first short exchange, so that the figures are those of streaming and
    // not of the session's first message (its views' types and fonts load).
    if (warm) {
        QEventLoop warmLoop;
        state.inputController()->setText(QStringLiteral("A short answer first."));
        QObject::connect(state.sendFlow(), &SendFlow::runFinished, &warmLoop, &QEventLoop::quit);
        state._sendMessage();
        warmLoop.exec();
        frames(window, 4);
        QTest::qWait(300);
    }

    FrameLog log(window);
    // When each frame's scene was taken from the items (on the GUI thread,
    // after the polish step), and whether growth still waited for a later
    // frame then: the frame that shows the last piece is the first one
    // taken after it with nothing waiting, drawn at the swap that follows.
    std::vector<std::pair<qint64, bool>> frameTaken;
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [&] {
            bool waiting = false;
#if __has_include("render/framescheduler.h")
            waiting = FrameScheduler::of(window)->pendingCount() > 0;
#endif
            frameTaken.emplace_back(log.now(), waiting);
        },
        Qt::DirectConnection);
    // When each piece reached the record, on the GUI thread.
    std::vector<qint64> pieceAt;
    pieceAt.reserve(size_t(events) + 1);
    QObject::connect(state.history(), &HistoryModel::messageAppended, window, [&](const ChatSessionPtr &chat, int i) {
        if (!chat->messages.at(i).isUser() && pieceAt.empty())
            pieceAt.push_back(log.now());
    });
    QObject::connect(state.history(), &HistoryModel::messageGrew, window, [&] { pieceAt.push_back(log.now()); });

    QEventLoop loop;
    bool finished = false;
    state.inputController()->setText(QStringLiteral("Write a long answer, please."));
    log.record(true);
    const qint64 sent = log.now();
    QObject::connect(state.sendFlow(), &SendFlow::runFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    state._sendMessage();
    if (!finished)
        loop.exec();
        // The frame that shows the last piece: views that take in growth once
        // per frame may need a few frames after the record has it all.
#if __has_include("render/framescheduler.h")
    for (int i = 0; i < 10000 && FrameScheduler::of(window)->pendingCount() > 0; ++i)
        frames(window, 1);
#endif
    frames(window, 2);
    log.record(false);

    const QString reply = state._currentSession()->messages.last().content();
    const std::vector<qint64> swaps = log.swaps();
    const qint64 lastPiece = pieceAt.empty() ? sent : pieceAt.back();
    qint64 taken = -1;
    for (const auto &[at, waiting] : frameTaken) {
        if (at > lastPiece && !waiting) {
            taken = at;
            break;
        }
    }
    qint64 shown = -1;
    for (qint64 at : swaps) {
        if (taken >= 0 && at > taken) {
            shown = at;
            break;
        }
    }
    double worstGap = 0;
    int gapsOver50 = 0;
    qint64 previous = sent;
    for (qint64 at : swaps) {
        if (at > shown)
            break;
        const double gap = msOf(at - previous);
        worstGap = std::max(worstGap, gap);
        gapsOver50 += gap > 50;
        previous = at;
    }

    // A piece's cost: the time from the piece before it, over a window of
    // pieces (the median leaves out the frames drawn between two reads).
    std::vector<double> costs;
    for (size_t i = 1; i < pieceAt.size(); ++i)
        costs.push_back(double(pieceAt[i] - pieceAt[i - 1]) / 1000.0);
    const auto windowMedian = [&](size_t around) {
        const size_t from = around > 50 ? around - 50 : 0;
        const size_t to = std::min(costs.size(), from + 100);
        return medianOf(std::vector<double>(costs.begin() + qsizetype(from), costs.begin() + qsizetype(to)));
    };

    std::printf("== a fast server: %s at network speed on the chat screen (%s, %s) ==\n", label,
                qPrintable(QGuiApplication::platformName()), graphicsApiName(window));
    BurstFigures figures;
    std::printf("events: %d, reply text: %lld characters (received %lld), stream: %lld bytes\n", events,
                static_cast<long long>(textSize), static_cast<long long>(reply.size()),
                static_cast<long long>(body.size()));
    std::printf("raw socket read (floor): %.1f ms (%lld bytes)\n", rawMs, static_cast<long long>(rawBytes));
    const double toScreen = shown >= 0 ? msOf(shown - sent) : -1;
    std::printf("last piece on screen:    %.1f ms after Enter (%.1fx the raw read)\n", toScreen, toScreen / rawMs);
    std::printf("first piece %.1f ms after Enter\n", pieceAt.empty() ? -1.0 : msOf(pieceAt.front() - sent));
    std::printf("frames drawn: %zu, longest gap between frames: %.1f ms, gaps over 50 ms: %d\n", swaps.size(), worstGap,
                gapsOver50);
    // The longest gaps, with how many pieces had arrived when they ended.
    {
        std::vector<std::pair<double, qint64>> gaps;
        qint64 before = sent;
        for (qint64 at : swaps) {
            if (at > shown)
                break;
            gaps.emplace_back(msOf(at - before), at);
            before = at;
        }
        std::sort(gaps.begin(), gaps.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (size_t i = 0; i < std::min<size_t>(4, gaps.size()); ++i) {
            const auto arrived = std::upper_bound(pieceAt.begin(), pieceAt.end(), gaps[i].second) - pieceAt.begin();
            std::printf("  gap %.1f ms ending %.1f ms after Enter, %lld pieces in\n", gaps[i].first,
                        msOf(gaps[i].second - sent), static_cast<long long>(arrived));
        }
    }
    if (costs.size() > 200) {
        // Two places with the same kind of pieces around them (the reply
        // repeats every 200 pieces): near the start and near the end.
        const size_t lateAt = (costs.size() - 100) / 200 * 200 + 100;
        const double early = windowMedian(100);
        const double late = windowMedian(lateAt);
        std::printf("per-piece cost (median of 100): at piece 100 %.1f us, at piece %zu %.1f us (%.2fx)\n", early,
                    lateAt, late, late / early);
        figures.earlyPieceUs = early;
        figures.latePieceUs = late;
        std::printf("per-piece cost along the reply (median of each tenth, us):");
        for (int tenth = 0; tenth < 10; ++tenth) {
            const size_t from = costs.size() * size_t(tenth) / 10;
            const size_t to = costs.size() * size_t(tenth + 1) / 10;
            std::printf(" %.1f",
                        medianOf(std::vector<double>(costs.begin() + qsizetype(from), costs.begin() + qsizetype(to))));
        }
        std::printf("\n");
    }
    if (!plotPath.isEmpty()) {
        QFile plot(plotPath);
        if (plot.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            plot.write("piece,us\n");
            for (size_t i = 0; i < costs.size(); ++i)
                plot.write(QByteArray::number(qulonglong(i + 1)) + ',' + QByteArray::number(costs[i], 'f', 1) + '\n');
        }
    }
    std::printf("peak memory (VmHWM): %ld KiB\n", peakMemoryKiB());
    figures.toScreenMs = toScreen;
    figures.worstGapMs = worstGap;
    figures.ok = reply.size() == textSize;
    if (withFloor) {
        figures.floorMs = floorMs(screen, reply);
        std::printf("floor (the same text shown once in the same segments): %.1f ms\n", figures.floorMs);
    }
    std::fflush(stdout);
    return figures;
}

// The same text as `stream`'s events, as one event.
QByteArray wholeStream(const QByteArray &stream, qsizetype *textSize)
{
    const QString text = finalText(stream);
    *textSize = text.size();
    return sseEvent(text.toStdString()) + "data: [DONE]\n\n";
}

// About 120 KB of prose in 1,500 events: one paragraph, or the same
// characters with a paragraph break every four events.
QByteArray paragraphStream(bool oneParagraph, qsizetype *textSize)
{
    QByteArray out;
    *textSize = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string piece = "Some prose about step " + std::to_string(i) + ", explained with many more words";
        piece.resize(78, ' ');
        piece += (!oneParagraph && i % 4 == 3) ? "\n\n" : ". ";
        *textSize += QString::fromStdString(piece).size();
        out += sseEvent(piece);
    }
    out += "data: [DONE]\n\n";
    return out;
}

int runBursts(const QList<int> &eventCounts, const QString &plotPath, bool warm)
{
    struct Line
    {
        QString name;
        BurstFigures streamed;
        BurstFigures whole;
    };
    QList<Line> lines;
    int status = 0;
    for (int events : eventCounts) {
        qsizetype textSize = 0;
        const QByteArray body = burstStream(events, &textSize);
        qsizetype wholeSize = 0;
        const QByteArray whole = wholeStream(body, &wholeSize);
        Line line{QStringLiteral("%1 events").arg(events), {}, {}};
        line.streamed = runBurst("the reply in events", body, textSize, plotPath, warm, true);
        line.whole = runBurst("the same reply as one event", whole, wholeSize, {}, warm, false);
        status |= line.streamed.ok && line.whole.ok ? 0 : 1;
        lines.append(line);
    }
    for (bool one : {true, false}) {
        qsizetype size = 0;
        const QByteArray body = paragraphStream(one, &size);
        Line line{one ? QStringLiteral("120 KB, one paragraph") : QStringLiteral("120 KB, short paragraphs"), {}, {}};
        line.streamed =
            runBurst(one ? "one long paragraph" : "the same text in short paragraphs", body, size, {}, warm, false);
        status |= line.streamed.ok ? 0 : 1;
        lines.append(line);
    }
    std::printf("== summary: last piece on screen (ms) ==\n");
    std::printf("%-26s %10s %10s %10s %8s %8s %10s %12s\n", "case", "streamed", "whole", "floor", "x whole", "x floor",
                "worst gap", "piece end/start");
    for (const Line &l : std::as_const(lines)) {
        const double whole = l.whole.toScreenMs;
        const double floor = l.streamed.floorMs;
        std::printf("%-26s %10.1f %10.1f %10.1f %8.2f %8.2f %10.1f %12.2f\n", qPrintable(l.name), l.streamed.toScreenMs,
                    whole, floor, whole > 0 ? l.streamed.toScreenMs / whole : 0.0,
                    floor > 0 ? l.streamed.toScreenMs / floor : 0.0, l.streamed.worstGapMs,
                    l.streamed.earlyPieceUs > 0 ? l.streamed.latePieceUs / l.streamed.earlyPieceUs : 0.0);
    }
    if (lines.size() >= 2) {
        const double one = lines.at(lines.size() - 2).streamed.toScreenMs;
        const double many = lines.last().streamed.toScreenMs;
        std::printf("one paragraph against short paragraphs: %.2fx\n", many > 0 ? one / many : 0.0);
    }
    std::fflush(stdout);
    return status;
}

// --- opening a stored chat ------------------------------------------------------

// A small picture as a data URI, for the few image messages.
QString pictureUri(int seed)
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 160, 220));
    {
        QPainter painter(&image);
        painter.fillRect(8, 8, 16, 16, Qt::white);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QString storedChat(int count, qsizetype *characters)
{
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    *characters = 0;
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        QString text;
        if (user) {
            text =
                QStringLiteral("Question %1: how does the list keep up when a chat holds this many messages?").arg(i);
        } else if (i % 10 == 3) {
            text = QStringLiteral("Here is a loop for step %1:\n\n```cpp\n").arg(i);
            for (int line = 0; line < 8; ++line)
                text += QStringLiteral("    total += weights[%1] * compute(value, %2);\n").arg(line).arg(i);
            text += QStringLiteral("```\n\nIt adds the weighted values one by one.");
        } else if (i % 400 == 201) {
            text = QStringLiteral("A small picture for message %1:\n\n![chart](%2)\n\nThat is all.")
                       .arg(i)
                       .arg(pictureUri(i));
        } else {
            text = QStringLiteral("Answer %1. The reply explains the idea in a few sentences, with **bold** words "
                                  "and a [link](https://velmok.example/docs/%1).\n\nA second paragraph follows "
                                  "with a little more detail about the same topic.")
                       .arg(i);
        }
        *characters += text.size();
        messages.push_back({{"role", user ? "user" : "model"}, {"content", text.toStdString()}});
    }
    nlohmann::ordered_json chats = nlohmann::ordered_json::array();
    chats.push_back(
        {{"id", "stored"}, {"title", "Stored"}, {"messages", messages}, {"createdAt", 1}, {"updatedAt", 2}});
    return QString::fromStdString(chats.dump());
}

int runStartup(int messageCount)
{
    StateFixture f;
    qsizetype characters = 0;
    const QString stored = storedChat(messageCount, &characters);
    f.prefs->setString(QStringLiteral("chat_sessions"), stored);
    f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("stored"));
    // The store is opened again inside the timed part, as at a real start.
    f.prefs.reset();
    Theme theme(&f.system);

    QElapsedTimer clock;
    clock.start();
    f.prefs = std::make_unique<SqlitePreferenceStore>(f.path);
    f.state = std::make_unique<ChatScreenState>(f.platform(), StateFixture::deployment(), &f.l10n);
    ChatScreenState &state = *f.state;
    qint64 loadedAt = -1;
    QObject::connect(&state, &ChatScreenState::loadFinished, [&] { loadedAt = clock.nsecsElapsed(); });
    state.initialise();
    if (state.loaded() && loadedAt < 0)
        loadedAt = clock.nsecsElapsed();
    const qint64 initialised = clock.nsecsElapsed();

    // Loaded right away, as the program does, while the stored values are on
    // their way.
    auto engine = AppSetup::load(&state, &f.l10n, &theme);
    QQuickWindow *window = engine ? AppSetup::window(*engine) : nullptr;
    QQuickItem *list = window ? window->findChild<QQuickItem *>(QStringLiteral("messageList")) : nullptr;
    if (!list)
        qFatal("the chat screen did not load");
    const qint64 engineLoaded = clock.nsecsElapsed();

    std::atomic<qint64> lastSwap{-1};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { lastSwap = clock.nsecsElapsed(); }, Qt::DirectConnection);
    qint64 firstFrame = -1;
    qint64 fullFrame = -1;   // the list holds every message
    qint64 newestFrame = -1; // ... and shows the newest one
    long peakAtNewest = 0;
    QEventLoop loop;
    // Checked on the GUI thread after each frame (queued when the frames come
    // from a render thread).
    QObject::connect(window, &QQuickWindow::frameSwapped, list, [&] {
        const qint64 at = lastSwap;
        if (firstFrame < 0)
            firstFrame = at;
        if (list->property("count").toInt() != messageCount)
            return;
        if (fullFrame < 0)
            fullFrame = at;
        if (newestFrame < 0 && list->property("offset").toReal() <= ScrollFollower::kBottomTolerance) {
            newestFrame = at;
            peakAtNewest = peakMemoryKiB();
            loop.quit();
        }
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (newestFrame < 0)
        qFatal("the newest message was not shown within a minute");

    // Whatever the opening still does after its first frames counts too.
    QTest::qWait(1500);
    frames(window, 4);

    std::printf("== opening a stored chat (%s, %s) ==\n", qPrintable(QGuiApplication::platformName()),
                graphicsApiName(window));
    std::printf("messages: %d, text: %lld characters, stored: %lld bytes\n", messageCount,
                static_cast<long long>(characters), static_cast<long long>(stored.toUtf8().size()));
    std::printf("state created and initialised: %.1f ms\n", msOf(initialised));
    std::printf("load finished:                 %.1f ms\n", msOf(loadedAt));
    std::printf("window loaded:                 %.1f ms\n", msOf(engineLoaded));
    std::printf("first frame:                   %.1f ms\n", msOf(firstFrame));
    std::printf("first frame with all messages: %.1f ms\n", msOf(fullFrame));
    std::printf("first frame at the newest:     %.1f ms\n", msOf(newestFrame));
    std::printf("peak memory (VmHWM) at that frame: %ld KiB, after settling: %ld KiB\n", peakAtNewest, peakMemoryKiB());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing of the user's own data is read or written.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());

    QGuiApplication app(argc, argv);
    AppSetup::configure(app);

    int pieces = 20000;
    int messages = 2000;
    QList<int> events{20000};
    QString plot;
    bool cold = false;
    QString only;
    bool child = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--pieces")) {
            pieces = next.toInt();
            ++i;
        } else if (a == QLatin1String("--messages")) {
            messages = next.toInt();
            ++i;
        } else if (a == QLatin1String("--events")) {
            // One count or several: 2000/20000/100000.
            events.clear();
            for (const QString &n : next.split(QRegularExpression(QStringLiteral("[/,]")), Qt::SkipEmptyParts))
                events.append(n.toInt());
            ++i;
        } else if (a == QLatin1String("--cold")) {
            cold = true;
        } else if (a == QLatin1String("--plot")) {
            plot = next;
            ++i;
        } else if (a == QLatin1String("--only")) {
            only = next;
            ++i;
        } else if (a == QLatin1String("--startup-child")) {
            child = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_chatscreen [--pieces N] [--messages N] [--events N] [--plot FILE] [--cold] "
                         "[--only burst|stream|startup]\n");
            return 2;
        }
    }
    if (pieces <= 0 || messages <= 0 || events.isEmpty()
        || std::any_of(events.cbegin(), events.cend(), [](int n) { return n <= 0; })) {
        std::fprintf(stderr, "counts must be positive\n");
        return 2;
    }
    if (child)
        return runStartup(messages);

    int status = 0;
    if (only.isEmpty() || only == QLatin1String("startup")) {
        // A process of its own, so that its peak memory is its own.
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--startup-child"), QStringLiteral("--messages"), QString::number(messages)});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "the start-up run failed\n");
            status = 1;
        }
    }
    if (only.isEmpty() || only == QLatin1String("burst"))
        status |= runBursts(events, plot, !cold);
    if (only.isEmpty() || only == QLatin1String("stream"))
        status |= runStream(pieces);
    return status;
}
