// The HTTP peer library on its own: requests fed to the parser whole and in
// small pieces must come out the same, refused ones with the status the peers
// answer with, and multipart bodies come apart into the parts and file names
// the demo peer reports.
#include <QtTest>

#include <algorithm>

#include "httppeer/httprequest.h"
#include "httppeer/multipart.h"

namespace {

// What one parser made of a stream of bytes.
struct Outcome
{
    // Requests completed before a refusal stay in this list, so a stream can yield both requests
    // and an error.
    QList<HttpRequest> requests;
    bool failed = false;
    // Filled from the parser when it refuses; it stays 0 and the reason empty as long as `failed`
    // is false.
    int errorStatus = 0;
    QByteArray errorReason;
    QByteArray partialMethod; // what was known of the refused request
};

// Feeds `bytes` to one parser in pieces of `pieceSize` bytes (0: all at
// once), taking every request as it completes, until the bytes run out or
// the parser refuses them.
Outcome feed(const QByteArray &bytes, qsizetype pieceSize)
{
    // One parser sees the whole stream, so whatever it holds of a half-read request has to survive
    // from one piece to the next.
    RequestParser parser;
    Outcome out;
    // The step is at least 1 even for empty input, so `pos` would advance in any case. With 5
    // bytes and a piece size of 2, the pieces start at 0, 2 and 4, and mid() cuts the last one
    // short.
    const qsizetype step = pieceSize > 0 ? pieceSize : std::max<qsizetype>(bytes.size(), 1);
    for (qsizetype pos = 0; pos < bytes.size() && !out.failed; pos += step) {
        parser.append(bytes.mid(pos, step));
        // One piece can complete several pipelined requests, so the parser is asked again until it
        // reports something other than Complete. Asking once per piece would leave later requests
        // behind when all bytes come at once.
        for (;;) {
            const RequestParser::Result result = parser.parse();
            if (result == RequestParser::Result::Complete) {
                out.requests.append(parser.takeRequest());
                continue;
            }
            // The status, reason and method are copied here because the parser ends with this
            // function. Setting `failed` also stops the outer loop, so nothing is appended after a
            // refusal.
            if (result == RequestParser::Result::Error) {
                out.failed = true;
                out.errorStatus = parser.errorStatus();
                out.errorReason = parser.errorReason();
                out.partialMethod = parser.partialRequest().method;
            }
            // Reached on NeedMore and on Error. The first goes on to the next piece, the second
            // ends the outer loop through `failed`.
            break;
        }
    }
    return out;
}

// One line a request, with what the peers act on.
QByteArray summary(const HttpRequest &r)
{
    // A pipelined request reads, for example, "GET /two?q=1 /two HTTP/1.1 keep-alive body=abc":
    // target as sent, then the path without its query. The body comes last so that spaces or line
    // ends in it can't be mistaken for another field.
    return r.method + ' ' + r.target + ' ' + r.path + ' ' + r.version + (r.chunked ? " chunked" : "")
           + (r.keepAlive ? " keep-alive" : " close") + " body=" + r.body;
}

QList<QByteArray> summaries(const QList<HttpRequest> &requests)
{
    // Comparing these lists checks the number and order of the requests along with their content.
    QList<QByteArray> lines;
    for (const HttpRequest &r : requests)
        lines.append(summary(r));
    return lines;
}

// The pieces every request is fed in: whole, byte by byte, and a few sizes
// that cut line ends and chunk sizes in different places.
const QList<qsizetype> kPieceSizes = {0, 1, 2, 3, 7};

// Encodes a body in chunks: {"ab", "c"} becomes "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n". Sizes are
// written in hex, so 16 bytes give "10". An empty chunk must not be passed, as its size 0 would
// end the body early, and trailers have to bring their own line ends.
QByteArray chunked(const QList<QByteArray> &chunks, const QByteArray &trailers = {})
{
    QByteArray bytes;
    for (const QByteArray &c : chunks)
        bytes += QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n";
    return bytes + "0\r\n" + trailers + "\r\n";
}

// A part summed up the way the tests compare it.
QByteArray partSummary(const Multipart::Part &p)
{
    // " file=" appears whenever the part has a file name, even an empty one, which keeps that case
    // apart from a part with no file name.
    return p.name + (p.hasFilename ? " file=" + p.filename.toUtf8() : QByteArray()) + " type=" + p.contentType
           + " headers=" + QByteArray::number(p.headers.size()) + " data=" + p.data;
}

// Builds a form with a single part. The line end written after `data` belongs to the closing
// delimiter, so a parser must give back `data` without it.
QByteArray formBody(const QByteArray &boundary, const QByteArray &disposition, const QByteArray &data)
{
    return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + data + "\r\n--" + boundary
           + "--\r\n";
}

} // namespace

// Qt Test calls each slot with a `_data` twin once per row of the table that twin fills, while
// headAsReceived() runs once. A new test needs its slot declared here, and a QFETCH must use the
// name and type of a column added in the twin.
class TestHttpPeer : public QObject
{
    Q_OBJECT

private slots:
    void requestsInAnyPieces_data();
    void requestsInAnyPieces();
    void headAsReceived();
    void refusedRequests_data();
    void refusedRequests();
    void continueIsAskedOncePerRequest_data();
    void continueIsAskedOncePerRequest();
    void boundaryOfContentType_data();
    void boundaryOfContentType();
    void headerValues_data();
    void headerValues();
    void extendedValues_data();
    void extendedValues();
    void formParts_data();
    void formParts();
    void brokenForms_data();
    void brokenForms();
    void fileNames_data();
    void fileNames();
};

void TestHttpPeer::requestsInAnyPieces_data()
{
    // `expected` holds one summary() line per request, in the order the requests complete.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("no body") << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n\r\n")
                             << QList<QByteArray>{"GET /x /x HTTP/1.1 keep-alive body="};
    QTest::newRow("Content-Length")
        << QByteArray("POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
        << QList<QByteArray>{"POST /v1/chat/completions /v1/chat/completions HTTP/1.1 keep-alive body=hello"};
    QTest::newRow("zero Content-Length") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                                         << QList<QByteArray>{"POST /a /a HTTP/1.1 keep-alive body="};
    // Three equal values, two of them in one comma-separated header, count as a single length of
    // 2. Differing values are refused, as the row "lengths differ" shows.
    QTest::newRow("repeated equal lengths")
        << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok")
        << QList<QByteArray>{"POST /a /a HTTP/1.1 keep-alive body=ok"};
    // The extension after "5;" and the space after "A" are no part of the size. "A" is 10, the
    // length of " world and", so the body comes to 15 bytes, and the trailer line stays out of it.
    QTest::newRow("chunked with extensions and trailers")
        << QByteArray("POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=\"v\"\r\nhello\r\nA \r\n world and\r\n0\r\nX-Trailer: yes\r\n\r\n")
        << QList<QByteArray>{"POST /up /up HTTP/1.1 chunked keep-alive body=hello world and"};
    QTest::newRow("chunked, coding names in any case")
        << QByteArray("POST /up HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n") + chunked({"ab", "c"})
        << QList<QByteArray>{"POST /up /up HTTP/1.1 chunked keep-alive body=abc"};
    // A lone "\n" has to end the request line, the header lines, the chunk size lines and the
    // chunk data alike.
    QTest::newRow("bare line feeds") << QByteArray("POST /lf HTTP/1.1\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n")
                                     << QList<QByteArray>{"POST /lf /lf HTTP/1.1 chunked keep-alive body=abc"};
    QTest::newRow("stray line ends before a request")
        << QByteArray("\r\n\n\r\nGET / HTTP/1.1\r\n\r\n") << QList<QByteArray>{"GET / / HTTP/1.1 keep-alive body="};
    // Three ways of framing follow each other in one stream: chunked, by length, and without a
    // body. Reading one byte too many or too few for one request would spoil the start of the
    // next. The second row entry also shows a GET whose body is read.
    QTest::newRow("pipelined") << QByteArray("POST /one HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                      + chunked({"hello"}) + "GET /two?q=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                                      + "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n"
                               << QList<QByteArray>{"POST /one /one HTTP/1.1 chunked keep-alive body=hello",
                                                    "GET /two?q=1 /two HTTP/1.1 keep-alive body=abc",
                                                    "GET /three /three HTTP/1.1 close body="};
    // The target is kept as sent, while the path loses scheme, host, port and query, so a peer can
    // match on the path whichever form the client uses.
    QTest::newRow("absolute target")
        << QByteArray("GET http://127.0.0.1:7869/v1/chat/completions?x=1 HTTP/1.1\r\n\r\n")
        << QList<QByteArray>{
               "GET http://127.0.0.1:7869/v1/chat/completions?x=1 /v1/chat/completions HTTP/1.1 keep-alive body="};
    // With nothing after the host and port, the path falls back to "/" instead of being empty.
    QTest::newRow("absolute target without path")
        << QByteArray("GET http://127.0.0.1:7869 HTTP/1.1\r\n\r\n")
        << QList<QByteArray>{"GET http://127.0.0.1:7869 / HTTP/1.1 keep-alive body="};
    QTest::newRow("fragment") << QByteArray("GET /a#b HTTP/1.1\r\n\r\n")
                              << QList<QByteArray>{"GET /a#b /a HTTP/1.1 keep-alive body="};
    // The default depends on the version: 1.1 stays open unless told to close, 1.0 closes unless
    // the header asks to keep the connection.
    QTest::newRow("HTTP/1.0 closes") << QByteArray("GET / HTTP/1.0\r\n\r\n")
                                     << QList<QByteArray>{"GET / / HTTP/1.0 close body="};
    QTest::newRow("HTTP/1.0 kept alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
                                         << QList<QByteArray>{"GET / / HTTP/1.0 keep-alive body="};
    // One "close" among several options is enough, in any letter case.
    QTest::newRow("close in a list") << QByteArray("GET / HTTP/1.1\r\nConnection: upgrade, Close\r\n\r\n")
                                     << QList<QByteArray>{"GET / / HTTP/1.1 close body="};
    // Both framings: the chunked one counts and the connection ends after it.
    QTest::newRow("framed twice") << QByteArray(
                                         "POST /a HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n")
                                         + chunked({"abcd"})
                                  << QList<QByteArray>{"POST /a /a HTTP/1.1 chunked close body=abcd"};
    // The second request has 3 of its 9 body bytes. It must neither come out short nor count as an
    // error, so one finished request is expected and `failed` stays false.
    QTest::newRow("a request still coming")
        << QByteArray("GET /done HTTP/1.1\r\n\r\nPOST /half HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc")
        << QList<QByteArray>{"GET /done /done HTTP/1.1 keep-alive body="};
}

void TestHttpPeer::requestsInAnyPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, expected);

    for (const qsizetype size : kPieceSizes) {
        // Each size gets a fresh parser inside feed(), so a failure at one size can't carry over
        // to the next.
        const Outcome out = feed(bytes, size);
        // Checked before the summaries so that a refusal is reported with the parser's own reason
        // instead of as a list that is too short.
        QVERIFY2(!out.failed, out.errorReason.constData());
        QCOMPARE(summaries(out.requests), expected);
    }
}

void TestHttpPeer::headAsReceived()
{
    // Double spaces, a trailing tab and mixed case are there on purpose: the raw head must keep
    // them, while header() must not return the white space. The empty line that ends the head is
    // left out because rawHead doesn't include it.
    const QByteArray head =
        "POST /one HTTP/1.1\r\nHost: x\r\nX-Case:  MiXeD \t\r\nx-case: second\r\nContent-Length: 2\r\n";
    for (const qsizetype size : kPieceSizes) {
        // The stray line end in front must not show up in rawHead. "ok" runs straight into the
        // next request line, so the length of 2 alone tells where the body ends.
        const Outcome out = feed("\r\n" + head + "\r\nokGET / HTTP/1.1\r\n\r\n", size);
        // Also guards the accesses to the first and second request below, as QCOMPARE returns from
        // the test when it fails.
        QCOMPARE(out.requests.size(), 2);
        const HttpRequest &r = out.requests.first();
        QCOMPARE(r.rawHead, head);
        // Names come in the order received and in their own spelling, with both of the repeated
        // ones listed.
        QCOMPARE(r.headerNames(), (QList<QByteArray>{"Host", "X-Case", "x-case", "Content-Length"}));
        // White space around a value is not part of it; the first of equal names counts.
        QCOMPARE(r.header("x-CASE"), QByteArray("MiXeD"));
        QVERIFY(r.hasHeader("content-length"));
        // A name has to match in full; "Content" is merely the start of "Content-Length".
        QVERIFY(!r.hasHeader("Content"));
        // isNull() is needed here, since a null QByteArray compares equal to an empty one and
        // QCOMPARE could not tell a missing header from an empty value.
        QVERIFY(r.header("Expect").isNull());
        // The second request must start with a clean head: neither raw text nor headers of the
        // first may remain.
        QCOMPARE(out.requests[1].rawHead, QByteArray("GET / HTTP/1.1\r\n"));
        QVERIFY(out.requests[1].headers.isEmpty());
    }
}

void TestHttpPeer::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");

    // Ends after the request line, so each row adds its header lines and, where the head is meant
    // to be complete, the empty line too.
    const QByteArray post = "POST /a HTTP/1.1\r\n";
    // A complete head; what a row appends is read as chunks.
    const QByteArray chunkedHead = post + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("two words") << QByteArray("GET /\r\n\r\n") << 400 << QByteArray("malformed request line");
    // A raw space in the target makes a fourth word, and the line is refused rather than the
    // target pieced together.
    QTest::newRow("four words") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << 400
                                << QByteArray("malformed request line");
    QTest::newRow("method not a token") << QByteArray("G@T / HTTP/1.1\r\n\r\n") << 400
                                        << QByteArray("malformed request line");
    QTest::newRow("not HTTP") << QByteArray("GET / HTTX/1.1\r\n\r\n") << 400 << QByteArray("malformed request line");
    // A well-formed version that isn't supported gets 505, whereas "HTTX/1.1" above is no HTTP
    // version at all and gets 400.
    QTest::newRow("other version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505
                                   << QByteArray("HTTP version not supported");
    QTest::newRow("control character in target")
        << QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n") << 400 << QByteArray("control character in request target");
    QTest::newRow("folded header") << post + "X-A: 1\r\n  2\r\n\r\n" << 400 << QByteArray("folded header line");
    QTest::newRow("header without colon") << post + "X-A 1\r\n\r\n" << 400 << QByteArray("malformed header line");
    QTest::newRow("space in header name") << post + "X A: 1\r\n\r\n" << 400 << QByteArray("malformed header line");
    // The length is given because the text holds a NUL, at which the plain constructor would stop.
    // An octal escape takes at most three digits, so "\0002" is a NUL followed by "2", and the
    // string counts 12 bytes.
    QTest::newRow("NUL in header value") << post + QByteArray("X-A: 1\0002\r\n\r\n", 12) << 400
                                         << QByteArray("control character in header value");
    QTest::newRow("carriage return in header value") << post + "X-A: 1\r2\r\n\r\n"
                                                     << 400 << QByteArray("control character in header value");
    // Ending in "chunked" isn't enough: a further coding in the list has the request refused.
    QTest::newRow("other coding") << post + "Transfer-Encoding: gzip, chunked\r\n\r\n"
                                  << 501 << QByteArray("unsupported transfer coding");
    QTest::newRow("lengths differ") << post + "Content-Length: 5, 6\r\n\r\nhello" << 400
                                    << QByteArray("bad Content-Length");
    QTest::newRow("negative length") << post + "Content-Length: -1\r\n\r\n" << 400 << QByteArray("bad Content-Length");
    QTest::newRow("empty length") << post + "Content-Length: \r\n\r\n" << 400 << QByteArray("empty Content-Length");
    // 67108865 is 64 * 1024 * 1024 + 1. No body follows, so the refusal must come from the
    // announced length, before anything is stored.
    QTest::newRow("length over the limit") << post + "Content-Length: 67108865\r\n\r\n"
                                           << 413 << QByteArray("body too large");
    QTest::newRow("chunk size not hex") << chunkedHead + "zz\r\n{}\r\n0\r\n\r\n" << 400 << QByteArray("bad chunk size");
    // After the 3 announced bytes a line end is due, but "d" stands there.
    QTest::newRow("chunk longer than its size") << chunkedHead + "3\r\nabcd\r\n0\r\n\r\n"
                                                << 400 << QByteArray("chunk data longer than its size");
    // The limit applies to the sum of the chunks: 0x10 is 16 and 0x3FFFFF1 is 67108849, together
    // 67108865, one byte over. The second chunk's size line has to suffice, as none of its data is
    // sent.
    QTest::newRow("chunks over the limit") << chunkedHead + "10\r\n0123456789abcdef\r\n3FFFFF1\r\n"
                                           << 413 << QByteArray("body too large");
    // No line end ever comes, so the parser has to give up on length alone instead of waiting and
    // buffering on.
    QTest::newRow("chunk size line too long")
        << chunkedHead + "1;" + QByteArray(1100, 'x') << 400 << QByteArray("chunk size line too long");
    // The head is never finished either; its size is judged while it is still coming in.
    QTest::newRow("head too large") << post + "X-Long: " + QByteArray(64 * 1024, 'x') << 431
                                    << QByteArray("request head too large");
    QTest::newRow("trailer line too long")
        << chunkedHead + "0\r\nX-T: " + QByteArray(8200, 't') << 431 << QByteArray("trailer line too long");
    // Nine lines of 8007 bytes make 72063. Each is short enough to pass as a line, so it is their
    // total that gets refused, unlike in the row before.
    QByteArray trailers;
    for (int i = 0; i < 9; ++i)
        trailers += "X-T: " + QByteArray(8000, 't') + "\r\n";
    QTest::newRow("trailers too large") << chunkedHead + "0\r\n" + trailers + "\r\n"
                                        << 431 << QByteArray("trailers too large");
    QTest::newRow("unknown expectation") << post + "Expect: 200-ok\r\n\r\n"
                                         << 417 << QByteArray("unsupported expectation");
}

void TestHttpPeer::refusedRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);

    // The pieces must not change the verdict: status and reason have to be the same whether the
    // fault arrives whole or split.
    for (const qsizetype size : {0, 1, 5}) {
        const Outcome out = feed(bytes, size);
        // A refused request must not be handed out as if it were complete, not even with part of
        // its body.
        QVERIFY(out.requests.isEmpty());
        QVERIFY(out.failed);
        QCOMPARE(out.errorStatus, status);
        QCOMPARE(out.errorReason, reason);
    }
    // A request that got as far as its head is known by its method, for the log.
    if (bytes.startsWith("POST /a HTTP/1.1\r\n") && status != 431)
        QCOMPARE(feed(bytes, 0).partialMethod, QByteArray("POST"));
}

void TestHttpPeer::continueIsAskedOncePerRequest_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("asked");

    QTest::newRow("a length") << QByteArray("POST /a HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n")
                              << QByteArray("abc") << true;
    QTest::newRow("chunked") << QByteArray(
        "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << chunked({"abc"}) << true;
    // The head alone completes this request, so asking the client to go on would be pointless.
    QTest::newRow("no body to wait for") << QByteArray(
        "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n")
                                         << QByteArray() << false;
    // The expectation is ignored for HTTP/1.0, not refused; the request still completes with its
    // body.
    QTest::newRow("HTTP/1.0") << QByteArray("POST /a HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n")
                              << QByteArray("abc") << false;
    QTest::newRow("not asked") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n") << QByteArray("abc")
                               << false;
}

void TestHttpPeer::continueIsAskedOncePerRequest()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(bool, asked);

    // Twice on one parser: the second request is asked about anew.
    RequestParser parser;
    // Both rounds use the same parser, so a flag left over from the first request would show up in
    // the second.
    for (int round = 0; round < 2; ++round) {
        parser.append(head);
        const RequestParser::Result result = parser.parse();
        // Parsing before the body is appended is what creates the wait: a row with a body must
        // report NeedMore here, the one without is already Complete.
        QCOMPARE(result, body.isEmpty() ? RequestParser::Result::Complete : RequestParser::Result::NeedMore);
        QCOMPARE(parser.takeContinueRequest(), asked);
        // Taking the flag clears it, so a peer that asks after every read sends the interim answer
        // once.
        QVERIFY(!parser.takeContinueRequest());
        parser.append(body);
        // A request that completed from its head is not parsed again, as it is still waiting to be
        // taken.
        if (result == RequestParser::Result::NeedMore)
            QCOMPARE(parser.parse(), RequestParser::Result::Complete);
        // The decoded size counts: the chunked row sends 13 bytes for "abc" and still gives 3.
        // Taking the request also makes room for the next round.
        QCOMPARE(parser.takeRequest().body.size(), body.isEmpty() ? 0 : 3);
    }
    // A body that came with its head leaves nothing to wait for.
    parser.append(head + body);
    // The expectation is still in this head, yet with the body already there the request completes
    // in one go and the flag must stay down.
    QCOMPARE(parser.parse(), RequestParser::Result::Complete);
    QVERIFY(!parser.takeContinueRequest());
}

void TestHttpPeer::boundaryOfContentType_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("boundary");

    QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=abc123") << QByteArray("abc123");
    // Inside quotes a space or semicolon is part of the boundary; the quotes themselves are
    // removed. Type and parameter names match in any case.
    QTest::newRow("quoted, type in capitals")
        << QByteArray("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\"") << QByteArray("a b;c");
    // 70 characters pass and 71, in the next row, give an empty result, the same as a missing
    // boundary.
    QTest::newRow("longest allowed") << "multipart/form-data; boundary=" + QByteArray(70, 'b') << QByteArray(70, 'b');
    QTest::newRow("too long") << "multipart/form-data; boundary=" + QByteArray(71, 'b') << QByteArray();
    QTest::newRow("missing") << QByteArray("multipart/form-data") << QByteArray();
    QTest::newRow("other type") << QByteArray("multipart/mixed; boundary=abc") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestHttpPeer::boundaryOfContentType()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, boundary);
    // QCOMPARE treats null and empty byte arrays as equal, so the rows without a boundary don't
    // pin down which of the two is returned.
    QCOMPARE(Multipart::formDataBoundary(contentType), boundary);
}

void TestHttpPeer::headerValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QList<QByteArray>>("params"); // name=value

    // The value itself is trimmed and put in lower case.
    QTest::newRow("value only") << QByteArray(" Text/Plain ") << QByteArray("text/plain") << QList<QByteArray>{};
    // Parameter names come out in lower case as well.
    QTest::newRow("quoted and plain") << QByteArray(R"(form-data; NAME="file"; filename=a.txt)")
                                      << QByteArray("form-data") << QList<QByteArray>{"name=file", "filename=a.txt"};
    // In quotes a backslash makes the next character literal, and the semicolon before "bye"
    // doesn't start a new parameter.
    QTest::newRow("escapes in quotes") << QByteArray(R"(form-data; filename="say \"hi\" \\ ;bye")")
                                       << QByteArray("form-data") << QList<QByteArray>{R"(filename=say "hi" \ ;bye)"};
    // What follows a closing quote is dropped up to the next semicolon, without disturbing the
    // parameter after it.
    QTest::newRow("text after the closing quote")
        << QByteArray(R"(x; a="1"junk; b=2)") << QByteArray("x") << QList<QByteArray>{"a=1", "b=2"};
    // Empty pieces and words without "=" yield no parameter, and spaces around "=" are trimmed.
    QTest::newRow("bare words and stray separators")
        << QByteArray("x;; flag ; a = 1 ;") << QByteArray("x") << QList<QByteArray>{"a=1"};
    QTest::newRow("unterminated quote") << QByteArray(R"(x; a="open)") << QByteArray("x")
                                        << QList<QByteArray>{"a=open"};
}

void TestHttpPeer::headerValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QFETCH(QList<QByteArray>, params);

    const Multipart::HeaderValue parsed = Multipart::parseHeaderValue(text);
    QCOMPARE(parsed.value, value);
    // Names and values are joined in the order parsed, so a swapped or extra parameter fails the
    // comparison.
    QList<QByteArray> got;
    for (const auto &[n, v] : parsed.params)
        got.append(n + '=' + v);
    QCOMPARE(got, params);
}

void TestHttpPeer::extendedValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("expected");

    // Hex digits count in either case: %C3%AF is "ï" and %e2%9c%93 is the check mark.
    QTest::newRow("UTF-8") << QByteArray("UTF-8''na%C3%AFve%20%e2%9c%93.txt") << true << QStringLiteral("naïve ✓.txt");
    QTest::newRow("ISO-8859-1 with language") << QByteArray("iso-8859-1'fr'caf%E9") << true << QStringLiteral("café");
    // An empty value is a success and must differ from a failed decode, hence the separate
    // `decodes` column.
    QTest::newRow("empty value") << QByteArray("utf-8''") << true << QString();
    QTest::newRow("other charset") << QByteArray("koi8-r''abc") << false << QString();
    QTest::newRow("one quote only") << QByteArray("utf-8'abc") << false << QString();
    // %C3 opens a two-byte sequence, but %28 is "(" and can't continue it. The value is refused as
    // a whole instead of getting a replacement character.
    QTest::newRow("invalid UTF-8") << QByteArray("UTF-8''%C3%28") << false << QString();
    QTest::newRow("percent cut off") << QByteArray("UTF-8''ab%4") << false << QString();
    QTest::newRow("percent not hex") << QByteArray("UTF-8''ab%4g") << false << QString();
}

void TestHttpPeer::extendedValues()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, decodes);
    QFETCH(QString, expected);

    const std::optional<QString> decoded = Multipart::decodeExtendedValue(text);
    // Compared before the value is read; in rows that don't decode, `expected` is unused.
    QCOMPARE(decoded.has_value(), decodes);
    if (decoded)
        QCOMPARE(*decoded, expected);
}

void TestHttpPeer::formParts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("parts");

    // Text before the first delimiter and after the closing one is dropped, even another "--b"
    // line. "--b-x" stays in the data because the boundary is followed by more text, and the line
    // end in front of a real delimiter is cut from the data.
    QTest::newRow("preamble, two parts, epilogue")
        << QByteArray("ignored\r\n--b\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm1\r\n"
                      "--b\r\ncontent-disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: "
                      "text/plain\r\n\r\n"
                      "line\r\n--b-x not a delimiter\r\n--b--\r\nepilogue\r\n--b\r\n")
        << QList<QByteArray>{"model type= headers=1 data=m1",
                             "file file=a.txt type=text/plain headers=2 data=line\r\n--b-x not a delimiter"};
    // Spaces and tabs may follow the boundary on its line, and the closing delimiter needs no line
    // end after it.
    QTest::newRow("padding after delimiters")
        << QByteArray("--b \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\t\r\n"
                      "Content-Disposition: form-data; name=b\r\n\r\n2\r\n--b--")
        << QList<QByteArray>{"a type= headers=1 data=1", "b type= headers=1 data=2"};
    QTest::newRow("empty data") << QByteArray("--b\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n--b--")
                                << QList<QByteArray>{"a type= headers=1 data="};
    // The empty line after the header lines is also the line end in front of
    // the next delimiter.
    QTest::newRow("delimiter right after the header lines")
        << QByteArray("--b\r\nContent-Disposition: form-data; name=a\r\n\r\n--b--")
        << QList<QByteArray>{"a type= headers=1 data="};
    // A closing delimiter by itself is a valid form with no parts: the result is an empty list,
    // not an error.
    QTest::newRow("no parts") << QByteArray("--b--\r\n") << QList<QByteArray>{};
}

void TestHttpPeer::formParts()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, parts);

    QByteArray error;
    const std::optional<QList<Multipart::Part>> parsed = Multipart::parse(body, "b", &error);
    // Stops the test before `parsed` is dereferenced, and shows the parser's reason.
    QVERIFY2(parsed, error.constData());
    QList<QByteArray> got;
    for (const Multipart::Part &p : *parsed)
        got.append(partSummary(p));
    QCOMPARE(got, parts);
}

void TestHttpPeer::brokenForms_data()
{
    QTest::addColumn<QByteArray>("boundary");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("error");

    // Includes the empty line that ends the part headers, so a row can append data directly.
    const QByteArray disposition = "Content-Disposition: form-data; name=a\r\n\r\n";
    QTest::newRow("no boundary") << QByteArray() << QByteArray("--\r\n") << QByteArray("no boundary");
    // "--bx" merely begins like the delimiter and "--c--" uses another boundary, so neither
    // counts.
    QTest::newRow("boundary not in body")
        << QByteArray("b") << QByteArray("--bx\r\n\r\n--c--") << QByteArray("boundary not found in body");
    // The space after "--b" makes this a delimiter line, on which nothing but padding may follow.
    // Contrast "--b-x" in formParts_data(), which is plain data.
    QTest::newRow("junk after delimiter") << QByteArray("b") << "--b\r\n" + disposition + "1\r\n--b junk\r\n"
                                          << QByteArray("malformed boundary line");
    QTest::newRow("unterminated headers")
        << QByteArray("b") << QByteArray("--b\r\nContent-Disposition: form-data; name=a\r\n")
        << QByteArray("unterminated part headers");
    QTest::newRow("header without colon")
        << QByteArray("b") << QByteArray("--b\r\nno colon\r\n\r\nx\r\n--b--") << QByteArray("malformed part header");
    QTest::newRow("not form-data") << QByteArray("b")
                                   << QByteArray("--b\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--b--")
                                   << QByteArray("part without form-data Content-Disposition");
    QTest::newRow("no disposition") << QByteArray("b")
                                    << QByteArray("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--")
                                    << QByteArray("part without form-data Content-Disposition");
    // A file name doesn't stand in for the field name.
    QTest::newRow("no name") << QByteArray("b")
                             << QByteArray("--b\r\nContent-Disposition: form-data; filename=a\r\n\r\nx\r\n--b--")
                             << QByteArray("part without a name");
    QTest::newRow("no closing delimiter")
        << QByteArray("b") << "--b\r\n" + disposition + "no end" << QByteArray("unterminated part");
}

void TestHttpPeer::brokenForms()
{
    QFETCH(QByteArray, boundary);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, error);

    QByteArray reason;
    // One broken part fails the whole form: no list is returned, not even with the parts read
    // before it. Note that the body goes before the boundary here, unlike in the columns.
    QVERIFY(!Multipart::parse(body, boundary, &reason));
    QCOMPARE(reason, error);
}

void TestHttpPeer::fileNames_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<bool>("hasFilename");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("no file name") << QByteArray("form-data; name=\"file\"") << false << QString();
    QTest::newRow("quoted-string escapes") << QByteArray(R"(form-data; name="file"; filename="say \"hi\" \\ bye.txt")")
                                           << true << QStringLiteral("say \"hi\" \\ bye.txt");
    QTest::newRow("raw UTF-8 in quotes") << QByteArray(
        "form-data; name=\"file\"; filename=\"na\xC3\xAFve \xE6\x97\xA5.txt\"")
                                         << true << QStringLiteral("naïve 日.txt");
    // 0xE9 followed by "." is not valid UTF-8, so the name is read byte for byte and 0xE9 becomes
    // "é".
    QTest::newRow("bytes that are not UTF-8 read as ISO-8859-1")
        << QByteArray("form-data; name=\"file\"; filename=\"caf\xE9.txt\"") << true << QStringLiteral("café.txt");
    // The literal is split after \xBF because "a" is a hex digit and would otherwise be taken into
    // the escape.
    QTest::newRow("byte order mark dropped") << QByteArray("form-data; name=\"file\"; filename=\"\xEF\xBB\xBF"
                                                           "a.txt\"")
                                             << true << QStringLiteral("a.txt");
    QTest::newRow("extended ISO-8859-1") << QByteArray("form-data; name=\"file\"; filename*=iso-8859-1'fr'caf%E9.txt")
                                         << true << QStringLiteral("café.txt");
    // `filename*` wins over `filename` whatever their order; %E2%82%AC is the euro sign and %22 a
    // quote.
    QTest::newRow("extended before plain")
        << QByteArray("form-data; filename*=UTF-8''%E2%82%AC%20%22q%22.txt; name=\"file\"; filename=\"euro.bin\"")
        << true << QStringLiteral("€ \"q\".txt");
    QTest::newRow("broken extended falls back")
        << QByteArray("form-data; name=\"file\"; filename=\"plain.txt\"; filename*=UTF-8''%C3%28.txt") << true
        << QStringLiteral("plain.txt");
    // The part still counts as a file although its name can't be decoded and comes out empty.
    QTest::newRow("broken extended alone")
        << QByteArray("form-data; name=\"file\"; filename*=koi8-r''abc") << true << QString();
    QTest::newRow("unquoted") << QByteArray("form-data; name=file; filename=notes.dat") << true
                              << QStringLiteral("notes.dat");
}

void TestHttpPeer::fileNames()
{
    QFETCH(QByteArray, disposition);
    QFETCH(bool, hasFilename);
    QFETCH(QString, expectedName);

    QByteArray error;
    const std::optional<QList<Multipart::Part>> parts =
        Multipart::parse(formBody("b", disposition, "data"), "b", &error);
    QVERIFY2(parts, error.constData());
    // Makes sure there is a part before first() is called on the list.
    QCOMPARE(parts->size(), 1);
    QCOMPARE(parts->first().name, QByteArray("file"));
    // Lookup ignores case, and the value comes back as sent, with quotes and escapes still in it.
    QCOMPARE(parts->first().header("CONTENT-disposition"), disposition);
    // Checked apart from the name, since an undecodable name and a missing one both give an empty
    // string.
    QCOMPARE(parts->first().hasFilename, hasFilename);
    QCOMPARE(parts->first().filename, expectedName);
    QCOMPARE(parts->first().data, QByteArray("data"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHttpPeer)
#include "tst_httppeer.moc"
