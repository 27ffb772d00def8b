// The document upload end to end: the upload picks a file through a fake
// dialog and posts it to a real HTTP server on 127.0.0.1, which records
// the multipart body for the test to take apart.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "platform/filedialogs.h"
#include "net/sseparse.h"
#include "conversation/documentupload.h"
#include "net/uploadtext.h"
#include "localization/l10n.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "store/settings.h"
#include "store/storestatus.h"
#include "support/fakes.h"
#include "text/whitespace.h"
#include "support/testpeer.h"
#include "httppeer/multipart.h"

using Step = TestPeer::Step;

namespace {

const QString kToken = QStringLiteral("tok-3f9a.secret-b7");

class FakeFileDialogs final : public FileDialogs
{
public:
    void openFile(const QStringList &extensions, PathCallback done) override
    {
        ++opens;
        offered = extensions;
        // Answer later, as a real dialog does.
        QTimer::singleShot(0, [answer = answer, done] { done(answer); });
    }
    void saveFile(const QString &, const QString &, const QStringList &, PathCallback done) override
    {
        done(std::nullopt);
    }
    std::optional<QString> answer;
    QStringList offered;
    int opens = 0;
};

// The parts of an upload's body, read with the HTTP peer library as the demo
// peer reads them. The app writes no preamble: the body starts with the first
// delimiter, or the parts count as missing.
QList<Multipart::Part> formParts(const TestPeer::Request &r)
{
    const QByteArray boundary = Multipart::formDataBoundary(r.header("Content-Type"));
    if (boundary.isEmpty() || !r.body.startsWith("--" + boundary + "\r\n"))
        return {};
    return Multipart::parse(r.body, boundary, nullptr).value_or(QList<Multipart::Part>());
}

QByteArray jsonBody(const QByteArray &json)
{
    return json;
}

// A document upload with its own collaborators: the history model on the
// real SQLite store in a temporary folder, a network client, the file dialog
// above and the upload server as the settings give it.
struct Harness
{
    QTemporaryDir dir;
    SqlitePreferenceStore prefs{dir.filePath(QStringLiteral("velmok/preferences.db"))};
    FakeClock clock;
    StoreStatus status{prefs.location()};
    L10n l10n{nullptr};
    HistoryModel history{prefs, clock, &status};
    NetworkClient network;
    TestPeer peer;
    CapturingLog log;
    FakeFileDialogs dialogs;
    Settings settings = Settings::defaults({QStringLiteral("velmok.example"), QString(),
                                            QStringLiteral("https://account.velmok.example/"),
                                            QStringLiteral("https://velmok.example/")});
    std::unique_ptr<DocumentUpload> documentUpload;
    // The waiting indicator as the upload asks for it.
    bool loading = false;
    std::unique_ptr<QSignalSpy> snacks;

    Harness()
    {
        peer.listen();
        bool read = false;
        history.read(newChatTitle(), [&](HistoryStore::Loaded loaded) {
            history.apply(loaded);
            read = true;
        });
        if (!QTest::qWaitFor([&] { return read; }, 5000))
            qFatal("the load did not finish");
        settings.ragEnabled = true;
        settings.ragHost = QStringLiteral("127.0.0.1");
        settings.ragPort = peer.port();
        settings.ragModelName = QStringLiteral("doc-model");
        settings.accessToken = kToken;
        const ChatAccess chats{history, network, l10n,
                               [this](std::function<void()> done) { history.saveIfReadable(newChatTitle(), done); }};
        documentUpload = std::make_unique<DocumentUpload>(
            DocumentUpload::Collaborators{chats, &dialogs, [this] { return server(); }});
        QObject::connect(documentUpload.get(), &DocumentUpload::waitingChanged,
                         [this](bool waiting) { loading = waiting; });
        snacks = std::make_unique<QSignalSpy>(documentUpload.get(), &DocumentUpload::snackRequested);
    }

    QString newChatTitle() const { return l10n.tr(QStringLiteral("new_chat")); }

    UploadServer server() const
    {
        return {{settings.ragHost, settings.ragPort, QStringLiteral("/upload-document/"), settings.accessToken,
                 QStringLiteral("velmok.example"), QStringLiteral("upload server")},
                settings.ragModelName,
                settings.ragEnabled && !trimWhiteSpace(settings.ragHost).isEmpty()};
    }

    void setToken(const std::optional<QString> &token) { settings.accessToken = token; }

    // Writes a file under the fixture's folder and makes it the dialog's answer.
    QString pick(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("files/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("could not write the test file");
        dialogs.answer = path;
        return path;
    }

    bool upload()
    {
        QSignalSpy ended(documentUpload.get(), &DocumentUpload::ended);
        documentUpload->start();
        return QTest::qWaitFor([&] { return !ended.isEmpty(); }, 10000);
    }

    QList<ChatMessage> messages() { return history.current(newChatTitle())->messages; }
    QString lastSnack() const { return snacks->isEmpty() ? QString() : snacks->last().at(0).toString(); }
    bool lastSnackRed() const { return !snacks->isEmpty() && snacks->last().at(2).toBool(); }
    SqlitePreferenceStore reopen()
    {
        history.waitForWrites();
        return SqlitePreferenceStore(prefs.location());
    }
};

TestPeer::Script reply(int status, const QByteArray &body, const QByteArray &contentType)
{
    TestPeer::HeaderList headers;
    if (!contentType.isNull())
        headers.append({"Content-Type", contentType});
    headers.append({"Content-Length", QByteArray::number(body.size())});
    return {Step::head(status, headers), Step::send(body)};
}

QString emptyBodyText(const QString &name)
{
    return QStringLiteral("📎 File ") + name
           + QStringLiteral(" uploaded, but the server returned an empty response (no text extracted — likely a "
                            "server-side issue such as a scanned PDF without OCR).");
}

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void requestShape();
    void fileNames_data();
    void fileNames();
    void streamedFromPath();
    void authorization_data();
    void authorization();
    void tokenWithLineBreakIsRefused();
    void acceptedReplies_data();
    void acceptedReplies();
    void refusedUploads_data();
    void refusedUploads();
    void charsets_data();
    void charsets();
    void notConfigured();
    void cancelled();
    void unreadableFile();
    void loadingAndProgress();
    void diagnosticsNeverShowTheToken();
    void connectionRefused();
    void droppedBeforeTheAnswer();
    void oversizedAnswer();
    void truncatedBody();
    void historyIsSaved();
    void indentedJsonShapes_data();
    void indentedJsonShapes();
};

void TestUpload::requestShape()
{
    Harness h;
    const QByteArray bytes = QByteArray("%PDF-1.7\r\n--not-a-boundary\r\n\0\xff binary", 35);
    h.pick(QStringLiteral("report.pdf"), bytes);
    h.peer.enqueue(reply(200, R"({"message":"ok"})", "application/json"));
    QVERIFY(h.upload());

    QCOMPARE(h.dialogs.offered,
             (QStringList{"pdf", "doc", "docx", "txt", "jpg", "jpeg", "png", "bmp", "webp", "tiff"}));
    QCOMPARE(h.peer.requests().size(), 1);
    const TestPeer::Request &r = h.peer.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/upload-document/"));
    QCOMPARE(r.header("Authorization"), "Bearer " + kToken.toUtf8());
    QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
    QCOMPARE(r.header("Content-Length").toLongLong(), r.body.size());

    const QList<Multipart::Part> parts = formParts(r);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].header("Content-Disposition"), QByteArray(R"(form-data; name="model")"));
    QCOMPARE(parts[0].data, QByteArray("doc-model"));
    QCOMPARE(parts[1].header("Content-Disposition"), QByteArray(R"(form-data; name="file"; filename="report.pdf")"));
    QCOMPARE(parts[1].header("Content-Type"), QByteArray("application/pdf"));
    QCOMPARE(parts[1].data, bytes);

    QVERIFY(h.log.contains(
        QStringLiteral("Dispatched multipart file packet to internal endpoint: http://127.0.0.1:%1/upload-document/")
            .arg(h.peer.port())));
    const QList<ChatMessage> messages = h.messages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].role(), QStringLiteral("user"));
    QCOMPARE(messages[0].content(), QStringLiteral("📎 Uploaded file: report.pdf"));
    QCOMPARE(messages[1].role(), QStringLiteral("model"));
    QCOMPARE(messages[1].content(), QStringLiteral("ok"));
    QVERIFY(h.snacks->isEmpty());
}

void TestUpload::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("mediaType");
    QTest::newRow("upper-case extension") << QStringLiteral("SCAN.PDF") << QByteArray("application/pdf");
    QTest::newRow("docx") << QStringLiteral("notes.v2.docx")
                          << QByteArray("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    QTest::newRow("no dot") << QStringLiteral("README") << QByteArray("application/octet-stream");
    QTest::newRow("tif") << QStringLiteral("photo.tif") << QByteArray("application/octet-stream");
    QTest::newRow("quotes") << QStringLiteral(R"(my "best" doc.txt)") << QByteArray("text/plain");
    QTest::newRow("line breaks") << QStringLiteral("a\r\nContent-Type: text-html\r\n\r\nx.jpg")
                                 << QByteArray("image/jpeg");
    QTest::newRow("non-ASCII") << QStringLiteral("Übersicht – 報告 😀.webp") << QByteArray("image/webp");
    QTest::newRow("backslash at the end") << QStringLiteral("odd.png\\") << QByteArray("application/octet-stream");
    QTest::newRow("percent sign") << QStringLiteral("100%.bmp") << QByteArray("image/bmp");
}

void TestUpload::fileNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, mediaType);
    Harness h;
    h.pick(name, "content of " + name.toUtf8());
    h.peer.enqueue(reply(200, R"({"message":"ok"})", "application/json"));
    QVERIFY(h.upload());
    QCOMPARE(h.peer.requests().size(), 1);
    const TestPeer::Request &r = h.peer.requests().first();
    const QList<Multipart::Part> parts = formParts(r);
    QCOMPARE(parts.size(), 2);
    const Multipart::Part &file = parts[1];
    // The part has exactly its two headers: nothing from the name leaked out.
    QCOMPARE(file.headers.size(), 2);
    QCOMPARE(file.header("Content-Type"), mediaType);
    const QByteArray disposition = file.header("Content-Disposition");
    QVERIFY(disposition.startsWith(R"(form-data; name="file"; filename=")"));
    QVERIFY(disposition.endsWith('"'));
    for (const char c : disposition)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, disposition.constData());
    const std::optional<QByteArray> raw = Multipart::parseHeaderValue(disposition).param("filename");
    QVERIFY(raw);
    QVERIFY(!raw->contains('"') && !raw->contains('\\'));
    // Percent-decoding gives back the exact UTF-8 name, except where the name
    // itself holds a "%": that one is sent as it is.
    if (!name.contains(u'%'))
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(*raw)), name);
    else
        QCOMPARE(QString::fromUtf8(*raw), name);
    QCOMPARE(file.data, "content of " + name.toUtf8());
    QCOMPARE(h.messages().value(0).content(), QStringLiteral("📎 Uploaded file: ") + name);
}

void TestUpload::streamedFromPath()
{
    Harness h;
    // Streaming from the path is what a picked file gets.
    QVERIFY(!h.documentUpload->readIntoMemory());
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += char(i * 7 % 251);
    h.pick(QStringLiteral("big.bin"), bytes);
    h.peer.enqueue(reply(201, R"({"extracted_words":5})", "application/json"));
    QVERIFY(h.upload());
    QCOMPARE(h.peer.requests().size(), 1);
    const TestPeer::Request &r = h.peer.requests().first();
    QCOMPARE(r.header("Content-Length").toLongLong(), r.body.size());
    QVERIFY(!r.chunked);
    const QList<Multipart::Part> parts = formParts(r);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[1].data, bytes);
    QCOMPARE(h.messages().size(), 2);
}

void TestUpload::authorization_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("expected"); // null: no header
    QTest::newRow("none") << std::optional<QString>() << QByteArray();
    QTest::newRow("empty") << std::optional<QString>(QString()) << QByteArray();
    QTest::newRow("blank") << std::optional<QString>(QStringLiteral(" \t\u00a0 ")) << QByteArray();
    QTest::newRow("padded") << std::optional<QString>(QStringLiteral("  abc.def  ")) << QByteArray("Bearer abc.def");
}

void TestUpload::authorization()
{
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, expected);
    Harness h;
    h.setToken(token);
    h.pick(QStringLiteral("a.txt"), "x");
    h.peer.enqueue(reply(200, "fine", "text/plain"));
    QVERIFY(h.upload());
    QCOMPARE(h.peer.requests().size(), 1);
    const TestPeer::Request &r = h.peer.requests().first();
    QCOMPARE(r.hasHeader("Authorization"), !expected.isNull());
    QCOMPARE(r.header("Authorization"), expected);
}

void TestUpload::tokenWithLineBreakIsRefused()
{
    Harness h;
    h.setToken(QStringLiteral("abc\r\nX-Injected: 1"));
    h.pick(QStringLiteral("a.txt"), "x");
    QVERIFY(h.upload());
    QCOMPARE(h.peer.requests().size(), 0);
    QVERIFY(h.lastSnackRed());
    QVERIFY(h.lastSnack().startsWith(QStringLiteral("Upload failed: ")));
    QVERIFY(!h.loading);
    QVERIFY(h.messages().isEmpty());
    for (const QString &line : h.log.lines)
        QVERIFY(!line.contains(QStringLiteral("X-Injected")));
}

void TestUpload::acceptedReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QByteArray json = "application/json";
    QTest::newRow("message beats extracted_words")
        << 200 << json << jsonBody(R"({"extracted_words":1532,"message":"Indexed 3 pages"})") << "Indexed 3 pages";
    QTest::newRow("201 with extracted_words only")
        << 201 << json << jsonBody(R"({"extracted_words":1532})")
        << "📎 Successfully parsed doc.pdf (1532 words ingested into server context).";
    QTest::newRow("extracted_words as text")
        << 200 << json << jsonBody(R"({"extracted_words":"many"})")
        << "📎 Successfully parsed doc.pdf (many words ingested into server context).";
    QTest::newRow("empty body") << 200 << json << QByteArray() << emptyBodyText("doc.pdf");
    QTest::newRow("blank body") << 200 << QByteArray("text/plain") << QByteArray(" \r\n\t ")
                                << emptyBodyText("doc.pdf");
    QTest::newRow("plain text trimmed") << 200 << QByteArray("text/plain") << QByteArray("\n  Stored 12 chunks.  \n")
                                        << "Stored 12 chunks.";
    QTest::newRow("unknown object as indented JSON")
        << 200 << json << jsonBody(R"({"status":"ok","pages":[1,{"n":2}],"meta":{},"list":[]})")
        << "{\n  \"status\": \"ok\",\n  \"pages\": [\n    1,\n    {\n      \"n\": 2\n    }\n  ],\n  \"meta\": {},\n  "
           "\"list\": []\n}";
    QTest::newRow("blank detail then result")
        << 200 << json << jsonBody(R"({"detail":"   ","result":"Saved to context."})") << "Saved to context.";
    QTest::newRow("order of members") << 200 << json
                                      << jsonBody(R"({"result":"r","content":"c","message":"m","response":"resp"})")
                                      << "resp";
    QTest::newRow("non-text members passed over")
        << 200 << json << jsonBody(R"({"response":5,"message":{"a":1},"content":" c "})") << " c ";
    QTest::newRow("choices content first")
        << 200 << json << jsonBody(R"({"message":"m","choices":[{"message":{"content":" From model "}}]})")
        << " From model ";
    QTest::newRow("blank choices content falls through")
        << 200 << json << jsonBody(R"({"choices":[{"message":{"content":"  "}}],"detail":"d"})") << "d";
    QTest::newRow("choice not an object: body trimmed")
        << 200 << json << jsonBody(R"(  {"choices":["x"],"message":"m"} )") << R"({"choices":["x"],"message":"m"})";
    QTest::newRow("array as indented JSON")
        << 200 << json << jsonBody(R"([1,"a",null])") << "[\n  1,\n  \"a\",\n  null\n]";
    QTest::newRow("string value as JSON") << 200 << json << jsonBody(R"("done")") << "\"done\"";
    QTest::newRow("null value") << 200 << json << jsonBody("null") << "null";
    QTest::newRow("null extracted_words")
        << 200 << json << jsonBody(R"({"extracted_words":null})") << "{\n  \"extracted_words\": null\n}";
}

void TestUpload::acceptedReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    h.peer.enqueue(reply(status, body, contentType));
    QVERIFY(h.upload());
    const QList<ChatMessage> messages = h.messages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].content(), QStringLiteral("📎 Uploaded file: doc.pdf"));
    QCOMPARE(messages[1].role(), QStringLiteral("model"));
    QCOMPARE(messages[1].content(), expected);
    QVERIFY(h.snacks->isEmpty());
    QVERIFY(!h.loading);
}

void TestUpload::refusedUploads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    const QByteArray array = R"({"detail":[{"loc":["body","file"],"msg":"field required"}]})";
    QTest::newRow("422 with array detail")
        << 422 << QByteArray("application/json") << array << QString::fromUtf8(array);
    QTest::newRow("500 with text detail") << 500 << QByteArray("application/json")
                                          << QByteArray(R"({"detail":"Extraction crashed"})") << "Extraction crashed";
    QTest::newRow("null detail") << 400 << QByteArray("application/json") << QByteArray(R"({"detail":null})")
                                 << R"({"detail":null})";
    QTest::newRow("plain text") << 404 << QByteArray("text/plain") << QByteArray("Not here") << "Not here";
    QTest::newRow("202 is no success") << 202 << QByteArray("application/json") << QByteArray(R"({"message":"queued"})")
                                       << R"({"message":"queued"})";
    QTest::newRow("redirect is not followed") << 302 << QByteArray("text/plain") << QByteArray("moved") << "moved";
    QTest::newRow("401") << 401 << QByteArray("application/json") << QByteArray(R"({"detail":"Not authenticated"})")
                         << "Not authenticated";
    // Qt answers a challenge itself when it can; here it has nothing to
    // answer with, and the server's own text is what the user reads.
    QTest::newRow("401 with a challenge") << -401 << QByteArray("application/json")
                                          << QByteArray(R"({"detail":"Not authenticated"})") << "Not authenticated";
}

void TestUpload::refusedUploads()
{
    QFETCH(int, status);
    const bool challenge = status < 0;
    status = std::abs(status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    TestPeer::Script script = reply(status, body, contentType);
    if (status == 302)
        script = {Step::head(302, {{"Location", "http://127.0.0.1:1/elsewhere"},
                                   {"Content-Type", "text/plain"},
                                   {"Content-Length", QByteArray::number(body.size())}}),
                  Step::send(body)};
    if (challenge)
        script = {Step::head(401, {{"WWW-Authenticate", "Bearer realm=\"upload\""},
                                   {"Content-Type", contentType},
                                   {"Content-Length", QByteArray::number(body.size())}}),
                  Step::send(body)};
    h.peer.enqueue(script);
    QVERIFY(h.upload());
    const QString error = QStringLiteral("HttpException: HTTP %1: %2").arg(status).arg(reason);
    QCOMPARE(h.snacks->size(), 1);
    QCOMPARE(h.lastSnack(), QStringLiteral("Upload failed: ") + L10n::isolate(error));
    QVERIFY(h.lastSnackRed());
    QVERIFY(h.messages().isEmpty());
    QVERIFY(!h.loading);
    QVERIFY(h.log.lines.contains(QStringLiteral("Pipeline exception caught during parsing: ") + error));
    QVERIFY(h.log.contains(QStringLiteral("Stack trace:\n")));
    QCOMPARE(h.peer.requests().size(), 1);
}

void TestUpload::charsets_data()
{
    QTest::addColumn<QByteArray>("contentType"); // null: no header at all
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // null: the upload fails
    const QByteArray cafe = "caf\xc3\xa9";
    QTest::newRow("text/plain without charset is ISO-8859-1") << QByteArray("text/plain") << cafe << "cafÃ©";
    QTest::newRow("no Content-Type is ISO-8859-1") << QByteArray() << cafe << "cafÃ©";
    QTest::newRow("declared UTF-8") << QByteArray("text/plain; charset=utf-8") << cafe << "café";
    QTest::newRow("quoted charset") << QByteArray("text/plain; charset=\"UTF-8\"") << cafe << "café";
    QTest::newRow("JSON without charset is UTF-8")
        << QByteArray("Application/JSON") << QByteArray("{\"message\":\"" + cafe + "\"}") << "café";
    QTest::newRow("unknown charset is ISO-8859-1")
        << QByteArray("text/plain; charset=x-no-such-set") << cafe << "cafÃ©";
    QTest::newRow("windows-1252") << QByteArray("text/plain; charset=windows-1252") << QByteArray("\x80 5") << "€ 5";
    QTest::newRow("malformed UTF-8 fails")
        << QByteArray("application/json; charset=utf-8") << QByteArray("{\"message\":\"\xff\"}") << QString();
    QTest::newRow("malformed JSON UTF-8 fails") << QByteArray("application/json") << QByteArray("caf\xe9") << QString();
    // Charsets decoded through ICU, which replaces what it cannot read.
    QTest::newRow("a byte outside US-ASCII fails")
        << QByteArray("text/plain; charset=us-ascii") << QByteArray("caf\xe9") << QString();
    QTest::newRow("malformed Shift_JIS fails")
        << QByteArray("text/plain; charset=Shift_JIS") << QByteArray("\x82") << QString();
    QTest::newRow("US-ASCII") << QByteArray("text/plain; charset=us-ascii") << QByteArray("cafe") << "cafe";
    QTest::newRow("Shift_JIS") << QByteArray("text/plain; charset=Shift_JIS") << QByteArray("\x82\xa0") << "あ";
    QTest::newRow("a replacement character that was sent stays")
        << QByteArray("text/plain; charset=GB18030") << QByteArray("\x84\x31\xa4\x37") << "\ufffd";
}

void TestUpload::charsets()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    Harness h;
    h.pick(QStringLiteral("doc.txt"), "text");
    h.peer.enqueue(reply(200, body, contentType));
    QVERIFY(h.upload());
    if (expected.isNull()) {
        QVERIFY(h.messages().isEmpty());
        QVERIFY(h.lastSnackRed());
        QVERIFY(h.lastSnack().startsWith(QStringLiteral("Upload failed: \u2068FormatException")));
        QVERIFY(!h.loading);
        return;
    }
    QCOMPARE(h.messages().size(), 2);
    QCOMPARE(h.messages()[1].content(), expected);
}

void TestUpload::notConfigured()
{
    Harness h;
    Settings &s = h.settings;
    s.ragHost = QStringLiteral("   ");
    QVERIFY(h.upload());
    QCOMPARE(h.dialogs.opens, 0);
    QCOMPARE(h.lastSnack(), QStringLiteral("RAG system is not configured. Open RAG Settings first."));
    QVERIFY(!h.lastSnackRed());

    s.ragHost = QStringLiteral("127.0.0.1");
    s.ragEnabled = false;
    QVERIFY(h.upload());
    QCOMPARE(h.dialogs.opens, 0);
    QCOMPARE(h.snacks->size(), 2);
    QCOMPARE(h.peer.requests().size(), 0);
}

void TestUpload::cancelled()
{
    for (const std::optional<QString> &answer : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Harness h;
        h.dialogs.answer = answer;
        QSignalSpy loading(h.documentUpload.get(), &DocumentUpload::waitingChanged);
        QVERIFY(h.upload());
        QCOMPARE(h.dialogs.opens, 1);
        QVERIFY(h.log.lines.contains(QStringLiteral("User canceled the selection picker dialog.")));
        QVERIFY(h.snacks->isEmpty());
        QCOMPARE(loading.size(), 0);
        QCOMPARE(h.peer.requests().size(), 0);
        QVERIFY(h.messages().isEmpty());
    }
}

void TestUpload::unreadableFile()
{
    Harness h;
    const QString path = h.pick(QStringLiteral("gone.pdf"), "x");
    QVERIFY(QFile::remove(path));
    QSignalSpy loading(h.documentUpload.get(), &DocumentUpload::waitingChanged);
    QVERIFY(h.upload());
    QCOMPARE(h.lastSnack(), QStringLiteral("Could not read the selected file. Please try picking it again."));
    QVERIFY(h.lastSnackRed());
    // The file is streamed from its path, so only that attempt is made.
    QVERIFY(!h.log.contains(QStringLiteral("Could not read file bytes: ")));
    QVERIFY(h.log.contains(QStringLiteral("Could not read file path: ")));
    QCOMPARE(loading.size(), 0);
    QCOMPARE(h.peer.requests().size(), 0);
}

void TestUpload::loadingAndProgress()
{
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), QByteArray(512 * 1024, 'p'));
    bool loadingWhenReceived = false;
    bool uploadingWhenReceived = false;
    QObject::connect(&h.peer, &TestPeer::requestReceived, [&] {
        loadingWhenReceived = h.loading;
        uploadingWhenReceived = h.documentUpload->uploading();
    });
    QList<double> progress;
    QObject::connect(h.documentUpload.get(), &DocumentUpload::progressChanged,
                     [&] { progress.append(h.documentUpload->progress()); });
    TestPeer::Script script = reply(200, R"({"message":"ok"})", "application/json");
    script.prepend(Step::wait(50));
    h.peer.enqueue(script);
    QVERIFY(!h.documentUpload->uploading());
    QVERIFY(h.upload());
    QVERIFY(loadingWhenReceived);
    QVERIFY(uploadingWhenReceived);
    QVERIFY(!h.loading);
    QVERIFY(!h.documentUpload->uploading());
    QCOMPARE(h.documentUpload->progress(), 0.0);
    QVERIFY(!progress.isEmpty());
    QVERIFY(progress.contains(1.0));
}

void TestUpload::diagnosticsNeverShowTheToken()
{
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    const QByteArray body = R"({"message":"Seen Bearer )" + kToken.toUtf8() + R"("})";
    h.peer.enqueue({Step::head(200, {{"Content-Type", "application/json"},
                                     {"X-Echo-Authorization", "Bearer " + kToken.toUtf8()},
                                     {"Content-Length", QByteArray::number(body.size())}}),
                    Step::send(body)});
    QVERIFY(h.upload());
    const qsizetype start = h.log.lines.indexOf(QStringLiteral("=== UPLOAD RESPONSE DIAGNOSTICS ==="));
    QVERIFY(start >= 0);
    QVERIFY(h.log.lines.size() >= start + 7);
    const QStringList block = h.log.lines.mid(start, 7);
    QCOMPARE(block[1], QStringLiteral("URL: http://127.0.0.1:%1/upload-document/").arg(h.peer.port()));
    QCOMPARE(block[2], QStringLiteral("Status: 200"));
    QVERIFY(block[3].startsWith(QStringLiteral("Headers: ")));
    QVERIFY(block[3].contains(QStringLiteral("content-type: application/json")));
    QVERIFY(block[3].contains(QStringLiteral("x-echo-authorization: Bearer [redacted]")));
    QCOMPARE(block[4], QStringLiteral("Body length: %1").arg(body.size()));
    QVERIFY(block[5].startsWith(QStringLiteral("Body (first 500 chars): {\"message\"")));
    QCOMPARE(block[6], QStringLiteral("====================================="));
    for (const QString &line : h.log.lines)
        QVERIFY2(!line.contains(kToken), qPrintable(line));
    // A long body is cut to its first 500 characters in the log only.
    Harness h2;
    h2.pick(QStringLiteral("doc.txt"), "x");
    const QByteArray longBody(1200, 'z');
    h2.peer.enqueue(reply(200, longBody, "text/plain"));
    QVERIFY(h2.upload());
    QVERIFY(h2.log.lines.contains(QStringLiteral("Body length: 1200")));
    QVERIFY(h2.log.lines.contains(QStringLiteral("Body (first 500 chars): ") + QString(500, u'z')));
    QCOMPARE(h2.messages()[1].content().size(), 1200);
}

void TestUpload::connectionRefused()
{
    Harness h;
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    Settings &s = h.settings;
    s.ragPort = port;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    QVERIFY(h.upload());
    QVERIFY(h.lastSnackRed());
    QVERIFY(h.lastSnack().startsWith(QStringLiteral("Upload failed: ")));
    QVERIFY(!h.lastSnack().contains(QStringLiteral("HttpException")));
    QVERIFY(h.log.contains(QStringLiteral("Pipeline exception caught during parsing: ")));
    QVERIFY(!h.loading);
    QVERIFY(h.messages().isEmpty());
}

// A server that drops the connection after taking the request, before any
// answer: the upload fails, and the file reached the server once.
void TestUpload::droppedBeforeTheAnswer()
{
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    h.peer.enqueue({Step::close()});
    h.peer.enqueue(reply(200, R"({"message":"Ingested twice"})", "application/json"));
    QVERIFY(h.upload());
    QVERIFY(h.lastSnackRed());
    QVERIFY2(h.lastSnack().startsWith(QStringLiteral("Upload failed: ")), qPrintable(h.lastSnack()));
    QVERIFY(h.messages().isEmpty());
    QCOMPARE(h.peer.requests().size(), 1);
}

void TestUpload::oversizedAnswer()
{
    Harness h;
    ExchangeLimits limits = h.network.limits();
    limits.wholeBodyBytes = 4096;
    h.network.setLimits(limits);
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    h.peer.enqueue(
        {Step::head(200, {{"Content-Type", "text/plain"}}), Step::send(QByteArray(5000, 'x')), Step::close()});
    QVERIFY(h.upload());
    QVERIFY(h.lastSnackRed());
    QCOMPARE(h.lastSnack(),
             QStringLiteral("Upload failed: ") + L10n::isolate(QStringLiteral("Response body exceeds 4 KiB")));
    QVERIFY(h.messages().isEmpty());
    QVERIFY(!h.loading);
}

void TestUpload::truncatedBody()
{
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    h.peer.enqueue({Step::head(200, {{"Content-Type", "text/plain"}, {"Content-Length", "100"}}),
                    Step::send("only part"), Step::close()});
    QVERIFY(h.upload());
    QVERIFY(h.lastSnackRed());
    QCOMPARE(h.lastSnack(), QStringLiteral("Upload failed: ")
                                + L10n::isolate(QStringLiteral("Connection closed before full body was received")));
    QVERIFY(h.messages().isEmpty());
    QVERIFY(!h.loading);
}

void TestUpload::historyIsSaved()
{
    Harness h;
    h.pick(QStringLiteral("doc.pdf"), "%PDF");
    h.peer.enqueue(reply(200, R"({"message":"Ingested."})", "application/json"));
    QVERIFY(h.upload());
    const std::optional<QString> stored = h.reopen().getString(QStringLiteral("chat_sessions"));
    QVERIFY(stored);
    QVERIFY(stored->contains(QStringLiteral("Uploaded file: doc.pdf")));
    QVERIFY(stored->contains(QStringLiteral("Ingested.")));
}

void TestUpload::indentedJsonShapes_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("nested") << R"({"a":{"b":[true,false,1.5]}})"
                            << "{\n  \"a\": {\n    \"b\": [\n      true,\n      false,\n      1.5\n    ]\n  }\n}";
    QTest::newRow("escapes and non-ASCII") << R"({"t":"line\nbreak \"q\" ü"})" << "{\n  \"t\": \"line\\nbreak \\\"q\\\" ü\"\n}";
    QTest::newRow("unpaired surrogate kept") << R"(["\ud83d"])" << "[\n  \"\\ud83d\"\n]";
    QTest::newRow("empty object") << "{}" << "{}";
    // clang-format on
}

void TestUpload::indentedJsonShapes()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const std::optional<nlohmann::ordered_json> value = SseParse::parseJson(json);
    QVERIFY(value);
    QCOMPARE(UploadText::indentedJson(*value), expected);
}

QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
