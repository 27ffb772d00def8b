#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "platform/debuglog.h"
#include "render/linkfinder.h"
#include "render/messageparser.h"

using namespace Qt::StringLiterals;

namespace {

// Keeps the lines written through DebugLog in memory and in order, so that a test can count them
// and read them. It is installed by address and therefore has to outlive the time it is installed.
class CapturingLog final : public DebugLog
{
public:
    void write(const QString &line) override { lines.append(line); }
    QStringList lines;
};

// The tests pin this prefix and the presence of some text after it, but leave the wording of the
// reason open.
const QString decodeErrorPrefix = u"Image base64 decode error: "_s;

// White space as the message mark-up counts it (ECMAScript's set).
bool isMarkupSpace(QChar c)
{
    // QChar::isSpace() cannot stand in for this set: it accepts U+0085 and rejects U+FEFF, while
    // the rows below expect the reverse. The members are single UTF-16 units, so looking at one
    // QChar is enough.
    static const QString set = u"\t\n\x0B\f\r \u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                               u"\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF"_s;
    return set.contains(c);
}

bool isBlank(const QString &s)
{
    // all_of is true for an empty range, so an empty string counts as blank.
    return std::all_of(s.cbegin(), s.cend(), isMarkupSpace);
}

// Long fields are shown by length and digest so that a failing comparison of
// a megabyte case stays readable.
QString shown(const QString &s)
{
    // Up to 160 characters come back unchanged. Expected and actual fields both pass through here,
    // so longer ones are in effect compared by their length and the first 16 hex digits of the
    // digest.
    if (s.size() <= 160)
        return s;
    const QByteArray digest = QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha1).toHex();
    return u"<%1 chars, sha1 %2>"_s.arg(s.size()).arg(QString::fromLatin1(digest.left(16)));
}

QString shownBytes(const QByteArray &b)
{
    // Hex doubles the length, so 80 bytes (160 digits) are still shown in full and 81 bytes are
    // shown by digest. The count in that case is of hex digits, not of bytes.
    return shown(QString::fromLatin1(b.toHex()));
}

// One line per segment naming its kind; a segment whose fields do not fit any
// of the six kinds is reported as malformed with all of them.
QString describe(const Segment &s)
{
    // bytes and url are tested for presence, not for content: a picture with an empty payload has
    // bytes set to an empty array and still counts as having them. A kind matches only if the
    // fields it does not use are unset, so a stray alt or language on a text segment is not
    // hidden.
    const bool noImageFields = s.alt.isEmpty() && !s.bytes && !s.url;
    if (!s.isCode && !s.isMath && !s.isImage && s.language.isEmpty() && noImageFields)
        return u"text:"_s + shown(s.text);
    if (s.isCode && !s.isImage && noImageFields) {
        // Math is a flavour of code: isMath is expected together with isCode, and a segment with
        // isMath alone ends up as malformed.
        if (s.isMath)
            return u"math[%1]:%2"_s.arg(s.language, shown(s.text));
        return u"code[%1]:%2"_s.arg(s.language, shown(s.text));
    }
    if (s.isImage && !s.isCode && !s.isMath && s.text.isEmpty() && s.language.isEmpty()) {
        if (s.bytes && !s.url)
            return u"image[%1]:bytes=%2"_s.arg(shown(s.alt), shownBytes(*s.bytes));
        if (s.url && !s.bytes)
            return u"image[%1]:url=%2"_s.arg(shown(s.alt), shown(*s.url));
        // An image with neither bytes nor url is the placeholder for one still arriving. With both
        // set it fits none of the three cases and falls through to the malformed line.
        if (!s.url && !s.bytes)
            return u"pending[%1]"_s.arg(shown(s.alt));
    }
    // arg() with several strings fills the places in a single pass, so a "%2" inside the message
    // text is not mistaken for a place to fill. Chained arg() calls would not give that.
    return u"malformed{text=%1 isCode=%2 language=%3 isMath=%4 isImage=%5 alt=%6 bytes=%7 url=%8}"_s.arg(
        shown(s.text), QString::number(s.isCode), s.language, QString::number(s.isMath), QString::number(s.isImage),
        shown(s.alt), s.bytes ? shownBytes(*s.bytes) : u"-"_s, s.url ? shown(*s.url) : u"-"_s);
}

QStringList describeAll(const QList<Segment> &segments)
{
    QStringList out;
    for (const Segment &s : segments)
        out.append(describe(s));
    return out;
}

QString text(const QString &t)
{
    return u"text:"_s + shown(t);
}
QString code(const QString &language, const QString &body)
{
    return u"code[%1]:%2"_s.arg(language, shown(body));
}
// The language of a math segment reads "math" whichever fence or tag opened it, so the rows for
// "$$", "LaTeX" and ":::MATH" share this form.
QString math(const QString &body)
{
    return u"math[math]:"_s + shown(body);
}
QString embedded(const QString &alt, const QByteArray &bytes)
{
    return u"image[%1]:bytes=%2"_s.arg(shown(alt), shownBytes(bytes));
}
QString webImage(const QString &alt, const QString &url)
{
    return u"image[%1]:url=%2"_s.arg(shown(alt), shown(url));
}
QString pending(const QString &alt)
{
    return u"pending[%1]"_s.arg(shown(alt));
}

// Builds a string of one unpaired UTF-16 unit. A reply cut between the two halves of a surrogate
// pair ends in such a unit, so the parser has to cope with it.
QString lone(char16_t surrogate)
{
    return QString(QChar(surrogate));
}

// The same size and seed give the same bytes in each run, so a failure can be repeated. The loop
// writes the whole buffer, which is why it may start out uninitialised.
QByteArray pseudoRandomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// Puts lineBreak between pieces of width characters and none after the last: 200 characters at
// width 76 give pieces of 76, 76 and 48. The width must be above zero or the loop would not
// advance, so callers that want no wrapping do not call this.
QString wrapped(const QByteArray &base64, int width, const QString &lineBreak)
{
    QString out;
    for (qsizetype i = 0; i < base64.size(); i += width) {
        if (i > 0)
            out += lineBreak;
        out += QString::fromLatin1(base64.mid(i, width));
    }
    return out;
}

QString dataUri(const QByteArray &bytes)
{
    return u"data:image/png;base64,"_s + QString::fromLatin1(bytes.toBase64());
}

// Structural facts every list must have, whatever the input: a reason when one
// fails, "" otherwise.
QString structuralFault(const QString &input, const QList<Segment> &segments)
{
    if (segments.isEmpty())
        return u"no segment"_s;
    // A message that leaves nothing to show, such as a lone line feed, comes back whole as one
    // text segment. That is the one case in which a blank segment is accepted below.
    const bool wholeInputFallback =
        segments.size() == 1 && !segments[0].isCode && !segments[0].isImage && segments[0].text == input;
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        const QString d = describe(s);
        // The other kinds start with "text:", "code[", "math[", "image[" or "pending[", so a
        // message that itself begins with the word "malformed" does not trip this.
        if (d.startsWith(u"malformed"))
            return u"segment %1 %2"_s.arg(i).arg(d);
        // An image holds decoded bytes, an address or just its alt text and leaves the text field
        // empty, so it is not looked up in the input and does not move the cursor.
        if (s.isImage)
            continue;
        if (!wholeInputFallback && isBlank(s.text))
            return u"segment %1 is blank: %2"_s.arg(i).arg(d);
        // The end of a body is trimmed, its start is not, since leading indentation belongs to the
        // code. Text segments are not tested here because the slices around an image keep their
        // spaces.
        if (s.isCode && !s.text.isEmpty() && isMarkupSpace(s.text.back()))
            return u"block %1 ends in white space"_s.arg(i);
        // Every text and block body is a slice of the message, in order.
        const qsizetype at = input.indexOf(s.text, cursor);
        if (at < 0)
            return u"segment %1 is not a later slice of the input: %2"_s.arg(i).arg(d);
        // The next search starts behind this slice, so segments can neither overlap nor swap
        // places. For "a\n```\nx\n```" the text is found at 0 and the cursor goes to 1, then the
        // body is found at 6 and it goes to 7. indexOf() may hit an earlier chance match, but that
        // leaves the cursor further left and cannot fail a correct list.
        cursor = at + s.text.size();
    }
    return {};
}

// Finding links may cut a text but not alter it: the spans joined in order must equal the text,
// and none may be empty. An empty text without spans passes. As in structuralFault(), an empty
// result means that no fault was found.
QString linkFault(const QString &text)
{
    const QList<LinkSpan> spans = LinkFinder::findLinkSpans(text);
    QString joined;
    for (const LinkSpan &span : spans) {
        if (span.text.isEmpty())
            return u"empty span"_s;
        joined += span.text;
    }
    return joined == text ? QString() : u"spans do not give back the text"_s;
}

// The folder is compiled in. VELMOK_CORPUS_DIR has to be a string literal, because QStringLiteral
// takes nothing else.
QString corpusDir()
{
#ifdef VELMOK_CORPUS_DIR
    return QStringLiteral(VELMOK_CORPUS_DIR);
#else
    return {};
#endif
}

// Sorted by name, so the test rows keep their order from run to run. SOURCES.md matches the filter
// but is not used as a reply, so it is left out by name.
QStringList corpusReplyFiles()
{
    const QDir dir(corpusDir() + u"/replies"_s);
    QStringList files;
    for (const QString &name : dir.entryList({u"*.md"_s}, QDir::Files, QDir::Name)) {
        if (name != u"SOURCES.md")
            files.append(dir.filePath(name));
    }
    return files;
}

// A file that cannot be opened gives an empty string, just like an empty file; corpusReplies()
// therefore refuses an empty result before it goes on.
QString readUtf8(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Qt Test runs the slots in the order of their declaration and calls init() and cleanup() around
// each row, not just once per slot. A slot ending in _data fills the table for the slot of the
// same name without that ending, so the two must be renamed together.
class TestMessageParser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void splitImages_data();
    void splitImages();
    void displaySegments_data();
    void displaySegments();

    void decodeDataUri_data();
    void decodeDataUri();
    void decodeMatchesIndependentEncoder_data();
    void decodeMatchesIndependentEncoder();
    void decodeFailureIsLoggedOnEveryBuild();

    void cacheReturnsIdenticalBuffer();
    void cacheEvictsOldestAfterCapacity();
    void cacheHitKeepsInsertionOrder();

    void streamingPrefixes();
    void scannerAgreesOnEveryPrefix_data();
    void scannerAgreesOnEveryPrefix();
    void imageScanAgreesWithPlainPattern();

    void largeInputs_data();
    void largeInputs();

    void corpusReplies_data();
    void corpusReplies();
    void corpusReplyPrefixes_data();
    void corpusReplyPrefixes();
    void savedFuzzCases_data();
    void savedFuzzCases();

private:
    // Installed by address in init(). Its line count is what tells a decode failure that is
    // reported from a source that is turned down quietly.
    CapturingLog _log;
};

void TestMessageParser::init()
{
    // The cache outlives a row. Without this a URI decoded by an earlier row would be a hit,
    // failures and sizes counted by the cache tests would depend on the order of the tests, and
    // first buffers would not be first.
    MessageBody::clearDecodedImageCache();
    _log.lines.clear();
    DebugLog::install(&_log);
}

void TestMessageParser::cleanup()
{
    // Withdraws the pointer to _log, so that nothing is written to it once the test object is
    // gone.
    DebugLog::install(nullptr);
}

void TestMessageParser::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");

    // Even an empty message gives one segment, so a caller can rely on a list that is not empty;
    // structuralFault() insists on the same.
    QTest::newRow("empty message") << u""_s << QStringList{text(u""_s)};
    QTest::newRow("bare line feed") << u"\n"_s << QStringList{text(u"\n"_s)};
    QTest::newRow("blanks and line feeds kept whole") << u" \n\t \n\n  "_s << QStringList{text(u" \n\t \n\n  "_s)};
    QTest::newRow("text, tagged block, text")
        << u"Before\n```PyThon\nprint(1)\n```\nAfter"_s
        << QStringList{text(u"Before"_s), code(u"PyThon"_s, u"print(1)"_s), text(u"After"_s)};
    QTest::newRow("text lines joined and trimmed")
        << u"\n  first\n\nsecond  \n"_s << QStringList{text(u"first\n\nsecond"_s)};
    // An empty block gives no segment. As nothing else is left here, the message is shown as it
    // came, fences included.
    QTest::newRow("only an empty block shows its fences") << u"```\n```"_s << QStringList{text(u"```\n```"_s)};
    QTest::newRow("nothing but empty blocks")
        << u"```\n```\n$$\n\n$$\n:::x\n   \n:::"_s << QStringList{text(u"```\n```\n$$\n\n$$\n:::x\n   \n:::"_s)};
    // An opening fence without a body is held back, so the reader does not see it flicker by as
    // text. If it is the whole message, as two rows further on, there is nothing else to show and
    // it appears as text.
    QTest::newRow("streaming: text then opening fence") << u"Intro:\n```js"_s << QStringList{text(u"Intro:"_s)};
    QTest::newRow("streaming: opening fence and line feed") << u"Intro:\n```js\n"_s << QStringList{text(u"Intro:"_s)};
    QTest::newRow("streaming: only an opening fence") << u"```js"_s << QStringList{text(u"```js"_s)};
    QTest::newRow("streaming: first code character") << u"```js\nl"_s << QStringList{code(u"js"_s, u"l"_s)};
    QTest::newRow("unclosed block runs to the end")
        << u"```rust\nfn main() {\n    x();\n"_s << QStringList{code(u"rust"_s, u"fn main() {\n    x();"_s)};
    QTest::newRow("unclosed math block") << u"$$\nx^2"_s << QStringList{math(u"x^2"_s)};
    QTest::newRow("dollar fences make math") << u"$$\nE = mc^2\n$$"_s << QStringList{math(u"E = mc^2"_s)};
    QTest::newRow("dollar fence ignores its tag") << u"$$ eq1\nx\n$$"_s << QStringList{math(u"x"_s)};
    QTest::newRow("latex tag in any case") << u"```LaTeX\n\\frac{a}{b}\n```"_s << QStringList{math(u"\\frac{a}{b}"_s)};
    QTest::newRow("math tag on backticks") << u"```math\na+b\n```"_s << QStringList{math(u"a+b"_s)};
    QTest::newRow("math tag on colons") << u":::MATH\nx^2\n:::"_s << QStringList{math(u"x^2"_s)};
    QTest::newRow("colon block with another tag")
        << u":::note\nRemember\n:::"_s << QStringList{code(u"note"_s, u"Remember"_s)};
    // A tag must be the last thing on its line, so this opening line is text. The "```" at the end
    // then opens a block of its own, which is empty and dropped, and the expected text stops after
    // "x = 1".
    QTest::newRow("tag followed by a title is text")
        << u"```py title.py\nx = 1\n```"_s << QStringList{text(u"```py title.py\nx = 1"_s)};
    // Trimming works on the end of the body alone: the first blank line and the indentation
    // survive, the blank lines before the closing fence do not.
    QTest::newRow("leading indentation and blank line kept, trailing blanks dropped")
        << u"```\n\n    indented\n  more\n\n\n```"_s << QStringList{code(u""_s, u"\n    indented\n  more"_s)};
    QTest::newRow("trailing spaces inside the body kept")
        << u"```\na  \nb\n```"_s << QStringList{code(u""_s, u"a  \nb"_s)};
    QTest::newRow("backticks inside math are body")
        << u"$$\n```\nx\n```\n$$\ntail"_s << QStringList{math(u"```\nx\n```"_s), text(u"tail"_s)};
    QTest::newRow("another token does not close")
        << u"```\nx\n$$\n:::\ny"_s << QStringList{code(u""_s, u"x\n$$\n:::\ny"_s)};
    // A closing line holds the token and white space, nothing more. "```py" inside an open block
    // is therefore part of the body, and the bare "```" two lines later ends it.
    QTest::newRow("closing line with a tag does not close")
        << u"```\na\n```py\nb\n```"_s << QStringList{code(u""_s, u"a\n```py\nb"_s)};
    QTest::newRow("closing line with white space around")
        << u"```c\nint x;\n \t```\u00A0 \nafter"_s << QStringList{code(u"c"_s, u"int x;"_s), text(u"after"_s)};
    QTest::newRow("spaces and tabs around token and tag")
        << u" \t```c++ \t\nx\n```"_s << QStringList{code(u"c++"_s, u"x"_s)};
    QTest::newRow("spaces after a bare token") << u"```   \nx\n```"_s << QStringList{code(u""_s, u"x"_s)};
    QTest::newRow("every tag character") << u"```Objective-C#_+9\nx\n```"_s
                                         << QStringList{code(u"Objective-C#_+9"_s, u"x"_s)};
    // Spaces and tabs may stand before an opening token, but U+00A0 may not, although a closing
    // line accepts it after the token. It is missing from the expected text because the text is
    // trimmed.
    QTest::newRow("non-breaking space before a fence is no fence")
        << u"\u00A0```py\nx"_s << QStringList{text(u"```py\nx"_s)};
    QTest::newRow("four backticks are text") << u"````\nx\n````"_s << QStringList{text(u"````\nx\n````"_s)};
    QTest::newRow("backticks within a line are text")
        << u"Use ``` to fence\nx ```py"_s << QStringList{text(u"Use ``` to fence\nx ```py"_s)};
    // Lines end at the line feed, so the carriage return is still part of the line and neither
    // "```py" nor "```" opens a block. At the end of a body it is ordinary white space and is
    // trimmed, as the next row shows.
    QTest::newRow("carriage return keeps a line from being a fence")
        << u"```py\r\nx = 1\r\n```\r\n"_s << QStringList{text(u"```py\r\nx = 1\r\n```"_s)};
    QTest::newRow("carriage return dropped from the body end")
        << u"```\ncode\r\n```"_s << QStringList{code(u""_s, u"code"_s)};
    // A dropped block still separates: the texts before and after it are not joined into one
    // segment.
    QTest::newRow("empty block between texts splits them")
        << u"a\n```\n   \n```\nb"_s << QStringList{text(u"a"_s), text(u"b"_s)};
    QTest::newRow("two blocks back to back")
        << u"```a\n1\n```\n```b\n2\n```"_s << QStringList{code(u"a"_s, u"1"_s), code(u"b"_s, u"2"_s)};
    QTest::newRow("image mark-up is not parsed here")
        << u"![a](https://a.test/x.png)"_s << QStringList{text(u"![a](https://a.test/x.png)"_s)};
    QTest::newRow("script white space trimmed from text")
        << u"\u00A0\u3000hello\uFEFF\u2028\n"_s << QStringList{text(u"hello"_s)};
    QTest::newRow("next line character is not white space")
        << u" \u0085hi\u0085 "_s << QStringList{text(u"\u0085hi\u0085"_s)};
    QTest::newRow("lone surrogate in a text line")
        << u"a"_s + lone(0xD83D) + u"\n```\nx\n```"_s << QStringList{text(u"a"_s + lone(0xD83D)), code(u""_s, u"x"_s)};
    QTest::newRow("lone surrogate after a token is no fence")
        << u"```"_s + lone(0xDE00) + u"\nx"_s << QStringList{text(u"```"_s + lone(0xDE00) + u"\nx"_s)};
}

void TestMessageParser::parse()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    const QList<Segment> segments = MessageBody::parse(input);
    QCOMPARE(describeAll(segments), expected);
    QCOMPARE(structuralFault(input, segments), QString());
}

void TestMessageParser::splitImages_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");
    // How many decode failures the row must report. It is 1 where a PNG data URI has a payload
    // that cannot be decoded; sources turned down for their scheme, their type or a missing comma
    // must leave no line.
    QTest::addColumn<int>("logLines");

    const QByteArray hi("Hi");
    QTest::newRow("no image") << u"just text"_s << QStringList{text(u"just text"_s)} << 0;
    QTest::newRow("only white space kept whole") << u"  \n "_s << QStringList{text(u"  \n "_s)} << 0;
    QTest::newRow("web image between text slices, untrimmed")
        << u"see ![cat](https://x.test/cat.png) ok"_s
        << QStringList{text(u"see "_s), webImage(u"cat"_s, u"https://x.test/cat.png"_s), text(u" ok"_s)} << 0;
    QTest::newRow("http address and empty alt")
        << u"![](http://x.test/a.gif)"_s << QStringList{webImage(u""_s, u"http://x.test/a.gif"_s)} << 0;
    QTest::newRow("scheme in capitals stays text")
        << u"![a](HTTPS://x.test/a.png)"_s << QStringList{text(u"![a](HTTPS://x.test/a.png)"_s)} << 0;
    // A refused image still cuts the text: the slice before it and the mark-up itself become two
    // text segments, not one.
    QTest::newRow("relative path stays text")
        << u"x ![a](img/cat.png)"_s << QStringList{text(u"x "_s), text(u"![a](img/cat.png)"_s)} << 0;
    QTest::newRow("other scheme stays text")
        << u"![a](ftp://x.test/a.png)"_s << QStringList{text(u"![a](ftp://x.test/a.png)"_s)} << 0;
    QTest::newRow("embedded image") << u"![dot](data:image/png;base64,SGk=)"_s << QStringList{embedded(u"dot"_s, hi)}
                                    << 0;
    QTest::newRow("empty payload gives empty bytes")
        << u"![e](data:image/png;base64,)"_s << QStringList{embedded(u"e"_s, QByteArray())} << 0;
    QTest::newRow("source trimmed") << u"![a](  https://x.test/a.png \n)"_s
                                    << QStringList{webImage(u"a"_s, u"https://x.test/a.png"_s)} << 0;
    // White space inside the payload is dropped before decoding: "SGVs", "bG8g", "d29y" and "bGQ="
    // join up and decode to "Hello world".
    QTest::newRow("data URI broken over lines") << u"![b](data:image/png;base64,SGVs\nbG8g\r\nd29y bGQ=\n)"_s
                                                << QStringList{embedded(u"b"_s, QByteArray("Hello world"))} << 0;
    QTest::newRow("alt text over lines") << u"![two\nlines](https://x.test/a)"_s
                                         << QStringList{webImage(u"two\nlines"_s, u"https://x.test/a"_s)} << 0;
    QTest::newRow("undecodable data URI stays text and logs")
        << u"x ![bad](data:image/png;base64,@@@@) y"_s
        << QStringList{text(u"x "_s), text(u"![bad](data:image/png;base64,@@@@)"_s), text(u" y"_s)} << 1;
    QTest::newRow("data URI without comma stays text quietly")
        << u"![n](data:image/png)"_s << QStringList{text(u"![n](data:image/png)"_s)} << 0;
    QTest::newRow("data URI of another type stays text")
        << u"![n](data:text/plain;base64,SGk=)"_s << QStringList{text(u"![n](data:text/plain;base64,SGk=)"_s)} << 0;
    QTest::newRow("data prefix is case-sensitive")
        << u"![n](Data:image/png;base64,SGk=)"_s << QStringList{text(u"![n](Data:image/png;base64,SGk=)"_s)} << 0;
    QTest::newRow("pending after text") << u"Look: ![chart](data:image/png;base64,iVBO"_s
                                        << QStringList{text(u"Look: "_s), pending(u"chart"_s)} << 0;
    // The placeholder appears as soon as "(" has arrived and takes the place of everything from
    // "![" on. Before that, as in the row for alt without parenthesis, the characters are plain
    // text.
    QTest::newRow("pending right after the parenthesis") << u"![chart]("_s << QStringList{pending(u"chart"_s)} << 0;
    QTest::newRow("pending with empty alt") << u"![](https://x"_s << QStringList{pending(u""_s)} << 0;
    QTest::newRow("pending alt over lines") << u"![a\nb](\n"_s << QStringList{pending(u"a\nb"_s)} << 0;
    QTest::newRow("alt without parenthesis stays text") << u"![chart]"_s << QStringList{text(u"![chart]"_s)} << 0;
    QTest::newRow("unfinished alt stays text") << u"![cha"_s << QStringList{text(u"![cha"_s)} << 0;
    // Neither a finished nor an unfinished source may hold a parenthesis, so the second "(" rules
    // out a placeholder.
    QTest::newRow("parenthesis in an unfinished source stays text")
        << u"![a](x(y"_s << QStringList{text(u"![a](x(y"_s)} << 0;
    QTest::newRow("parentheses in an address stay text")
        << u"![w](https://x.test/a_(b).png)"_s << QStringList{text(u"![w](https://x.test/a_(b).png)"_s)} << 0;
    QTest::newRow("bracket inside alt stays text")
        << u"![a]b](https://x.test/i)"_s << QStringList{text(u"![a]b](https://x.test/i)"_s)} << 0;
    // The alt text starts after the first "![" and runs to the first "]", so it may contain
    // another "![" and is "![x" here.
    QTest::newRow("alt runs to the first closing bracket")
        << u"![![x](https://a.test/1)"_s << QStringList{webImage(u"![x"_s, u"https://a.test/1"_s)} << 0;
    QTest::newRow("two images side by side")
        << u"![1](https://a.test/1)![2](https://a.test/2)"_s
        << QStringList{webImage(u"1"_s, u"https://a.test/1"_s), webImage(u"2"_s, u"https://a.test/2"_s)} << 0;
    // Blank slices next to images are dropped, both between them and after the last. A text that
    // is blank as a whole is kept, as there would be no segment otherwise.
    QTest::newRow("blank between images dropped")
        << u"![1](https://a.test/1) \n ![2](https://a.test/2)\n"_s
        << QStringList{webImage(u"1"_s, u"https://a.test/1"_s), webImage(u"2"_s, u"https://a.test/2"_s)} << 0;
    QTest::newRow("image then pending") << u"![1](https://a.test/1) and ![2](data:image/png;base64,SG"_s
                                        << QStringList{webImage(u"1"_s, u"https://a.test/1"_s), text(u" and "_s),
                                                       pending(u"2"_s)}
                                        << 0;
    QTest::newRow("image inside brackets")
        << u"[see ![i](https://a.test/i.png)]"_s
        << QStringList{text(u"[see "_s), webImage(u"i"_s, u"https://a.test/i.png"_s), text(u"]"_s)} << 0;
    QTest::newRow("exclamation marks alone") << u"Wow! [x] (y)"_s << QStringList{text(u"Wow! [x] (y)"_s)} << 0;
    QTest::newRow("lone surrogate before an image")
        << lone(0xD83D) + u" ![a](https://a.test/x)"_s
        << QStringList{text(lone(0xD83D) + u" "_s), webImage(u"a"_s, u"https://a.test/x"_s)} << 0;
    QTest::newRow("lone surrogate ends a pending source")
        << u"![a](https://a.test/"_s + lone(0xD83D) << QStringList{pending(u"a"_s)} << 0;
    QTest::newRow("lone surrogate in an address")
        << u"![a](https://a.test/"_s + lone(0xDE00) + u")"_s
        << QStringList{webImage(u"a"_s, u"https://a.test/"_s + lone(0xDE00))} << 0;
    QTest::newRow("surrogate pair in alt")
        << u"![\U0001F600](https://a.test/x)"_s << QStringList{webImage(u"\U0001F600"_s, u"https://a.test/x"_s)} << 0;
}

void TestMessageParser::splitImages()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    QFETCH(int, logLines);
    const QList<Segment> segments = MessageBody::_splitImages(input);
    QCOMPARE(describeAll(segments), expected);
    // init() has emptied the log, so an expected 0 shows that the row was turned down without a
    // report.
    QCOMPARE(_log.lines.size(), logLines);
    for (const QString &line : std::as_const(_log.lines)) {
        QVERIFY(line.startsWith(decodeErrorPrefix));
        QVERIFY(line.size() > decodeErrorPrefix.size());
    }
}

// These rows pin how both steps combine: blocks win over images, so mark-up inside a block stays
// code even when the block or the image is unfinished, and images are looked for in the text
// between blocks. That text keeps the spaces next to an image, which is why "Intro " ends in one.
void TestMessageParser::displaySegments_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("image mark-up inside a block stays code")
        << u"```md\n![a](https://a.test/x.png)\n```"_s << QStringList{code(u"md"_s, u"![a](https://a.test/x.png)"_s)};
    QTest::newRow("unfinished image inside an unclosed block stays code")
        << u"```\n![a](data:image/png;base64,SG"_s << QStringList{code(u""_s, u"![a](data:image/png;base64,SG"_s)};
    QTest::newRow("text with image, block, text")
        << u"Intro ![i](https://a.test/i.png)\n```py\nx\n```\nEnd"_s
        << QStringList{text(u"Intro "_s), webImage(u"i"_s, u"https://a.test/i.png"_s), code(u"py"_s, u"x"_s),
                       text(u"End"_s)};
    QTest::newRow("image with blanks around")
        << u"  ![i](https://a.test/i.png)  \n"_s << QStringList{webImage(u"i"_s, u"https://a.test/i.png"_s)};
    // The empty block must leave no trace once there is an image to show; its fences appear only
    // if the whole message would otherwise vanish.
    QTest::newRow("dropped empty block before an image")
        << u"```\n```\n![i](https://a.test/i.png)"_s << QStringList{webImage(u"i"_s, u"https://a.test/i.png"_s)};
    QTest::newRow("only blank") << u" "_s << QStringList{text(u" "_s)};
    QTest::newRow("embedded image broken over lines after text")
        << u"Here:\n\n![px](data:image/png;base64,\nSGVs\nbG8=\n)"_s
        << QStringList{text(u"Here:\n\n"_s), embedded(u"px"_s, QByteArray("Hello"))};
    QTest::newRow("pending image inside a math block stays math")
        << u"$$\n![a](\n$$"_s << QStringList{math(u"![a]("_s)};
}

void TestMessageParser::displaySegments()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    const QList<Segment> segments = MessageBody::displaySegments(input);
    QCOMPARE(describeAll(segments), expected);
    QCOMPARE(structuralFault(input, segments), QString());
}

void TestMessageParser::decodeDataUri_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("logs");

    const QString png = u"data:image/png;base64,"_s;
    const QByteArray hello("Hello");
    const QByteArray hi("Hi");
    const QByteArray fbff = QByteArray::fromHex("fbff");

    QTest::newRow("padded") << png + u"SGVsbG8="_s << true << hello << false;
    QTest::newRow("one padding supplied") << png + u"SGVsbG8"_s << true << hello << false;
    QTest::newRow("two padding supplied") << png + u"SA"_s << true << QByteArray("H") << false;
    QTest::newRow("no padding needed") << png + u"SGVs"_s << true << QByteArray("Hel") << false;
    QTest::newRow("two padding given") << png + u"SA=="_s << true << QByteArray("H") << false;
    QTest::newRow("standard alphabet") << png + u"+/8="_s << true << fbff << false;
    QTest::newRow("url-safe alphabet") << png + u"-_8="_s << true << fbff << false;
    QTest::newRow("url-safe without padding") << png + u"-_8"_s << true << fbff << false;
    QTest::newRow("alphabets mixed") << png + u"+_-/"_s << true << QByteArray::fromHex("fbffbf") << false;
    QTest::newRow("percent escapes") << png + u"%2B%2f8%3D"_s << true << fbff << false;
    QTest::newRow("percent-escaped padding") << png + u"SGk%3d"_s << true << hi << false;
    QTest::newRow("percent-escaped url-safe characters") << png + u"%2D%5F8"_s << true << fbff << false;
    QTest::newRow("white space of every kind removed")
        << png + u"S G\n\tV\r\nsb\u00A0G\u20288\uFEFF\u3000=\u2009"_s << true << hello << false;
    QTest::newRow("white space inside a percent escape") << png + u"SGk%3\nD"_s << true << hi << false;
    QTest::newRow("media type plays no part") << u"data:image/x,SGk="_s << true << hi << false;
    QTest::newRow("first comma starts the payload") << u"data:image/x,a,SGk="_s << false << QByteArray() << true;
    QTest::newRow("empty payload") << png << true << QByteArray() << false;
    QTest::newRow("no comma") << u"data:image/png;base64"_s << false << QByteArray() << false;

    QTest::newRow("character outside both alphabets") << png + u"SG*k"_s << false << QByteArray() << true;
    QTest::newRow("non-ASCII letter") << png + u"SGk\u00E9"_s << false << QByteArray() << true;
    QTest::newRow("next line character is no white space") << png + u"SGk\u0085"_s << false << QByteArray() << true;
    QTest::newRow("lone surrogate") << png + u"SG"_s + lone(0xD800) << false << QByteArray() << true;
    QTest::newRow("length one modulo four") << png + u"SGVsb"_s << false << QByteArray() << true;
    QTest::newRow("single character") << png + u"S"_s << false << QByteArray() << true;
    QTest::newRow("partial padding") << png + u"SA="_s << false << QByteArray() << true;
    QTest::newRow("padding where none belongs") << png + u"SGVs="_s << false << QByteArray() << true;
    QTest::newRow("one padding too many") << png + u"SGk=="_s << false << QByteArray() << true;
    QTest::newRow("three padding") << png + u"S==="_s << false << QByteArray() << true;
    QTest::newRow("padding alone") << png + u"===="_s << false << QByteArray() << true;
    QTest::newRow("data after padding") << png + u"SA==SA=="_s << false << QByteArray() << true;
    // Bits after the last whole byte of a partial group are dropped, set or not.
    QTest::newRow("pad bits set in a two-character group") << png + u"SB=="_s << true << QByteArray("H") << false;
    QTest::newRow("pad bits set, padding supplied") << png + u"SP"_s << true << QByteArray("H") << false;
    QTest::newRow("pad bits set in a three-character group") << png + u"SGl"_s << true << hi << false;
    QTest::newRow("pad bits set, padding given") << png + u"SGl="_s << true << hi << false;
    QTest::newRow("pad bits set after whole groups") << png + u"SGVsbG9="_s << true << hello << false;
    QTest::newRow("pad bits set, url-safe and escaped")
        << png + u"-_%2D"_s << true << QByteArray::fromHex("fbff") << false;
    QTest::newRow("percent escape of a space") << png + u"SG%20k"_s << false << QByteArray() << true;
    QTest::newRow("escaped percent sign") << png + u"SG%25k"_s << false << QByteArray() << true;
    QTest::newRow("truncated percent escape") << png + u"SGk%3"_s << false << QByteArray() << true;
    QTest::newRow("percent escape with a non-hex digit") << png + u"SG%G1"_s << false << QByteArray() << true;
}

void TestMessageParser::decodeDataUri()
{
    QFETCH(QString, uri);
    QFETCH(bool, decodes);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, logs);

    const std::optional<QByteArray> decoded = MessageBody::_decodeDataUri(uri);
    QCOMPARE(decoded.has_value(), decodes);
    if (decodes)
        QCOMPARE(decoded->toHex(), bytes.toHex());
    QCOMPARE(_log.lines.size(), logs ? 1 : 0);
    if (logs) {
        QVERIFY2(_log.lines[0].startsWith(decodeErrorPrefix), qPrintable(_log.lines[0]));
        // Asks for at least six characters of reason after the prefix, so a line with an empty
        // reason does not pass.
        QVERIFY(_log.lines[0].size() > decodeErrorPrefix.size() + 5);
    }
    // A URI is in the cache exactly when it decoded. That includes the empty payload, whose result
    // is an empty array and not a failure.
    QCOMPARE(MessageBody::decodedImageCacheContains(uri), decodes);
}

// Encodes pseudo-random bytes with Qt's own encoder and expects the decoder to give them back.
// Twelve sizes times seven variants make 84 rows, covering both alphabets, missing and escaped
// padding, and payloads broken over lines.
void TestMessageParser::decodeMatchesIndependentEncoder_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QByteArray>("bytes");

    using Opt = QByteArray::Base64Option;
    // The sizes 0 to 5 cover each remainder modulo 3 and with it each length of padding. 57 bytes
    // encode to 76 characters, just one full line at width 76, while 58 encode to 80 and start a
    // second.
    const QList<qsizetype> sizes{0, 1, 2, 3, 4, 5, 57, 58, 59, 60, 1000, 4097};
    struct Variant
    {
        const char *name;
        QByteArray::Base64Options options;
        int width;
        QString lineBreak;
        bool escapePadding;
    };
    const QList<Variant> variants{
        {"standard", Opt::Base64Encoding, 0, {}, false},
        {"url-safe", Opt::Base64UrlEncoding, 0, {}, false},
        {"unpadded", Opt::OmitTrailingEquals, 0, {}, false},
        {"url-safe unpadded", Opt::Base64UrlEncoding | Opt::OmitTrailingEquals, 0, {}, false},
        {"wrapped at 76", Opt::Base64Encoding, 76, u"\n"_s, false},
        {"wrapped with CRLF and indent", Opt::Base64Encoding, 64, u"\r\n    "_s, false},
        {"escaped padding", Opt::Base64Encoding, 0, {}, true},
    };
    quint32 seed = 1;
    for (const qsizetype size : sizes) {
        for (const Variant &v : variants) {
            // The seed goes up by one per row. Adding a size or a variant in the middle therefore
            // changes the bytes of the rows after it.
            const QByteArray bytes = pseudoRandomBytes(size, seed++);
            const QByteArray encoded = bytes.toBase64(v.options);
            QString payload = v.width > 0 ? wrapped(encoded, v.width, v.lineBreak) : QString::fromLatin1(encoded);
            if (v.escapePadding)
                payload.replace(u"="_s, u"%3D"_s);
            QTest::addRow("%s, %lld bytes", v.name, qlonglong(size)) << u"data:image/png;base64,"_s + payload << bytes;
        }
    }
}

void TestMessageParser::decodeMatchesIndependentEncoder()
{
    QFETCH(QString, uri);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> decoded = MessageBody::_decodeDataUri(uri);
    // The message is the decoder's own reason. value(0) gives an empty string if the log has no
    // lines, where at(0) would be out of range.
    QVERIFY2(decoded.has_value(), qPrintable(_log.lines.value(0)));
    QCOMPARE(*decoded, bytes);
    QVERIFY(_log.lines.isEmpty());
}

// Failures are not remembered: "!" makes the payload undecodable, and each of the three rebuilds
// tries again and adds an equal line. The cache stays empty, so a broken picture does not push out
// a good one.
void TestMessageParser::decodeFailureIsLoggedOnEveryBuild()
{
    const QString message = u"Chart: ![c](data:image/png;base64,SGk!)"_s;
    for (int build = 1; build <= 3; ++build) {
        const QList<Segment> segments = MessageBody::displaySegments(message);
        QCOMPARE(describeAll(segments), (QStringList{text(u"Chart: "_s), text(u"![c](data:image/png;base64,SGk!)"_s)}));
        QCOMPARE(_log.lines.size(), build);
        QVERIFY(_log.lines.back().startsWith(decodeErrorPrefix));
    }
    QCOMPARE(_log.lines.at(0), _log.lines.at(2));
    QCOMPARE(MessageBody::decodedImageCacheSize(), 0);
}

void TestMessageParser::cacheReturnsIdenticalBuffer()
{
    const QByteArray bytes = pseudoRandomBytes(300, 7);
    const QString uri = dataUri(bytes);
    const std::optional<QByteArray> first = MessageBody::_decodeDataUri(uri);
    QVERIFY(first);
    QCOMPARE(*first, bytes);
    const std::optional<QByteArray> second = MessageBody::_decodeDataUri(uri);
    QVERIFY(second);
    // Compares addresses, not contents. QByteArray shares its buffer between copies and
    // constData() does not detach, so equal addresses mean that the second call decoded nothing.
    QCOMPARE(second->constData(), first->constData());

    // The message view reaches the same buffer on every rebuild.
    const QString message = u"Look ![x]("_s + uri + u")\nmore text"_s;
    for (int build = 0; build < 2; ++build) {
        const QList<Segment> segments = MessageBody::displaySegments(message);
        QCOMPARE(segments.size(), 3);
        QVERIFY(segments[1].bytes);
        QCOMPARE(segments[1].bytes->constData(), first->constData());
    }
    QCOMPARE(MessageBody::decodedImageCacheSize(), 1);

    // The cache is keyed by the URI as written, so another spelling of the same
    // payload is a separate entry with its own buffer.
    const QString respelled = u"data:image/png;base64,\n"_s + uri.sliced(uri.indexOf(u',') + 1);
    const std::optional<QByteArray> third = MessageBody::_decodeDataUri(respelled);
    QVERIFY(third);
    QCOMPARE(*third, bytes);
    QVERIFY(third->constData() != first->constData());
    QCOMPARE(MessageBody::decodedImageCacheSize(), 2);
}

void TestMessageParser::cacheEvictsOldestAfterCapacity()
{
    QCOMPARE(MessageBody::decodedImageCacheCapacity, qsizetype(24));
    QList<QString> uris;
    QList<QByteArray> held; // keeps every first buffer alive, so addresses cannot be reused
    // One round more than the capacity. The size grows as 1, 2, ... 24 and stays at 24 when i is
    // 24, which is the insertion that pushes out uris[0]. Different seeds give different bytes and
    // thus different keys.
    for (int i = 0; i < 25; ++i) {
        uris.append(dataUri(pseudoRandomBytes(40, 100 + i)));
        const std::optional<QByteArray> bytes = MessageBody::_decodeDataUri(uris.back());
        QVERIFY(bytes);
        held.append(*bytes);
        QCOMPARE(MessageBody::decodedImageCacheSize(), qMin(i + 1, 24));
    }
    QVERIFY(!MessageBody::decodedImageCacheContains(uris[0]));
    for (int i = 1; i < 25; ++i)
        QVERIFY(MessageBody::decodedImageCacheContains(uris[i]));

    // The evicted image is decoded again: equal bytes, a new buffer, and the
    // next oldest makes room for it.
    const std::optional<QByteArray> again = MessageBody::_decodeDataUri(uris[0]);
    QVERIFY(again);
    QCOMPARE(*again, held[0]);
    QVERIFY(again->constData() != held[0].constData());
    QVERIFY(!MessageBody::decodedImageCacheContains(uris[1]));
    QCOMPARE(MessageBody::decodedImageCacheSize(), 24);
    // Taking uris[0] back in costs one entry, uris[1]. The newest one must still be a hit on its
    // first buffer.
    QCOMPARE(MessageBody::_decodeDataUri(uris[24])->constData(), held[24].constData());
}

void TestMessageParser::cacheHitKeepsInsertionOrder()
{
    QList<QString> uris;
    for (int i = 0; i < 25; ++i)
        uris.append(dataUri(pseudoRandomBytes(12, 500 + i)));
    // Fills the cache to its capacity of 24 without evicting; the 25th URI is kept for the step
    // after the repeated use of uris[0].
    for (int i = 0; i < 24; ++i)
        QVERIFY(MessageBody::_decodeDataUri(uris[i]));
    // Using the first entry does not make it younger.
    QVERIFY(MessageBody::_decodeDataUri(uris[0]));
    // Pushes out uris[0] although it was used a moment ago: eviction goes by the order of
    // insertion, not by last use. Under a least-recently-used rule uris[1] would go instead and
    // the next two checks would fail.
    QVERIFY(MessageBody::_decodeDataUri(uris[24]));
    QVERIFY(!MessageBody::decodedImageCacheContains(uris[0]));
    QVERIFY(MessageBody::decodedImageCacheContains(uris[1]));

    // Failures and URIs without a comma never take a place.
    QVERIFY(!MessageBody::_decodeDataUri(u"data:image/png;base64,***"_s));
    QVERIFY(!MessageBody::_decodeDataUri(u"data:image/png"_s));
    QVERIFY(MessageBody::decodedImageCacheContains(uris[1]));
    QCOMPARE(MessageBody::decodedImageCacheSize(), 24);
}

void TestMessageParser::streamingPrefixes()
{
    const QByteArray picture = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + pseudoRandomBytes(300, 42);
    const QString payload = wrapped(picture.toBase64(), 76, u"\n"_s);
    const QString reply = u"Here is the chart \U0001F4C8:\n\n![Sales chart](data:image/png;base64,"_s + payload
                          + u")\n\nThe code:\n\n```python\nimport matplotlib  # ![no](https://a.test/x.png)\n"
                            "plt.plot([1, 2])\n```\nSee https://example.com/docs."_s;

    // Index of the "(", one past the "]". A prefix of k characters holds it once k is greater than
    // openParen, which is why the checks below use k <= openParen for "no picture yet". Base64
    // contains no parenthesis, so the next ")" ends the mark-up.
    const qsizetype openParen = reply.indexOf(u"](data:") + 1;
    const qsizetype closeParen = reply.indexOf(u')', openParen);
    // 10 is the length of "```python\n". For the closing fence, adding 1 steps over the line feed
    // and lands on the first backtick; fullBody leaves that line feed out, as the end of a body is
    // trimmed.
    const qsizetype firstCodeChar = reply.indexOf(u"```python\n") + 10;
    const qsizetype closingFence = reply.indexOf(u"\n```\n", firstCodeChar) + 1;
    const QString fullBody = reply.sliced(firstCodeChar, closingFence - 1 - firstCodeChar);

    // Keeps a bare address after the segments it came from are gone. That works because the cache
    // still holds the picture: the reply has one, so nothing evicts it.
    const char *imageBuffer = nullptr;
    for (qsizetype k = 0; k <= reply.size(); ++k) {
        const QString prefix = reply.first(k);
        const QList<Segment> segments = MessageBody::displaySegments(prefix);
        const QByteArray where = "prefix of " + QByteArray::number(k) + " characters";
        QVERIFY2(structuralFault(prefix, segments).isEmpty(),
                 qPrintable(where + ": " + structuralFault(prefix, segments)));

        QList<Segment> images, blocks;
        for (const Segment &s : segments) {
            if (s.isImage)
                images.append(s);
            if (s.isCode)
                blocks.append(s);
            if (!s.isImage && !s.isCode)
                QVERIFY2(linkFault(s.text).isEmpty(), where.constData());
        }

        // The picture: nothing until "(" arrives, then a placeholder standing
        // for the rest of the text, then the decoded picture, always the same buffer.
        if (k <= openParen) {
            QVERIFY2(images.isEmpty(), where.constData());
        } else if (k <= closeParen) {
            QCOMPARE(images.size(), 1);
            QCOMPARE(describe(segments.back()), pending(u"Sales chart"_s));
        } else {
            QCOMPARE(images.size(), 1);
            QVERIFY2(images[0].bytes, where.constData());
            QCOMPARE(*images[0].bytes, picture);
            if (!imageBuffer)
                imageBuffer = images[0].bytes->constData();
            QCOMPARE(images[0].bytes->constData(), imageBuffer);
        }

        // The block: shown from its first code character on, its body a growing
        // slice of the reply (a half-arrived closing fence is body for a moment).
        if (k <= firstCodeChar) {
            QVERIFY2(blocks.isEmpty(), where.constData());
        } else {
            QCOMPARE(blocks.size(), 1);
            QCOMPARE(blocks[0].language, u"python"_s);
            QVERIFY2(reply.sliced(firstCodeChar).startsWith(blocks[0].text), where.constData());
            // closingFence + 3 is the first length that contains all three backticks. With one or
            // two of them the last line is not yet a closing fence, so the body is longer than
            // fullBody for those prefixes.
            if (k >= closingFence + 3)
                QCOMPARE(blocks[0].text, fullBody);
        }
    }
    QVERIFY(imageBuffer);
    // An unfinished data URI must be shown as pending and not tried as a picture: a failed attempt
    // on some prefix would have left a line here.
    QCOMPARE(_log.lines, QStringList());
}

namespace {

// Feeds `text` to a scanner in pieces of 1, 2, ... `maxPiece` characters in
// turn and returns the first prefix where it differs from a whole parse.
QString scannerFault(const QString &text, int maxPiece)
{
    // One scanner lives through the whole loop, as it would while a reply arrives. The whole parse
    // beside it starts afresh for each prefix and serves as the reference.
    MessageScanner scanner;
    qsizetype k = 0;
    int step = 0;
    while (true) {
        const QString prefix = text.first(k);
        // update() takes the text so far, not just the new piece. The first call passes an empty
        // prefix, so the empty message is compared as well.
        scanner.update(prefix);
        const QList<Segment> whole = MessageBody::displaySegments(prefix);
        if (scanner.segments() != whole)
            return u"prefix of %1 characters: %2 against %3"_s.arg(k).arg(describeAll(scanner.segments()).join(u" | "),
                                                                          describeAll(whole).join(u" | "));
        // settled() counts the segments at the front that the scanner regards as final. They must
        // equal those of the whole parse, and the count may not go beyond its length.
        for (int i = 0; i < scanner.settled(); ++i) {
            if (i >= whole.size() || !(whole.at(i) == scanner.segments().at(i)))
                return u"prefix of %1 characters: settled segment %2 changed"_s.arg(k).arg(i);
        }
        // Tested after the comparison, so the complete text is compared too before the loop ends.
        if (k == text.size())
            return {};
        // The step runs from 1 to maxPiece and starts over. With 3 the prefixes are 0, 1, 3, 6, 7,
        // 9, 12 and so on, and the minimum makes the last one end exactly at the end of the text.
        k = std::min(text.size(), k + 1 + (step++ % maxPiece));
    }
}

} // namespace

void TestMessageParser::scannerAgreesOnEveryPrefix_data()
{
    QTest::addColumn<QString>("text");
    const QString png =
        u"data:image/png;base64,"_s
        + QString::fromLatin1(
            QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000").toBase64());
    QTest::newRow("prose") << u"Hello there.\n\nA second paragraph with https://a.example/x, done."_s;
    QTest::newRow("block after text, then text") << u"Intro:\n```cpp\nint a;\n  int b;\n```\nAfter the block.\n"_s;
    QTest::newRow("fences of every kind") << u"$$\nx^2\n$$\n:::note\nhi\n:::\n```math\ny\n```\n"_s;
    // As long as the text ends in "```cppx" the line reads as an opening fence; the " y" behind it
    // makes it plain text. The scanner must be able to take back what it concluded from an
    // unfinished line.
    QTest::newRow("a line that looks like a fence for a while") << u"```cppx y\nstill text\n``` \nbody\n"_s;
    // The same in the other direction: a "```" at the end of the text closes the block, until "js"
    // arrives and turns the line into body.
    QTest::newRow("closing fence that grows into body") << u"```\ncode\n```js\nmore\n```\nend"_s;
    QTest::newRow("empty blocks and blank runs") << u"```\n```\n   \n\n```\n\n```\n"_s;
    QTest::newRow("only a fence") << u"```"_s;
    QTest::newRow("pictures, pending and whole")
        << u"See ![a](https://a.test/a.png) and ![b]("_s + png + u") then ![c](nope) and ![d](https://a.test/d"_s;
    QTest::newRow("many opening brackets") << u"![x ![y](https://a.test/y.png) ![z] ( ![w](https://a.test/w)"_s;
    QTest::newRow("picture after a block") << u"```\n![no](https://a.test/n.png)\n```\n![yes](https://a.test/y.png)"_s;
    QTest::newRow("carriage returns and tabs") << u"a\r\n```\r\nb\r\n```\r\n\tc\t"_s;
    QTest::newRow("lone surrogates") << QString(u"a\xD83D\n```\n\xDC00x\n```\n![p](https://a.test/\xD800)"_s);
    QTest::newRow("astral characters") << u"Chart \U0001F4C8\n```\n\U0001F600\n```\n\U0001F4C8"_s;
}

void TestMessageParser::scannerAgreesOnEveryPrefix()
{
    QFETCH(QString, text);
    // With 1 the scanner sees each prefix. With 3 and 7 several characters arrive together, so a
    // fence or an image can begin and end within one update().
    for (int maxPiece : {1, 3, 7})
        QCOMPARE(scannerFault(text, maxPiece), QString());
    // A text that does not continue the last one starts the scan again.
    MessageScanner scanner;
    scanner.update(text);
    scanner.reset();
    scanner.update(u"```\nother"_s);
    QCOMPARE(scanner.segments(), MessageBody::displaySegments(u"```\nother"_s));
    // No reset() this time: "x" does not begin with the text given before, and the scanner has to
    // notice that by itself.
    scanner.update(u"x"_s);
    QCOMPARE(scanner.segments(), MessageBody::displaySegments(u"x"_s));
}

void TestMessageParser::imageScanAgreesWithPlainPattern()
{
    // The ECMAScript patterns in their plainest PCRE2 form (only "$" made "\z"),
    // matched with a plain global search: the reference for where images are.
    const QRegularExpression plainImage(u"!\\[([^\\]]*)\\]\\(([^()]+)\\)"_s);
    // In PCRE2 "$" also matches before a line feed at the end, which would hide that line feed
    // from the match; "\z" is the very end. Group 1 is the alt text in both patterns, and group 2
    // of the first is the source.
    const QRegularExpression plainPending(u"!\\[([^\\]]*)\\]\\([^()]*\\z"_s);
    // Pieces that form, break or almost form image mark-up. Random characters would seldom hit a
    // complete image.
    const QStringList tokens{u"!["_s, u"]"_s, u"("_s, u")"_s, u"https://x"_s, u"a"_s, u" "_s, u"\n"_s, u"!"_s, u"["_s};

    // The fixed seed makes the 4000 inputs the same in each run. A round joins 0 to 39 pieces, so
    // empty inputs occur as well.
    QRandomGenerator rng(2024);
    for (int round = 0; round < 4000; ++round) {
        QString input;
        const int count = int(rng.bounded(40));
        for (int i = 0; i < count; ++i)
            input += tokens[rng.bounded(tokens.size())];

        QStringList expected;
        qsizetype end = 0;
        QRegularExpressionMatchIterator it = plainImage.globalMatch(input);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // trimmed() is enough here although its set of white space differs from the mark-up's,
            // because the pieces contain no white space but the space and the line feed.
            const QString source = m.captured(2).trimmed();
            if (source.startsWith(u"https://"))
                expected.append(webImage(m.captured(1), source));
            // Moves past refused images as well. The search for a pending image starts behind the
            // last complete match, whatever its source, so the tail of a refused one cannot be
            // read as pending.
            end = m.capturedEnd(0);
        }
        const QRegularExpressionMatch p = plainPending.match(input, end);
        if (end < input.size() && p.hasMatch())
            expected.append(pending(p.captured(1)));

        QStringList actual;
        const QList<Segment> segments = MessageBody::_splitImages(input);
        for (const Segment &s : segments) {
            if (s.isImage)
                actual.append(describe(s));
        }
        QVERIFY2(actual == expected, qPrintable(u"input: "_s + input));
        QVERIFY2(structuralFault(input, segments).isEmpty(), qPrintable(u"input: "_s + input));
    }
}

void TestMessageParser::largeInputs_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("logLines");

    // 1048576 characters. A step that takes quadratic time on such input would make the test
    // crawl, while work that grows with the length stays quick.
    const qsizetype mega = 1 << 20;
    const QString as(mega, u'a');
    const QString spaces(mega, u' ');

    QTest::newRow("fence with a 1 MB tag") << u"```"_s + as + u"\nbody\n```"_s << QStringList{code(as, u"body"_s)} << 0;
    QTest::newRow("fence after 1 MB of indentation")
        << spaces + u"```py\nx\n```"_s << QStringList{code(u"py"_s, u"x"_s)} << 0;
    QTest::newRow("1 MB title keeps a line from being a fence")
        << u"```py "_s + as << QStringList{text(u"```py "_s + as)} << 0;
    QTest::newRow("1 MB block body") << u"$$\n"_s + as + u"\n$$"_s << QStringList{math(as)} << 0;

    QString manyLines;
    for (qsizetype i = 0; i < mega / 2; ++i)
        manyLines += u"x\n"_s;
    QTest::newRow("half a million lines")
        << manyLines + u"```\ny\n```"_s << QStringList{text(manyLines.trimmed()), code(u""_s, u"y"_s)} << 0;

    // 786432 bytes, a multiple of 3, so the Base64 form has exactly 1048576 characters and no
    // padding.
    const QByteArray picture = pseudoRandomBytes(mega * 3 / 4, 9);
    const QString payload = wrapped(picture.toBase64(), 76, u"\n"_s);
    QTest::newRow("1 MB data URI broken over lines")
        << u"Look:\n![big](data:image/png;base64,"_s + payload + u")"_s
        << QStringList{text(u"Look:\n"_s), embedded(u"big"_s, picture)} << 0;
    QTest::newRow("1 MB data URI still arriving") << u"Look:\n![big](data:image/png;base64,"_s + payload
                                                  << QStringList{text(u"Look:\n"_s), pending(u"big"_s)} << 0;
    // The "*" stands behind a payload that is good up to there, so the failure concerns the very
    // last character. The whole mark-up must come back as text, with a single line in the log.
    QTest::newRow("1 MB data URI that does not decode")
        << u"![bad](data:image/png;base64,"_s + payload + u"*)"_s
        << QStringList{text(u"![bad](data:image/png;base64,"_s + payload + u"*)"_s)} << 1;
    QTest::newRow("1 MB alt text") << u"!["_s + as + u"](https://a.test/x)"_s
                                   << QStringList{webImage(as, u"https://a.test/x"_s)} << 0;
    QTest::newRow("1 MB web address") << u"![w](https://a.test/"_s + as + u")"_s
                                      << QStringList{webImage(u"w"_s, u"https://a.test/"_s + as)} << 0;

    QString openings;
    for (qsizetype i = 0; i < mega / 2; ++i)
        openings += u"!["_s;
    // Every "![" shares the same far "]", which is not followed by "(": a scan
    // that retried each start would take quadratic time here.
    QTest::newRow("half a million failing image starts")
        << openings + u"] ![b](https://a.test/x)"_s
        << QStringList{text(openings + u"] "_s), webImage(u"b"_s, u"https://a.test/x"_s)} << 0;
    QTest::newRow("half a million failing pending starts")
        << openings + u"] ![c](data:image/png;base64,AAA"_s << QStringList{text(openings + u"] "_s), pending(u"c"_s)}
        << 0;
    // The first "![" opens the image and the rest up to the "]" is alt text, so the expected alt
    // is the input's openings without their first two characters.
    QTest::newRow("one alt text swallowing half a million starts")
        << openings + u"](https://a.test/x)"_s << QStringList{webImage(openings.sliced(2), u"https://a.test/x"_s)} << 0;
}

void TestMessageParser::largeInputs()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    QFETCH(int, logLines);
    QCOMPARE(describeAll(MessageBody::displaySegments(input)), expected);
    QCOMPARE(_log.lines.size(), logLines);
}

void TestMessageParser::corpusReplies_data()
{
    QTest::addColumn<QString>("path");
    const QStringList files = corpusReplyFiles();
    // QSKIP in a _data slot skips the test that belongs to it, so a machine without the corpus
    // reports a skip and not a failure.
    if (files.isEmpty())
        QSKIP("the corpus of real replies is not available");
    for (const QString &path : files)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void TestMessageParser::corpusReplies()
{
    QFETCH(QString, path);
    const QString reply = readUtf8(path);
    QVERIFY(!reply.isEmpty());

    // Fences counted without the parser: lines that start with three backticks
    // or consist of "$$"; these replies hold only well-formed, non-empty pairs.
    QStringList tags;
    int backtickLines = 0;
    int dollarLines = 0;
    for (const QString &line : reply.split(u'\n')) {
        const QString t = line.trimmed();
        if (t.startsWith(u"```")) {
            // Opening and closing lines alternate, so a line met after an even number of others
            // opens a block, and what follows its backticks is the tag, possibly empty.
            if (backtickLines % 2 == 0)
                tags.append(t.sliced(3));
            ++backtickLines;
        }
        if (t == u"$$")
            ++dollarLines;
    }
    QCOMPARE(backtickLines % 2, 0);
    QCOMPARE(dollarLines % 2, 0);

    const QList<Segment> segments = MessageBody::displaySegments(reply);
    QCOMPARE(structuralFault(reply, segments), QString());
    QStringList codeTags;
    int mathBlocks = 0;
    int textSegments = 0;
    for (const Segment &s : segments) {
        QVERIFY(!s.isImage); // none of these replies holds image mark-up
        if (s.isMath)
            ++mathBlocks;
        else if (s.isCode)
            codeTags.append(s.language);
        else
            ++textSegments;
        if (!s.isCode)
            QCOMPARE(linkFault(s.text), QString());
    }
    // Compares the tags in order, which also compares the number of blocks. A backtick block
    // tagged math or latex would be in tags but not in codeTags, as it comes out as math, so a new
    // corpus file must not hold one.
    QCOMPARE(codeTags, tags);
    QCOMPARE(mathBlocks, dollarLines / 2);
    // Text and blocks alternate at most: never two text segments in a row.
    for (qsizetype i = 1; i < segments.size(); ++i)
        QVERIFY(segments[i - 1].isCode || segments[i].isCode);
    QVERIFY(textSegments + codeTags.size() + mathBlocks > 0);
    QCOMPARE(_log.lines, QStringList());
}

void TestMessageParser::corpusReplyPrefixes_data()
{
    // Uses the same rows, and a missing corpus skips this test in the same way.
    corpusReplies_data();
}

void TestMessageParser::corpusReplyPrefixes()
{
    QFETCH(QString, path);
    const QString reply = readUtf8(path);
    // The scanner is carried through the whole reply, one character at a time. Each prefix is also
    // parsed from the start, so the work grows with the square of the reply's length; long files
    // make this test slow.
    MessageScanner scanner;
    for (qsizetype k = 0; k <= reply.size(); ++k) {
        const QString prefix = reply.first(k);
        const QList<Segment> whole = MessageBody::displaySegments(prefix);
        const QString fault = structuralFault(prefix, whole);
        QVERIFY2(fault.isEmpty(), qPrintable(u"prefix %1: %2"_s.arg(k).arg(fault)));
        // Followed piece by piece, the reply shows what a whole parse shows.
        scanner.update(prefix);
        QVERIFY2(scanner.segments() == whole, qPrintable(u"scanner at prefix %1"_s.arg(k)));
    }
}

void TestMessageParser::savedFuzzCases_data()
{
    QTest::addColumn<QString>("path");
    // Inputs the fuzzer once stopped on (tests/fuzz); the folder may hold none.
    const QString dir = QFINDTESTDATA("data");
    // QFINDTESTDATA gives an empty string if the folder is not found. That is treated like a
    // folder without files, since QDir would take an empty path for the current directory.
    const QFileInfoList files = dir.isEmpty() ? QFileInfoList() : QDir(dir).entryInfoList(QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("no saved fuzz cases");
    for (const QFileInfo &file : files)
        QTest::newRow(qPrintable(file.fileName())) << file.filePath();
}

void TestMessageParser::savedFuzzCases()
{
    // Replays a case the way the fuzz target runs it.
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Read as raw bytes, because the first byte is needed below as a number. fromUtf8() puts
    // replacement characters where the bytes are not valid UTF-8, so any file gives a usable
    // string.
    const QByteArray bytes = f.readAll();
    const QString input = QString::fromUtf8(bytes);
    QCOMPARE(structuralFault(input, MessageBody::displaySegments(input)), QString());
    QCOMPARE(linkFault(input), QString());
    if (!bytes.isEmpty()) {
        // The first byte picks where to cut: 0 gives an empty prefix, 255 the whole input, and 128
        // with ten characters gives 10 * 128 / 255 = 5. Without uchar a byte above 127 could be
        // negative where char is signed, and so could the length.
        const QString prefix = input.first(input.size() * uchar(bytes[0]) / 255);
        QCOMPARE(structuralFault(prefix, MessageBody::displaySegments(prefix)), QString());
        QCOMPARE(linkFault(prefix), QString());
        // The cut may fall inside a fence, an image or a surrogate pair. From there the scanner
        // has to reach the result of a whole parse in a single update().
        MessageScanner scanner;
        scanner.update(prefix);
        scanner.update(input);
        QCOMPARE(scanner.segments(), MessageBody::displaySegments(input));
    }
    // The input serves as the payload. If it decodes, a second call must return the same buffer,
    // as decoded stays in the cache between the two calls.
    const std::optional<QByteArray> decoded = MessageBody::_decodeDataUri(u"data:image/png;base64,"_s + input);
    if (decoded)
        QCOMPARE(MessageBody::_decodeDataUri(u"data:image/png;base64,"_s + input)->constData(), decoded->constData());
    // The input as a complete URI, with or without a comma. The result is not looked at; the call
    // just has to return.
    MessageBody::_decodeDataUri(input);
}

// Runs without an application object, so the parser, the scanner and the link finder must not come
// to depend on one or on an event loop.
QTEST_APPLESS_MAIN(TestMessageParser)
#include "tst_messageparser.moc"
