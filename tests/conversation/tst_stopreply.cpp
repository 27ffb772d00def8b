// Stopping a reply: the screen state talks to a real HTTP server on 127.0.0.1
// that the test scripts, and the test watches the server's side of the
// connection close.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "chat/chatlistactions.h"
#include "conversation/sendflow.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

using Step = TestPeer::Step;
using Framing = TestPeer::Framing;

namespace {

QByteArray sse(const QStringList &pieces)
{
    QByteArray out;
    for (const QString &piece : pieces) {
        nlohmann::ordered_json chunk = {{"choices", {{{"delta", {{"content", piece.toStdString()}}}}}}};
        out += "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
    }
    return out;
}

// A streamed reply that sends `pieces` and then neither ends nor closes.
TestPeer::Script piecesThenHold(const QStringList &pieces, Framing framing)
{
    TestPeer::HeaderList headers{{"Content-Type", "text/event-stream"}};
    if (framing == Framing::Chunked)
        headers.append(std::pair<QByteArray, QByteArray>("Transfer-Encoding", "chunked"));
    else
        headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    const QByteArray body = sse(pieces);
    return {Step::head(200, headers), framing == Framing::Chunked ? Step::chunk(body) : Step::send(body), Step::hold()};
}

struct Harness
{
    StateFixture f;
    TestPeer peer;
    CapturingLog log;
    ChatScreenState *state = nullptr;
    QSignalSpy requests{&peer, &TestPeer::requestReceived};
    QSignalSpy closed{&peer, &TestPeer::connectionClosed};
    QSignalSpy finished;
    QSignalSpy snacks;

    explicit Harness(bool streaming = true)
        : finished(&start(), &SendFlow::runFinished)
        , snacks(state, &ChatScreenState::snackRequested)
    {
        Settings s = state->settings();
        s.host = QStringLiteral("127.0.0.1");
        s.port = peer.port();
        s.streamingEnabled = streaming;
        state->settingsModel()->set(s);
    }

    SendFlow &start()
    {
        peer.listen();
        state = &f.start();
        return *state->sendFlow();
    }

    void type(const QString &text)
    {
        state->inputController()->setText(text);
        state->_sendMessage();
    }

    bool waitFor(const std::function<bool()> &condition, int ms = 5000) { return QTest::qWaitFor(condition, ms); }

    // Stops the current chat's reply and gives how long the server waited
    // for its connection to close, or -1 if it never saw that.
    qint64 stopAndTimeClose()
    {
        const qsizetype before = closed.size();
        QElapsedTimer clock;
        clock.start();
        state->stopReply();
        if (!waitFor([&] { return closed.size() > before; }, 2000))
            return -1;
        return clock.elapsed();
    }

    QList<ChatMessage> messages() { return state->_currentSession()->messages; }
    ChatSessionList stored()
    {
        return ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
    }
    ChatSessionPtr storedChat(const QString &id)
    {
        for (const ChatSessionPtr &chat : stored()) {
            if (chat->id == id)
                return chat;
        }
        return nullptr;
    }
};

} // namespace

class TstStopReply : public QObject
{
    Q_OBJECT
private slots:
    void aStreamingReplyStopsWithWhatArrived_data()
    {
        QTest::addColumn<Framing>("framing");
        QTest::newRow("chunked") << Framing::Chunked;
        QTest::newRow("until close") << Framing::CloseDelimited;
    }
    void aStreamingReplyStopsWithWhatArrived()
    {
        QFETCH(Framing, framing);
        Harness h;
        h.peer.enqueue(piecesThenHold({QStringLiteral("Hel"), QStringLiteral("lo, "), QStringLiteral("wor")}, framing));
        h.type(QStringLiteral("Hi"));
        QVERIFY(h.waitFor([&] { return h.messages().size() == 2 && h.messages().at(1).content() == "Hello, wor"; }));
        QVERIFY(h.state->replyStoppable());
        QSignalSpy stoppable(h.state, &ChatScreenState::replyStoppableChanged);

        const qint64 closedAfter = h.stopAndTimeClose();
        QVERIFY2(closedAfter >= 0 && closedAfter < 200, QByteArray::number(closedAfter).constData());
        // The button goes with the press, before the run has stored anything.
        QVERIFY(!stoppable.isEmpty());
        QVERIFY(!h.state->replyStoppable());
        QVERIFY(h.waitFor([&] { return !h.finished.isEmpty(); }));

        const QList<ChatMessage> expected{ChatMessage(QStringLiteral("user"), QStringLiteral("Hi")),
                                          ChatMessage(QStringLiteral("model"), QStringLiteral("Hello, wor"))};
        QCOMPARE(h.messages(), expected);
        QCOMPARE(h.stored().first()->messages, expected);
        // Not a failure: one request, no retry, no notice, streaming kept.
        QCOMPARE(h.requests.size(), 1);
        QVERIFY(!h.log.contains(QStringLiteral("First attempt failed")));
        QVERIFY(h.snacks.isEmpty());
        QVERIFY(h.state->streamingEnabled());
        QVERIFY(!h.state->isLoading());
    }

    void aReplyStoppedBeforeAnythingArrivedAddsNoRecord_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<TestPeer::Script>("script");
        QTest::newRow("streaming, no head yet") << true << TestPeer::Script{Step::hold()};
        QTest::newRow("static, no head yet") << false << TestPeer::Script{Step::hold()};
        QTest::newRow("streaming, head but no piece")
            << true
            << TestPeer::Script{
                   Step::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}),
                   Step::chunk(": still thinking\n\n"), Step::hold()};
        QTest::newRow("static, part of the body")
            << false
            << TestPeer::Script{Step::head(200, {{"Content-Type", "application/json"}, {"Content-Length", "200"}}),
                                Step::send("{\"choices\":[{\"message\":{\"content\":\"hal"), Step::hold()};
    }
    void aReplyStoppedBeforeAnythingArrivedAddsNoRecord()
    {
        QFETCH(bool, streaming);
        QFETCH(TestPeer::Script, script);
        Harness h(streaming);
        h.peer.enqueue(script);
        h.type(QStringLiteral("Hi"));
        QVERIFY(h.waitFor([&] { return !h.requests.isEmpty(); }));
        // Whatever the script sent before holding has reached the program.
        QVERIFY(h.waitFor([&] { return h.peer.requests().size() == 1; }));
        QVERIFY(h.state->isLoading());
        QVERIFY(h.state->replyStoppable());

        const qint64 closedAfter = h.stopAndTimeClose();
        QVERIFY2(closedAfter >= 0 && closedAfter < 200, QByteArray::number(closedAfter).constData());
        QVERIFY(h.waitFor([&] { return !h.finished.isEmpty(); }));

        const QList<ChatMessage> expected{ChatMessage(QStringLiteral("user"), QStringLiteral("Hi"))};
        QCOMPARE(h.messages(), expected);
        QCOMPARE(h.stored().first()->messages, expected);
        QCOMPARE(h.requests.size(), 1);
        QVERIFY(h.snacks.isEmpty());
        QCOMPARE(h.state->streamingEnabled(), streaming);
        QVERIFY(!h.state->isLoading());
    }

    // A streaming attempt failed and the static retry is under way: stopping
    // it ends the run as if the retry had failed, without the notice.
    void stoppingTheStaticRetryTurnsStreamingBackOn()
    {
        Harness h;
        h.peer.enqueue(TestPeer::jsonReply(400, R"({"error":"no streaming"})"));
        h.peer.enqueue({Step::hold()});
        h.type(QStringLiteral("Hi"));
        QVERIFY(h.waitFor([&] { return h.requests.size() == 2; }));
        QVERIFY(!h.state->streamingEnabled());
        QVERIFY(h.stopAndTimeClose() >= 0);
        QVERIFY(h.waitFor([&] { return !h.finished.isEmpty(); }));
        QCOMPARE(h.messages().size(), 1);
        QVERIFY(h.state->streamingEnabled());
        QCOMPARE(h.f.reopen().getBool(QStringLiteral("streaming_enabled")), true);
        QCOMPARE(h.requests.size(), 2);
        QVERIFY(h.snacks.isEmpty());
    }

    // Stop acts on the shown chat's newest run; a run of another chat goes on
    // into its own chat, also while that chat is not shown.
    void otherChatsRunsGoOn()
    {
        Harness h;
        // The first chat's reply: one piece, then the rest a moment later.
        TestPeer::Script first = piecesThenHold({QStringLiteral("A1 ")}, Framing::Chunked);
        first.removeLast();
        first += {Step::wait(300), Step::chunk(sse({QStringLiteral("A2")})), Step::lastChunk()};
        h.peer.enqueue(first);
        h.peer.enqueue(piecesThenHold({QStringLiteral("B1")}, Framing::Chunked));

        h.type(QStringLiteral("in A"));
        const QString chatA = h.state->currentSessionId();
        QVERIFY(h.waitFor([&] { return h.messages().size() == 2; }));
        // A new chat does not stop the first chat's run.
        h.f.clock.now += 1000;
        h.state->chatList()->_startNewChat();
        QVERIFY(h.state->currentSessionId() != chatA);
        QVERIFY(!h.state->replyStoppable());
        h.type(QStringLiteral("in B"));
        QVERIFY(h.waitFor([&] { return h.messages().size() == 2 && h.messages().at(1).content() == "B1"; }));
        QVERIFY(h.state->replyStoppable());
        QVERIFY(h.stopAndTimeClose() >= 0);
        QVERIFY(h.waitFor([&] { return h.finished.size() == 2; }));

        QCOMPARE(h.storedChat(chatA)->messages,
                 (QList<ChatMessage>{ChatMessage(QStringLiteral("user"), QStringLiteral("in A")),
                                     ChatMessage(QStringLiteral("model"), QStringLiteral("A1 A2"))}));
        QCOMPARE(h.storedChat(h.state->currentSessionId())->messages,
                 (QList<ChatMessage>{ChatMessage(QStringLiteral("user"), QStringLiteral("in B")),
                                     ChatMessage(QStringLiteral("model"), QStringLiteral("B1"))}));
        QCOMPARE(h.requests.size(), 2);
        QVERIFY(!h.log.contains(QStringLiteral("First attempt failed")));
    }

    // Two runs in one chat: Stop takes the newest; the older one stays
    // stoppable until it is stopped too.
    void stopTakesTheNewestRunOfTheChat()
    {
        Harness h;
        h.peer.enqueue(piecesThenHold({QStringLiteral("old")}, Framing::Chunked));
        h.peer.enqueue(piecesThenHold({QStringLiteral("new")}, Framing::Chunked));
        h.type(QStringLiteral("one"));
        QVERIFY(h.waitFor([&] { return h.messages().size() == 2; }));
        h.type(QStringLiteral("two"));
        QVERIFY(h.waitFor([&] { return h.messages().size() == 4; }));
        QVERIFY(h.stopAndTimeClose() >= 0);
        QVERIFY(h.waitFor([&] { return h.finished.size() == 1; }));
        QCOMPARE(h.closed.size(), 1);
        QVERIFY(h.state->replyStoppable());
        QVERIFY(h.stopAndTimeClose() >= 0);
        QVERIFY(h.waitFor([&] { return h.finished.size() == 2; }));
        QVERIFY(!h.state->replyStoppable());
        QStringList contents;
        const ChatSessionList stored = h.stored();
        for (const ChatMessage &m : stored.first()->messages)
            contents << m.content();
        QCOMPARE(contents, (QStringList{"one", "old", "two", "new"}));
    }

    // What a stop does to the request itself: the connection is dropped and
    // the reply ends as canceled, not as closed by the server.
    void anAbortedRequestEndsCanceled()
    {
        TestPeer peer;
        peer.listen();
        peer.enqueue(piecesThenHold({QStringLiteral("x")}, Framing::Chunked));
        NetworkClient network;
        NetError error;
        Endpoint endpoint;
        endpoint.host = QStringLiteral("127.0.0.1");
        endpoint.port = peer.port();
        endpoint.path = QStringLiteral("/v1/chat/completions");
        const std::optional<QNetworkRequest> request = network.request(endpoint, &error);
        QVERIFY(request);
        QNetworkReply *reply = network.postOnce(*request, "{}");
        QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > 0; }, 5000));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QSignalSpy closed(&peer, &TestPeer::connectionClosed);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        reply->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(QTest::qWaitFor([&] { return !closed.isEmpty(); }, 2000));
        delete reply;
    }

    void nothingToStopDoesNothing()
    {
        Harness h;
        QVERIFY(!h.state->replyStoppable());
        h.state->stopReply();
        QVERIFY(h.messages().isEmpty());
        QVERIFY(h.finished.isEmpty());
    }
};

QTEST_MAIN(TstStopReply)
#include "tst_stopreply.moc"
