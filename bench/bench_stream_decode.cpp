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

#include "benchutil.h"
#include "conversation/chatexchange.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    qsizetype textSize = 0;
    const QByteArray body = burstStream(events, &textSize);

    TestPeer peer;
    peer.listen();

    // The floor: a raw socket reading the same reply from the same server.
    peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::CloseDelimited));
    qint64 rawBytes = 0;
    const double rawMs = rawReadMs(peer.port(), &rawBytes);

    StateFixture f;
    ChatScreenState &state = f.start();
    Settings s = state.settings();
    s.host = QStringLiteral("127.0.0.1");
    s.port = peer.port();
    state.settingsModel()->set(s);
    peer.enqueue(TestPeer::streamReply(body, {16384}, 0, TestPeer::Framing::CloseDelimited));
    QEventLoop loop;
    int replyIndex = -1;
    state._sendMessage(); // nothing typed: a no-op, keeps the chat empty
    QElapsedTimer timer;
    timer.start();
    QObject::connect(state.sendFlow()->exchange(QStringLiteral("go"), true, state._currentSession()->id),
                     &ChatExchange::finished, &loop, [&](const ChatExchange::Outcome &outcome) {
                         if (!outcome.ok)
                             qFatal("exchange failed: %s", qPrintable(outcome.error.text));
                         replyIndex = outcome.replyIndex;
                         loop.quit();
                     });
    loop.exec();
    const double appMs = double(timer.nsecsElapsed()) / 1e6;
    const qsizetype got = state._currentSession()->messages.at(replyIndex).content().size();

    std::printf("events: %d, reply text: %lld characters, stream: %lld bytes\n", events,
                static_cast<long long>(textSize), static_cast<long long>(body.size()));
    std::printf("raw socket read (floor): %.1f ms (%lld bytes)\n", rawMs, static_cast<long long>(rawBytes));
    std::printf("exchange into the chat:  %.1f ms (%lld characters, %.2f us per event)\n", appMs,
                static_cast<long long>(got), appMs * 1000.0 / events);
    std::printf("ratio: %.1fx\n", appMs / rawMs);
    std::printf("peak memory (VmHWM): %ld KiB\n", peakMemoryKiB());
    return got == textSize ? 0 : 1;
}
