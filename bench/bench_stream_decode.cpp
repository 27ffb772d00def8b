// The floor for network and stream decoding: a long reply (over 1 MB of
// text in 20,000 events, with code blocks) from a loopback server through the
// chat exchange into a chat's record, with no screen, against a raw socket
// reading the same bytes. What the screen adds on top of this is measured by
// bench_chatscreen.
//
//   bench_stream_decode [events]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "benchutil.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

namespace {

QByteArray makeStream(int events, qsizetype *textSize)
{
    QByteArray out;
    *textSize = 0;
    for (int i = 0; i < events; ++i) {
        std::string piece;
        switch (i % 200) {
        case 0: piece = "\n```cpp\n"; break;
        case 120: piece = "\n```\n"; break;
        default:
            piece = i % 200 > 0 && i % 200 < 120
                        ? "    total += weights[" + std::to_string(i) + "] * compute(value, step);\n"
                        : "Some prose about step " + std::to_string(i) + ", explained with a few more words. ";
        }
        *textSize += qsizetype(piece.size());
        const nlohmann::ordered_json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
        out += "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    qsizetype textSize = 0;
    const QByteArray body = makeStream(events, &textSize);

    TestPeer peer;
    peer.listen();

    // The floor: a raw socket reading the same reply from the same server.
    peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::CloseDelimited));
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    qint64 rawBytes = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { rawBytes += socket.readAll().size(); });
    socket.connectToHost(QHostAddress::LocalHost, peer.port());
    socket.waitForConnected();
    socket.write("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    // A plain event loop: QTest::qWaitFor sleeps between its checks.
    QEventLoop rawLoop;
    QObject::connect(&socket, &QTcpSocket::disconnected, &rawLoop, &QEventLoop::quit);
    if (socket.state() != QAbstractSocket::UnconnectedState)
        rawLoop.exec();
    const double rawMs = double(timer.nsecsElapsed()) / 1e6;

    StateFixture f;
    ChatScreenState &state = f.start();
    Settings s = state.settings();
    s.host = QStringLiteral("127.0.0.1");
    s.port = peer.port();
    state.setSettings(s);
    peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::CloseDelimited));
    QEventLoop loop;
    int replyIndex = -1;
    state._sendMessage(); // nothing typed: a no-op, keeps the chat empty
    timer.restart();
    state._sendHttpRequest(QStringLiteral("go"), true, [&](bool ok, int index, const QString &error) {
        if (!ok)
            qFatal("exchange failed: %s", qPrintable(error));
        replyIndex = index;
        loop.quit();
    });
    loop.exec();
    const double appMs = double(timer.nsecsElapsed()) / 1e6;
    const qsizetype got = state._messages().at(replyIndex).content().size();

    std::printf("events: %d, reply text: %lld characters, stream: %lld bytes\n", events,
                static_cast<long long>(textSize), static_cast<long long>(body.size()));
    std::printf("raw socket read (floor): %.1f ms (%lld bytes)\n", rawMs, static_cast<long long>(rawBytes));
    std::printf("exchange into the chat:  %.1f ms (%lld characters, %.2f us per event)\n", appMs,
                static_cast<long long>(got), appMs * 1000.0 / events);
    std::printf("ratio: %.1fx\n", appMs / rawMs);
    std::printf("peak memory (VmHWM): %ld KiB\n", peakMemoryKiB());
    return got == textSize ? 0 : 1;
}
