/*
 * Checks LinkFinder, which cuts a text into plain and link spans, and the function that picks a
 * file extension from a picture's first bytes. One rule runs through the span tests: the spans put
 * together again must give the input, so nothing is lost, added or moved. Hand-written rows fix
 * the edge cases, random texts are compared with a regular expression, very long inputs follow,
 * and real replies are used where a corpus directory is configured. Trimming and the step that
 * makes a link openable also have tables of their own.
 */
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "render/imageextension.h"
#include "render/linkfinder.h"

using namespace Qt::StringLiterals;

namespace {

// The prefix puts the kind of a span and its text into one string, so a whole result compares as a
// QStringList and a mismatch prints readably.
QString plain(const QString &t)
{
    return u"plain:"_s + t;
}
QString link(const QString &t)
{
    return u"link:"_s + t;
}

QStringList describeAll(const QList<LinkSpan> &spans)
{
    QStringList out;
    for (const LinkSpan &s : spans)
        out.append(s.isLink ? link(s.text) : plain(s.text));
    return out;
}

// Undoes the split. Comparing the result with the input catches characters that were dropped or
// doubled at the edge of a span.
QString joined(const QList<LinkSpan> &spans)
{
    QString out;
    for (const LinkSpan &s : spans)
        out += s.text;
    return out;
}

// Half of a surrogate pair cannot be written as an escape in a string literal, so it is built from
// its code unit.
QString lone(char16_t surrogate)
{
    return QString(QChar(surrogate));
}

// Names a character that would not show in a row name, padded to four hex digits: a tab gives
// "U+0009".
QString codePoint(char16_t c)
{
    return u"U+%1"_s.arg(uint(c), 4, 16, QLatin1Char('0'));
}

// The directory comes from a build definition. Without it the result is empty, and the corpus test
// skips.
QString corpusDir()
{
#ifdef VELMOK_CORPUS_DIR
    return QStringLiteral(VELMOK_CORPUS_DIR);
#else
    return {};
#endif
}

} // namespace

class TestLinkFinder : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data", and runs the test once for
    // each row that the latter adds.
    void findLinkSpans_data();
    void findLinkSpans();
    void trimTrailingPunctuation_data();
    void trimTrailingPunctuation();
    void linkToOpen_data();
    void linkToOpen();
    void linksAgreeWithPlainPattern();
    void largeInputs_data();
    void largeInputs();
    void corpusReplies_data();
    void corpusReplies();

    void imageExtension_data();
    void imageExtension();
};

void TestLinkFinder::findLinkSpans_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");

    // Empty input must give an empty list, not one plain span without text.
    QTest::newRow("empty text gives no span") << u""_s << QStringList{};
    QTest::newRow("text without addresses") << u"no links here"_s << QStringList{plain(u"no links here"_s)};
    QTest::newRow("full stop after an address")
        << u"Visit https://example.com."_s
        << QStringList{plain(u"Visit "_s), link(u"https://example.com"_s), plain(u"."_s)};
    QTest::newRow("address in parentheses before a full stop")
        << u"(see https://example.com/a)."_s
        << QStringList{plain(u"(see "_s), link(u"https://example.com/a"_s), plain(u")."_s)};
    // A closing parenthesis is trimmed without looking for its opening partner, so an address that
    // really ends in one loses it to the plain text.
    QTest::newRow("address ending in a parenthesis loses it")
        << u"https://en.wikipedia.org/wiki/Foo_(bar)"_s
        << QStringList{link(u"https://en.wikipedia.org/wiki/Foo_(bar"_s), plain(u")"_s)};
    QTest::newRow("between angle brackets")
        << u"<https://x.test/a>"_s << QStringList{plain(u"<"_s), link(u"https://x.test/a"_s), plain(u">"_s)};
    // The quote ends the address by itself and begins the next plain span, together with the text
    // after it.
    QTest::newRow("between double quotes")
        << u"\"https://x.test\" ok"_s << QStringList{plain(u"\""_s), link(u"https://x.test"_s), plain(u"\" ok"_s)};
    QTest::newRow("scheme in capitals") << u"HTTPS://EXAMPLE.COM/A"_s << QStringList{link(u"HTTPS://EXAMPLE.COM/A"_s)};
    QTest::newRow("http scheme") << u"http://x.test/p?q=1"_s << QStringList{link(u"http://x.test/p?q=1"_s)};
    QTest::newRow("www in mixed case") << u"Go to WwW.Example.com now"_s
                                       << QStringList{plain(u"Go to "_s), link(u"WwW.Example.com"_s), plain(u" now"_s)};
    // At least one character must follow the prefix that is neither white space, an angle bracket
    // nor a double quote. Here a space or the end of the text comes first.
    QTest::newRow("a scheme alone is no address")
        << u"http:// and https:// and www."_s << QStringList{plain(u"http:// and https:// and www."_s)};
    QTest::newRow("www without its dot") << u"wwwexample.com"_s << QStringList{plain(u"wwwexample.com"_s)};
    QTest::newRow("other schemes") << u"ftp://a.test mailto:x@y.test"_s
                                   << QStringList{plain(u"ftp://a.test mailto:x@y.test"_s)};
    QTest::newRow("address starting inside a word")
        << u"xhttps://a.test"_s << QStringList{plain(u"x"_s), link(u"https://a.test"_s)};
    QTest::newRow("run of trailing punctuation")
        << u"https://x.test/?!.,;:"_s << QStringList{link(u"https://x.test/"_s), plain(u"?!.,;:"_s)};
    QTest::newRow("closing brackets trail")
        << u"https://x.test/a]}"_s << QStringList{link(u"https://x.test/a"_s), plain(u"]}"_s)};
    QTest::newRow("punctuation inside an address kept")
        << u"https://x.test/a,b.c then"_s << QStringList{link(u"https://x.test/a,b.c"_s), plain(u" then"_s)};
    QTest::newRow("dots after www trimmed too") << u"www.."_s << QStringList{link(u"www"_s), plain(u".."_s)};
    QTest::newRow("two addresses") << u"a https://1.test b www.2.test"_s
                                   << QStringList{plain(u"a "_s), link(u"https://1.test"_s), plain(u" b "_s),
                                                  link(u"www.2.test"_s)};
    QTest::newRow("markdown link") << u"[docs](https://a.test/x)"_s
                                   << QStringList{plain(u"[docs]("_s), link(u"https://a.test/x"_s), plain(u")"_s)};
    QTest::newRow("citation in parentheses at the end of a sentence")
        << u"Gaza. ([reuters.com](https://www.reuters.com/a?utm_source=openai))"_s
        << QStringList{plain(u"Gaza. ([reuters.com]("_s), link(u"https://www.reuters.com/a?utm_source=openai"_s),
                       plain(u"))"_s)};
    QTest::newRow("line feed ends an address")
        << u"https://a.test\nnext"_s << QStringList{link(u"https://a.test"_s), plain(u"\nnext"_s)};
    // U+0085 has Unicode's White_Space property but is not white space in ECMAScript, so it stays
    // inside the address.
    QTest::newRow("next line character does not end an address")
        << u"https://a.test\u0085x"_s << QStringList{link(u"https://a.test\u0085x"_s)};
    // Unicode case folding maps the long s to "s". A caseless match that applied it would wrongly
    // read this as "https".
    QTest::newRow("long s is not an s") << u"httpſ://a.test"_s << QStringList{plain(u"httpſ://a.test"_s)};
    QTest::newRow("emoji inside an address")
        << u"https://a.test/\U0001F600 ok"_s << QStringList{link(u"https://a.test/\U0001F600"_s), plain(u" ok"_s)};
    // The unpaired surrogate stays in the link as its last character; it does not cut the address
    // off.
    QTest::newRow("lone surrogate ends an address")
        << u"see https://a.test/"_s + lone(0xD83D)
        << QStringList{plain(u"see "_s), link(u"https://a.test/"_s + lone(0xD83D))};
    QTest::newRow("lone surrogate before an address")
        << lone(0xDC00) + u" www.a.test"_s << QStringList{plain(lone(0xDC00) + u" "_s), link(u"www.a.test"_s)};

    // Every character of ECMAScript's white space ends an address.
    const QString spaces = u"\t\n\x0B\f\r \u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
                           u"\u2009\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF"_s;
    // Each of these characters is a single UTF-16 unit, so going through the string by QChar gives
    // one row per character.
    for (const QChar c : spaces) {
        QTest::addRow("%s ends an address", qPrintable(codePoint(c.unicode())))
            << u"https://a.test"_s + c + u"x"_s << QStringList{link(u"https://a.test"_s), plain(QString(c) + u"x"_s)};
    }
}

void TestLinkFinder::findLinkSpans()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    const QList<LinkSpan> spans = LinkFinder::findLinkSpans(input);
    QCOMPARE(describeAll(spans), expected);
    // The labels above already compare each span; this ties them to the input, so a row with a
    // wrong expected text cannot pass either.
    QCOMPARE(joined(spans), input);
}

void TestLinkFinder::trimTrailingPunctuation_data()
{
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << u""_s << u""_s;
    QTest::newRow("nothing to trim") << u"https://a.test/x"_s << u"https://a.test/x"_s;
    // Covers the whole trimmed set in one run; trimming goes on until it meets a character outside
    // it.
    QTest::newRow("each trailing character") << u"a.,;:!?)]}>"_s << u"a"_s;
    // Trimming has no lower limit: a text made only of such characters comes back empty.
    QTest::newRow("only punctuation") << u"...)"_s << u""_s;
    QTest::newRow("inner punctuation kept") << u"a.b)c"_s << u"a.b)c"_s;
    QTest::newRow("opening brackets kept") << u"a([{<"_s << u"a([{<"_s;
    QTest::newRow("other marks kept") << u"a/#-'\"*"_s << u"a/#-'\"*"_s;
    // The ideographic full stop is not trimmed like the ASCII one.
    QTest::newRow("full-width stop kept") << u"a\u3002"_s << u"a\u3002"_s;
}

void TestLinkFinder::trimTrailingPunctuation()
{
    QFETCH(QString, found);
    QFETCH(QString, expected);
    QCOMPARE(LinkFinder::trimTrailingPunctuation(found), expected);
}

void TestLinkFinder::linkToOpen_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    QTest::newRow("www address gets https") << u"www.a.test/x"_s << u"https://www.a.test/x"_s;
    // The check for a scheme and the added prefix leave the address as typed; its capitals are not
    // lowered.
    QTest::newRow("www in capitals gets https") << u"WWW.A.TEST"_s << u"https://WWW.A.TEST"_s;
    QTest::newRow("https kept") << u"https://a.test"_s << u"https://a.test"_s;
    QTest::newRow("http kept") << u"http://a.test"_s << u"http://a.test"_s;
    QTest::newRow("capital scheme kept unchanged") << u"HTTP://A.TEST/Path"_s << u"HTTP://A.TEST/Path"_s;
    QTest::newRow("mixed-case scheme kept") << u"hTtPs://a.test"_s << u"hTtPs://a.test"_s;
    // The check looks for "http" alone, without "://", so this text gets no prefix. The address
    // pattern would not find it in a text anyway.
    QTest::newRow("anything beginning with http kept") << u"httpbin.test"_s << u"httpbin.test"_s;
}

void TestLinkFinder::linkToOpen()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(LinkFinder::linkToOpen(link), expected);
}

void TestLinkFinder::linksAgreeWithPlainPattern()
{
    // On ASCII text PCRE2's caseless matching and its own `\s` agree with
    // ECMAScript, so the address pattern as written serves as the reference.
    const QRegularExpression plainUrl(u"((https?:\\/\\/)|(www\\.))[^\\s<>\"]+"_s,
                                      QRegularExpression::CaseInsensitiveOption);
    // The same characters as in the trimming table, anchored at the very end of the match.
    const QRegularExpression trailing(u"[.,;:!?)\\]}>]+\\z"_s);
    // Pieces of prefixes, ending characters and trimmed characters. Drawn in a row, "http", "s",
    // "://" and "a" build an address, while other orders give broken starts.
    const QStringList tokens{u"http"_s, u"HTTPS"_s, u"://"_s, u"www."_s, u"WwW"_s, u"a"_s, u"."_s, u")"_s,
                             u" "_s,    u"\n"_s,    u"<"_s,   u"\""_s,   u"s"_s,   u"?"_s, u"]"_s};
    // A fixed seed repeats the same texts in each run, so a failure can be reproduced.
    QRandomGenerator rng(77);
    for (int round = 0; round < 4000; ++round) {
        QString input;
        // Gives 0 to 29 pieces, so the empty text can occur as well.
        const int count = int(rng.bounded(30));
        for (int i = 0; i < count; ++i)
            input += tokens[rng.bounded(tokens.size())];

        QStringList expected;
        QRegularExpressionMatchIterator it = plainUrl.globalMatch(input);
        // A match begins with "http" or "www", so removing the trailing characters cannot leave it
        // empty.
        while (it.hasNext())
            expected.append(link(it.next().captured(0).remove(trailing)));

        const QList<LinkSpan> spans = LinkFinder::findLinkSpans(input);
        // Only links are collected, since the pattern yields no plain spans. The check of the
        // joined text below covers what lies between them.
        QStringList actual;
        for (const LinkSpan &s : spans) {
            if (s.isLink)
                actual.append(link(s.text));
        }
        QVERIFY2(actual == expected, qPrintable(u"input: "_s + input));
        QVERIFY2(joined(spans) == input, qPrintable(u"input: "_s + input));
    }
}

void TestLinkFinder::largeInputs_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");

    // 1,048,576 characters. The row names count characters; a QString stores each of these in two
    // bytes.
    const qsizetype mega = 1 << 20;
    const QString as(mega, u'a');
    QTest::newRow("1 MB address") << u"see https://a.test/"_s + as + u")."_s
                                  << QStringList{plain(u"see "_s), link(u"https://a.test/"_s + as), plain(u")."_s)};

    QString dots;
    for (qsizetype i = 0; i < mega / 4; ++i)
        dots += u"www."_s;
    QTest::newRow("1 MB of www") << dots << QStringList{link(dots.chopped(1)), plain(u"."_s)};

    QString starts;
    // Each "http" fails at the space where "://" should follow, so the whole text must come back
    // as one plain span.
    for (qsizetype i = 0; i < mega / 5; ++i)
        starts += u"http "_s;
    QTest::newRow("1 MB of failing starts") << starts << QStringList{plain(starts)};

    QString many;
    QStringList manySpans;
    for (qsizetype i = 0; i < mega / 12; ++i) {
        many += u"https://a.b "_s;
        manySpans << link(u"https://a.b"_s) << plain(u" "_s);
    }
    QTest::newRow("1 MB of short addresses") << many << manySpans;
}

void TestLinkFinder::largeInputs()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    const QList<LinkSpan> spans = LinkFinder::findLinkSpans(input);
    // Comparing the counts first gives a short, readable failure before the full comparison.
    QCOMPARE(spans.size(), expected.size());
    QVERIFY(describeAll(spans) == expected); // a plain check: the lists are too long to print
    // Length is enough here, because the texts of the spans were compared just above.
    QCOMPARE(joined(spans).size(), input.size());
}

void TestLinkFinder::corpusReplies_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(corpusDir() + u"/replies"_s);
    const QStringList names = dir.entryList({u"*.md"_s}, QDir::Files, QDir::Name);
    // The test for an empty directory is needed besides the one for names: without a configured
    // path, the folder above would be "/replies" at the root.
    if (corpusDir().isEmpty() || names.isEmpty())
        QSKIP("the corpus of real replies is not available");
    for (const QString &name : names) {
        if (name != u"SOURCES.md")
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
}

void TestLinkFinder::corpusReplies()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString reply = QString::fromUtf8(f.readAll());

    const QList<LinkSpan> spans = LinkFinder::findLinkSpans(reply);
    QCOMPARE(joined(spans), reply);
    // Addresses counted without the finder: every scheme in these replies
    // starts one address, and none of them is written with a bare "www.".
    const qsizetype schemes = reply.count(u"https://") + reply.count(u"http://");
    qsizetype links = 0;
    for (const LinkSpan &s : spans) {
        if (!s.isLink)
            continue;
        ++links;
        // This comparison is case-sensitive, so it also expects the replies to write their schemes
        // in lower case.
        QVERIFY(s.text.startsWith(u"http://") || s.text.startsWith(u"https://"));
        QVERIFY(!LinkFinder::trimTrailingPunctuation(s.text).isEmpty());
        // A link from the finder is already trimmed, so trimming it again must change nothing.
        QCOMPARE(LinkFinder::trimTrailingPunctuation(s.text), s.text);
        QCOMPARE(LinkFinder::linkToOpen(s.text), s.text);
    }
    QCOMPARE(links, schemes);
}

void TestLinkFinder::imageExtension_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // "png" is also the answer for unknown bytes, so the full signature and its first 7 bytes give
    // the same result.
    const QByteArray pngSignature = QByteArray::fromHex("89504e470d0a1a0a");
    QTest::newRow("PNG, 8 bytes") << pngSignature << u"png"_s;
    QTest::newRow("PNG start, 7 bytes") << pngSignature.first(7) << u"png"_s;
    QTest::newRow("JPEG") << QByteArray::fromHex("ffd8ffe000104a464946") << u"jpg"_s;
    QTest::newRow("JPEG start, 3 bytes") << QByteArray::fromHex("ffd8ff") << u"jpg"_s;
    // JPEG needs three matching bytes; with two the fallback applies.
    QTest::newRow("JPEG start, 2 bytes") << QByteArray::fromHex("ffd8") << u"png"_s;
    QTest::newRow("GIF, 6 bytes") << QByteArray("GIF89a") << u"gif"_s;
    QTest::newRow("GIF start, 5 bytes") << QByteArray("GIF89") << u"png"_s;
    // The explicit length is needed because the data contains zero bytes, at which QByteArray
    // would otherwise stop. "WEBP" begins at offset 8, so 12 bytes are the least that can match.
    QTest::newRow("WebP, 12 bytes") << QByteArray("RIFF\x10\0\0\0WEBP", 12) << u"webp"_s;
    QTest::newRow("WebP with more") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << u"webp"_s;
    QTest::newRow("RIFF and WEB in 11 bytes") << QByteArray("RIFF\x10\0\0\0WEB", 11) << u"png"_s;
    // "RIFF" alone does not decide, since other formats use the same container; the word at offset
    // 8 must match too.
    QTest::newRow("RIFF of another kind") << QByteArray("RIFF\x10\0\0\0WAVE", 12) << u"png"_s;
    QTest::newRow("BMP, 2 bytes") << QByteArray("BM") << u"bmp"_s;
    QTest::newRow("BMP with header") << QByteArray("BM\x36\0\0\0", 6) << u"bmp"_s;
    QTest::newRow("one byte B") << QByteArray("B") << u"png"_s;
    QTest::newRow("empty") << QByteArray() << u"png"_s;
    QTest::newRow("unknown signature") << QByteArray("%PDF-1.7\n") << u"png"_s;
    // Signatures count only from the first byte; one that is shifted by a single character is not
    // recognised.
    QTest::newRow("signature not at the start") << QByteArray("xGIF89a") << u"png"_s;
}

void TestLinkFinder::imageExtension()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ImageFormat::_imageExtension(bytes), expected);
}

// No application object is created: the functions under test are called directly and nothing here
// waits for an event loop.
QTEST_APPLESS_MAIN(TestLinkFinder)
#include "tst_linkfinder.moc"
