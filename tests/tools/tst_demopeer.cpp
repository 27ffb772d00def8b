// Runs the built demo peer as its own process and talks to it over loopback
// the way the app does, plus raw sockets for the HTTP framing cases.
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

#include "net/linereader.h"
#include "render/messageparser.h"
#include "net/sseparse.h"

namespace {

// The upper limit of each wait on the peer. Waits end as soon as their condition holds, so only a
// failing test spends the whole time.
constexpr int kTimeoutMs = 20000;

// Returns an empty list when any port cannot be opened, which start() recognises by the count. The
// servers close when the vector goes out of scope at the return.
QList<quint16> freePorts(int count)
{
    // All are held open together so the numbers differ, then released for
    // the peer to take.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<QTcpServer>());
        if (!servers.back()->listen(QHostAddress::LocalHost, 0))
            return {};
        ports.append(servers.back()->serverPort());
    }
    return ports;
}

// The demo peer as a child process on two free ports.
class PeerProcess
{
public:
    // A failed QVERIFY returns from the test at once, so the child is ended here rather than by
    // the tests. The wait runs in the destructor body, while the buffers that the output slots
    // append to still exist.
    ~PeerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Launches the peer and returns once it has printed the address of its upload port. The result
    // is false when no ports were found, when the process ended early or when the line did not
    // come in time.
    bool start(const QStringList &extraArgs = {})
    {
        const QList<quint16> ports = freePorts(2);
        if (ports.size() != 2)
            return false;
        chatPort = ports[0];
        uploadPort = ports[1];
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start(QStringLiteral(VELMOK_DEMOPEER),
                      QStringList{QStringLiteral("--chat-port"), QString::number(chatPort),
                                  QStringLiteral("--upload-port"), QString::number(uploadPort)}
                          + extraArgs);
        // The text includes the line end, so a line that has arrived only in part does not count.
        const QByteArray ready = "upload: http://127.0.0.1:" + QByteArray::number(uploadPort) + "/upload-document/\n";
        const bool settled =
            QTest::qWaitFor([&] { return out.contains(ready) || process.state() == QProcess::NotRunning; }, kTimeoutMs);
        // The wait also ends when the process stops, so having settled is not enough: the line
        // must be there and the process still running.
        return settled && out.contains(ready) && process.state() == QProcess::Running;
    }

    // Sends `signal` and waits for the process to end; true when it ended on
    // its own with exit code 0.
    bool stopWith(int signal)
    {
#ifdef Q_OS_UNIX
        ::kill(pid_t(process.processId()), signal);
#else
        Q_UNUSED(signal);
        process.terminate();
#endif
        const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kTimeoutMs);
        // Output that no readyRead slot has taken yet is collected here, so that a test can check
        // the very last line the peer printed.
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        // An exit code means something only after a normal exit, so a crash is ruled out before
        // the code is compared.
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QUrl chatUrl(const QString &path = QStringLiteral("/v1/chat/completions")) const
    {
        // The path is filled in after the port, so percent sequences in it are not mistaken for
        // place markers.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(chatPort).arg(path));
    }
    QUrl uploadUrl(const QString &path = QStringLiteral("/upload-document/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(uploadPort).arg(path));
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
    quint16 chatPort = 0;
    quint16 uploadPort = 0;
};

// What collect() gathers from one reply. Without an HTTP answer the status stays 0, and `finished`
// is false when the wait timed out, so tests check `finished` before the rest.
struct Exchange
{
    bool finished = false;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    int readyReads = 0;
    qint64 elapsedMs = 0;
};

QNetworkRequest makeRequest(const QUrl &url, const QByteArray &contentType = "application/json")
{
    QNetworkRequest request(url);
    // An empty type leaves the header out. The GET requests need none, and for a QHttpMultiPart Qt
    // writes the header itself with the boundary it has chosen.
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Rules out HTTP/2, so the requests use the HTTP/1 framing that the peer is tested for.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// Waits for `reply` to finish and collects what came back.
Exchange collect(QNetworkReply *reply)
{
    // The exchange is filled by a slot while the wait below runs the event loop. This function
    // takes over the reply: callers must not use it afterwards.
    Exchange ex;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(reply, &QNetworkReply::readyRead, [&ex, reply] {
        ++ex.readyReads;
        ex.body += reply->readAll();
    });
    ex.finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, kTimeoutMs);
    ex.elapsedMs = clock.elapsed();
    // Picks up whatever the slot has not read by the time the reply finished.
    ex.body += reply->readAll();
    ex.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ex.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // The slot refers to the local exchange, which ends with this function, while the reply lives
    // on until the event loop deletes it. The connection therefore has to go first.
    reply->disconnect();
    reply->deleteLater();
    return ex;
}

QByteArray chatBody(const QString &text, bool stream)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}};
    const QJsonObject body{
        {QStringLiteral("model"), QStringLiteral("velmok-test")},
        {QStringLiteral("messages"), QJsonArray{message}},
        {QStringLiteral("stream"), stream},
    };
    // Qt writes characters outside ASCII as plain UTF-8 and not as escapes;
    // contentLengthBodyInPieces() depends on this to find the bytes of "✓" in the request.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A body that is not a JSON object gives an empty object, so a test fails on its comparison
// instead of crashing. The const result selects the const operator[], which inserts nothing for a
// missing key.
const QJsonObject jsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

QString wholeContent(const QByteArray &body)
{
    // A missing step anywhere in this chain yields an undefined value and finally an empty string.
    return jsonObject(body)[QStringLiteral("choices")][0][QStringLiteral("message")][QStringLiteral("content")]
        .toString();
}

// The event payloads of a stream body, checking the framing on the way:
// every event is one "data:" line followed by an empty line.
QList<QByteArray> eventPayloads(const QByteArray &body, bool *wellFormed)
{
    *wellFormed = body.endsWith("\n\n");
    QList<QByteArray> payloads;
    const QList<QByteArray> blocks = body.split('\n');
    // Lines are taken in pairs. "data: a\n\ndata: b\n\n" splits into five parts, "data: a", "",
    // "data: b", "" and a last empty one, so the loop visits 0 and 2 and the leftover part has no
    // partner.
    for (qsizetype i = 0; i + 1 < blocks.size(); i += 2) {
        if (!blocks[i].startsWith("data: ") || !blocks[i + 1].isEmpty())
            *wellFormed = false;
        // Drops the six characters of "data: ". The payload is added even when the line is
        // malformed, so callers have to look at the flag before using the list.
        payloads.append(blocks[i].mid(6));
    }
    return payloads;
}

// The reply text of a stream read with the app's own line and event readers.
QString streamedTextAsTheClientReadsIt(const QByteArray &body)
{
    LineReader lines;
    QStringList all = lines.feed(body);
    all += lines.finish();
    QString text;
    for (const QString &line : all) {
        const SseParse::LineResult r = SseParse::classifyLine(line);
        // Only lines classified as a piece add text. Going through the app's readers catches a
        // stream that satisfies eventPayloads() but that the app itself would read differently.
        if (r.kind == SseParse::LineKind::Piece)
            text += r.piece;
    }
    return text;
}

// One response as read off a raw connection.
struct RawResponse
{
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Looks the name up without regard to case and returns the first match. An absent header gives
    // a null array, which takeResponse() and the tests tell apart by isNull().
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return QByteArray();
    }
};

// Takes one complete response off the front of `buffer`, or nothing while it
// is incomplete. A body without length or chunking ends with the connection.
std::optional<RawResponse> takeResponse(QByteArray &buffer, bool closed)
{
    // Nothing is removed from the buffer until a whole response is there. While one is incomplete,
    // each call starts again from the front, and bytes of a following response stay for the next
    // call.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    RawResponse response;
    // Splitting at the line feed leaves a carriage return at the end of each line; the trimming
    // below removes it along with the space after the colon.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 2)
        return std::nullopt;
    response.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        response.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    qsizetype pos = headEnd + 4;
    // An interim answer such as 100 has no body and ends at its blank line, so the final answer
    // can follow directly in the buffer.
    if (response.status / 100 == 1) {
        buffer.remove(0, pos);
        return response;
    }
    if (response.header("Transfer-Encoding").toLower() == "chunked") {
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return std::nullopt;
            bool ok = false;
            // Chunk sizes are hexadecimal: "1a" stands for 26 bytes. A size line that is not a
            // plain hex number counts as incomplete, so next() goes on waiting until its timeout.
            const qsizetype size = buffer.mid(pos, lineEnd - pos).toLongLong(&ok, 16);
            if (!ok)
                return std::nullopt;
            if (size == 0) {
                // The zero chunk ends the body only when its blank line has arrived too. Skipping
                // four bytes from lineEnd passes both line ends and leaves any next response at
                // the front.
                if (buffer.mid(lineEnd + 2, 2) != "\r\n")
                    return std::nullopt;
                buffer.remove(0, lineEnd + 4);
                return response;
            }
            // Besides the data, the two bytes of the size line's end and the two after the data
            // must be there. With the size line ending at 100 and a size of 5, the buffer needs
            // 109 bytes and the next size line starts at 109.
            if (buffer.size() < lineEnd + 2 + size + 2)
                return std::nullopt;
            response.body += buffer.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    }
    const QByteArray length = response.header("Content-Length");
    // A length of 0 is a complete response with an empty body, so the test is for the header's
    // presence and not for its value.
    if (!length.isNull()) {
        const qsizetype n = length.toLongLong();
        if (buffer.size() < pos + n)
            return std::nullopt;
        response.body = buffer.mid(pos, n);
        buffer.remove(0, pos + n);
        return response;
    }
    // Without either framing only the end of the connection marks the end of the body, so the
    // caller has to say whether it has closed.
    if (!closed)
        return std::nullopt;
    response.body = buffer.mid(pos);
    buffer.clear();
    return response;
}

// A bare TCP client that lets a test decide which bytes go out in which write. A slot adds what
// arrives to `received`, from which next() takes one response at a time. connectTo() has to come
// first, because it also connects the slots.
class RawClient
{
public:
    bool connectTo(quint16 port)
    {
        // The slots are in place before the connection starts, so neither early data nor an early
        // close is missed.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs);
    }

    bool send(const QByteArray &bytes)
    {
        if (socket.write(bytes) != bytes.size())
            return false;
        socket.flush();
        // Each piece leaves before the next is queued, so the server sees the
        // request in separate writes.
        return QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, kTimeoutMs);
    }

    std::optional<RawResponse> next()
    {
        // The wait also ends when the peer has closed with nothing left to read. The result is
        // then empty, and the test fails at once rather than after the full timeout.
        std::optional<RawResponse> response;
        const bool settled = QTest::qWaitFor(
            [&] {
                response = takeResponse(received, closed);
                return response.has_value() || (closed && received.isEmpty());
            },
            kTimeoutMs);
        return settled ? response : std::nullopt;
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

QByteArray rawChatRequest(const QByteArray &version, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    // The length counts bytes of the UTF-8 body, not characters. Extra headers must each bring
    // their own line end, because the blank line follows them directly.
    return "POST /v1/chat/completions " + version + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// A multipart body written by hand, so every byte of the part headers is
// under the test's control.
QByteArray multipartBody(const QByteArray &boundary, const QByteArray &fileDisposition, const QByteArray &fileType,
                         const QByteArray &data)
{
    // The text before the first delimiter and after the last one belongs to no part, so the peer
    // has to skip both to read the form correctly.
    QByteArray body = "This preamble is ignored.\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nvelmok-test\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: " + fileDisposition + "\r\n";
    if (!fileType.isEmpty())
        body += "Content-Type: " + fileType + "\r\n";
    // The line end before the closing delimiter is part of the delimiter, not of the data. A file
    // of "one two" is thus 7 bytes long, the number the log test expects.
    body += "\r\n" + data + "\r\n--" + boundary + "--\r\nAn epilogue, also ignored.\r\n";
    return body;
}

} // namespace

// The tests that exchange requests each start a peer of their own, so options, ports and log
// output never carry over from one to the next. A slot ending in _data supplies the rows of the
// test it is named after, and that test runs once for each row. Only the network manager is
// shared.
class TestDemoPeer : public QObject
{
    Q_OBJECT

private slots:
    void streamedReplyArrivesInEvents();
    void keywordChoosesReply_data();
    void keywordChoosesReply();
    void refuseStreamAnswers400ToStreamsOnly();
    void failAnswers500ToEverything();
    void unknownRoutesAnswer404_data();
    void unknownRoutesAnswer404();
    void badChatBodiesAnswer400();
    void loneSurrogateEscapeIsAccepted();
    void uploadTextFileIsSummarised();
    void uploadExcerptIsCut();
    void uploadPlainTextTypeMakesAText();
    void uploadBinaryFileCountsPrintableWords();
    void uploadWithoutFileIsRejected();
    void pipelinedRequestsShareOneConnection();
    void chunkedBodyInPiecesAfterContinue();
    void contentLengthBodyInPieces();
    void malformedChunkedBodyClosesConnection();
    void doublyFramedRequestEndsTheConnection();
    void streamWithoutChunkingEndsWithClose_data();
    void streamWithoutChunkingEndsWithClose();
    void connectionsAreServedAtOnce();
    void slowHeadDelaysTheAnswer();
    void logShowsRequestsButNeverTheToken();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void busyPortIsReported();
    void badOptionValueIsRejected();

private:
    Exchange postChat(const PeerProcess &peer, const QString &text, bool stream)
    {
        return collect(m_nam.post(makeRequest(peer.chatUrl()), chatBody(text, stream)));
    }

    Exchange upload(const PeerProcess &peer, const QByteArray &boundary, const QByteArray &body)
    {
        // The boundary in the header has to be the one the body was built with, since the peer
        // finds the parts by it.
        return collect(m_nam.post(makeRequest(peer.uploadUrl(), "multipart/form-data; boundary=" + boundary), body));
    }

    QNetworkAccessManager m_nam;
};

void TestDemoPeer::streamedReplyArrivesInEvents()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("0")}));
    // "abcde😀" puts a surrogate pair across the point where long words are cut.
    const QString message = QStringLiteral("Hello from the test ✓ abcde😀 and some more words");

    // The same message is sent twice, first as a stream and then as a whole reply further down, so
    // that the joined pieces can be compared with a reference from the peer itself.
    const Exchange streamed = postChat(peer, message, true);
    QVERIFY(streamed.finished);
    QCOMPARE(streamed.status, 200);
    QCOMPARE(streamed.contentType, QByteArray("text/event-stream"));

    bool wellFormed = false;
    const QList<QByteArray> payloads = eventPayloads(streamed.body, &wellFormed);
    QVERIFY(wellFormed);
    QVERIFY(payloads.size() > 20);
    QCOMPARE(payloads.last(), QByteArray("[DONE]"));
    // The end marker must be the last payload and also the only one of its kind; a second one
    // earlier in the stream would pass the check above.
    QCOMPARE(payloads.count("[DONE]"), 1);

    QString joined;
    int longPieces = 0;
    // The last payload is left out, as "[DONE]" is not JSON.
    for (qsizetype i = 0; i + 1 < payloads.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(payloads[i], &error);
        QVERIFY2(error.error == QJsonParseError::NoError, payloads[i].constData());
        const QJsonValue delta = doc[QStringLiteral("choices")][0][QStringLiteral("delta")];
        QVERIFY(delta.isObject());
        const QString piece = delta[QStringLiteral("content")].toString();
        // A few characters each: a word with the white space before it, cut
        // when long (a little longer inside the data URI).
        QVERIFY2(piece.trimmed().size() <= 13, qPrintable(piece));
        // Ordinary pieces stay within seven characters. The longer ones are counted so that the
        // check after the loop can limit them: at 12 characters each, 1500 allows at most 125.
        if (piece.trimmed().size() > 7)
            ++longPieces;
        joined += piece;
    }

    const Exchange whole = postChat(peer, message, false);
    QVERIFY(whole.finished);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.contentType, QByteArray("application/json"));
    QCOMPARE(jsonObject(whole.body)[QStringLiteral("choices")][0][QStringLiteral("message")][QStringLiteral("role")]
                 .toString(),
             QStringLiteral("assistant"));
    const QString text = wholeContent(whole.body);
    // Joining the pieces must give the whole reply exactly, white space included. This also shows
    // that no piece split the emoji's surrogate pair in a way that lost a half.
    QCOMPARE(joined, text);
    // Only the image's data runs in the longer pieces.
    QVERIFY(longPieces > 0 && longPieces * 12 <= 1500);
    QCOMPARE(streamedTextAsTheClientReadsIt(streamed.body), text);

    // The overview shows every kind of content and echoes the message.
    QVERIFY(text.contains(message));
    QVERIFY(text.contains(QStringLiteral("```cpp\n")));
    QVERIFY(text.contains(QStringLiteral("$$")));
    QVERIFY(text.contains(QStringLiteral("https://velmok.example/docs")));
    const QString marker = QStringLiteral("![Velmok logo](data:image/png;base64,");
    const qsizetype imageAt = text.indexOf(marker);
    QVERIFY(imageAt >= 0);
    const qsizetype dataAt = imageAt + marker.size();
    // Base64 has no closing parenthesis in its alphabet, so the first one after the marker ends
    // the Markdown image.
    const qsizetype dataEnd = text.indexOf(QLatin1Char(')'), dataAt);
    QVERIFY(dataEnd > dataAt);
    // Decoding the picture proves that the data came through complete; finding the marker alone
    // would not notice a cut or damaged image.
    const QImage logo =
        QImage::fromData(QByteArray::fromBase64(text.sliced(dataAt, dataEnd - dataAt).toLatin1()), "PNG");
    QVERIFY(!logo.isNull());
    QVERIFY(logo.width() >= 16 && logo.width() <= 64);
}

void TestDemoPeer::keywordChoosesReply_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<int>("mathBlocks");
    QTest::addColumn<QString>("firstFormula");

    const QString sum = QStringLiteral("\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}");

    QTest::newRow("code") << QStringLiteral("Could you show me some CODE?")
                          << QStringList{QStringLiteral("```python\n"), QStringLiteral("def greet")}
                          << QStringList{QStringLiteral("$$"), QStringLiteral("data:image")} << 0 << QString();
    QTest::newRow("math") << QStringLiteral("Some mathematics, please")
                          << QStringList{QStringLiteral("$$\ne^{i\\pi} + 1 = 0\n$$")}
                          << QStringList{QStringLiteral("```"), QStringLiteral("data:image")} << 2
                          << QStringLiteral("e^{i\\pi} + 1 = 0");
    QTest::newRow("image") << QStringLiteral("Send an image")
                           << QStringList{QStringLiteral("![Velmok logo](data:image/png;base64,")}
                           << QStringList{QStringLiteral("```"), QStringLiteral("$$")} << 0 << QString();
    QTest::newRow("link") << QStringLiteral("A link to the docs?")
                          << QStringList{QStringLiteral("https://velmok.example/docs")}
                          << QStringList{QStringLiteral("```"), QStringLiteral("$$"), QStringLiteral("data:image")} << 0
                          << QString();
    QTest::newRow("code wins over math") << QStringLiteral("math code") << QStringList{QStringLiteral("```python\n")}
                                         << QStringList{QStringLiteral("$$")} << 0 << QString();
    QTest::newRow("only at a word start") << QStringLiteral("barcode unlinked")
                                          << QStringList{QStringLiteral("You wrote: “barcode unlinked”"),
                                                         QStringLiteral("```cpp\n"), QStringLiteral("$$")}
                                          << QStringList{QStringLiteral("```python")} << 1 << sum;
    QTest::newRow("placeholders stay as typed")
        << QStringLiteral("%1 and %2") << QStringList{QStringLiteral("You wrote: “%1 and %2”")} << QStringList{} << 1
        << sum;
}

void TestDemoPeer::keywordChoosesReply()
{
    QFETCH(QString, message);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(int, mathBlocks);
    QFETCH(QString, firstFormula);

    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("0")}));
    const Exchange ex = postChat(peer, message, false);
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    const QString text = wholeContent(ex.body);
    for (const QString &p : present)
        QVERIFY2(text.contains(p), qPrintable(p + QStringLiteral(" missing from: ") + text));
    for (const QString &a : absent)
        QVERIFY2(!text.contains(a), qPrintable(a + QStringLiteral(" unexpected in: ") + text));

    // Every formula the reply shows is a math block to the client's parser,
    // so it gets the math box rather than staying plain text.
    const QList<Segment> segments = MessageBody::parse(text);
    QStringList formulas;
    for (const Segment &segment : segments) {
        if (segment.isMath)
            formulas.append(segment.text.trimmed());
        else
            QVERIFY2(!segment.text.contains(QStringLiteral("$$")), qPrintable(segment.text));
    }
    QCOMPARE(formulas.size(), mathBlocks);
    if (mathBlocks > 0)
        QCOMPARE(formulas.first(), firstFormula);
}

void TestDemoPeer::refuseStreamAnswers400ToStreamsOnly()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--refuse-stream")}));

    const Exchange refused = postChat(peer, QStringLiteral("hello"), true);
    QVERIFY(refused.finished);
    QCOMPARE(refused.status, 400);
    QVERIFY(jsonObject(refused.body)[QStringLiteral("detail")].toString().contains(QStringLiteral("--refuse-stream")));
    // No event may precede the refusal: the client has to get a plain error answer, not a stream
    // that breaks off.
    QVERIFY(!refused.body.contains("data:"));

    // The same process goes on to answer the same message without streaming, which is the path a
    // client takes when it falls back.
    const Exchange whole = postChat(peer, QStringLiteral("hello"), false);
    QVERIFY(whole.finished);
    QCOMPARE(whole.status, 200);
    QVERIFY(wholeContent(whole.body).contains(QStringLiteral("You wrote: “hello”")));
}

void TestDemoPeer::failAnswers500ToEverything()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--fail")}));

    const Exchange streamed = postChat(peer, QStringLiteral("hello"), true);
    const Exchange whole = postChat(peer, QStringLiteral("hello"), false);
    // The upload is a valid form, so the 500 can come only from the option and not from a rejected
    // body.
    const Exchange uploaded =
        upload(peer, "b0undary", multipartBody("b0undary", "form-data; name=\"file\"; filename=\"a.txt\"", {}, "x"));
    // An unknown path answers 500 here instead of 404, so the option takes precedence over the
    // routing.
    const Exchange unknown = collect(m_nam.get(makeRequest(peer.chatUrl(QStringLiteral("/nowhere")), {})));
    for (const Exchange *ex : {&streamed, &whole, &uploaded, &unknown}) {
        QVERIFY(ex->finished);
        QCOMPARE(ex->status, 500);
        QVERIFY(jsonObject(ex->body)[QStringLiteral("detail")].toString().contains(QStringLiteral("--fail")));
    }
}

void TestDemoPeer::unknownRoutesAnswer404_data()
{
    QTest::addColumn<bool>("onUploadPort");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");

    // Each port knows only its own path, the method has to be POST, and the upload path needs its
    // final slash. Every row breaks just one of these rules.
    QTest::newRow("GET chat") << false << QByteArray("GET") << QStringLiteral("/v1/chat/completions");
    QTest::newRow("other path") << false << QByteArray("POST") << QStringLiteral("/v1/completions");
    QTest::newRow("upload path on chat port") << false << QByteArray("POST") << QStringLiteral("/upload-document/");
    QTest::newRow("chat path on upload port") << true << QByteArray("POST") << QStringLiteral("/v1/chat/completions");
    QTest::newRow("GET upload") << true << QByteArray("GET") << QStringLiteral("/upload-document/");
    QTest::newRow("PUT upload") << true << QByteArray("PUT") << QStringLiteral("/upload-document/");
    QTest::newRow("upload without slash") << true << QByteArray("POST") << QStringLiteral("/upload-document");
}

void TestDemoPeer::unknownRoutesAnswer404()
{
    QFETCH(bool, onUploadPort);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);

    PeerProcess peer;
    QVERIFY(peer.start());
    const QUrl url = onUploadPort ? peer.uploadUrl(path) : peer.chatUrl(path);
    // A custom request lets the row choose the method. The body is the same valid chat request
    // throughout, so it cannot be the cause of a refusal.
    const Exchange ex =
        collect(m_nam.sendCustomRequest(makeRequest(url), method, chatBody(QStringLiteral("hi"), false)));
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 404);
    QCOMPARE(ex.contentType, QByteArray("application/json"));
    QCOMPARE(ex.body, QByteArray(R"({"detail":"Not found"})"));
}

void TestDemoPeer::badChatBodiesAnswer400()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    // In turn: JSON that breaks off, a top level that is not an object, a request without
    // messages, and a "stream" that is a string instead of a boolean.
    const QList<QByteArray> bodies = {
        "{\"messages\": [",
        "[1, 2]",
        R"({"model":"m","stream":true})",
        R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":"yes"})",
    };
    for (const QByteArray &body : bodies) {
        const Exchange ex = collect(m_nam.post(makeRequest(peer.chatUrl()), body));
        QVERIFY(ex.finished);
        QVERIFY2(ex.status == 400, body.constData());
        // The client must be told a reason, but its wording is left open.
        QVERIFY(!jsonObject(ex.body)[QStringLiteral("detail")].toString().isEmpty());
    }
}

void TestDemoPeer::loneSurrogateEscapeIsAccepted()
{
    // The app escapes a surrogate half left alone by a cut text this way.
    PeerProcess peer;
    QVERIFY(peer.start());
    // The raw string keeps the backslashes, so the escapes reach the peer as JSON. The first has
    // no partner and becomes U+FFFD, while the last two form one emoji.
    const QByteArray body =
        R"({"model":"m","messages":[{"role":"user","content":"cut \ud83d here \ud83d\ude00"}],"stream":false})";
    const Exchange ex = collect(m_nam.post(makeRequest(peer.chatUrl()), body));
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    QVERIFY(wholeContent(ex.body).contains(QStringLiteral("You wrote: “cut \uFFFD here 😀”")));
}

void TestDemoPeer::uploadTextFileIsSummarised()
{
    PeerProcess peer;
    QVERIFY(peer.start());

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart model;
    model.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"model\""));
    model.setBody("velmok-test");
    form->append(model);
    QHttpPart file;
    // Quotes and non-ASCII travel in the RFC 5987 form; the plain one is a fallback.
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"fallback.bin\"; "
                              "filename*=UTF-8''%22Caf%C3%A9%22%20notes%20%E2%9C%93.txt"));
    // The type says binary and the fallback name ends in ".bin". Only the extended name ends in
    // ".txt", so the summary expected below shows that this name was read and decides the
    // treatment.
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    // Starts with a UTF-8 byte order mark and contains a blank line, double spaces and a tab. The
    // excerpt expected below has neither the mark nor any run of white space, just single spaces.
    const QByteArray content = "\xEF\xBB\xBFHello world from the demo peer.\n\n  Second line,\twith caf\xC3\xA9 "
                               "and 2 numbers: 42 \xE2\x80\x94 done.\n";
    file.setBody(content);
    form->append(file);

    // No content type is set, because Qt adds the multipart one with the boundary it generated for
    // the form.
    QNetworkRequest request = makeRequest(peer.uploadUrl(), {});
    request.setRawHeader("Authorization", "Bearer upload-token");
    QNetworkReply *reply = m_nam.post(request, form);
    // The form must outlive the sending of the request. As a child of the reply it is deleted
    // together with it.
    form->setParent(reply);
    const Exchange ex = collect(reply);
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    QCOMPARE(ex.contentType, QByteArray("application/json"));

    const QJsonObject answer = jsonObject(ex.body);
    // Hello world from the demo peer. Second line, with café and 2 numbers: 42 done.
    // "—" has no letter or digit and is not a word.
    QCOMPARE(answer[QStringLiteral("extracted_words")].toInt(), 15);
    const QString summary = answer[QStringLiteral("message")].toString();
    QVERIFY2(summary.contains(QStringLiteral("“\"Café\" notes ✓.txt”")), qPrintable(summary));
    // The byte count is that of the file as sent, with the byte order mark and all white space,
    // unlike the tidied excerpt.
    QVERIFY2(summary.contains(QStringLiteral("(%1 bytes, 15 words)").arg(content.size())), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("velmok-test")), qPrintable(summary));
    QVERIFY2(summary.contains(
                 QStringLiteral("“Hello world from the demo peer. Second line, with café and 2 numbers: 42 — done.”")),
             qPrintable(summary));
}

void TestDemoPeer::uploadExcerptIsCut()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    QByteArray text;
    for (int i = 1; i <= 100; ++i)
        text += "word" + QByteArray::number(i).rightJustified(3, '0') + ' ';
    const Exchange ex =
        upload(peer, "cut-boundary",
               multipartBody("cut-boundary", "form-data; name=\"file\"; filename=\"long.TXT\"", "text/plain", text));
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    const QJsonObject answer = jsonObject(ex.body);
    // The count covers the whole file although the excerpt stops after 300 characters.
    QCOMPARE(answer[QStringLiteral("extracted_words")].toInt(), 100);
    const QString summary = answer[QStringLiteral("message")].toString();
    // Each word takes eight characters with its space: word037 ends at 295,
    // the 300th character is inside word038.
    QVERIFY2(summary.contains(QStringLiteral("word037 word…”")), qPrintable(summary));
    // Characters 297 to 300 are "word", the start of word038, so its digits must not show up.
    QVERIFY(!summary.contains(QStringLiteral("word038")));
}

// How the file name is read from the part's headers is the HTTP peer
// library's (tests/tools/tst_httppeer.cpp); here a text/plain type makes a
// file without ".txt" a text all the same.
void TestDemoPeer::uploadPlainTextTypeMakesAText()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    // The data holds a line starting with the boundary text and going on with
    // other characters: not a delimiter, so it must not split the part.
    const QByteArray boundary = "----VelmokBoundary7MA4YWxk";
    const Exchange ex =
        upload(peer, boundary,
               multipartBody(boundary, "form-data; name=file; filename=notes.dat", "text/plain; charset=utf-8",
                             "alpha\r\n--" + boundary + "-x beta\r\ngamma"));
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    const QJsonObject answer = jsonObject(ex.body);
    // The words are "alpha", the boundary-like run ending in "-x", "beta" and "gamma". Had the
    // part been split at that line, only the first would be left.
    QCOMPARE(answer[QStringLiteral("extracted_words")].toInt(), 4);
    const QString summary = answer[QStringLiteral("message")].toString();
    QVERIFY2(summary.contains(QStringLiteral("Received “notes.dat”")), qPrintable(summary));
}

void TestDemoPeer::uploadBinaryFileCountsPrintableWords()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    // The pieces with zero bytes are given explicit lengths, since a plain C string would end at
    // the first zero.
    const QByteArray data = QByteArray("\x00\x01\x02", 3) + "hello binary world" + QByteArray("\xff\xfe", 2) + "ab"
                            + QByteArray("\x00", 1) + "more text here!" + QByteArray("\x00\x9c", 2) + "12 ++ x9";
    const Exchange ex = upload(
        peer, "bin",
        multipartBody("bin", "form-data; name=\"file\"; filename=\"data.bin\"", "application/octet-stream", data));
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    const QJsonObject answer = jsonObject(ex.body);
    // "ab" is too short a run; "++" has no letter or digit.
    QCOMPARE(answer[QStringLiteral("extracted_words")].toInt(), 8);
    // A summary is written for texts only, so a binary file's answer carries just the count.
    QVERIFY(!answer.contains(QStringLiteral("message")));
}

void TestDemoPeer::uploadWithoutFileIsRejected()
{
    PeerProcess peer;
    QVERIFY(peer.start());

    // The form is well formed and merely lacks the file, which is why it answers 422. The two
    // bodies after it cannot be read as a form at all and answer 400.
    const QByteArray onlyModel = "--b\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n--b--\r\n";
    const Exchange noFile = upload(peer, "b", onlyModel);
    QVERIFY(noFile.finished);
    QCOMPARE(noFile.status, 422);

    const Exchange notMultipart = collect(m_nam.post(makeRequest(peer.uploadUrl(), "text/plain"), "hello"));
    QVERIFY(notMultipart.finished);
    QCOMPARE(notMultipart.status, 400);

    // The closing delimiter is missing although the body itself is complete by its length, so the
    // peer has to refuse it instead of waiting for more.
    const Exchange unterminated =
        upload(peer, "b", "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nno end");
    QVERIFY(unterminated.finished);
    QCOMPARE(unterminated.status, 400);
}

void TestDemoPeer::pipelinedRequestsShareOneConnection()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("1")}));
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));

    // A streamed reply, a whole one and a 404 asked for in one write: the
    // answers come back in order on the same connection.
    QVERIFY(client.send(rawChatRequest("HTTP/1.1", chatBody(QStringLiteral("link"), true))
                        + rawChatRequest("HTTP/1.1", chatBody(QStringLiteral("first"), false))
                        + "GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The three answers may arrive together in the buffer; each next() removes just one, so the
    // calls below check their order.
    const std::optional<RawResponse> streamed = client.next();
    QVERIFY(streamed);
    QCOMPARE(streamed->status, 200);
    // Chunked framing marks the end of the stream without a close, which is what lets the next
    // answer follow on this connection.
    QCOMPARE(streamed->header("Transfer-Encoding"), QByteArray("chunked"));
    QVERIFY(streamed->body.endsWith("data: [DONE]\n\n"));
    QVERIFY(streamedTextAsTheClientReadsIt(streamed->body).contains(QStringLiteral("https://velmok.example/docs")));

    const std::optional<RawResponse> whole = client.next();
    QVERIFY(whole);
    QCOMPARE(whole->status, 200);
    QVERIFY(wholeContent(whole->body).contains(QStringLiteral("You wrote: “first”")));

    const std::optional<RawResponse> missing = client.next();
    QVERIFY(missing);
    QCOMPARE(missing->status, 404);

    // The connection is still good for another request.
    QVERIFY(client.send(rawChatRequest("HTTP/1.1", chatBody(QStringLiteral("again"), false))));
    const std::optional<RawResponse> again = client.next();
    QVERIFY(again);
    QCOMPARE(again->status, 200);
    QVERIFY(wholeContent(again->body).contains(QStringLiteral("You wrote: “again”")));
    // All four answers came over the one connection, and the peer has not closed it.
    QVERIFY(!client.closed);
}

void TestDemoPeer::chunkedBodyInPiecesAfterContinue()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));

    // Only the head is sent, with a query string that must not affect the routing.
    QVERIFY(client.send(
        "POST /v1/chat/completions?trace=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"));
    // The interim answer proves the head was read on its own, before any body.
    const std::optional<RawResponse> interim = client.next();
    QVERIFY(interim);
    QCOMPARE(interim->status, 100);

    const QByteArray body = chatBody(QStringLiteral("chunked body"), false);
    const QByteArray first = body.left(10);
    const QByteArray second = body.mid(10);
    // The first chunk holds 10 bytes, so its size line is "a", followed by an extension the peer
    // has to ignore. Only four of the ten bytes go out with it.
    QVERIFY(client.send(QByteArray::number(first.size(), 16) + ";note=\"x\"\r\n" + first.left(4)));
    // The remaining six bytes are followed by the next size in capital hex digits, and the write
    // stops between the carriage return and the line feed.
    QVERIFY(client.send(first.mid(4) + "\r\n" + QByteArray::number(second.size(), 16).toUpper() + "\r"));
    // After the data come the zero chunk and a trailer line. The request is still not complete,
    // since the blank line after the trailer is sent separately.
    QVERIFY(client.send("\n" + second + "\r\n0\r\nX-Trailer: yes\r\n"));
    QVERIFY(client.send("\r\n"));

    const std::optional<RawResponse> answer = client.next();
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    QVERIFY(wholeContent(answer->body).contains(QStringLiteral("You wrote: “chunked body”")));
    QVERIFY(!client.closed);
}

void TestDemoPeer::contentLengthBodyInPieces()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));

    const QByteArray request = rawChatRequest("HTTP/1.1", chatBody(QStringLiteral("in pieces ✓"), false));
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    // Cuts inside a header name, inside the blank line and inside a UTF-8 character.
    const qsizetype utf8At = request.indexOf("\xE2\x9C\x93") + 1;
    // Keeps the cuts in ascending order, and fails as well when "✓" is not found, because
    // indexOf() then gives -1 and utf8At becomes 0.
    QVERIFY(utf8At > headEnd + 3);
    // Offset 20 lies in the path of the request line. The next two cuts each fall between a
    // carriage return and its line feed at the end of the head, and utf8At comes after the first
    // of the three bytes of "✓". The last entry sends the rest.
    const QList<qsizetype> cuts = {20, headEnd + 1, headEnd + 3, utf8At, request.size()};
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        QVERIFY(client.send(request.mid(from, cut - from)));
        from = cut;
    }
    const std::optional<RawResponse> answer = client.next();
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    QVERIFY(wholeContent(answer->body).contains(QStringLiteral("You wrote: “in pieces ✓”")));
}

void TestDemoPeer::malformedChunkedBodyClosesConnection()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));
    QVERIFY(client.send(
        "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"));
    const std::optional<RawResponse> answer = client.next();
    QVERIFY(answer);
    QCOMPARE(answer->status, 400);
    // After a broken size line nobody can tell where the next request would begin, so the peer has
    // to answer and then end the connection, and to announce that in the header.
    QCOMPARE(answer->header("Connection"), QByteArray("close"));
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, kTimeoutMs);
}

void TestDemoPeer::doublyFramedRequestEndsTheConnection()
{
    PeerProcess peer;
    QVERIFY(peer.start());
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));
    // Chunked framing and a Content-Length together: a server reading the
    // other framing than a proxy in front would see a smuggled request, so the
    // connection ends after the chunked body and the bytes after it are dropped.
    const QByteArray body = chatBody(QStringLiteral("framed twice"), false);
    QVERIFY(client.send("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"
                        + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
                        + "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::optional<RawResponse> answer = client.next();
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    QVERIFY(wholeContent(answer->body).contains(QStringLiteral("You wrote: “framed twice”")));
    QCOMPARE(answer->header("Connection"), QByteArray("close"));
    QTRY_VERIFY_WITH_TIMEOUT(client.closed, kTimeoutMs);
    // Taking the one answer must leave the buffer empty even after the close, so the GET behind
    // the chunked body got no reply. The log check that follows shows it was not handled as a
    // request either.
    QVERIFY(client.received.isEmpty());
    QVERIFY(!peer.out.contains("/smuggled"));
}

void TestDemoPeer::streamWithoutChunkingEndsWithClose_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("version");

    // HTTP/1.0 does not know chunked transfer, so the peer has to fall back to closing for such a
    // client. The second row gets the same behaviour for HTTP/1.1 through the option.
    QTest::newRow("HTTP/1.0 client") << QStringList{} << QByteArray("HTTP/1.0");
    QTest::newRow("--stream-close") << QStringList{QStringLiteral("--stream-close")} << QByteArray("HTTP/1.1");
}

void TestDemoPeer::streamWithoutChunkingEndsWithClose()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, version);

    PeerProcess peer;
    QVERIFY(peer.start(args + QStringList{QStringLiteral("--piece-delay"), QStringLiteral("0")}));
    RawClient client;
    QVERIFY(client.connectTo(peer.chatPort));
    QVERIFY(client.send(rawChatRequest(version, chatBody(QStringLiteral("math"), true))));
    const std::optional<RawResponse> answer = client.next();
    QVERIFY(answer);
    QVERIFY(client.closed);
    QCOMPARE(answer->status, 200);
    QVERIFY(answer->header("Transfer-Encoding").isNull());
    QVERIFY(answer->header("Content-Length").isNull());
    QCOMPARE(answer->header("Connection"), QByteArray("close"));
    QVERIFY(answer->body.endsWith("data: [DONE]\n\n"));
    QVERIFY(streamedTextAsTheClientReadsIt(answer->body).contains(QStringLiteral("$$\ne^{i\\pi} + 1 = 0\n$$")));
}

void TestDemoPeer::connectionsAreServedAtOnce()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("20")}));

    // The peer pauses 20 ms between pieces, which keeps this stream going long enough for the
    // second request to run beside it. The pointer deletes the reply through the event loop, also
    // when a check fails and returns early.
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> slow(
        m_nam.post(makeRequest(peer.chatUrl()), chatBody(QStringLiteral("code"), true)));
    int slowReads = 0;
    QByteArray slowBody;
    QObject guard; // ends the connection below before the counters go
    connect(slow.get(), &QNetworkReply::readyRead, &guard, [&] {
        ++slowReads;
        slowBody += slow->readAll();
    });
    QTRY_VERIFY_WITH_TIMEOUT(slowReads > 0, kTimeoutMs);

    // While the stream is going out piece by piece, another connection gets
    // its whole answer.
    const Exchange quick = postChat(peer, QStringLiteral("quick"), false);
    QVERIFY(quick.finished);
    QCOMPARE(quick.status, 200);
    // Without this check the quick answer could have come after the stream had ended, and the test
    // would show nothing about serving both at once.
    QVERIFY(!slow->isFinished());

    QTRY_VERIFY_WITH_TIMEOUT(slow->isFinished(), kTimeoutMs);
    slowBody += slow->readAll();
    QCOMPARE(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(slowBody.endsWith("data: [DONE]\n\n"));
    // The pieces came spread out in time, not as one block.
    QVERIFY2(slowReads >= 5, qPrintable(QString::number(slowReads)));
}

void TestDemoPeer::slowHeadDelaysTheAnswer()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--slow-head"), QStringLiteral("400")}));
    const Exchange ex = postChat(peer, QStringLiteral("hi"), false);
    QVERIFY(ex.finished);
    QCOMPARE(ex.status, 200);
    // Only a lower bound is checked: a loaded machine may take longer than the 400 ms, but never
    // less.
    QVERIFY2(ex.elapsedMs >= 400, qPrintable(QString::number(ex.elapsedMs)));
}

void TestDemoPeer::logShowsRequestsButNeverTheToken()
{
    PeerProcess peer;
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("0")}));
    const QByteArray token = "velmok-secret-4f9a";

    QNetworkRequest chat = makeRequest(peer.chatUrl());
    chat.setRawHeader("Authorization", "Bearer " + token);
    QVERIFY(collect(m_nam.post(chat, chatBody(QStringLiteral("hello"), true))).finished);
    QVERIFY(collect(m_nam.post(chat, chatBody(QStringLiteral("hello"), false))).finished);

    QNetworkRequest up = makeRequest(peer.uploadUrl(), "multipart/form-data; boundary=zz");
    up.setRawHeader("Authorization", "Bearer " + token);
    // The encoded name decodes to a, a double quote, b, a carriage return, a line feed and ".txt",
    // which covers both kinds of characters the log has to escape.
    QVERIFY(collect(m_nam.post(up, multipartBody("zz", "form-data; name=\"file\"; filename*=UTF-8''a%22b%0D%0A.txt", {},
                                                 "one two")))
                .finished);
    QVERIFY(collect(m_nam.get(makeRequest(peer.chatUrl(QStringLiteral("/nope?x=1")), {}))).finished);

    // This was the last request made, so its line is the one to wait for; the lines of the earlier
    // requests are then checked without waiting. The query is missing from the logged path.
    QTRY_VERIFY_WITH_TIMEOUT(peer.out.contains("GET /nope -> 404\n"), kTimeoutMs);
    QVERIFY(peer.out.contains("POST /v1/chat/completions stream=true -> 200\n"));
    QVERIFY(peer.out.contains("POST /v1/chat/completions stream=false -> 200\n"));
    // A line break in a file name is shown escaped, so it cannot forge a line.
    QVERIFY2(peer.out.contains("POST /upload-document/ file=\"a\\\"b\\x0d\\x0a.txt\" bytes=7 words=2 -> 200\n"),
             peer.out.constData());
    // The token went out with both chat requests and the upload, so the log lines checked above
    // come from requests that carried it.
    QVERIFY(!peer.out.contains(token));
    QVERIFY(!peer.err.contains(token));
}

void TestDemoPeer::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#else
    // stopWith() ignores the number on this platform and calls terminate() instead, so the value
    // is only a filler.
    QTest::newRow("terminate") << 0;
#endif
}

void TestDemoPeer::stopsCleanlyOnSignal()
{
    QFETCH(int, signal);

    PeerProcess peer;
    // A pause of 200 ms between pieces makes sure that the reply is still unfinished when the
    // signal comes.
    QVERIFY(peer.start({QStringLiteral("--piece-delay"), QStringLiteral("200")}));
    // A stream still going out must not keep the peer from stopping.
    QNetworkReply *reply = m_nam.post(makeRequest(peer.chatUrl()), chatBody(QStringLiteral("hi"), true));
    // Waiting for the log line shows that the peer has taken up the stream before it is told to
    // stop.
    QTRY_VERIFY_WITH_TIMEOUT(peer.out.contains("stream=true -> 200"), kTimeoutMs);

    QVERIFY(peer.stopWith(signal));
    QVERIFY(peer.out.endsWith("Demo peer stopped.\n"));
    // The client's side must end as well. Whether it ends with an error is not checked, because
    // the stream was cut off on purpose.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kTimeoutMs);
    reply->deleteLater();
}

void TestDemoPeer::busyPortIsReported()
{
    // Holding the port open for the whole test guarantees the conflict. PeerProcess is of no use
    // here, as it looks for free ports and reports no more than that the start failed.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QProcess process;
    process.start(QStringLiteral(VELMOK_DEMOPEER),
                  {QStringLiteral("--chat-port"), QString::number(occupant.serverPort()),
                   QStringLiteral("--upload-port"), QStringLiteral("0")});
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // A port that cannot be opened ends the peer with code 1, a bad option with code 2, so a
    // calling script can tell the two apart.
    QCOMPARE(process.exitCode(), 1);
    const QByteArray expected = "Cannot listen for chat on 127.0.0.1:" + QByteArray::number(occupant.serverPort());
    QVERIFY2(process.readAllStandardError().contains(expected), expected.constData());
}

void TestDemoPeer::badOptionValueIsRejected()
{
    QProcess process;
    // "soon" is no number, so the peer has to stop with a message naming the option instead of
    // starting with a default delay.
    process.start(QStringLiteral(VELMOK_DEMOPEER), {QStringLiteral("--piece-delay"), QStringLiteral("soon")});
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, kTimeoutMs);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("--piece-delay needs a whole number"));
}

QTEST_GUILESS_MAIN(TestDemoPeer)
#include "tst_demopeer.moc"
