/*
 * Checks that LineReader turns a stream of UTF-8 bytes into the same text lines however the bytes
 * are cut into pieces, and that decodeUtf8Strict refuses malformed UTF-8. Most tests go through
 * readCut, which feeds one body piece by piece to a reader, ends it with finish() and gathers the
 * lines and the error state in a ReadResult. The tables hold bodies with the lines they must give,
 * and the tests repeat a row for each possible cut. Tests of what holds after an error or after
 * finish() drive a reader directly, since there the order of calls is what matters.
 */
#include <QtTest>

#include "net/linereader.h"
#include "text/codes.h"

namespace {

struct ReadResult
{
    QStringList lines;
    bool failed = false;
};

// Feeds `body` cut at the given positions (ascending), then ends it.
ReadResult readCut(const QByteArray &body, const QList<qsizetype> &cuts)
{
    // A new reader for each run, because an error or a finish() stays in effect for the rest of a
    // reader's life.
    LineReader reader;
    ReadResult r;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        // A cut at 0, or two equal cuts, gives an empty piece, so the reader must also accept
        // feeds of no bytes. For "a\nb" and cuts {0, 2} the pieces are "", "a\n" and then "b". No
        // cut may lie beyond body.size(), as sliced() needs a range inside the view.
        r.lines += reader.feed(QByteArrayView(body).sliced(from, cut - from));
        from = cut;
    }
    r.lines += reader.feed(QByteArrayView(body).sliced(from));
    // finish() hands out a last line that has no terminator. It must run before hasError(): only
    // the end of the body shows that a character begun in the last bytes will not be completed.
    r.lines += reader.finish();
    r.failed = reader.hasError();
    return r;
}

// Turns a piece size into cut positions: 7 bytes in pieces of 3 are cut at 3 and 6. A body no
// longer than `size` is fed whole. `size` must be above zero, or the loop would not advance.
ReadResult readInPiecesOf(const QByteArray &body, qsizetype size)
{
    QList<qsizetype> cuts;
    for (qsizetype p = size; p < body.size(); p += size)
        cuts.append(p);
    return readCut(body, cuts);
}

// From a UTF-16 literal, unit for unit (QString::fromUtf8 and fromUtf16 would
// take a leading U+FEFF for a byte order mark and drop it).
QString u(const char16_t *text)
{
    return QStringView(text).toString();
}

} // namespace

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void terminators_data();
    void terminators();
    void everyCutOfMixedBody();
    void multiByteCharacterSplitAtEveryOffset();
    void malformedBytes_data();
    void malformedBytes();
    void nothingAfterAnError();
    void byteOrderMarkIsKeptOnEveryLine();
    void longLineInSmallPieces();
    void finishTwice();
    void decodeStrict_data();
    void decodeStrict();
};

void TestLineReader::terminators_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lone cr") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("last line without terminator") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("only a last line") << QByteArray("abc") << QStringList{"abc"};
    // No bytes give no line at all; an empty line exists only where a terminator ends it, as in
    // the next rows.
    QTest::newRow("empty body") << QByteArray() << QStringList{};
    QTest::newRow("single lf is one empty line") << QByteArray("\n") << QStringList{""};
    QTest::newRow("single crlf is one empty line") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("single cr is one empty line") << QByteArray("\r") << QStringList{""};
    // Only a CR directly before an LF joins it: the first CR ends "a", then CR LF ends an empty
    // line.
    QTest::newRow("cr cr lf is two lines") << QByteArray("a\r\r\n") << QStringList{"a", ""};
    QTest::newRow("lf cr is two lines") << QByteArray("a\n\r") << QStringList{"a", ""};
    QTest::newRow("blank lines between events") << QByteArray("data: 1\n\ndata: 2\r\n\r\ndata: 3\r\r")
                                                << QStringList{"data: 1", "", "data: 2", "", "data: 3", ""};
    QTest::newRow("crlf stays one terminator before text") << QByteArray("x\r\ny") << QStringList{"x", "y"};
    // The length 4 is passed because a count up to the first nul would leave just "a".
    QTest::newRow("nul byte is text") << QByteArray("a\0b\n", 4) << QStringList{QString::fromUtf8("a\0b", 3)};
}

// Every split into two pieces, and byte by byte, gives the same lines.
void TestLineReader::terminators()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);

    // For "a\r\nb\r\n" the cut at 2 falls between CR and LF. The reader has to remember the CR
    // across feeds, or the LF opening the next piece would add an empty line.
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const ReadResult r = readCut(body, {cut});
        QVERIFY2(!r.failed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(r.lines, lines);
    }
    QCOMPARE(readInPiecesOf(body, 1).lines, lines);
}

void TestLineReader::everyCutOfMixedBody()
{
    const QByteArray body = "data: a\r\n\r\nx\ry\n\nz\r\r\n\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\nlast";
    const QStringList expected{"data: a", "", "x", "y", "", "z", "", u(u"\u00FC\u20AC\U0001F600"), "last"};

    for (qsizetype a = 0; a <= body.size(); ++a) {
        // Two cuts can isolate a single byte, such as a CR alone in the middle piece, which one
        // cut cannot do. Starting b at a includes the empty middle piece.
        for (qsizetype b = a; b <= body.size(); ++b) {
            const ReadResult r = readCut(body, {a, b});
            QVERIFY2(!r.failed, qPrintable(QStringLiteral("cuts %1 %2").arg(a).arg(b)));
            if (r.lines != expected)
                QFAIL(qPrintable(QStringLiteral("cuts %1 %2: got [%3]").arg(a).arg(b).arg(r.lines.join(u'|'))));
        }
    }
    for (qsizetype size : {1, 2, 3, 5, 7})
        QCOMPARE(readInPiecesOf(body, size).lines, expected);
}

// Characters of 2, 3 and 4 bytes, next to terminators, cut at every offset.
void TestLineReader::multiByteCharacterSplitAtEveryOffset()
{
    // U+07FF is the last two-byte character, U+0800 the first of three bytes and U+10FFFF the
    // highest of all. The last line has no terminator, so finish() must deliver it.
    const QString text = u(u"\u00E9\u20AC\U0001F600\r\n\U00010348\u0800\u07FF\rx\u00E9\n\U0010FFFF");
    const QStringList expected{u(u"\u00E9\u20AC\U0001F600"), u(u"\U00010348\u0800\u07FF"), u(u"x\u00E9"),
                               u(u"\U0010FFFF")};
    const QByteArray body = text.toUtf8();
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const ReadResult r = readCut(body, {cut});
        QVERIFY2(!r.failed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(r.lines, expected);
    }
    QCOMPARE(readInPiecesOf(body, 1).lines, expected);
}

void TestLineReader::malformedBytes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("linesBefore");

    // The whole line holding the bad byte is lost, "bad" included, and so is the valid line after
    // it.
    QTest::newRow("invalid byte") << QByteArray("ok\nbad\xFF\nnext\n") << QStringList{"ok"};
    QTest::newRow("lone continuation byte") << QByteArray("\x80\n") << QStringList{};
    QTest::newRow("overlong slash") << QByteArray("a\n\xC0\xAF\n") << QStringList{"a"};
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF\n") << QStringList{};
    QTest::newRow("encoded surrogate") << QByteArray("a\nb\xED\xA0\x80\n") << QStringList{"a"};
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80\n") << QStringList{};
    QTest::newRow("F5 lead byte") << QByteArray("\xF5\x80\x80\x80\n") << QStringList{};
    // A character cut short by the line's end: the decoder must not carry it
    // over into the next line, nor drop it silently.
    QTest::newRow("sequence cut by lf") << QByteArray("a\xE2\x82\nA\n") << QStringList{};
    QTest::newRow("sequence cut by cr") << QByteArray("x\ny\xF0\x9F\x98\rz") << QStringList{"x"};
    QTest::newRow("sequence cut by end of body") << QByteArray("ok\n\xE2\x82") << QStringList{"ok"};
    // The literal is split because A is a hex digit and would otherwise be read as part of the \x
    // escape.
    QTest::newRow("lead byte then ascii") << QByteArray("\xC3"
                                                        "A\n")
                                          << QStringList{};
}

void TestLineReader::malformedBytes()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, linesBefore);

    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const ReadResult r = readCut(body, {cut});
        QVERIFY2(r.failed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(r.lines, linesBefore);
    }
    // Read once more without readCut, since ReadResult does not carry errorString().
    LineReader reader;
    QStringList lines = reader.feed(body);
    lines += reader.finish();
    QVERIFY(reader.hasError());
    QVERIFY(!reader.errorString().isEmpty());
    QCOMPARE(lines, linesBefore);
}

void TestLineReader::nothingAfterAnError()
{
    LineReader reader;
    QCOMPARE(reader.feed("first\n\xFF\n"), QStringList{"first"});
    QVERIFY(reader.hasError());
    // An error is final: a well-formed line fed later gives nothing, and finish() does not clear
    // the state.
    QCOMPARE(reader.feed("later\n"), QStringList{});
    QCOMPARE(reader.finish(), QStringList{});
    QVERIFY(reader.hasError());
}

// U+FEFF is text: a decoder that drops an initial byte order mark would drop it
// from every line here, since each line is decoded on its own.
void TestLineReader::byteOrderMarkIsKeptOnEveryLine()
{
    const ReadResult r = readCut("\xEF\xBB\xBF"
                                 "a\n\xEF\xBB\xBF"
                                 "b\n",
                                 {});
    QVERIFY(!r.failed);
    QCOMPARE(r.lines, (QStringList{u(u"\uFEFFa"), u(u"\uFEFFb")}));
}

void TestLineReader::longLineInSmallPieces()
{
    QByteArray line;
    // The repeated unit is 37 bytes long, which shares no factor with the piece size of 4096, so
    // some of the cuts fall inside a euro sign.
    while (line.size() < 1024 * 1024)
        line += "data: \xE2\x82\xAC abcdefghijklmnopqrstuvwxyz ";
    const QByteArray body = line + "\r\nend";
    const ReadResult r = readInPiecesOf(body, 4096);
    QVERIFY(!r.failed);
    QCOMPARE(r.lines.size(), 2);
    QCOMPARE(r.lines[0], QString::fromUtf8(line));
    QCOMPARE(r.lines[1], QStringLiteral("end"));
}

void TestLineReader::finishTwice()
{
    LineReader reader;
    QCOMPARE(reader.feed("a\nb"), QStringList{"a"});
    QCOMPARE(reader.finish(), QStringList{"b"});
    // The rest "b" is handed out once. Bytes fed after finish() are dropped without counting as an
    // error.
    QCOMPARE(reader.finish(), QStringList{});
    QCOMPARE(reader.feed("c\n"), QStringList{});
    QVERIFY(!reader.hasError());
}

void TestLineReader::decodeStrict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("ascii") << QByteArray("abc") << true << QStringLiteral("abc");
    QTest::newRow("two to four bytes") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << true
                                       << u(u"\u00E9\u20AC\U0001F600");
    QTest::newRow("noncharacter U+FFFE is valid") << QByteArray("\xEF\xBF\xBE") << true << QString(QChar(0xFFFE));
    QTest::newRow("noncharacter U+FDD0 is valid") << QByteArray("\xEF\xB7\x90") << true << QString(QChar(0xFDD0));
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true << u(u"\U0010FFFF");
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBFx") << true << u(u"\uFEFFx");
    QTest::newRow("truncated at end") << QByteArray("a\xE2\x82") << false << QString();
    // C1 BF would spell U+007F in two bytes where one is enough; ED BF BF in the next row would be
    // U+DFFF, a surrogate.
    QTest::newRow("overlong") << QByteArray("\xC1\xBF") << false << QString();
    QTest::newRow("surrogate") << QByteArray("\xED\xBF\xBF") << false << QString();
    QTest::newRow("invalid byte") << QByteArray("\xFE") << false << QString();
}

void TestLineReader::decodeStrict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, text);

    const std::optional<QString> decoded = decodeUtf8Strict(bytes);
    QCOMPARE(decoded.has_value(), valid);
    // An invalid row has no text to compare, and an empty optional must not be dereferenced.
    if (valid)
        QCOMPARE(*decoded, text);
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
