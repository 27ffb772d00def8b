/*
 * Checks how server-sent chat replies become text, from a single line up to a stream read over the
 * network. The table tests call the line classifier, the JSON parser and the two text extractors
 * directly, while the stream tests push whole bodies through the program's decoder in pieces of
 * chosen sizes and compare the joined reply. Because the same body must give the same result
 * however it is cut, stream bodies run at several piece sizes. The corpus tests replay recorded
 * streams and bodies against stored expected texts, and skip when those recordings are absent. The
 * loopback test sends such a recording through a local peer and a real network reply.
 */
#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "net/streamdecoder.h"
#include "net/requestbuilder.h"
#include "net/sseparse.h"
#include "text/codes.h"
#include "support/testpeer.h"

using SseParse::LineKind;

// Columns of a test table store their values by metatype, so both enums are declared here, at
// global scope, before the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(SseParse::LineKind)
Q_DECLARE_METATYPE(TestPeer::Framing)

namespace {

// Builds the expected string from UTF-16 units up to the terminating zero, so non-ASCII
// expectations can be written as code points and do not depend on the source file's encoding.
QString u(const char16_t *text)
{
    return QStringView(text).toString();
}

// What the program's stream decoder makes of a body: the pieces joined, or,
// when there is none, the reply of the non-event lines read as one JSON body.
struct StreamOutcome
{
    // StreamReader::finish fills this struct by position, so the order of the fields must stay in
    // step with its braced list.
    bool failed = false;
    QString error;
    int events = 0;
    int pieces = 0;
    QString reply;
    bool fromFallback = false;
};

// Owns one decoder together with the text it has produced. Feed the bytes in order, then call
// finish once at the end to get the outcome.
class StreamReader
{
public:
    explicit StreamReader(const ExchangeLimits &limits = {})
        : _decoder(limits)
    {
    }
    void feed(QByteArrayView bytes) { _decoder.feed(bytes, collect()); }
    StreamOutcome finish()
    {
        // This must come before the result is built: the end of input can still hand over text,
        // such as the reply of a plain JSON body, which collect adds to _reply.
        _decoder.finish(collect());
        return {_decoder.failed(), _decoder.error(), _decoder.events(),
                _decoder.pieces(), _reply,           _decoder.usedFallback()};
    }

private:
    // The handler appends to _reply in the order of the calls, which is what joins the pieces. It
    // captures this, so it must not be used after the reader is gone.
    StreamDecoder::PieceHandler collect()
    {
        return [this](const QString &piece) {
            _reply += piece;
            return true;
        };
    }

    StreamDecoder _decoder;
    QString _reply;
};

// Feeds the body in slices of pieceSize and then finishes. A 10-byte body with pieceSize 7 goes in
// as 7 and 3 bytes; an empty body goes straight to finish. pieceSize must be positive, or p would
// not advance.
StreamOutcome readStream(const QByteArray &body, qsizetype pieceSize, const ExchangeLimits &limits = {})
{
    StreamReader reader(limits);
    for (qsizetype p = 0; p < body.size(); p += pieceSize)
        reader.feed(QByteArrayView(body).sliced(p, std::min(pieceSize, body.size() - p)));
    return reader.finish();
}

// The corpus folder is set at build time and the macro must expand to a string literal. Without it
// the result is empty and the data functions would look in "/sse" or "/json" at the root, which is
// why the corpus tests also check for an empty folder themselves.
QString corpusDir()
{
#ifdef VELMOK_CORPUS_DIR
    return QStringLiteral(VELMOK_CORPUS_DIR);
#else
    return QString();
#endif
}

// A file that cannot be opened reads as empty, the same as a file with no bytes, so the corpus
// tests check that the recording exists before they read it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The manifest's counts per stream, written by the corpus's own reference
// reader: "events=N pieces=N ..." in its last column.
QHash<QString, std::pair<int, int>> manifestCounts(const QString &dir)
{
    // Keyed by the first column, for example "sse/" plus the file name. If a key appears twice,
    // the later row replaces the earlier one.
    QHash<QString, std::pair<int, int>> counts;
    const QList<QByteArray> rows = readFile(dir + QStringLiteral("/MANIFEST.tsv")).split('\n');
    static const QRegularExpression re(QStringLiteral("events=(\\d+) pieces=(\\d+)"));
    for (const QByteArray &row : rows) {
        const QList<QByteArray> cols = row.split('\t');
        // Short rows, including the empty one after a final line end, are dropped here, since
        // cols[4] below needs five columns.
        if (cols.size() < 5)
            continue;
        // The pattern may match anywhere in the fifth column but needs one space between the two
        // counts: "events=12 pieces=10" is stored as {12, 10}. A heading row without such counts
        // is left out.
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(cols[4]));
        if (m.hasMatch())
            counts.insert(QString::fromUtf8(cols[0]), {m.captured(1).toInt(), m.captured(2).toInt()});
    }
    return counts;
}

// Wraps the given text as the content of the choices array on one event line. The text may hold
// several choices separated by commas, and its bytes are read as UTF-8.
QString chunkLine(const char *choiceJson)
{
    return QStringLiteral("data: {\"choices\":[") + QString::fromUtf8(choiceJson) + QStringLiteral("]}");
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot named with _data fills the
// table for the slot it is named after. A new test has to be declared here to be run.
class TestSseParse : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void extractFullContent_data();
    void extractFullContent();
    void valueTextForms_data();
    void valueTextForms();
    void parseFailureIsReportedNotThrown();
    void pairSplitAcrossEventsJoins();
    void markerCharacterRoundTrips();
    void deeplyNestedValueDoesNotOverflow();
    void streamRules_data();
    void streamRules();
    void limits_data();
    void limits();
    void corpusStreams_data();
    void corpusStreams();
    void corpusBodies_data();
    void corpusBodies();
    void corpusOverLoopback_data();
    void corpusOverLoopback();
};

void TestSseParse::classify_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<QString>("piece");

    // The piece defaults to empty because lines that are Ignored or NotEvent must come back with
    // no text.
    const auto row = [](const char *name, const QString &line, LineKind kind, const QString &piece = {}) {
        QTest::newRow(name) << line << kind << piece;
    };
    // The rows come in three groups. Piece means an event line that yielded text, Ignored an event
    // line that yielded none, and NotEvent a line that does not start with exactly "data:".
    row("delta content", chunkLine(R"({"delta":{"content":"Hel"}})"), LineKind::Piece, "Hel");
    row("no space after prefix", QStringLiteral("data:{\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}"),
        LineKind::Piece, "lo");
    row("payload trimmed", QStringLiteral("data: \t {\"choices\":[{\"delta\":{\"content\":\"x\"}}]} \r"),
        LineKind::Piece, "x");
    // Trimming applies to the payload around the JSON and not to the decoded content: two spaces
    // and a line feed are a piece of their own, and losing them would run words together in the
    // joined reply.
    row("content keeps its own white space", chunkLine(R"({"delta":{"content":"  \n"}})"), LineKind::Piece, "  \n");
    row("escaped angle brackets", chunkLine(R"({"delta":{"content":"\u003cthink\u003e"}})"), LineKind::Piece,
        "<think>");
    row("non-ascii", chunkLine("{\"delta\":{\"content\":\"\xC3\x97 \xF0\x9F\x98\x80\"}}"), LineKind::Piece,
        u(u"\u00D7 \U0001F600"));
    row("message instead of delta", chunkLine(R"({"message":{"content":"whole"}})"), LineKind::Piece, "whole");
    // A delta that is an object settles the choice even when it has no content; message is
    // consulted when delta is missing or, as in the next row, not an object.
    row("delta without content ignores message",
        chunkLine(R"({"delta":{"role":"assistant"},"message":{"content":"m"}})"), LineKind::Ignored);
    row("delta not an object falls back to message", chunkLine(R"({"delta":"x","message":{"content":"m"}})"),
        LineKind::Piece, "m");
    row("message not an object", chunkLine(R"({"message":"text"})"), LineKind::Ignored);
    row("first choice only", chunkLine(R"({"delta":{"content":"a"}},{"delta":{"content":"b"}})"), LineKind::Piece, "a");
    // Empty and null content give no piece, but false, 42 and [] further down do, so the test for
    // "no text" must not treat every falsy or empty value alike.
    row("empty content", chunkLine(R"({"delta":{"content":""}})"), LineKind::Ignored);
    row("null content", chunkLine(R"({"delta":{"content":null}})"), LineKind::Ignored);
    row("role only", chunkLine(R"({"delta":{"role":"assistant"}})"), LineKind::Ignored);
    row("refusal only", chunkLine(R"({"delta":{"content":null,"refusal":"no"}})"), LineKind::Ignored);
    row("number content", chunkLine(R"({"delta":{"content":42}})"), LineKind::Piece, "42");
    row("boolean content", chunkLine(R"({"delta":{"content":false}})"), LineKind::Piece, "false");
    row("array content", chunkLine(R"({"delta":{"content":[{"type":"text","text":"\u00e9"}]}})"), LineKind::Piece,
        u(u"[{\"type\":\"text\",\"text\":\"\u00E9\"}]"));
    row("empty array content", chunkLine(R"({"delta":{"content":[]}})"), LineKind::Piece, "[]");
    row("done mark", QStringLiteral("data: [DONE]"), LineKind::Ignored);
    row("done mark without space", QStringLiteral("data:[DONE]"), LineKind::Ignored);
    row("empty payload", QStringLiteral("data:"), LineKind::Ignored);
    row("white space payload", QStringLiteral("data:   "), LineKind::Ignored);
    row("not json", QStringLiteral("data: hello"), LineKind::Ignored);
    // The outer closing brace is missing. A broken payload on an event line is passed over as
    // Ignored, not reported as an error and not turned into NotEvent.
    row("truncated json", QStringLiteral("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]"), LineKind::Ignored);
    row("json array payload", QStringLiteral("data: [1,2]"), LineKind::Ignored);
    row("string payload", QStringLiteral("data: \"text\""), LineKind::Ignored);
    row("choices missing", QStringLiteral("data: {\"id\":\"x\"}"), LineKind::Ignored);
    row("choices empty", QStringLiteral("data: {\"choices\":[]}"), LineKind::Ignored);
    row("choices not an array", QStringLiteral("data: {\"choices\":{\"delta\":{\"content\":\"x\"}}}"),
        LineKind::Ignored);
    // Only the first element of choices counts. There is no search onwards, so the "y" in the
    // second element is not found.
    row("first choice not an object", QStringLiteral("data: {\"choices\":[\"x\",{\"delta\":{\"content\":\"y\"}}]}"),
        LineKind::Ignored);
    row("error object", QStringLiteral("data: {\"error\":{\"message\":\"boom\"}}"), LineKind::Ignored);
    row("event name", QStringLiteral("event: error"), LineKind::NotEvent);
    row("comment", QStringLiteral(": OPENROUTER PROCESSING"), LineKind::NotEvent);
    row("blank line", QString(), LineKind::NotEvent);
    row("id field", QStringLiteral("id: 7"), LineKind::NotEvent);
    row("upper-case prefix", QStringLiteral("DATA: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"),
        LineKind::NotEvent);
    row("space before prefix", QStringLiteral(" data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"),
        LineKind::NotEvent);
    // The first line of an indented JSON body has to be NotEvent, since the decoder's fallback is
    // built from the lines outside events.
    row("plain json body line", QStringLiteral("{\"choices\": ["), LineKind::NotEvent);
    // The classifier does not strip a byte order mark, so even the done mark behind one is no
    // longer an event line.
    row("byte order mark before prefix", u(u"\uFEFFdata: [DONE]"), LineKind::NotEvent);
}

void TestSseParse::classify()
{
    QFETCH(QString, line);
    QFETCH(LineKind, kind);
    QFETCH(QString, piece);

    const SseParse::LineResult r = SseParse::classifyLine(line);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.piece, piece);
}

void TestSseParse::extractFullContent_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("reply");

    // clang-format off
    QTest::newRow("message content") << R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})" << "Hi";
    QTest::newRow("text when no message") << R"({"choices":[{"text":"legacy"}]})" << "legacy";
    QTest::newRow("message wins over text") << R"({"choices":[{"text":"t","message":{"content":"m"}}]})" << "m";
    QTest::newRow("message not an object uses text") << R"({"choices":[{"message":"m","text":"t"}]})" << "t";
    // As with delta on event lines, a message that is an object blocks the fallback: text is used
    // only when message is missing or not an object.
    QTest::newRow("message without content ignores text") << R"({"choices":[{"message":{},"text":"t"}]})" << "";
    QTest::newRow("null content") << R"({"choices":[{"message":{"content":null}}]})" << "";
    QTest::newRow("first choice only") << R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})"
                                       << "a";
    QTest::newRow("number content") << R"({"choices":[{"message":{"content":1.5}}]})" << "1.5";
    // The parsed type keeps members in source order, so "b" stays ahead of "a". A sorting JSON
    // type would swap them and fail this row.
    QTest::newRow("object content") << R"({"choices":[{"message":{"content":{"b":1,"a":[true,null]}}}]})"
                                    << R"({"b":1,"a":[true,null]})";
    QTest::newRow("empty choices") << R"({"choices":[]})" << "";
    QTest::newRow("choices not an array") << R"({"choices":"x"})" << "";
    QTest::newRow("first choice not an object") << R"({"choices":[1]})" << "";
    QTest::newRow("not an object") << R"([{"choices":[{"text":"x"}]}])" << "";
    QTest::newRow("string value") << R"("text")" << "";
    QTest::newRow("null value") << "null" << "";
    QTest::newRow("error body") << R"({"error":{"message":"bad","code":400}})" << "";
    // clang-format on
}

void TestSseParse::extractFullContent()
{
    QFETCH(QString, json);
    QFETCH(QString, reply);

    const std::optional<nlohmann::ordered_json> value = SseParse::parseJson(json);
    // All the rows hold valid JSON, even those that expect no reply, so a missing value here is a
    // parser failure and not an extraction result.
    QVERIFY(value.has_value());
    QCOMPARE(SseParse::extractFullContent(*value), reply);
}

void TestSseParse::valueTextForms_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("integer") << "12" << "12";
    QTest::newRow("negative integer") << "-7" << "-7";
    // This is 2^64 - 1, the largest unsigned 64-bit integer. It must be kept as an integer,
    // because a double could not hold all its digits.
    QTest::newRow("large integer") << "18446744073709551615" << "18446744073709551615";
    QTest::newRow("fraction") << "0.5" << "0.5";
    // The exponent makes the number a float, so it prints with a decimal part, unlike the integer
    // rows.
    QTest::newRow("float written with exponent") << "1e3" << "1000.0";
    QTest::newRow("big exponent") << "1e100" << "1e+100";
    QTest::newRow("true") << "true" << "true";
    QTest::newRow("false") << "false" << "false";
    QTest::newRow("null") << "null" << "";
    // A string at the top level gives its decoded characters without quotes, while a string inside
    // an array or object stays JSON with its quotes and escapes, as the next row shows.
    QTest::newRow("string") << R"("a\"b")" << "a\"b";
    QTest::newRow("array keeps escapes") << R"(["a\"b\\c\n\u0001"])" << R"(["a\"b\\c\n\u0001"])";
    QTest::newRow("object member order kept") << R"({ "z" : 1 , "a" : [ ] , "m" : { } })" << R"({"z":1,"a":[],"m":{}})";
    QTest::newRow("non-ascii unescaped") << R"(["\u00e9\ud83d\ude00"])" << u(u"[\"\u00E9\U0001F600\"]");
    // Half of a surrogate pair has no valid UTF-8 form, so in JSON output it is written as an
    // escape again. The row above holds both halves, which come out as one character.
    QTest::newRow("unpaired surrogate escaped in array") << R"(["\ud83d"])" << R"(["\ud83d"])";
    // clang-format on
}

void TestSseParse::valueTextForms()
{
    QFETCH(QString, json);
    QFETCH(QString, text);

    const std::optional<nlohmann::ordered_json> value = SseParse::parseJson(json);
    QVERIFY(value.has_value());
    QCOMPARE(SseParse::valueText(*value), text);
}

void TestSseParse::parseFailureIsReportedNotThrown()
{
    // The last case is a complete object followed by more text: the parser must use up the whole
    // input and not stop after the first value.
    for (const QString &bad : {QStringLiteral(""), QStringLiteral("{"), QStringLiteral("{\"a\":}"),
                               QStringLiteral("[1,]"), QStringLiteral("NaN"), QStringLiteral("{\"a\":\"\\x\"}"),
                               QStringLiteral("\"unterminated"), QStringLiteral("{\"a\":1} trailing")}) {
        QString error;
        QVERIFY2(!SseParse::parseJson(bad, &error).has_value(), qPrintable(bad));
        QVERIFY2(!error.isEmpty(), qPrintable(bad));
    }
}

// A server may send the two halves of one character's surrogate pair as
// escapes in two events; joined in order they make the character again.
void TestSseParse::pairSplitAcrossEventsJoins()
{
    const SseParse::LineResult high = SseParse::classifyLine(chunkLine(R"({"delta":{"content":"a\ud83d"}})"));
    const SseParse::LineResult low = SseParse::classifyLine(chunkLine(R"({"delta":{"content":"\ude00b"}})"));
    QCOMPARE(high.kind, LineKind::Piece);
    QCOMPARE(low.kind, LineKind::Piece);
    // The half must be kept as it is. Replacing it with U+FFFD in either event would leave nothing
    // to join: 0xD83D and 0xDE00 together make U+1F600.
    QCOMPARE(high.piece, QString(QLatin1Char('a')) + QChar(0xD83D));
    QCOMPARE(low.piece, QString(QChar(0xDE00)) + QLatin1Char('b'));
    QCOMPARE(high.piece + low.piece, u(u"a\U0001F600b"));

    // A request body holding an unpaired half reads back unit for unit.
    const QString content = QStringLiteral("x") + QChar(0xDBFF) + QStringLiteral("y") + QChar(0xDC00);
    // The "y" between the halves keeps them apart, since 0xDBFF directly before 0xDC00 would be a
    // valid pair. The body must carry each half as an escape, because fromUtf8 below would turn
    // raw half bytes into U+FFFD.
    const QByteArray body = RequestBuilder::encodeChatBody("m", {{"user", content}}, true);
    const auto value = SseParse::parseJson(QString::fromUtf8(body));
    QVERIFY(value.has_value());
    QCOMPARE(SseParse::stringText((*value)["messages"][0]["content"]), content);
}

// U+FDD0 carries the unpaired halves inside the reader; as text of its own it
// must come through untouched, escaped or raw, next to anything.
void TestSseParse::markerCharacterRoundTrips()
{
    const QString mark(QChar(0xFDD0));
    const struct
    {
        // The JSON source with its quotes. A doubled backslash gives the parser an escape to
        // decode, while the rows that add mark directly give it the raw character.
        QString json;
        QString text;
    } cases[] = {
        {QStringLiteral("\"\\ufdd0\""), mark},
        {QStringLiteral("\"") + mark + QStringLiteral("\""), mark},
        {QStringLiteral("\"") + mark + QChar(0xF000) + QStringLiteral("\""), mark + QChar(0xF000)},
        {QStringLiteral("\"\\uFDD0\\uf7ff\""), mark + QChar(0xF7FF)},
        {QStringLiteral("\"\\ufdd0\\ud800\""), mark + QChar(0xD800)},
        {QStringLiteral("\"") + mark + mark + QStringLiteral("\""), mark + mark},
    };
    for (const auto &c : cases) {
        const auto value = SseParse::parseJson(c.json);
        QVERIFY(value.has_value());
        QCOMPARE(SseParse::valueText(*value), c.text);
    }
    // Member names take the same path as values. As part of an object the half is written back as
    // an escape, whereas a string at the top level returns the raw unit.
    const auto keyed = SseParse::parseJson(QStringLiteral("{\"k\\ud800\":1}"));
    QVERIFY(keyed.has_value());
    QCOMPARE(SseParse::valueText(*keyed), QStringLiteral("{\"k\\ud800\":1}"));
}

void TestSseParse::deeplyNestedValueDoesNotOverflow()
{
    // Deep enough to exhaust a usual thread stack if one call were made per level. Parsing,
    // writing the text and destroying the value at the end of the test all meet this depth.
    const int depth = 200000;
    const QString nested = QString(depth, u'[') + QString(depth, u']');
    const auto value = SseParse::parseJson(QStringLiteral("{\"choices\":[{\"message\":{\"content\":") + nested
                                           + QStringLiteral("}}]}"));
    QVERIFY(value.has_value());
    // The innermost pair is an empty array, so compact output repeats the input exactly: 200000
    // opening and 200000 closing brackets.
    QCOMPARE(SseParse::extractFullContent(*value), nested);
}

void TestSseParse::streamRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("fromFallback");

    QTest::newRow("pieces joined, done ignored")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n")
        << "Hello" << false;
    QTest::newRow("role-only first chunk")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\n")
        << "x" << false;
    // No single line here is a whole JSON value, so the lines outside events must be gathered and
    // parsed together at the end.
    QTest::newRow("plain json body instead of events")
        << QByteArray("{\n  \"choices\": [\n    {\"message\": {\"content\": \"whole\"}}\n  ]\n}\n") << "whole" << true;
    // The JSON line comes first and would parse by itself, yet the later event line decides: the
    // fallback is not used once events have been seen.
    QTest::newRow("event lines win over a json buffer")
        << QByteArray("{\"choices\":[{\"message\":{\"content\":\"ignored\"}}]}\n"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"kept\"}}]}\n")
        << "kept" << false;
    QTest::newRow("only comments and done") << QByteArray(": ping\n\ndata: [DONE]\n\n") << "" << false;
    QTest::newRow("empty body") << QByteArray() << "" << false;
    // An error event does not fail the decoder or discard the text before it; streamRules also
    // checks that failed stays false.
    QTest::newRow("event error after text")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"maybe\"}}]}\n\nevent: error\n"
                      "data: {\"error\":{\"message\":\"x\"}}\n\n")
        << "maybe" << false;
}

void TestSseParse::streamRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reply);
    QFETCH(bool, fromFallback);

    // With sizes 1 and 3, cuts fall inside the prefix, the JSON and the CRLF pairs; the last size
    // gives the whole body at once. The casts give the braced list a single element type.
    for (qsizetype size : {qsizetype(1), qsizetype(3), std::max<qsizetype>(1, body.size())}) {
        const StreamOutcome r = readStream(body, size);
        QVERIFY(!r.failed);
        QCOMPARE(r.reply, reply);
        QCOMPARE(r.fromFallback, fromFallback);
    }
}

// Each size limit stops the decoder with its own text; the pieces before stay.
void TestSseParse::limits_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("error");
    const QByteArray hello = "data: {\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\n\n";
    // clang-format off
    QTest::newRow("a line without end") << hello + QByteArray(5000, 'x') << "Hello"
                                        << "Response line exceeds 1 KiB";
    // This line does end, so the limit has to hold for complete lines as well as for one still
    // waiting for its end.
    QTest::newRow("one long event line")
        << hello + "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(2000, 'y') + "\"}}]}\n"
        << "Hello" << "Response line exceeds 1 KiB";
    // Each line has 12 characters plus its end, so 200 of them make 2400 or 2600 bytes, over the
    // 2048 allowed whether or not line ends are counted.
    QTest::newRow("many lines outside events") << hello + QByteArray("not an event\n").repeated(200) << "Hello"
                                               << "Response text outside events exceeds 2 KiB";
    // clang-format on
    QByteArray many = hello;
    // The expected reply shows that each UTF-16 unit counts as two bytes. "Hello" and 19 chunks
    // are 195 units or 390 bytes; a twentieth would make 410, over the limit of 400, so it is
    // refused whole and not cut.
    for (int i = 0; i < 30; ++i)
        many += "data: {\"choices\":[{\"delta\":{\"content\":\"0123456789\"}}]}\n\n";
    // clang-format off
    QTest::newRow("a long reply") << many << "Hello" + QString(QStringLiteral("0123456789")).repeated(19)
                                  << "Reply text exceeds 400 bytes";
    QTest::newRow("below every limit") << hello + "data: [DONE]\n\n" << "Hello" << "";
    // clang-format on
}

void TestSseParse::limits()
{
    QFETCH(QByteArray, body);
    ExchangeLimits limits;
    // The error texts in the table, 1 KiB, 2 KiB and 400 bytes, are derived from these three
    // values, so change both together.
    limits.lineBytes = 1024;
    limits.otherLinesBytes = 2048;
    limits.replyTextBytes = 400;
    // At 700 bytes an overlong line builds up over several feeds, while the whole body brings it
    // in one. Both must stop at the same place with the same text.
    for (qsizetype size : {qsizetype(1), qsizetype(700), body.size()}) {
        const StreamOutcome r = readStream(body, size, limits);
        QTEST(r.reply, "reply");
        QTEST(r.error, "error");
        QFETCH(QString, error);
        // An empty error column means that the decoder must not have failed, so the flag and the
        // message are held to agree.
        QCOMPARE(r.failed, !error.isEmpty());
    }
}

void TestSseParse::corpusStreams_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pieceSize");

    const QString dir = corpusDir();
    const QStringList files =
        QDir(dir + QStringLiteral("/sse")).entryList({QStringLiteral("*.sse")}, QDir::Files, QDir::Name);
    // A folder that does not exist lists no files. Skipping here, in the data function, skips the
    // whole test instead of running it without rows.
    if (files.isEmpty())
        QSKIP("the recorded streams are not here");
    for (const QString &name : files) {
        for (int size : {1, 7, 4096})
            QTest::addRow("%s/%d", qPrintable(name), size) << dir + QStringLiteral("/sse/") + name << size;
    }
}

void TestSseParse::corpusStreams()
{
    QFETCH(QString, path);
    QFETCH(int, pieceSize);
    if (corpusDir().isEmpty() || !QFileInfo::exists(path))
        QSKIP("recorded streams not available");

    const QByteArray body = readFile(path);
    // The expected text lies beside the recording: chopped(4) removes ".sse" before the new suffix
    // is added. The JSON bodies need 5 for ".json".
    const QByteArray expected = readFile(path.chopped(4) + QStringLiteral(".expected"));
    const StreamOutcome r = readStream(body, pieceSize);
    QVERIFY(!r.failed);
    QCOMPARE(r.reply, QString::fromUtf8(expected));

    // Being static, the manifest is read once and shared by all rows.
    static const auto counts = manifestCounts(corpusDir());
    const auto it = counts.constFind(QStringLiteral("sse/") + QFileInfo(path).fileName());
    // A recording without a usable manifest row is a failure and not a skip, so a new stream needs
    // its counts added there.
    QVERIFY(it != counts.constEnd());
    QCOMPARE(r.events, it->first);
    QCOMPARE(r.pieces, it->second);
}

void TestSseParse::corpusBodies_data()
{
    QTest::addColumn<QString>("path");
    const QString dir = corpusDir();
    const QStringList files =
        QDir(dir + QStringLiteral("/json")).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("the recorded bodies are not here");
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << dir + QStringLiteral("/json/") + name;
}

void TestSseParse::corpusBodies()
{
    QFETCH(QString, path);
    if (corpusDir().isEmpty() || !QFileInfo::exists(path))
        QSKIP("recorded bodies not available");

    // A strict decode makes invalid bytes in a recording fail the test, where fromUtf8 would
    // replace them without a word.
    const std::optional<QString> text = decodeUtf8Strict(readFile(path));
    QVERIFY(text.has_value());
    const auto value = SseParse::parseJson(*text);
    QVERIFY(value.has_value());
    QCOMPARE(SseParse::extractFullContent(*value),
             QString::fromUtf8(readFile(path.chopped(5) + QStringLiteral(".expected"))));
}

void TestSseParse::corpusOverLoopback_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<TestPeer::Framing>("framing");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("delayMs");

    // The rows vary how the end of the body is known, by chunked framing or by closing the
    // connection, and how it is cut. A delay above zero also turns on the check for several reads
    // at the end of the test.
    QTest::newRow("chunked, 7-byte pieces with pauses")
        << "openai_gpt4o_logprobs" << TestPeer::Framing::Chunked << 7 << 1;
    QTest::newRow("close-delimited, 7-byte pieces with pauses")
        << "gemini_native_crlf_not_chat_format" << TestPeer::Framing::CloseDelimited << 7 << 1;
    QTest::newRow("chunked, 4096-byte pieces")
        << "groq_r1_distill_think_tags_long" << TestPeer::Framing::Chunked << 4096 << 0;
    QTest::newRow("close-delimited, 1000-byte pieces")
        << "openrouter_annotations_url" << TestPeer::Framing::CloseDelimited << 1000 << 2;
}

// The same replay end to end: the loopback peer streams the recorded body
// and the reader takes it from the network reply as it arrives.
void TestSseParse::corpusOverLoopback()
{
    QFETCH(QString, name);
    QFETCH(TestPeer::Framing, framing);
    QFETCH(int, pieceSize);
    QFETCH(int, delayMs);

    const QString path = corpusDir() + QStringLiteral("/sse/") + name + QStringLiteral(".sse");
    if (corpusDir().isEmpty() || !QFileInfo::exists(path))
        QSKIP("recorded streams not available");
    const QByteArray body = readFile(path);

    // Declared before the manager so that it is destroyed after it and the connection still has
    // its peer while the manager is torn down.
    TestPeer peer;
    QVERIFY(peer.listen());
    // The reply is queued before the request is posted, so the peer already has it when the
    // request arrives.
    peer.enqueue(TestPeer::streamReply(body, {pieceSize}, delayMs, framing));

    QNetworkAccessManager manager;
    const QNetworkRequest request =
        RequestBuilder::createAuthenticatedRequest(peer.url(RequestBuilder::chatPath()), std::nullopt).value();
    QNetworkReply *reply = manager.post(request, QByteArray("{}"));
    StreamReader reader;
    int reads = 0;
    // Connecting after the post loses nothing, since the reply's signals need the event loop,
    // which first runs in finished.wait below. The lambda uses local variables by reference, so it
    // must not run after this function returns.
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        ++reads;
        reader.feed(reply->readAll());
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Takes whatever is still buffered after the last readyRead. It has to come before finish,
    // which closes the decoder's input.
    reader.feed(reply->readAll());
    const StreamOutcome r = reader.finish();
    QVERIFY(!r.failed);
    QCOMPARE(r.reply, QString::fromUtf8(readFile(path.chopped(4) + QStringLiteral(".expected"))));
    // Guards the test itself: if the paused body arrived in a single read, the reader would not
    // have been exercised piece by piece. Without pauses the number of reads is not fixed, so it
    // is not checked.
    if (delayMs > 0)
        QVERIFY2(reads > 1, "the body should arrive in several reads");
    reply->deleteLater();
}

// This main creates a QCoreApplication, which gives the event loop that networking needs without a
// display. The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSseParse)
#include "tst_sseparse.moc"
