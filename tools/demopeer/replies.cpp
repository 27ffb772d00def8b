#include "replies.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace DemoReplies {

namespace {

constexpr qsizetype maxPieceLength = 6;
// Runs longer than this (a data URI, a long address) go in longer pieces so
// the picture does not take seconds of its own.
constexpr qsizetype longRunLength = 24;
constexpr qsizetype maxLongRunPieceLength = 12;
constexpr qsizetype maxEchoLength = 280;

const char kCodeReply[] = R"TXT(Here is a little Python to try the code view:

```python
def greet(name: str) -> str:
    """Say hello in a friendly way."""
    return f"Hello, {name}! Welcome to Velmok."


for person in ["Ada", "Linus", "Grace"]:
    print(greet(person))
```

The block carries its language tag, so it can be labelled and copied in one go.)TXT";

const char kMathReply[] = R"TXT(Two classics, set as display math:

$$
e^{i\pi} + 1 = 0
$$

and the Gaussian integral:

$$
\int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi}
$$

Both formulas come from the demo peer, so no real model was bothered.)TXT";

const char kImageReply[] =
    R"TXT(Here is the Velmok logo. The demo peer drew it when it started and sends it inside the reply as a data URI:

%1

No image server involved.)TXT";

const char kLinkReply[] =
    R"TXT(The documentation lives at https://velmok.example/docs and the keyboard shortcuts at https://velmok.example/docs/shortcuts.

Both addresses should be clickable.)TXT";

const char kOverviewReply[] = R"TXT(Hi! This is the Velmok demo peer, answering from your own computer.

%1

A reply can hold a code block with its language tag:

```cpp
// Counts the words in a line of text.
int countWords(std::string_view text)
{
    int words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t';
        words += !space && !inWord;
        inWord = !space;
    }
    return words;
}
```

a formula:

$$
\sum_{k=1}^{n} k = \frac{n(n+1)}{2}
$$

a link: https://velmok.example/docs

and a small picture:

%2

Send a message with the word code, math, image or link to get just that kind of reply.)TXT";

QString echoLine(const QString &userText)
{
    const QString trimmed = userText.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Your message was empty, so here is the overview.");
    QString echo = trimmed;
    if (echo.size() > maxEchoLength) {
        qsizetype cut = maxEchoLength;
        if (echo[cut - 1].isHighSurrogate())
            --cut;
        echo = echo.first(cut) + QStringLiteral("…");
    }
    return QStringLiteral("You wrote: “%1”").arg(echo);
}

QString imageMarkdown(const QString &imageUri)
{
    return QStringLiteral("![Velmok logo](%1)").arg(imageUri);
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber();
}

} // namespace

Kind kindFor(const QString &userText)
{
    static const QList<std::pair<Kind, QRegularExpression>> keywords = {
        {Kind::Code,
         QRegularExpression(QStringLiteral("\\bcode"), QRegularExpression::CaseInsensitiveOption
                                                           | QRegularExpression::UseUnicodePropertiesOption)},
        {Kind::Math,
         QRegularExpression(QStringLiteral("\\bmath"), QRegularExpression::CaseInsensitiveOption
                                                           | QRegularExpression::UseUnicodePropertiesOption)},
        {Kind::Image,
         QRegularExpression(QStringLiteral("\\bimage"), QRegularExpression::CaseInsensitiveOption
                                                            | QRegularExpression::UseUnicodePropertiesOption)},
        {Kind::Link,
         QRegularExpression(QStringLiteral("\\blink"), QRegularExpression::CaseInsensitiveOption
                                                           | QRegularExpression::UseUnicodePropertiesOption)},
    };
    for (const auto &[kind, pattern] : keywords) {
        if (pattern.match(userText).hasMatch())
            return kind;
    }
    return Kind::Overview;
}

QString replyFor(const QString &userText, const QString &imageUri)
{
    switch (kindFor(userText)) {
    case Kind::Code: return QString::fromUtf8(kCodeReply);
    case Kind::Math: return QString::fromUtf8(kMathReply);
    case Kind::Image: return QString::fromUtf8(kImageReply).arg(imageMarkdown(imageUri));
    case Kind::Link: return QString::fromUtf8(kLinkReply);
    case Kind::Overview: break;
    }
    // One arg() call with both values, so a "%1" typed by the user stays as typed.
    return QString::fromUtf8(kOverviewReply).arg(echoLine(userText), imageMarkdown(imageUri));
}

QByteArray logoPng()
{
    constexpr int size = 32;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, size, size);
        gradient.setColorAt(0, QColor(0x67, 0x3a, 0xb7));
        gradient.setColorAt(1, QColor(0x9c, 0x6a, 0xde));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 8, 8);

        // A "V" drawn as strokes: text would need a font and a GUI platform.
        QPainterPath letter;
        letter.moveTo(9, 9);
        letter.lineTo(16, 23);
        letter.lineTo(23, 9);
        painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(letter);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QStringList splitIntoPieces(const QString &text)
{
    QStringList pieces;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && text[i].isSpace())
            ++i;
        const qsizetype wordStart = i;
        qsizetype runEnd = i;
        while (runEnd < n && !text[runEnd].isSpace() && runEnd - wordStart <= longRunLength)
            ++runEnd;
        const qsizetype limit = runEnd - wordStart > longRunLength ? maxLongRunPieceLength : maxPieceLength;
        while (i < n && !text[i].isSpace() && i - wordStart < limit)
            ++i;
        // Keep both halves of a surrogate pair in the same piece.
        if (i < n && i > wordStart && text[i - 1].isHighSurrogate() && text[i].isLowSurrogate())
            ++i;
        pieces.append(text.sliced(start, i - start));
    }
    return pieces;
}

int countWords(QStringView text)
{
    int words = 0;
    bool inToken = false;
    bool tokenCounts = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inToken = false;
            continue;
        }
        if (!inToken) {
            inToken = true;
            tokenCounts = false;
        }
        if (!tokenCounts && isWordChar(c)) {
            tokenCounts = true;
            ++words;
        }
    }
    return words;
}

int countWordsInPrintableRuns(const QByteArray &bytes)
{
    auto printable = [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n' || c == '\r'; };
    int words = 0;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (!printable(bytes[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && printable(bytes[i]))
            ++i;
        // Shorter runs turn up by chance in any binary data.
        if (i - start >= 4)
            words += countWords(QString::fromLatin1(bytes.mid(start, i - start)));
    }
    return words;
}

QString excerpt(QStringView text, qsizetype maxChars)
{
    QString result;
    bool pendingSpace = false;
    qsizetype chars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace()) {
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) {
            result.append(c); // the second half of a character already counted
            continue;
        }
        if (chars + (pendingSpace ? 1 : 0) >= maxChars)
            return result + QStringLiteral("…");
        if (pendingSpace) {
            result.append(QLatin1Char(' '));
            ++chars;
            pendingSpace = false;
        }
        result.append(c);
        ++chars;
    }
    return result;
}

} // namespace DemoReplies
