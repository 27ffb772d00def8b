// The send flow end to end: the screen state talks to a real HTTP server on
// 127.0.0.1 that the test scripts.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "conversation/chatexchange.h"
#include "conversation/sendflow.h"
#include "support/flowfixture.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

using Step = TestPeer::Step;
using Framing = TestPeer::Framing;

namespace {

QByteArray sse(const QStringList &pieces, bool done = true, const QByteArray &eol = "\n")
{
    QByteArray out;
    for (const QString &piece : pieces) {
        nlohmann::ordered_json chunk = {{"choices", {{{"delta", {{"content", piece.toStdString()}}}}}}};
        out += "data: " + QByteArray::fromStdString(chunk.dump()) + eol + eol;
    }
    if (done)
        out += "data: [DONE]" + eol + eol;
    return out;
}

QByteArray whole(const QString &text)
{
    nlohmann::ordered_json body = {
        {"choices", {{{"message", {{"role", "assistant"}, {"content", text.toStdString()}}}}}}};
    return QByteArray::fromStdString(body.dump());
}

// A port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct Harness
{
    FlowFixture f;
    TestPeer peer;
    CapturingLog log;
    FlowFixture *state = &f;
    std::unique_ptr<QAbstractItemModelTester> tester;

    explicit Harness(bool streaming = true, quint16 port = 0)
    {
        peer.listen();
        f.start();
        tester = std::make_unique<QAbstractItemModelTester>(state->messageModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        ExchangeLimits limits;
        limits.responseHeadMs = 400;
        limits.eventStreamMs = 600;
        limits.wholeBodyMs = 600;
        state->setExchangeLimits(limits);
        Settings s = state->settings();
        s.host = QStringLiteral("127.0.0.1");
        s.port = port ? port : peer.port();
        s.streamingEnabled = streaming;
        state->setSettings(s);
    }

    // Sends `text` and waits until the whole run has ended.
    void send(const QString &text)
    {
        QSignalSpy finished(state->sendFlow(), &SendFlow::runFinished);
        state->inputController()->setText(text);
        state->_sendMessage();
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000))
            QFAIL("the send did not finish");
    }

    QList<ChatMessage> messages() { return state->_messages(); }
    QString last() { return messages().last().content(); }
    std::optional<bool> storedStreaming() { return f.reopen().getBool(QStringLiteral("streaming_enabled")); }
    ChatSessionList stored()
    {
        return ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
    }
};

// The screen state itself, for what its message field decides before the
// send flow is asked.
struct StateHarness
{
    StateFixture f;
    TestPeer peer;
    CapturingLog log;
    ChatScreenState *state = nullptr;

    explicit StateHarness(bool streaming = true)
    {
        peer.listen();
        state = &f.start();
        Settings s = state->settings();
        s.host = QStringLiteral("127.0.0.1");
        s.port = peer.port();
        s.streamingEnabled = streaming;
        state->settingsModel()->set(s);
    }

    void send(const QString &text)
    {
        QSignalSpy finished(state->sendFlow(), &SendFlow::runFinished);
        state->inputController()->setText(text);
        state->_sendMessage();
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000))
            QFAIL("the send did not finish");
    }

    QList<ChatMessage> messages() { return state->_currentSession()->messages; }
    QString last() { return messages().last().content(); }
    ChatSessionList stored()
    {
        return ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
    }
};

} // namespace

class TstSendFlow : public QObject
{
    Q_OBJECT
private slots:
    void aStreamedReplyGrowsOneRow()
    {
        Harness h;
        h.peer.enqueue(
            TestPeer::streamReply(sse({QStringLiteral("Hel"), QStringLiteral("lo")}), {5}, 5, Framing::Chunked));
        QSignalSpy inserted(h.state->messageModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(h.state->messageModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(h.state->messageModel(), &QAbstractItemModel::modelReset);
        QSignalSpy grew(h.state->messageModel(), &MessageSource::messageGrew);
        h.send(QStringLiteral("  Hi there \n"));
        QCOMPARE(h.messages().size(), 2);
        QCOMPARE(h.messages().at(0), ChatMessage(QStringLiteral("user"), QStringLiteral("Hi there")));
        QCOMPARE(h.messages().at(1), ChatMessage(QStringLiteral("model"), QStringLiteral("Hello")));
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(reset.count(), 0);
        // The second piece grew the reply's message; the row's roles were
        // brought up to date when the reply ended, and only its row.
        QCOMPARE(grew.count(), 1);
        QCOMPARE(grew.first().first().toInt(), 1);
        QVERIFY(changed.count() >= 1);
        for (const auto &args : changed) {
            QCOMPARE(args.at(0).toModelIndex().row(), 0);
            QCOMPARE(args.at(1).toModelIndex().row(), 0);
        }
        QVERIFY(!h.state->isLoading());
        QVERIFY(h.state->streamingEnabled());
        QCOMPARE(h.state->_currentSession()->title, QStringLiteral("Hi there"));
        QVERIFY(h.state->inputController()->text().isEmpty());
        QCOMPARE(h.log.lines.first(), QStringLiteral("Attempt #1. Streaming mode: true"));
        // The request carried the trimmed text last, and the reply was stored.
        const auto body = nlohmann::ordered_json::parse(h.peer.requests().first().body.toStdString());
        QCOMPARE(QByteArray::fromStdString(body.dump()),
                 QByteArray(R"({"model":"default","messages":[{"role":"user","content":"Hi there"}],"stream":true})"));
        QCOMPARE(h.stored().first()->messages, h.messages());
    }

    void lineEndsAndSplitCharactersAnywhere_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::addColumn<int>("chunk");
        for (const QByteArray &eol : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
            for (int chunk : {1, 2, 3, 7}) {
                const QByteArray name = (eol == "\n"     ? "LF"
                                         : eol == "\r\n" ? "CRLF"
                                                         : "CR")
                                        + QByteArray(" chunk ") + QByteArray::number(chunk);
                QTest::newRow(name.constData()) << eol << chunk;
            }
        }
    }
    void lineEndsAndSplitCharactersAnywhere()
    {
        QFETCH(QByteArray, eol);
        QFETCH(int, chunk);
        Harness h;
        const QStringList pieces{QStringLiteral("Grüße "), QStringLiteral("日本"), QStringLiteral(" 😀!")};
        h.peer.enqueue(TestPeer::streamReply(sse(pieces, true, eol), {chunk}, 0, Framing::CloseDelimited));
        h.send(QStringLiteral("x"));
        QCOMPARE(h.last(), pieces.join(QString()));
        QCOMPARE(h.peer.requests().size(), 1);
    }

    void malformedUtf8FailsTheStreamingAttempt()
    {
        Harness h;
        QByteArray body = sse({QStringLiteral("ok ")}, false);
        body += "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\x28\"}}]}\n\n";
        h.peer.enqueue(TestPeer::streamReply(body, {4}, 0, Framing::Chunked));
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("whole"))));
        h.send(QStringLiteral("q"));
        // The piece before the bad bytes stays; the retry adds the whole reply.
        QCOMPARE(h.messages().size(), 3);
        QCOMPARE(h.messages().at(1).content(), QStringLiteral("ok "));
        QCOMPARE(h.last(), QStringLiteral("whole"));
        QVERIFY(h.log.contains(QStringLiteral("First attempt failed: FormatException")));
    }

    void aServerThatRefusesStreamingSwitchesToStatic()
    {
        Harness h;
        h.peer.enqueue(TestPeer::jsonReply(400, R"({"error":"no streaming"})"));
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("static reply"))));
        h.send(QStringLiteral("hello"));
        QCOMPARE(h.last(), QStringLiteral("static reply"));
        QCOMPARE(h.messages().size(), 2);
        QVERIFY(!h.state->streamingEnabled());
        QCOMPARE(h.storedStreaming(), false);
        QCOMPARE(h.log.lines,
                 (QStringList{
                     QStringLiteral("Attempt #1. Streaming mode: true"),
                     QStringLiteral("Sending 1 messages (0 from history) to the model."),
                     QStringLiteral("First attempt failed: HttpException: Server returned status code 400"),
                     QStringLiteral("Attempt #2. Auto-switching to STATIC mode..."),
                     QStringLiteral("Sending 1 messages (0 from history) to the model."),
                 }));
        QVERIFY(h.peer.requests().at(1).body.endsWith(R"("stream":false})"));
        // The next message goes out in static mode.
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("again"))));
        h.send(QStringLiteral("next"));
        QVERIFY(h.peer.requests().at(2).body.endsWith(R"("stream":false})"));
        QCOMPARE(h.last(), QStringLiteral("again"));
    }

    void bothAttemptsFailing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("server down") << "down";
        QTest::newRow("head never comes") << "hold";
        QTest::newRow("500 twice") << "500";
        QTest::newRow("dropped before the head twice") << "drop";
    }
    void bothAttemptsFailing()
    {
        QFETCH(QString, what);
        Harness h(true, what == QStringLiteral("down") ? closedPort() : 0);
        if (what == QStringLiteral("hold"))
            h.peer.setDefaultScript({Step::hold()});
        if (what == QStringLiteral("drop"))
            h.peer.setDefaultScript({Step::close()});
        h.send(QStringLiteral("anyone?"));
        // Each attempt reaches the server at most once.
        QCOMPARE(h.peer.requests().size(), what == QStringLiteral("down") ? 0 : 2);
        QCOMPARE(h.messages().size(), 2);
        QCOMPARE(h.last(), QStringLiteral("Server connection error. Please try again later."));
        QCOMPARE(h.messages().last().role(), QStringLiteral("model"));
        QVERIFY(h.state->streamingEnabled());
        QCOMPARE(h.storedStreaming(), true);
        QVERIFY(!h.state->isLoading());
        QVERIFY(h.log.contains(QStringLiteral("The second attempt also failed: ")));
        // The notice is stored with the chat.
        QCOMPARE(h.stored().first()->messages.last().content(), h.last());
    }

    void staticModeFailuresShowTheirText_data()
    {
        QTest::addColumn<TestPeer::Script>("script");
        QTest::addColumn<QString>("notice");
        QTest::newRow("500") << TestPeer::jsonReply(500, "{}")
                             << "Network Error: HttpException: Server returned status code 500";
        QTest::newRow("201 is not 200") << TestPeer::jsonReply(201, whole(QStringLiteral("x")))
                                        << "Network Error: HttpException: Server returned status code 201";
        QTest::newRow("empty choices") << TestPeer::jsonReply(200, R"({"choices":[]})")
                                       << "Network Error: HttpException: Empty response from server";
        QTest::newRow("content null") << TestPeer::jsonReply(200, R"({"choices":[{"message":{"content":null}}]})")
                                      << "Network Error: HttpException: Empty response from server";
        QTest::newRow("cut short") << TestPeer::Script{Step::head(200, {{"Content-Length", "100"}}),
                                                       Step::send("{\"choices\""), Step::close()}
                                   << "Network Error: Connection closed before full body was received";
        QTest::newRow("cut short by a reset")
            << TestPeer::Script{Step::head(200, {{"Content-Length", "100"}}), Step::send("{\"choices\""),
                                Step::wait(20), Step::abort()}
            << "Network Error: Connection closed before full body was received";
        QTest::newRow("401") << TestPeer::jsonReply(401, R"({"detail":"Not authenticated"})")
                             << "Network Error: HttpException: Server returned status code 401";
        QTest::newRow("401 with a challenge")
            << TestPeer::Script{Step::head(401, {{"WWW-Authenticate", "Bearer realm=\"chat\""},
                                                 {"Content-Type", "application/json"},
                                                 {"Content-Length", "2"}}),
                                Step::send("{}")}
            << "Network Error: HttpException: Server returned status code 401";
        // Dropped after the request, before any answer: one request per attempt.
        QTest::newRow("dropped before the head") << TestPeer::Script{Step::close()} << "Network Error: ";
    }
    void staticModeFailuresShowTheirText()
    {
        QFETCH(TestPeer::Script, script);
        Harness h(false);
        h.peer.enqueue(script);
        h.send(QStringLiteral("q"));
        QFETCH(QString, notice);
        QVERIFY2(h.last().startsWith(notice), qPrintable(h.last()));
        QCOMPARE(h.peer.requests().size(), 1);
        QVERIFY(!h.state->streamingEnabled());
        QVERIFY(!h.log.contains(QStringLiteral("Attempt #2")));
    }

    void staticRepliesFromTextAndJsonFallback()
    {
        Harness h(false);
        h.peer.enqueue(TestPeer::jsonReply(200, R"({"choices":[{"text":"plain text field"}]})"));
        h.send(QStringLiteral("a"));
        QCOMPARE(h.last(), QStringLiteral("plain text field"));
        // A streaming request answered with one JSON body still yields it.
        Settings s = h.state->settings();
        s.streamingEnabled = true;
        h.state->setSettings(s);
        h.peer.enqueue(TestPeer::streamReply(whole(QStringLiteral("json to a stream")) + "\n", {9}, 0, Framing::Chunked,
                                             200, "application/json"));
        h.send(QStringLiteral("b"));
        QCOMPARE(h.last(), QStringLiteral("json to a stream"));
        QVERIFY(h.log.contains(QStringLiteral("Stream requested but got non-SSE body - parsing as JSON")));
        QVERIFY(h.state->streamingEnabled());
    }

    void anEmptyStreamFallsBackToStatic()
    {
        Harness h;
        h.peer.enqueue(TestPeer::streamReply(QByteArray(), {1}, 0, Framing::CloseDelimited));
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("second try"))));
        h.send(QStringLiteral("a"));
        QVERIFY(h.log.contains(QStringLiteral("First attempt failed: HttpException: Empty response from server")));
        QCOMPARE(h.last(), QStringLiteral("second try"));
    }

    void aStreamThatNeverEndsIsCutByTheLimit()
    {
        Harness h;
        TestPeer::Script endless{
            Step::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}})};
        endless.append(Step::chunk(sse({QStringLiteral("partial")}, false)));
        for (int i = 0; i < 40; ++i) {
            endless.append(Step::wait(50));
            endless.append(Step::chunk(": keep-alive\n\n"));
        }
        endless.append(Step::hold());
        h.peer.enqueue(endless);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("complete"))));
        QElapsedTimer timer;
        timer.start();
        h.send(QStringLiteral("long"));
        // Cut by the total limit although bytes kept arriving.
        QVERIFY(timer.elapsed() < 1900);
        QCOMPARE(h.messages().size(), 3);
        QCOMPARE(h.messages().at(1).content(), QStringLiteral("partial"));
        QCOMPARE(h.last(), QStringLiteral("complete"));
        QVERIFY(h.log.contains(QStringLiteral("First attempt failed: TimeoutException")));
    }

    // A reset in the middle of a stream fails the attempt: the piece that
    // arrived stays in the chat, and the static retry answers.
    void aResetMidStreamFailsTheAttempt_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("ended by the close") << false;
    }
    void aResetMidStreamFailsTheAttempt()
    {
        QFETCH(bool, chunked);
        Harness h;
        TestPeer::HeaderList headers{{"Content-Type", "text/event-stream"}};
        TestPeer::Script script{Step::head(200, headers)};
        if (chunked) {
            script = {Step::head(200, headers + TestPeer::HeaderList{{"Transfer-Encoding", "chunked"}}),
                      Step::chunk(sse({QStringLiteral("Hel")}, false))};
        } else {
            script.append(Step::send(sse({QStringLiteral("Hel")}, false)));
        }
        script += {Step::wait(20), Step::abort()};
        h.peer.enqueue(script);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("again"))));
        h.send(QStringLiteral("a"));
        // Qt 6.4 reads a reset as the end of a body framed by the close (its
        // socket layer takes ECONNRESET for end of file), so that stream is
        // taken as whole; the check stays to catch the day this changes.
        if (!chunked)
            QEXPECT_FAIL("ended by the close", "Qt ends a close-framed body at a reset as at a close", Abort);
        QCOMPARE(h.messages().size(), 3);
        QCOMPARE(h.messages().at(1).content(), QStringLiteral("Hel"));
        QCOMPARE(h.last(), QStringLiteral("again"));
    }

    // A server that sends more than any reply could be: the attempt fails
    // with the limit it passed, what arrived before stays, and the run goes
    // on as for any failed attempt.
    void oversizedRepliesFailTheAttempt_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<TestPeer::Script>("script");
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QString>("logged");
        const QByteArray big(5000, 'x');
        const QString notice = QStringLiteral("Network Error: Response body exceeds 4 KiB");
        QTest::newRow("whole body, announced") << false << TestPeer::jsonReply(200, big) << QStringList{notice}
                                               << "First attempt failed: Response body exceeds 4 KiB";
        QTest::newRow("whole body, ended by the close")
            << false
            << TestPeer::Script{Step::head(200, {{"Content-Type", "application/json"}}), Step::send(big), Step::close()}
            << QStringList{notice} << "First attempt failed: Response body exceeds 4 KiB";
        QTest::newRow("a stream line without end")
            << true << TestPeer::streamReply(sse({QStringLiteral("kept")}, false) + big, {700}, 0, Framing::Chunked)
            << QStringList{QStringLiteral("kept"), QStringLiteral("static")}
            << "First attempt failed: Response line exceeds 1 KiB";
    }
    void oversizedRepliesFailTheAttempt()
    {
        QFETCH(bool, streaming);
        QFETCH(TestPeer::Script, script);
        Harness h(streaming);
        ExchangeLimits limits = h.state->exchangeLimits();
        limits.wholeBodyBytes = 4096;
        limits.lineBytes = 1024;
        h.state->setExchangeLimits(limits);
        h.peer.enqueue(script);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("static"))));
        h.send(QStringLiteral("q"));
        QStringList contents;
        for (qsizetype i = 1; i < h.messages().size(); ++i)
            contents.append(h.messages().at(i).content());
        QTEST(contents, "contents");
        QFETCH(QString, logged);
        QVERIFY2(h.log.contains(logged), qPrintable(h.log.lines.join(u'\n')));
    }

    // A response head is read up to its size limit: past it the attempt
    // fails at once, whether the head would end later or never.
    void aResponseHeadPastItsLimitFailsAtOnce_data()
    {
        QTest::addColumn<TestPeer::Script>("script");
        QTest::addColumn<QString>("reply");
        const QByteArray body = whole(QStringLiteral("fits"));
        const auto headWith = [&](qsizetype padding) {
            return Step::head(200, {{"Content-Type", "application/json"},
                                    {"X-Pad", QByteArray(padding, 'a')},
                                    {"Content-Length", QByteArray::number(body.size())}});
        };
        // The padding that makes the head, blank line included, the limit long.
        const qsizetype fill = 1024 - headWith(0).bytes.size();
        QTest::newRow("just within") << TestPeer::Script{headWith(fill), Step::send(body)} << "fits";
        QTest::newRow("one byte over") << TestPeer::Script{headWith(fill + 1), Step::send(body)} << "";
        // An interim answer is a head of its own, not a part of the next.
        QTest::newRow("after an interim answer")
            << TestPeer::Script{Step::send("HTTP/1.1 100 Continue\r\n\r\n"), headWith(fill), Step::send(body)}
            << "fits";
        QTest::newRow("one long line that never ends")
            << TestPeer::Script{Step::send("HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(4000, 'a')), Step::hold()} << "";
        TestPeer::Script endless{Step::send("HTTP/1.1 200 OK\r\n")};
        for (int i = 0; i < 100; ++i)
            endless.append(Step::send("X-Pad: " + QByteArray(100, 'a') + "\r\n"));
        endless.append(Step::hold());
        QTest::newRow("header lines without end") << endless << "";
        QTest::newRow("the status line alone")
            << TestPeer::Script{Step::send("HTTP/1.1 200 " + QByteArray(2000, 'K')), Step::hold()} << "";
    }
    void aResponseHeadPastItsLimitFailsAtOnce()
    {
        QFETCH(TestPeer::Script, script);
        QFETCH(QString, reply);
        Harness h(false);
        ExchangeLimits limits = h.state->exchangeLimits();
        limits.responseHeadBytes = 1024;
        limits.responseHeadMs = 5000;
        h.state->setExchangeLimits(limits);
        h.peer.enqueue(script);
        QElapsedTimer timer;
        timer.start();
        h.send(QStringLiteral("q"));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        if (reply.isEmpty()) {
            QCOMPARE(h.last(), QStringLiteral("Network Error: Response head exceeds 1 KiB"));
        } else {
            QCOMPARE(h.last(), reply);
        }
    }

    // A server that sends events faster than the window takes them in: what
    // waits is bounded, past the bound the attempt fails, and the pieces
    // taken in before stay.
    void anEndlessFloodOfEventsFailsPastTheBacklogBound()
    {
        Harness h;
        ExchangeLimits limits = h.state->exchangeLimits();
        limits.streamQueueBytes = 64 * 1024;
        limits.pieceSliceMs = 1;
        limits.eventStreamMs = 20000;
        h.state->setExchangeLimits(limits);
        QStringList pieces;
        for (int i = 0; i < 1000; ++i)
            pieces << QStringLiteral("flood %1 ").arg(i);
        const QByteArray block = sse(pieces, false);
        TestPeer::Script flood{
            Step::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}})};
        for (int i = 0; i < 400; ++i)
            flood.append(Step::chunk(block));
        flood.append(Step::hold());
        h.peer.enqueue(flood);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("static"))));
        // The window takes each piece in slowly.
        qint64 taken = 0;
        connect(h.state->history(), &HistoryModel::messageGrew, this, [&] {
            ++taken;
            QThread::usleep(100);
        });
        h.send(QStringLiteral("q"));
        QVERIFY2(h.log.contains(QStringLiteral("First attempt failed: Response waiting to be shown exceeds 64 KiB")),
                 qPrintable(h.log.lines.join(u'\n')));
        // Far fewer pieces than were sent went in, and they stay, in order.
        QCOMPARE(h.messages().size(), 3);
        const QString partial = h.messages().at(1).content();
        // Whole pieces, from the first on.
        QString expected;
        for (int i = 0; expected.size() < partial.size(); ++i)
            expected += QStringLiteral("flood %1 ").arg(i % 1000);
        QVERIFY2(!partial.isEmpty() && partial == expected, qPrintable(partial.left(200)));
        QVERIFY2(taken < 400 * 1000 / 2, qPrintable(QString::number(taken)));
        QCOMPARE(h.last(), QStringLiteral("static"));
    }

    void aFastServersPiecesLeaveTheEventLoopRunning()
    {
        Harness h;
        ExchangeLimits limits = h.state->exchangeLimits();
        limits.pieceSliceMs = 1;
        limits.eventStreamMs = 20000;
        h.state->setExchangeLimits(limits);
        QStringList pieces;
        QString expected;
        for (int i = 0; i < 6000; ++i) {
            pieces << QStringLiteral("piece %1, ").arg(i);
            expected += pieces.last();
        }
        // All of it written at once and the connection closed behind it: the
        // reply's end arrives while most of its pieces are still unread.
        h.peer.enqueue(TestPeer::streamReply(sse(pieces), {1 << 22}, 0, Framing::CloseDelimited));
        // How many pieces were taken in at most between two turns of the loop.
        int run = 0;
        int longestRun = 0;
        int turns = 0;
        QString seen;
        connect(h.state->history(), &HistoryModel::messageGrew, this, [&] {
            ++run;
            longestRun = std::max(longestRun, run);
        });
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (run > 0)
                ++turns;
            run = 0;
        });
        ticker.start();
        h.send(QStringLiteral("q"));
        // Every piece arrived, in order, and the reply ended as a success.
        QCOMPARE(h.last(), expected);
        QVERIFY(!h.log.contains(QStringLiteral("First attempt failed")));
        QVERIFY2(turns >= 3, qPrintable(QString::number(turns)));
        QVERIFY2(longestRun < 3000, qPrintable(QString::number(longestRun)));
    }

    // The reading keeps the window's pace: between two frames the reply
    // grows by one slice, however fast the server, so a window whose frames
    // come slowly (a busy machine) reads slowly too, and a flood meets the
    // backlog bound instead of running ahead of what is shown.
    void theReadingWaitsForTheWindowsFrames()
    {
        Harness h;
        ExchangeLimits limits = h.state->exchangeLimits();
        limits.eventStreamMs = 20000;
        h.state->setExchangeLimits(limits);
        QList<std::function<void()>> frames;
        h.f.afterFrame = [&frames](std::function<void()> done) { frames.append(std::move(done)); };
        QStringList pieces;
        QString expected;
        for (int i = 0; i < 9000; ++i) {
            pieces << QStringLiteral("piece %1, ").arg(i);
            expected += pieces.last();
        }
        h.peer.enqueue(TestPeer::streamReply(sse(pieces), {1 << 22}, 0, Framing::CloseDelimited));
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->inputController()->setText(QStringLiteral("q"));
        h.state->_sendMessage();
        const qsizetype slice = ChatExchange::kSliceChars + pieces.last().size();
        const auto reply = [&h] { return h.messages().size() == 2 ? h.last().size() : qsizetype(0); };
        qsizetype before = 0;
        int framesRun = 0;
        while (finished.isEmpty()) {
            QVERIFY2(QTest::qWaitFor([&] { return !frames.isEmpty() || !finished.isEmpty(); }, 5000),
                     "the reading neither waited for a frame nor ended");
            if (!finished.isEmpty())
                break;
            // Nothing more is read until the frame comes.
            const qsizetype now = reply();
            QTest::qWait(20);
            QCOMPARE(reply(), now);
            QVERIFY2(now - before <= slice, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(before)));
            before = now;
            frames.takeFirst()();
            ++framesRun;
        }
        QCOMPARE(h.last(), expected);
        QVERIFY2(framesRun >= expected.size() / slice, qPrintable(QString::number(framesRun)));
    }

    void theReplyStaysInTheChatWhereItWasAsked()
    {
        Harness h;
        h.peer.enqueue(
            TestPeer::streamReply(sse({QStringLiteral("one "), QStringLiteral("two "), QStringLiteral("three")}), {40},
                                  60, Framing::Chunked));
        const ChatSessionPtr asked = h.state->_currentSession();
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->inputController()->setText(QStringLiteral("question"));
        h.state->_sendMessage();
        QTRY_COMPARE(asked->messages.size(), 2);
        // Switch to another chat while the reply streams.
        auto other = ChatSession::create(1, QStringLiteral("Other"));
        other->messages.append(ChatMessage(QStringLiteral("user"), QStringLiteral("old")));
        h.state->addSession(other);
        h.state->showSession(other->id);
        QSignalSpy changed(h.state->messageModel(), &QAbstractItemModel::dataChanged);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(asked->messages.at(1).content(), QStringLiteral("one two three"));
        QCOMPARE(other->messages.size(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(h.state->messageModel()->rowCount(), 1);
    }

    void aFailureNoticeStaysInTheChatWhereItWasAsked()
    {
        Harness h(false);
        h.peer.enqueue({Step::wait(300), Step::close()});
        const ChatSessionPtr asked = h.state->_currentSession();
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->inputController()->setText(QStringLiteral("question"));
        h.state->_sendMessage();
        QTRY_COMPARE(h.peer.requests().size(), 1);
        auto other = ChatSession::create(1, QStringLiteral("Other"));
        h.state->addSession(other);
        h.state->showSession(other->id);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(asked->messages.size(), 2);
        QVERIFY(asked->messages.at(1).content().startsWith(QStringLiteral("Network Error: ")));
        QVERIFY(other->messages.isEmpty());
    }

    void clearingTheChatWhileItStreamsFailsTheAttempt()
    {
        Harness h;
        h.peer.enqueue(TestPeer::streamReply(sse({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}), {30},
                                             80, Framing::Chunked));
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("retry"))));
        const ChatSessionPtr chat = h.state->_currentSession();
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->inputController()->setText(QStringLiteral("q"));
        h.state->_sendMessage();
        QTRY_COMPARE(chat->messages.size(), 2);
        chat->messages.clear();
        h.state->messageModel()->refresh();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(h.log.contains(QStringLiteral("First attempt failed: RangeError")));
        QCOMPARE(chat->messages.size(), 1);
        QCOMPARE(chat->messages.first().content(), QStringLiteral("retry"));
    }

    void overlappingSendsKeepTheirOwnReplies()
    {
        Harness h;
        h.peer.enqueue(
            TestPeer::streamReply(sse({QStringLiteral("A1 "), QStringLiteral("A2")}), {20}, 60, Framing::Chunked));
        h.peer.enqueue(
            TestPeer::streamReply(sse({QStringLiteral("B1 "), QStringLiteral("B2")}), {20}, 60, Framing::Chunked));
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->inputController()->setText(QStringLiteral("first"));
        h.state->_sendMessage();
        h.state->inputController()->setText(QStringLiteral("second"));
        h.state->_sendMessage();
        QTRY_COMPARE(finished.count(), 2);
        QStringList replies;
        for (const ChatMessage &m : h.messages()) {
            if (!m.isUser())
                replies.append(m.content());
        }
        replies.sort();
        QCOMPARE(replies, (QStringList{QStringLiteral("A1 A2"), QStringLiteral("B1 B2")}));
        QVERIFY(!h.state->isLoading());
    }

    // Regenerate removes the newest model record and sends the user's message
    // before it again: the request is the one a new send of that text makes,
    // the fallback applies, and the user's message is not duplicated.
    void regenerateAsksAgainInPlaceOfTheNewestRecord_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<int>("requestsForRegenerate");
        QTest::newRow("after a reply") << false << 200 << "r2" << 1;
        QTest::newRow("after a failure notice") << false << 500 << "Network Error: " << 1;
        QTest::newRow("falling back from streaming") << true << 200 << "r2" << 2;
    }
    void regenerateAsksAgainInPlaceOfTheNewestRecord()
    {
        QFETCH(bool, streaming);
        QFETCH(int, firstStatus);
        QFETCH(QString, removed);
        QFETCH(int, requestsForRegenerate);
        StateHarness h(false);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("r1"))));
        h.send(QStringLiteral("one"));
        h.peer.enqueue(TestPeer::jsonReply(firstStatus, whole(QStringLiteral("r2"))));
        h.send(QStringLiteral("two"));
        QVERIFY(h.last().startsWith(removed));
        const QByteArray asked = h.peer.requests().at(1).body;
        QCOMPARE(h.state->regenerableIndex(), 3);
        QCOMPARE(h.state->editableIndex(), 2);

        Settings s = h.state->settings();
        s.streamingEnabled = streaming;
        h.state->settingsModel()->set(s);
        if (streaming)
            h.peer.enqueue(TestPeer::jsonReply(400, R"({"error":"no streaming"})"));
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("again"))));
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        QSignalSpy actions(h.state, &ChatScreenState::messageActionsChanged);
        h.state->_regenerate();
        // While the answer is awaited, neither action is offered.
        QCOMPARE(h.state->regenerableIndex(), -1);
        QCOMPARE(h.state->editableIndex(), -1);
        QCOMPARE(h.messages().size(), 3);
        QVERIFY(h.state->isLoading());
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(actions.count() >= 2);
        QCOMPARE(h.peer.requests().size(), 2 + requestsForRegenerate);
        const QByteArray again = h.peer.requests().last().body;
        if (streaming)
            QVERIFY(again.endsWith(R"("stream":false})"));
        else
            QCOMPARE(again, asked);
        QStringList contents;
        for (const ChatMessage &m : h.messages())
            contents.append(m.role() + QLatin1Char(':') + m.content());
        const QStringList expected{QStringLiteral("user:one"), QStringLiteral("model:r1"), QStringLiteral("user:two"),
                                   QStringLiteral("model:again")};
        QCOMPARE(contents, expected);
        QStringList stored;
        const ChatSessionList storedChats = h.stored();
        for (const ChatMessage &m : storedChats.first()->messages)
            stored.append(m.role() + QLatin1Char(':') + m.content());
        QCOMPARE(stored, expected);
        QCOMPARE(h.state->streamingEnabled(), false);
        QCOMPARE(h.state->regenerableIndex(), 3);
    }

    // Only a model record that answers a user's message can be asked again,
    // and only while no reply of its chat is awaited.
    void regenerateIsRefusedWhereItDoesNotApply()
    {
        StateHarness h(false);
        const ChatSessionPtr chat = h.state->_currentSession();
        QCOMPARE(h.state->regenerableIndex(), -1);
        QCOMPARE(h.state->editableIndex(), -1);
        QVERIFY(!h.state->sendFlow()->regenerate(chat));
        h.peer.enqueue({Step::wait(300), Step::close()});
        h.state->inputController()->setText(QStringLiteral("q"));
        QSignalSpy finished(h.state->sendFlow(), &SendFlow::runFinished);
        h.state->_sendMessage();
        QTRY_VERIFY(h.state->sendFlow()->pending(chat->id));
        QCOMPARE(h.state->regenerableIndex(), -1);
        QVERIFY(!h.state->sendFlow()->regenerate(chat));
        QVERIFY(!h.state->sendFlow()->sendEdited(QStringLiteral("x"), chat, 0));
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!h.state->sendFlow()->pending(chat->id));
        QCOMPARE(h.peer.requests().size(), 1);
        // Two model records in a row: the newer answers no user's message.
        h.state->history()->append(chat, ChatMessage(QStringLiteral("model"), QStringLiteral("extra")));
        QCOMPARE(h.state->regenerableIndex(), -1);
        QVERIFY(!h.state->sendFlow()->regenerate(chat));
        QCOMPARE(chat->messages.size(), 3);
        // A user's message that is not the newest one cannot be edited.
        h.state->history()->append(chat, ChatMessage(QStringLiteral("user"), QStringLiteral("later")));
        QVERIFY(!h.state->sendFlow()->sendEdited(QStringLiteral("x"), chat, 0));
        QCOMPARE(h.state->editableIndex(), 3);
        QCOMPARE(chat->messages.first().content(), QStringLiteral("q"));
    }

    // Sending an edit replaces the newest user message, drops what follows
    // it and sends as a new send of the new text would; a first message
    // edited renames the chat as a first message does.
    void anEditReplacesTheNewestMessageAndWhatFollows_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::newRow("the first message") << QStringList{};
        QTest::newRow("a later message") << QStringList{QStringLiteral("zero")};
    }
    void anEditReplacesTheNewestMessageAndWhatFollows()
    {
        QFETCH(QStringList, before);
        // What a send of the new text makes in a chat that never held the old.
        Harness plain(false);
        for (const QString &text : before) {
            plain.peer.enqueue(TestPeer::jsonReply(200, whole(text + QStringLiteral(" reply"))));
            plain.send(text);
        }
        plain.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("answer"))));
        plain.send(QStringLiteral("fixed question"));

        StateHarness h(false);
        for (const QString &text : before) {
            h.peer.enqueue(TestPeer::jsonReply(200, whole(text + QStringLiteral(" reply"))));
            h.send(text);
        }
        h.peer.enqueue(TestPeer::jsonReply(500, QByteArray("{}")));
        h.send(QStringLiteral("fixd qestion"));
        const ChatSessionPtr chat = h.state->_currentSession();
        const QString oldTitle = chat->title;

        h.state->_startEdit();
        QVERIFY(h.state->editing());
        QCOMPARE(h.state->inputController()->text(), QStringLiteral("fixd qestion"));
        // Cancelling leaves the chat as it was.
        h.state->_cancelEdit();
        QVERIFY(!h.state->editing());
        QCOMPARE(h.state->inputController()->text(), QString());
        QCOMPARE(chat->messages.size(), before.size() * 2 + 2);
        QCOMPARE(chat->title, oldTitle);

        h.state->_startEdit();
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("answer"))));
        h.send(QStringLiteral("  fixed question "));
        QVERIFY(!h.state->editing());
        QCOMPARE(h.peer.requests().last().body, plain.peer.requests().last().body);
        QStringList contents;
        for (const ChatMessage &m : h.messages())
            contents.append(m.content());
        QStringList expected;
        for (const ChatMessage &m : plain.messages())
            expected.append(m.content());
        QCOMPARE(contents, expected);
        QCOMPARE(chat->title, plain.state->_currentSession()->title);
        QCOMPARE(chat->title != oldTitle, before.isEmpty());
        const ChatSessionPtr stored = h.stored().first();
        QCOMPARE(stored->title, chat->title);
        QCOMPARE(stored->messages.size(), expected.size());
        QCOMPARE(stored->messages.at(stored->messages.size() - 2).content(), QStringLiteral("fixed question"));
    }

    // Another chat on the screen ends the edit: the text then goes as a new
    // message of the chat shown.
    void showingAnotherChatEndsTheEdit()
    {
        StateHarness h(false);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("r"))));
        h.send(QStringLiteral("q"));
        const ChatSessionPtr asked = h.state->_currentSession();
        h.state->_startEdit();
        QVERIFY(h.state->editing());
        auto other = ChatSession::create(1, QStringLiteral("Other"));
        h.state->history()->add(other);
        h.state->history()->setCurrent(other->id);
        QVERIFY(!h.state->editing());
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("r2"))));
        h.send(QStringLiteral("new"));
        QCOMPARE(asked->messages.size(), 2);
        QCOMPARE(asked->messages.first().content(), QStringLiteral("q"));
        QCOMPARE(other->messages.size(), 2);
    }

    // While the keyring is still answering, the chats and settings in memory
    // are the placeholder and the built-in defaults: what the user does then
    // waits for the load, and nothing is written or sent before it.
    void whatTheUserDoesDuringTheLoadWaitsForIt()
    {
        StateFixture f;
        TestPeer peer;
        peer.listen();
        const QString stored = QStringLiteral(
            R"([{"id":"a","title":"First","messages":[{"role":"user","content":"old"}],"createdAt":1,"updatedAt":2},)"
            R"({"id":"b","title":"Second","messages":[],"createdAt":3,"updatedAt":4}])");
        QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), stored));
        QVERIFY(f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("a")));
        QVERIFY(f.prefs->setString(QStringLiteral("host"), QStringLiteral("127.0.0.1")));
        QVERIFY(f.prefs->setInt(QStringLiteral("port"), peer.port()));
        QVERIFY(f.prefs->setString(QStringLiteral("model_name"), QStringLiteral("mine")));
        QVERIFY(f.prefs->setBool(QStringLiteral("streaming_enabled"), false));
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("tok"));
        f.secure.hold();
        CapturingLog log;

        ChatScreenState &state = f.start(false);
        QVERIFY(QTest::qWaitFor([&] { return f.secure.holding(); }, 5000));
        // Streaming switched (from the stored off, not the default on), then
        // a message sent: both in that order once the load is in.
        state.toggleStreaming();
        state.inputController()->setText(QStringLiteral("typed early"));
        QSignalSpy finished(state.sendFlow(), &SendFlow::runFinished);
        state._sendMessage();
        state._saveHistory();
        state._saveSettings();
        QTest::qWait(200);
        QCOMPARE(peer.requests().size(), 0);
        QVERIFY(finished.isEmpty());
        QCOMPARE(f.reopen().getString(QStringLiteral("chat_sessions")), std::optional<QString>(stored));
        QCOMPARE(f.reopen().getBool(QStringLiteral("streaming_enabled")), std::optional<bool>(false));
        QCOMPARE(f.secure.writes + f.secure.removes, 0);
        state.inputController()->setText(QStringLiteral("a draft"));

        peer.enqueue(TestPeer::streamReply(sse({QStringLiteral("Hi")}), {5}, 5, Framing::Chunked));
        f.secure.release();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
        QVERIFY2(peer.requests().size() == 1, qPrintable(log.lines.join(QLatin1Char('\n'))));
        const TestPeer::Request &request = peer.requests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        const auto body = nlohmann::ordered_json::parse(request.body.toStdString());
        QCOMPARE(body["model"], "mine");
        QCOMPARE(body["stream"], true);
        QCOMPARE(body["messages"].back()["content"], "typed early");
        QCOMPARE(state.inputController()->text(), QStringLiteral("a draft"));

        SqlitePreferenceStore after = f.reopen();
        const ChatSessionList chats =
            ChatHistory::decode(after.getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QCOMPARE(chats.size(), 2);
        QCOMPARE(chats.at(0)->id, QStringLiteral("a"));
        QCOMPARE(chats.at(0)->messages.size(), 3);
        QCOMPARE(chats.at(0)->messages.at(1).content(), QStringLiteral("typed early"));
        QCOMPARE(chats.at(0)->messages.at(2).content(), QStringLiteral("Hi"));
        QCOMPARE(after.getString(QStringLiteral("host")), std::optional<QString>(QStringLiteral("127.0.0.1")));
        QCOMPARE(after.getString(QStringLiteral("model_name")), std::optional<QString>(QStringLiteral("mine")));
        QCOMPARE(after.getBool(QStringLiteral("streaming_enabled")), std::optional<bool>(true));
        QCOMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("tok"));
    }

    // One meaning of blank for the Send/voice choice, the send itself, the
    // upload button's token check and the Authorization header: the
    // program's white-space set, not QChar::isSpace (which counts U+0085 and
    // misses U+FEFF).
    void oneMeaningOfBlank_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("ascii") << QStringLiteral(" \t\n") << true;
        QTest::newRow("byte order mark") << QString(QChar(0xFEFF)) << true;
        QTest::newRow("ideographic and thin space") << (QString(QChar(0x3000)) + QChar(0x2009)) << true;
        QTest::newRow("next line") << QString(QChar(0x0085)) << false;
        QTest::newRow("zero width space") << QString(QChar(0x200B)) << false;
    }

    void oneMeaningOfBlank()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        StateHarness h(false);
        Settings s = h.state->settings();
        s.accessToken = text;
        h.state->settingsModel()->set(s);
        QCOMPARE(h.state->hasAccessToken(), !blank);
        if (!blank)
            h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("ok"))));
        h.state->inputController()->setText(text);
        QCOMPARE(h.state->hasInputText(), !blank);
        // A blank message starts no run at all.
        if (blank)
            h.state->_sendMessage();
        else
            h.send(text);
        QCOMPARE(h.peer.requests().size(), blank ? 0 : 1);
        if (blank) {
            QCOMPARE(h.messages().size(), 0);
            QCOMPARE(h.state->inputController()->text(), text);
        } else {
            QCOMPARE(h.messages().first().content(), text);
            QCOMPARE(h.peer.requests().first().header("Authorization"), "Bearer " + text.toUtf8());
        }
    }

    void onlyTheNamedHeadersAreSet()
    {
        Harness h(false);
        Settings s = h.state->settings();
        s.accessToken = QStringLiteral("  tok.en  ");
        h.state->setSettings(s);
        h.peer.enqueue(TestPeer::jsonReply(200, whole(QStringLiteral("ok"))));
        h.send(QStringLiteral("a"));
        const TestPeer::Request &r = h.peer.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/v1/chat/completions"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok.en"));
        for (const QString &line : h.log.lines)
            QVERIFY(!line.contains(QStringLiteral("tok.en")));
    }

    // Real servers' streams, replayed byte for byte through the whole flow.
    void recordedStreams_data()
    {
        QTest::addColumn<QString>("name");
        const QDir dir(QStringLiteral(VELMOK_CORPUS_DIR "/sse"));
        if (!dir.exists())
            QSKIP("the recorded streams are not here");
        for (const QString &file : dir.entryList({QStringLiteral("*.sse")}, QDir::Files, QDir::Name)) {
            QFile expected(dir.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".expected")));
            if (expected.open(QIODevice::ReadOnly) && !expected.readAll().isEmpty())
                QTest::newRow(qPrintable(file)) << dir.filePath(file);
        }
    }
    void recordedStreams()
    {
        QFETCH(QString, name);
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QFile expectedFile(name.chopped(4) + QStringLiteral(".expected"));
        QVERIFY(expectedFile.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(expectedFile.readAll());
        Harness h;
        ExchangeLimits roomy;
        h.state->setExchangeLimits(roomy);
        h.peer.enqueue(TestPeer::streamReply(file.readAll(), {7, 4096, 1}, 0, Framing::Chunked));
        h.send(QStringLiteral("replay"));
        QCOMPARE(h.peer.requests().size(), 1);
        QCOMPARE(h.last(), expected);
    }
};

QTEST_GUILESS_MAIN(TstSendFlow)
#include "tst_sendflow.moc"
