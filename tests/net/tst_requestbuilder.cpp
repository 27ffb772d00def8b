/*
 * Tests how a chat request is made, from the backend URL, the cleaned message history and the JSON
 * body to the authorization header, and then what a server receives over a local connection. The
 * first group calls RequestBuilder's static functions with tables of inputs and exact results, and
 * checks the body encoder against nlohmann::json as well. The second group mostly posts through
 * QNetworkAccessManager to a TestPeer, which records requests and answers them with scripts of
 * steps queued beforehand. The tests whose names start with "peer" check TestPeer itself, since
 * the header, redirect and cookie tests rely on what it records.
 */
#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QHostAddress>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "platform/debuglog.h"
#include "net/requestbuilder.h"
#include "text/codes.h"
#include "net/sseparse.h"
#include "store/chatmessage.h"
#include "support/testpeer.h"

using Pairs = QList<std::pair<QString, QString>>;
using OptionalText = std::optional<QString>;

// Makes the types known to Qt's meta-type system, through which QTest::addColumn stores table
// values and QFETCH reads them back.
Q_DECLARE_METATYPE(ChatMessage)
Q_DECLARE_METATYPE(OptionalText)

namespace {

const QString kDefaultHost = QStringLiteral("velmok.example");
const QString kUploadPath = QStringLiteral("/upload-document/");

// Collects log lines for as long as it lives. The destructor installs null and not the log that
// was there before, so two of these should not overlap: once the inner one goes, the outer one is
// not put back.
class CapturingLog final : public DebugLog
{
public:
    CapturingLog() { DebugLog::install(this); }
    ~CapturingLog() override { DebugLog::install(nullptr); }
    void write(const QString &line) override { lines.append(line); }
    QStringList lines;
};

QString u(const char16_t *text)
{
    return QStringView(text).toString();
}

// Gives the same text for the same length, so an expected result can be computed again from it.
// Stepping by 7 through 64 characters visits each one once before repeating, as 7 and 64 share no
// factor; a run starts "AHOV" and a long one includes + and /.
QString base64Run(qsizetype length, char salt = 0)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString s;
    s.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        s.append(QLatin1Char(alphabet[(i * 7 + salt) % 64]));
    return s;
}

// A base64 payload of `total` characters broken into lines of `width`.
QString wrappedPayload(qsizetype total, qsizetype width, const QString &lineEnd)
{
    const QString run = base64Run(total);
    QString s;
    // `total` counts payload characters without the line ends, and no line end follows the last
    // line. A total of 10 with width 4 gives lines of 4, 4 and 2 characters with two line ends
    // between them.
    for (qsizetype p = 0; p < total; p += width) {
        if (p > 0)
            s += lineEnd;
        s += run.mid(p, width);
    }
    return s;
}

QStringList asText(const Pairs &pairs)
{
    QStringList out;
    for (const auto &[role, content] : pairs)
        out.append(role + QLatin1Char(':') + content);
    return out;
}

QNetworkRequest plainRequest(const QUrl &url)
{
    // Without a token there is nothing to refuse. Should the optional be empty after all, value()
    // throws and the calling test fails here.
    return RequestBuilder::createAuthenticatedRequest(url, std::nullopt).value();
}

// Leaves the content key unset, which is not the same record as one whose content is an empty
// string.
ChatMessage withoutContent(const QString &role)
{
    ChatMessage m;
    m.setValue(QStringLiteral("role"), role);
    return m;
}

QByteArray nlohmannBody(const QString &model, const Pairs &messages, bool stream)
{
    // ordered_json keeps the keys in the order they are added. The plain json type sorts them,
    // which would put "messages" before "model" and break the comparison byte for byte.
    nlohmann::ordered_json body;
    body["model"] = model.toStdString();
    // An explicit array makes an empty message list come out as [] and not as null.
    body["messages"] = nlohmann::ordered_json::array();
    for (const auto &[role, content] : messages) {
        nlohmann::ordered_json m;
        m["role"] = role.toStdString();
        m["content"] = content.toStdString();
        body["messages"].push_back(m);
    }
    body["stream"] = stream;
    // dump() without arguments writes no white space and leaves non-ASCII text as raw UTF-8, the
    // same form encodeChatBody has to give. A lone surrogate does not survive toStdString(), so
    // this serves only for well-formed texts; half pairs have rows of their own in
    // jsonStringEscapes_data.
    const std::string text = body.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A random valid text mixing ASCII (control characters included), Latin,
// other BMP characters and supplementary ones.
QString randomText(QRandomGenerator &rng, int length)
{
    QString s;
    // `length` counts characters, so the string can have up to twice as many UTF-16 units.
    for (int i = 0; i < length; ++i) {
        char32_t cp = 0;
        // bounded(n) stops at n - 1, so the cases end exactly at the limits of the UTF-8 lengths:
        // 0x80 + 0x77F is 0x7FF, 0x800 + 0xF7FF is 0xFFFF, and 0x10000 + 0xFFFFF is 0x10FFFF.
        // Control characters have a case of their own, so that escapes turn up often.
        switch (rng.bounded(5)) {
        case 0: cp = rng.bounded(0x80); break;
        case 1: cp = rng.bounded(0x20); break;
        case 2: cp = 0x80 + rng.bounded(0x780); break;
        // Surrogates lie inside this range but are not characters, so they are drawn again; one of
        // them would make the text ill-formed.
        case 3: do { cp = 0x800 + rng.bounded(0xF800);
            } while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        default: cp = 0x10000 + rng.bounded(0x100000); break;
        }
        s += QString::fromUcs4(&cp, 1);
    }
    return s;
}

} // namespace

// There is no shared set-up: each network test makes its own peer and client, so no connection,
// cookie or recorded request passes from one test to the next.
class TestRequestBuilder : public QObject
{
    Q_OBJECT

private slots:
    void backendUri_data();
    void backendUri();
    void strip_data();
    void strip();
    void stripLargeWrappedDataUri_data();
    void stripLargeWrappedDataUri();
    void stripKeepsUnpairedSurrogates();
    void contextMessages_data();
    void contextMessages();
    void bodyExactBytes();
    void jsonStringEscapes_data();
    void jsonStringEscapes();
    void bodyAgreesWithNlohmann();
    void bodyWithHalfPairAtTheCut();

    void tokenCheckedForHeaderUse_data();
    void tokenCheckedForHeaderUse();
    void headersOnTheWire_data();
    void headersOnTheWire();
    void redirectIsNotFollowed();
    void noCookiesCarriedOver();
    void peerServesConcurrentConnections();
    void peerKeepsConnectionForNextRequest();
    void peerReadsChunkedAndPipelinedRequests();
    void peerEndsConnectionOnUnreadableRequest();
    void peerDropsConnectionMidHead_data();
    void peerDropsConnectionMidHead();
};

void TestRequestBuilder::backendUri_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url"); // empty: the URL text is invalid

    const QString chat = RequestBuilder::chatPath();
    // A host other than the default one gets http and keeps its port.
    QTest::newRow("other host keeps 7869")
        << "chat.other.example" << 7869 << chat << "http://chat.other.example:7869/v1/chat/completions";
    // The default host gets https, and 7869 and 7870 are replaced by 443, which is the default
    // port of https and so does not show in the URL. Other ports are kept, as the rows with 8443
    // and 80 show.
    QTest::newRow("default host, 7869 becomes 443")
        << kDefaultHost << 7869 << chat << "https://velmok.example/v1/chat/completions";
    QTest::newRow("default host, 7870 becomes 443")
        << kDefaultHost << 7870 << kUploadPath << "https://velmok.example/upload-document/";
    QTest::newRow("default host keeps 8443")
        << kDefaultHost << 8443 << chat << "https://velmok.example:8443/v1/chat/completions";
    QTest::newRow("default host, 443 left out")
        << kDefaultHost << 443 << chat << "https://velmok.example/v1/chat/completions";
    QTest::newRow("default host keeps 80")
        << kDefaultHost << 80 << chat << "https://velmok.example:80/v1/chat/completions";
    QTest::newRow("www host, upload port")
        << "www.velmok.example" << 7870 << kUploadPath << "https://www.velmok.example/upload-document/";
    // With http the roles are reversed: 443 has to be written out, while 80 is the default port
    // and is left out.
    QTest::newRow("other host keeps 443")
        << "other.example" << 443 << chat << "http://other.example:443/v1/chat/completions";
    QTest::newRow("other host, 80 left out")
        << "other.example" << 80 << chat << "http://other.example/v1/chat/completions";
    QTest::newRow("other host keeps 7870")
        << "other.example" << 7870 << kUploadPath << "http://other.example:7870/upload-document/";
    // The host is compared as typed, before any change of case. So this one is treated as another
    // host, with http and port 7869, although the finished URL shows it in small letters.
    QTest::newRow("capitals are not the default host")
        << "VELMOK.example" << 7869 << chat << "http://velmok.example:7869/v1/chat/completions";
    QTest::newRow("trailing dot is not the default host")
        << "velmok.example." << 7869 << chat << "http://velmok.example.:7869/v1/chat/completions";
    QTest::newRow("double www is not the default host")
        << "www.www.velmok.example" << 7869 << chat << "http://www.www.velmok.example:7869/v1/chat/completions";
    QTest::newRow("sub-domain is not the default host")
        << "api.velmok.example" << 7869 << chat << "http://api.velmok.example:7869/v1/chat/completions";
    QTest::newRow("loopback address") << "127.0.0.1" << 8080 << chat << "http://127.0.0.1:8080/v1/chat/completions";
    QTest::newRow("bracketed IPv6") << "[::1]" << 7869 << chat << "http://[::1]:7869/v1/chat/completions";
    // The port is put after the whole host text. Here ":7869" therefore lands in the path, and the
    // URL has no port of its own.
    QTest::newRow("path typed into the host stays")
        << "host.example/api" << 7869 << chat << "http://host.example/api:7869/v1/chat/completions";
    // From here on the rows expect an invalid URL. A port in the host text would be followed by a
    // second one, a bare IPv6 address needs its brackets, and 70000 is above the highest port,
    // 65535.
    QTest::newRow("space in host") << "bad host" << 7869 << chat << "";
    QTest::newRow("leading space is not trimmed here") << " velmok.example" << 7869 << chat << "";
    QTest::newRow("port typed into the host") << "host.example:8080" << 7869 << chat << "";
    QTest::newRow("bare IPv6") << "::1" << 7869 << chat << "";
    QTest::newRow("port out of range") << "host.example" << 70000 << chat << "";
}

void TestRequestBuilder::backendUri()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, url);

    const QUrl result = RequestBuilder::buildBackendUri(host, port, path, kDefaultHost);
    if (url.isEmpty()) {
        QVERIFY2(!result.isValid(), qPrintable(result.toString()));
        QVERIFY(!result.errorString().isEmpty());
    } else {
        QVERIFY2(result.isValid(), qPrintable(result.errorString()));
        QCOMPARE(result.toString(), url);
    }
}

void TestRequestBuilder::strip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");

    // The two sides of the limit for a bare data URI: a payload run of 40 characters is replaced,
    // one of 39 stays as text.
    const QString b40 = base64Run(40);
    const QString b39 = base64Run(39);

    // clang-format off
    QTest::newRow("plain text") << "Hello" << "Hello";
    QTest::newRow("image with alt") << "![cat](http://x/cat.png)" << "[image: cat]";
    QTest::newRow("image without alt") << "![](http://x/a.png)" << "[image]";
    QTest::newRow("alt of white space") << "![ \t ](x.png)" << "[image]";
    // U+00A0, the no-break space, is trimmed from the alt text just like ordinary spaces.
    QTest::newRow("alt trimmed") << "![  two words \u00A0](x.png)" << "[image: two words]";
    QTest::newRow("empty source counts") << "see ![alt]() here" << "see [image: alt] here";
    QTest::newRow("alt across lines") << "![a\nb](x)" << "[image: a\nb]";
    QTest::newRow("several images") << "![a](1) and ![](2) and ![c](3)" << "[image: a] and [image] and [image: c]";
    QTest::newRow("data uri inside image keeps alt")
        << "look ![chart](data:image/png;base64," + b40 + b40 + ") ok" << "look [image: chart] ok";
    // A source may not contain an opening parenthesis. Such mark-up is left exactly as it is, and
    // the same holds for the unfinished one in "pending not at end stays".
    QTest::newRow("source with parentheses is not an image") << "![a](b(c))" << "![a](b(c))";
    QTest::newRow("alt only is not an image") << "![a] text" << "![a] text";
    // Mark-up still open when the text ends counts as an image too, so no part of its source is
    // left behind. This holds from the opening parenthesis of the source on; "![a] text" has none
    // and stays.
    QTest::newRow("pending image at the end") << "text ![pending](http://x/y" << "text [image: pending]";
    QTest::newRow("pending image without alt") << "text ![](http://x" << "text [image]";
    QTest::newRow("pending image with open source") << "text ![p](" << "text [image: p]";
    // A single line feed at the very end does not stop the match and goes away with the source.
    QTest::newRow("pending image before final line feed") << "a ![p](http://x\n" << "a [image: p]";
    QTest::newRow("complete then pending") << "![a](x) and ![b](y" << "[image: a] and [image: b]";
    QTest::newRow("pending data uri image") << "![x](data:image/png;base64," + b40 << "[image: x]";
    QTest::newRow("pending not at end stays") << "![a](b ( c" << "![a](b ( c";
    QTest::newRow("bare data uri") << "data:image/png;base64," + b40 << "[image]";
    QTest::newRow("bare data uri in text") << "x data:image/png;base64," + b40 + " y" << "x [image] y";
    QTest::newRow("data uri subtype with plus") << "data:image/svg+xml;base64," + b40 << "[image]";
    // The padding sign counts towards the 40: 39 characters alone would stay, but with "=" they
    // are replaced.
    QTest::newRow("data uri padding") << "data:image/gif;base64," + b39 + "=" << "[image]";
    QTest::newRow("short payload stays") << "data:image/png;base64," + b39 << "data:image/png;base64," + b39;
    // Runs of 40 are taken together across LF and CRLF, and the line feed after the last one goes
    // with them. The "b" that follows is also a base64 character, but as a run of one it is too
    // short to belong to the payload. One space follows the placeholder.
    QTest::newRow("payload broken over lines")
        << "a\ndata:image/jpeg;base64," + b40 + "\n" + b40 + "\r\n" + b40 + "\nb" << "a\n[image] b";
    QTest::newRow("short last run stays")
        << "data:image/jpeg;base64," + b40 + "\n" + base64Run(12) << "[image] " + base64Run(12);
    // U+3000, U+2028 and U+FEFF count as white space between runs, so both runs of 40 vanish into
    // one placeholder. The next row shows that U+0085 does not: the URI ends there and the second
    // run stays.
    QTest::newRow("unicode spaces end a run")
        << "data:image/png;base64," + b40 + u(u"\u3000\u2028") + b40 + u(u"\uFEFF") + "z" << "[image] z";
    // The space after the placeholder appears even though the text had none there. When nothing
    // follows the placeholder, the final trimming removes it.
    QTest::newRow("other white space ends the uri")
        << "data:image/png;base64," + b40 + u(u"\u0085") + b40 << "[image] " + u(u"\u0085") + b40;
    QTest::newRow("upper-case scheme stays") << "DATA:image/png;base64," + b40 << "DATA:image/png;base64," + b40;
    QTest::newRow("not an image type") << "data:text/plain;base64," + b40 << "data:text/plain;base64," + b40;
    // "data" is itself made of four base64 characters, but that is too short for a further run, so
    // the first payload does not swallow the start of the second URI.
    QTest::newRow("two data uris") << "data:image/png;base64," + b40 + " data:image/png;base64," + b40 + " end"
                                   << "[image] [image] end";
    // Three or more line feeds in a row become two, which leaves one blank line. In the CRLF row a
    // CR stands between the line feeds, so there is no such run.
    QTest::newRow("three line feeds") << "a\n\n\nb" << "a\n\nb";
    QTest::newRow("four blank lines") << "a\n\n\n\n\nb" << "a\n\nb";
    QTest::newRow("two line feeds stay") << "a\n\nb" << "a\n\nb";
    QTest::newRow("crlf runs are not line feed runs") << "a\r\n\r\n\r\nb" << "a\r\n\r\n\r\nb";
    QTest::newRow("blank runs left by images") << "a\n\n![x](y)\n\n\n\n![](z)" << "a\n\n[image: x]\n\n[image]";
    QTest::newRow("trimmed") << " \n\t hi \u00A0\n" << "hi";
    QTest::newRow("white space only") << " \n \t " << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("exactly at the limit") << QString(4000, u'x') << QString(4000, u'x');
    // The limit is 4000 UTF-16 units, and the three dots are added on top of it.
    QTest::newRow("ten thousand characters") << QString(10000, u'y') << QString(4000, u'y') + "...";
    // The 5000 characters of the source do not count. "[image: a]" has 10 characters, which with
    // 3990 more makes exactly 4000, so nothing is cut.
    QTest::newRow("cut counts after stripping")
        << "![a](" + QString(5000, u'z') + ")" + QString(3990, u'q') << "[image: a]" + QString(3990, u'q');
    QTest::newRow("cut counts after trimming") << "   " + QString(4000, u'w') + "   " << QString(4000, u'w');
    // The 4000th unit is the high half of U+1F600. The cut is made by units, so that half stays in
    // the result without its partner.
    QTest::newRow("cut in the middle of a pair")
        << QString(3999, u'a') + u(u"\U0001F600tail") << QString(3999, u'a') + QChar(0xD83D) + "...";
    // clang-format on
}

void TestRequestBuilder::strip()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(RequestBuilder::stripImagesForHistory(text), stripped);
}

void TestRequestBuilder::stripLargeWrappedDataUri_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<qsizetype>("width");
    QTest::addColumn<qsizetype>("total");
    QTest::addColumn<QString>("rest"); // what follows "[image] " in the result

    // 1 MB of payload: the size at which an unbounded backtracking repeat
    // silently stops matching.
    const qsizetype mb = 1024 * 1024;
    // Integer division rounds the total down to whole lines: 1048576 / 76 is 13797, giving 1048572
    // characters. A shorter last line would stay in the text, which is the subject of the fourth
    // row. For a width of 64 the megabyte divides evenly into 16384 lines.
    QTest::newRow("lf lines of 76") << "\n" << qsizetype(76) << mb / 76 * 76 << "after";
    QTest::newRow("crlf lines of 64") << "\r\n" << qsizetype(64) << mb / 64 * 64 << "after";
    QTest::newRow("one line") << "\n" << mb << mb << "after";
    // The last line has 20 characters, fewer than the 40 a run needs, so it stays. As it is not
    // taken, the line feed before "after" stays too, while in the other rows it goes with the
    // payload.
    QTest::newRow("short last line stays")
        << "\n"
        << qsizetype(76) << mb / 76 * 76 + 20 << base64Run(mb / 76 * 76 + 20).right(20) + "\nafter";
}

void TestRequestBuilder::stripLargeWrappedDataUri()
{
    QFETCH(QString, lineEnd);
    QFETCH(qsizetype, width);
    QFETCH(qsizetype, total);
    QFETCH(QString, rest);

    const QString text = "before\ndata:image/png;base64," + wrappedPayload(total, width, lineEnd) + "\nafter";
    QCOMPARE(RequestBuilder::stripImagesForHistory(text), "before\n[image] " + rest);
    // Inside image mark-up the same payload is one placeholder.
    const QString image = "![big](data:image/png;base64," + wrappedPayload(total, width, lineEnd) + ")";
    // The source ends at the closing parenthesis, whatever the length of its lines, so the short
    // last line leaves nothing behind here.
    QCOMPARE(RequestBuilder::stripImagesForHistory(image), QStringLiteral("[image: big]"));
}

// A stored text may hold an unpaired surrogate; the patterns must still find
// the images around it, and the unit must stay where it was.
void TestRequestBuilder::stripKeepsUnpairedSurrogates()
{
    // The two halves of U+1F600, kept apart by other text in each case so that they never join
    // into a valid pair.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QString b40 = base64Run(40);
    const struct
    {
        QString text;
        QString stripped;
    } cases[] = {
        {QString(high) + "![a](b)", QString(high) + "[image: a]"},
        {"![a](b)" + QString(low), "[image: a]" + QString(low)},
        {"![" + QString(high) + "](x)", "[image: " + QString(high) + "]"},
        {"![a](x" + QString(low) + "y", "[image: a]"},
        {QString(low) + " data:image/png;base64," + b40 + " " + QString(high),
         QString(low) + " [image] " + QString(high)},
        {QString(high) + "\n\n\n\n" + QString(low), QString(high) + "\n\n" + QString(low)},
    };
    for (const auto &c : cases)
        QCOMPARE(RequestBuilder::stripImagesForHistory(c.text), c.stripped);
}

void TestRequestBuilder::contextMessages_data()
{
    QTest::addColumn<QList<ChatMessage>>("chat");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("messages"); // "role:content"

    // Eleven records, of which the last repeats the text being sent. It is left out of the
    // history, the last four of the rest are m6 to m9, and the new text follows them, which makes
    // five messages.
    QList<ChatMessage> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(ChatMessage(i % 2 ? "model" : "user", QStringLiteral("m%1").arg(i)));
    ten.append(ChatMessage("user", "new"));
    QTest::newRow("ten earlier messages")
        << ten << "new" << QStringList{"user:m6", "assistant:m7", "user:m8", "assistant:m9", "user:new"};

    QTest::newRow("new chat") << QList<ChatMessage>{ChatMessage("user", "hi")} << "hi" << QStringList{"user:hi"};
    QTest::newRow("empty chat") << QList<ChatMessage>{} << "hi" << QStringList{"user:hi"};
    // Only the last record is taken for the text being sent. The earlier "q" belongs to the
    // history and stays.
    QTest::newRow("same text sent again")
        << QList<ChatMessage>{ChatMessage("user", "q"), ChatMessage("model", "r"), ChatMessage("user", "q")} << "q"
        << QStringList{"user:q", "assistant:r", "user:q"};
    QTest::newRow("previous user text differs")
        << QList<ChatMessage>{ChatMessage("user", "first")} << "second" << QStringList{"user:first", "user:second"};
    // The last record is left out only if its role is user as well; a reply with the same text is
    // part of the history.
    QTest::newRow("last record a reply with the same text")
        << QList<ChatMessage>{ChatMessage("model", "x")} << "x" << QStringList{"assistant:x", "user:x"};
    // The record "x " differs from "x" by its space, so it is not taken for the new text.
    // Stripping then trims it, and the same content goes out twice.
    QTest::newRow("comparison is exact") << QList<ChatMessage>{ChatMessage("user", "x ")} << "x"
                                         << QStringList{"user:x", "user:x"};
    // Only the exact role "user" stays user. Everything else becomes assistant, "system" and the
    // capitalised "User" included.
    QTest::newRow("roles") << QList<ChatMessage>{ChatMessage("model", "a"), ChatMessage("assistant", "b"),
                                                 ChatMessage("system", "c"), ChatMessage("User", "d"),
                                                 ChatMessage("user", "n")}
                           << "n" << QStringList{"assistant:a", "assistant:b", "assistant:c", "assistant:d", "user:n"};
    QTest::newRow("missing role or content")
        << QList<ChatMessage>{withoutContent("model"), ChatMessage(), ChatMessage("user", "n")} << "n"
        << QStringList{"user:n"};
    // After "n" is left out, the last four records are "a", a blank one, "b" and an empty one. The
    // blank and the empty one are then skipped, and "old2" is not brought in to fill their places.
    QTest::newRow("window counts records before skipping")
        << QList<ChatMessage>{ChatMessage("user", "old1"),   ChatMessage("model", "old2"), ChatMessage("user", "a"),
                              ChatMessage("model", "  \n "), ChatMessage("user", "b"),     ChatMessage("model", ""),
                              ChatMessage("user", "n")}
        << "n" << QStringList{"user:a", "user:b", "user:n"};
    QTest::newRow("images stripped")
        << QList<ChatMessage>{ChatMessage("model", "data:image/png;base64," + base64Run(64)),
                              ChatMessage("model", "![sunset](http://x/s.png)"), ChatMessage("user", "look ![](a)")}
        << "look ![](a)" << QStringList{"assistant:[image]", "assistant:[image: sunset]", "user:look [image]"};
    // A record that is empty after stripping is skipped, but the new text is added in any case,
    // here as an empty user message.
    QTest::newRow("new text added even when empty after stripping")
        << QList<ChatMessage>{ChatMessage("model", "r")} << " \n " << QStringList{"assistant:r", "user:"};
    QTest::newRow("long texts cut") << QList<ChatMessage>{ChatMessage("model", QString(4001, u'r'))}
                                    << QString(4002, u'n')
                                    << QStringList{"assistant:" + QString(4000, u'r') + "...",
                                                   "user:" + QString(4000, u'n') + "..."};
}

void TestRequestBuilder::contextMessages()
{
    QFETCH(QList<ChatMessage>, chat);
    QFETCH(QString, text);
    QFETCH(QStringList, messages);

    const QList<ChatMessage> before = chat;
    CapturingLog log;
    const Pairs result = RequestBuilder::buildContextMessages(chat, text);
    QCOMPARE(asText(result), messages);
    // Stripping is meant for the copies that are sent; the caller's list must still hold the full
    // texts.
    QCOMPARE(chat, before);
    const qsizetype n = messages.size();
    // Exactly one line is logged, with counts and none of the message text. The new message is not
    // part of the history, hence n - 1: the first row gives "Sending 5 messages (4 from history)
    // to the model."
    QCOMPARE(log.lines, QStringList{QStringLiteral("Sending ") + QString::number(n) + " messages ("
                                    + QString::number(n - 1) + " from history) to the model."});
}

void TestRequestBuilder::bodyExactBytes()
{
    // Compared as bytes and not as parsed JSON, so the order of the keys and the absence of white
    // space are fixed too.
    QCOMPARE(RequestBuilder::encodeChatBody("default", {{"user", "Hi"}, {"assistant", "Yo"}}, true),
             QByteArray(R"({"model":"default","messages":[{"role":"user","content":"Hi"},)"
                        R"({"role":"assistant","content":"Yo"}],"stream":true})"));
    QCOMPARE(RequestBuilder::encodeChatBody("m", {}, false),
             QByteArray(R"({"model":"m","messages":[],"stream":false})"));
    QCOMPARE(RequestBuilder::encodeChatBody(u(u"mod\u00E8le \"x\""), {{"user", u(u"caf\u00E9\n\U0001F600")}}, false),
             QByteArray("{\"model\":\"mod\xC3\xA8le \\\"x\\\"\",\"messages\":[{\"role\":\"user\","
                        "\"content\":\"caf\xC3\xA9\\n\xF0\x9F\x98\x80\"}],\"stream\":false}"));
}

void TestRequestBuilder::jsonStringEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("quotation mark") << "\"" << QByteArray(R"("\"")");
    QTest::newRow("backslash") << "\\" << QByteArray(R"("\\")");
    QTest::newRow("slash raw") << "a/b" << QByteArray(R"("a/b")");
    QTest::newRow("short escapes") << "\b\f\n\r\t" << QByteArray(R"("\b\f\n\r\t")");
    // Made from a QChar, because a string literal would end at the nul.
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray(R"("\u0000")");
    QTest::newRow("vertical tab") << "\v" << QByteArray(R"("\u000b")");
    QTest::newRow("unit separator") << "\x1f" << QByteArray(R"("\u001f")");
    QTest::newRow("escape") << "\x1b[0m" << QByteArray(R"("\u001b[0m")");
    QTest::newRow("delete raw") << "\x7f" << QByteArray("\"\x7f\"");
    QTest::newRow("latin") << u(u"\u00E9\u00FF") << QByteArray("\"\xC3\xA9\xC3\xBF\"");
    QTest::newRow("next line raw") << u(u"\u0085") << QByteArray("\"\xC2\x85\"");
    QTest::newRow("three bytes") << u(u"\u20AC\u0800\uFFFF") << QByteArray("\"\xE2\x82\xAC\xE0\xA0\x80\xEF\xBF\xBF\"");
    QTest::newRow("line separator raw") << u(u"\u2028\u2029") << QByteArray("\"\xE2\x80\xA8\xE2\x80\xA9\"");
    QTest::newRow("byte order mark raw") << u(u"\uFEFF") << QByteArray("\"\xEF\xBB\xBF\"");
    QTest::newRow("pair") << u(u"\U0001F600") << QByteArray("\"\xF0\x9F\x98\x80\"");
    QTest::newRow("highest pair") << u(u"\U0010FFFF") << QByteArray("\"\xF4\x8F\xBF\xBF\"");
    // UTF-8 has no form for half a pair, so a lone surrogate is written as a JSON escape, which
    // keeps the unit and leaves the body valid UTF-8.
    QTest::newRow("lone high at end") << "a" + QString(QChar(0xD83D)) << QByteArray(R"("a\ud83d")");
    QTest::newRow("lone low at start") << QString(QChar(0xDE00)) + "b" << QByteArray(R"("\ude00b")");
    QTest::newRow("high then text") << QString(QChar(0xDBFF)) + "x" << QByteArray(R"("\udbffx")");
    QTest::newRow("reversed pair") << QString(QChar(0xDC00)) + QChar(0xD800) << QByteArray(R"("\udc00\ud800")");
    // The first D83D is followed by another high half, so it stands alone and is escaped. The
    // second one joins with DE00 to make U+1F600 in four bytes.
    QTest::newRow("two highs then low") << QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00)
                                        << QByteArray("\"\\ud83d\xF0\x9F\x98\x80\"");
    QTest::newRow("empty") << "" << QByteArray(R"("")");
}

void TestRequestBuilder::jsonStringEscapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);

    // Starting from "x" shows that the function appends and leaves the bytes already in the buffer
    // alone.
    QByteArray out = "x";
    RequestBuilder::appendJsonString(out, text);
    QCOMPARE(out, "x" + json);
    QVERIFY(decodeUtf8Strict(out).has_value());
}

void TestRequestBuilder::bodyAgreesWithNlohmann()
{
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 400; ++round) {
        Pairs messages;
        // From 0 to 3 messages, so the empty array occurs as well. Roles and the model name are
        // random text too, because they need the same escaping as the content.
        const int count = rng.bounded(4);
        for (int i = 0; i < count; ++i)
            messages.append({randomText(rng, rng.bounded(4)), randomText(rng, rng.bounded(60))});
        const QString model = randomText(rng, rng.bounded(8));
        const bool stream = rng.bounded(2) == 1;
        QCOMPARE(RequestBuilder::encodeChatBody(model, messages, stream), nlohmannBody(model, messages, stream));
    }
    // Every code unit below U+0080 on its own.
    QString ascii;
    for (char16_t c = 0; c < 0x80; ++c)
        ascii.append(QChar(c));
    // The random rounds may miss a character. This string holds all 128 and passes through each of
    // the three places where text enters the body.
    QCOMPARE(RequestBuilder::encodeChatBody(ascii, {{ascii, ascii}}, true),
             nlohmannBody(ascii, {{ascii, ascii}}, true));
}

// A text cut at 4000 units in the middle of a pair goes out with the half as an
// escape: the body stays valid UTF-8 and reads back unit for unit.
void TestRequestBuilder::bodyWithHalfPairAtTheCut()
{
    CapturingLog log;
    const QString text = QString(3999, u'a') + u(u"\U0001F600tail");
    const Pairs messages = RequestBuilder::buildContextMessages({ChatMessage("user", text)}, text);
    // The one record is the text being sent, so it is left out of the history and goes out once.
    QCOMPARE(messages.size(), 1);
    const QByteArray body = RequestBuilder::encodeChatBody("default", messages, true);
    QVERIFY(body.endsWith(QByteArray(10, 'a') + "\\ud83d...\"}],\"stream\":true}"));
    QVERIFY(decodeUtf8Strict(body).has_value());

    const auto value = SseParse::parseJson(QString::fromUtf8(body));
    // value() must hold something before it is dereferenced below; the failing check leaves the
    // test here.
    QVERIFY(value.has_value());
    QCOMPARE(SseParse::stringText((*value)["messages"][0]["content"]),
             QString(3999, u'a') + QChar(0xD83D) + QStringLiteral("..."));
}

void TestRequestBuilder::tokenCheckedForHeaderUse_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("authorization"); // null: the request is refused

    // A line break in a header value would start a new header, so the token is refused and not
    // repaired.
    QTest::newRow("line break inside") << "abc\r\nX-Injected: 1" << QByteArray();
    QTest::newRow("line feed inside") << "abc\ndef" << QByteArray();
    QTest::newRow("nul inside") << QStringLiteral("ab") + QChar(0) + "c" << QByteArray();
    // The literal is split because b is a hex digit and would be read as part of the escape.
    QTest::newRow("escape inside") << "a\x1b"
                                      "b"
                                   << QByteArray();
    QTest::newRow("delete inside") << "a\x7f"
                                      "b"
                                   << QByteArray();
    // Trimming comes before the check for control characters, so line breaks at the ends do no
    // harm while the same ones inside have the token refused.
    QTest::newRow("line breaks around are trimmed") << "\r\nabc\r\n" << QByteArray("Bearer abc");
    QTest::newRow("tab inside is allowed") << "a\tb" << QByteArray("Bearer a\tb");
    QTest::newRow("non-ascii goes as UTF-8") << u(u"t\u00E9st") << QByteArray("Bearer t\xC3\xA9st");
}

void TestRequestBuilder::tokenCheckedForHeaderUse()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, authorization);

    QString error;
    const std::optional<QNetworkRequest> request =
        RequestBuilder::createAuthenticatedRequest(QUrl("http://127.0.0.1/"), token, &error);
    // isNull() tells "refused" from an empty value, so the rows must use QByteArray() for a
    // refusal and not "".
    QCOMPARE(request.has_value(), !authorization.isNull());
    if (request) {
        QCOMPARE(request->rawHeader("Authorization"), authorization);
        QVERIFY(error.isEmpty());
    } else {
        QVERIFY(!error.isEmpty());
        // The message must not quote the token. The check can only fail for the rows whose token
        // contains "abc" in one piece.
        QVERIFY(!error.contains(QStringLiteral("abc")));
    }
}

void TestRequestBuilder::headersOnTheWire_data()
{
    QTest::addColumn<OptionalText>("token");
    QTest::addColumn<QByteArray>("authorization"); // null: no such header

    // A missing, an empty and a blank token are treated alike: the request is made, but without an
    // Authorization header. None of them counts as a refused token.
    QTest::newRow("no token") << OptionalText() << QByteArray();
    QTest::newRow("empty token") << OptionalText(QString()) << QByteArray();
    QTest::newRow("blank token") << OptionalText(QStringLiteral(" \t \n")) << QByteArray();
    QTest::newRow("token") << OptionalText(QStringLiteral("eyJ.abc.def")) << QByteArray("Bearer eyJ.abc.def");
    QTest::newRow("token with spaces around")
        << OptionalText(QStringLiteral("  eyJ.x-y_z \t\n")) << QByteArray("Bearer eyJ.x-y_z");
}

// What reaches the server: the program's two headers and those the HTTP client
// always adds, nothing else.
void TestRequestBuilder::headersOnTheWire()
{
    QFETCH(OptionalText, token);
    QFETCH(QByteArray, authorization);

    TestPeer peer;
    // The peer must be listening before port() is read below, since that port becomes part of the
    // URL.
    QVERIFY(peer.listen());
    peer.enqueue(TestPeer::jsonReply(200, R"({"choices":[]})"));

    QNetworkAccessManager manager;
    const QUrl url = RequestBuilder::buildBackendUri(QStringLiteral("127.0.0.1"), peer.port(),
                                                     RequestBuilder::chatPath(), kDefaultHost);
    const QByteArray body = RequestBuilder::encodeChatBody("default", {{"user", u(u"h\u00E9")}}, true);
    const std::optional<QNetworkRequest> request = RequestBuilder::createAuthenticatedRequest(url, token);
    QVERIFY(request.has_value());
    QNetworkReply *reply = manager.post(*request, body);
    // The spy can be set up after post(), because the reply finishes through the event loop, which
    // runs only inside wait().
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();

    QCOMPARE(peer.requests().size(), 1);
    const TestPeer::Request &r = peer.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/v1/chat/completions"));
    QCOMPARE(r.version, QByteArray("HTTP/1.1"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(r.header("Host"), "127.0.0.1:" + QByteArray::number(peer.port()));
    // A null and an empty QByteArray compare as equal, so this line cannot tell a missing header
    // from an empty one. The comparison of the header names below does.
    QCOMPARE(r.header("Authorization"), authorization);

    QList<QByteArray> expected{"Content-Type", "Content-Length"};
    if (!authorization.isNull())
        expected.append("Authorization");
    // Added by Qt's HTTP client on every request; none can be left out.
    expected += QList<QByteArray>{"Connection", "Accept-Encoding", "Accept-Language", "User-Agent", "Host"};
    QList<QByteArray> names = r.headerNames();
    QList<QByteArray> sortedNames = names;
    // Both lists are sorted because the order of the headers does not matter. A header sent twice
    // would still show, as the lists would differ in length.
    std::sort(sortedNames.begin(), sortedNames.end());
    std::sort(expected.begin(), expected.end());
    QVERIFY2(sortedNames == expected, r.rawHead.constData());
}

void TestRequestBuilder::redirectIsNotFollowed()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue({TestPeer::Step::head(302, {{"Location", "/elsewhere"}, {"Content-Length", "0"}})});
    // The second reply is there for a client that does follow the redirect: its request would be
    // recorded and the count below would be 2.
    peer.enqueue(TestPeer::jsonReply(200, "{}"));

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.post(plainRequest(peer.url(RequestBuilder::chatPath())), "{}");
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(peer.requests().size(), 1);
    reply->deleteLater();
}

void TestRequestBuilder::noCookiesCarriedOver()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    const QByteArray body = "{}";
    // The head is spelled out as steps to carry Set-Cookie. With Path=/ the cookie would fit the
    // second request, which goes to the same host and path.
    peer.enqueue({TestPeer::Step::head(200, {{"Set-Cookie", "session=abc; Path=/"},
                                             {"Content-Length", QByteArray::number(body.size())}}),
                  TestPeer::Step::send(body)});
    peer.enqueue(TestPeer::jsonReply(200, body));

    // One manager sends both requests, because cookies are kept in the manager's jar; a new one
    // would start empty and the test would prove nothing.
    QNetworkAccessManager manager;
    const QNetworkRequest request = plainRequest(peer.url(RequestBuilder::chatPath()));
    for (int i = 0; i < 2; ++i) {
        QNetworkReply *reply = manager.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
    }
    QCOMPARE(peer.requests().size(), 2);
    QVERIFY2(!peer.requests()[1].hasHeader("Cookie"), peer.requests()[1].rawHead.constData());
}

// Two requests held open at once arrive on two connections; dropping the peer
// ends both exchanges with an error rather than leaving them hanging.
void TestRequestBuilder::peerServesConcurrentConnections()
{
    // Held by pointer so that the peer can be destroyed in the middle of the test while both
    // requests are open.
    auto peer = std::make_unique<TestPeer>();
    QVERIFY(peer->listen());
    peer->enqueue({TestPeer::Step::hold()});
    peer->enqueue({TestPeer::Step::hold()});

    QNetworkAccessManager manager;
    const QNetworkRequest request = plainRequest(peer->url(QStringLiteral("/a")));
    QNetworkReply *first = manager.post(request, "1");
    QNetworkReply *second = manager.post(request, "22");
    QTRY_COMPARE(peer->requests().size(), 2);
    QCOMPARE(peer->connectionsOpen(), 2);
    QVERIFY(peer->requests()[0].connection != peer->requests()[1].connection);
    // Compared as sets, since the two connections may deliver their requests in either order. The
    // differing bodies show that both requests came through.
    QCOMPARE(QSet<QByteArray>({peer->requests()[0].body, peer->requests()[1].body}), QSet<QByteArray>({"1", "22"}));
    QVERIFY(!first->isFinished());
    QVERIFY(!second->isFinished());

    // The replies have had no answer so far, so only the end of their connections can finish them.
    peer.reset();
    QTRY_VERIFY(first->isFinished() && second->isFinished());
    QVERIFY(first->error() != QNetworkReply::NoError);
    QVERIFY(second->error() != QNetworkReply::NoError);
    delete first;
    delete second;
}

void TestRequestBuilder::peerKeepsConnectionForNextRequest()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    // Different statuses and bodies show that each request takes one script and that scripts are
    // played in the order they were queued.
    peer.enqueue(TestPeer::jsonReply(200, R"({"n":1})"));
    peer.enqueue(TestPeer::jsonReply(201, R"({"n":2})"));
    QSignalSpy done(&peer, &TestPeer::scriptFinished);

    QNetworkAccessManager manager;
    const QNetworkRequest request = plainRequest(peer.url(QStringLiteral("/b")));
    QList<QByteArray> bodies;
    QList<int> statuses;
    for (int i = 0; i < 2; ++i) {
        QNetworkReply *reply = manager.post(request, QByteArray::number(i));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        bodies.append(reply->readAll());
        statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        reply->deleteLater();
    }
    QCOMPARE(bodies, (QList<QByteArray>{R"({"n":1})", R"({"n":2})"}));
    QCOMPARE(statuses, (QList<int>{200, 201}));
    QCOMPARE(done.count(), 2);
    // One accepted connection for two finished requests means that the peer kept it open after the
    // first answer and the client used it again.
    QCOMPARE(peer.connectionsAccepted(), 1);
    QCOMPARE(peer.requests()[1].connection, peer.requests()[0].connection);
}

void TestRequestBuilder::peerReadsChunkedAndPipelinedRequests()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue(TestPeer::jsonReply(200, "A"));
    peer.enqueue(TestPeer::jsonReply(200, "BB"));

    // A bare socket, so that the test decides the bytes: both requests go out in one write, the
    // second before the first is answered.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, peer.port());
    QVERIFY(client.waitForConnected(5000));
    // The chunks are 5 bytes, "hello", and 6 bytes, " world", which gives "hello world". The peer
    // has to pass over the chunk extension ";name=v" and the trailer field, and then find the GET
    // right behind the blank line.
    client.write("POST /one HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nX-Case: MiXeD \r\n\r\n"
                 "5\r\nhello\r\n6;name=v\r\n world\r\n0\r\nTrailer-Field: t\r\n\r\n"
                 "GET /two?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    QTRY_COMPARE(peer.requests().size(), 2);

    const TestPeer::Request &one = peer.requests()[0];
    QCOMPARE(one.method, QByteArray("POST"));
    QCOMPARE(one.target, QByteArray("/one"));
    QVERIFY(one.chunked);
    QCOMPARE(one.body, QByteArray("hello world"));
    // Names keep the spelling and order they arrived in, and the trailer field is not among them.
    // Looking up "x-case" finds X-Case, and the space behind its value is gone.
    QCOMPARE(one.headerNames(), (QList<QByteArray>{"Host", "Transfer-Encoding", "X-Case"}));
    QCOMPARE(one.header("x-case"), QByteArray("MiXeD"));
    const TestPeer::Request &two = peer.requests()[1];
    QCOMPARE(two.method, QByteArray("GET"));
    QCOMPARE(two.target, QByteArray("/two?q=1"));
    QVERIFY(!two.chunked);
    QCOMPARE(two.body, QByteArray("abc"));

    QByteArray received;
    const QByteArray secondBody = "\r\n\r\nBB";
    // The answers may arrive in several parts, so each try adds what has come in and looks for the
    // end of the second one.
    QTRY_VERIFY((received += client.readAll()).endsWith(secondBody));
    QCOMPARE(received.count("HTTP/1.1 200 OK\r\n"), 2);
    // Answers must come back in the order of the requests, as a client on one connection has no
    // other way to match them.
    QVERIFY(received.indexOf("\r\n\r\nA") < received.indexOf(secondBody));
}

// A request the parser refuses is neither recorded nor answered: the peer
// ends the connection after answering the good request before it.
void TestRequestBuilder::peerEndsConnectionOnUnreadableRequest()
{
    TestPeer peer;
    QVERIFY(peer.listen());
    peer.enqueue(TestPeer::jsonReply(200, "A"));
    QSignalSpy closed(&peer, &TestPeer::connectionClosed);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, peer.port());
    QVERIFY(client.waitForConnected(5000));
    // "zz" is not a hexadecimal chunk size, so the second request cannot be read although its head
    // is well formed.
    client.write("GET /good HTTP/1.1\r\nHost: x\r\n\r\n"
                 "POST /bad HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(peer.requests()[0].target, QByteArray("/good"));
    QCOMPARE(peer.connectionsOpen(), 0);
    QByteArray received;
    // The comma operator reads first and then tests the state, so the answer is collected while
    // waiting for the connection to end. Bytes that come in with the end itself are picked up by
    // the read after it.
    QTRY_VERIFY((received += client.readAll(), client.state() == QAbstractSocket::UnconnectedState));
    received += client.readAll();
    QVERIFY2(received.startsWith("HTTP/1.1 200 OK\r\n") && received.endsWith("\r\n\r\nA"), received.constData());
}

void TestRequestBuilder::peerDropsConnectionMidHead_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("close") << false;
    QTest::newRow("reset") << true;
}

// A connection that ends before the response head is complete fails the
// exchange. (Qt 6.4 reports a body cut short after a complete head as a
// success, whatever the framing, so only the head can show this.)
void TestRequestBuilder::peerDropsConnectionMidHead()
{
    QFETCH(bool, reset);

    TestPeer peer;
    QVERIFY(peer.listen());
    QSignalSpy closed(&peer, &TestPeer::connectionClosed);
    // Every attempt is dropped: Qt sends a request again on a fresh connection
    // when the first one ends before any answer.
    peer.setDefaultScript({TestPeer::Step::send("HTTP/1.1 200 OK\r\nContent-Le"), TestPeer::Step::wait(20),
                           reset ? TestPeer::Step::abort() : TestPeer::Step::close()});

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.post(plainRequest(peer.url(QStringLiteral("/c"))), "{}");
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    // The client reports the same error whether the connection is closed or reset.
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    QVERIFY(!peer.requests().isEmpty());
    // How often the client tries is left open, so the closed connections are compared with the
    // recorded requests and not with a fixed number.
    QTRY_COMPARE(closed.count(), peer.requests().size());
    QCOMPARE(peer.connectionsOpen(), 0);
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(TestRequestBuilder)
#include "tst_requestbuilder.moc"
