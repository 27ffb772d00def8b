// libFuzzer target for the message text parser (whole and followed as it
// grows), the data-URI decoder and the link finder. Besides crashes and sanitizer reports it stops on any broken
// structural fact (see check()), so a wrong answer counts as a finding too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "fuzzsupport.h"
#include "render/imageextension.h"
#include "render/linkfinder.h"
#include "render/messageparser.h"
#include "text/codes.h"

namespace {

bool isMarkupSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
           || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

bool isBlank(const QString &s)
{
    for (const QChar c : s) {
        if (!isMarkupSpace(c))
            return false;
    }
    return true;
}

void checkSegments(const QString &input, const QList<Segment> &segments)
{
    check(!segments.isEmpty());
    const bool wholeInput =
        segments.size() == 1 && !segments[0].isCode && !segments[0].isImage && segments[0].text == input;
    qsizetype cursor = 0;
    for (const Segment &s : segments) {
        if (s.isImage) {
            check(!s.isCode && !s.isMath && s.text.isEmpty() && s.language.isEmpty());
            check(!(s.bytes && s.url));
            if (s.url)
                check(s.url->startsWith(u"http://") || s.url->startsWith(u"https://"));
            continue;
        }
        check(s.alt.isEmpty() && !s.bytes && !s.url);
        check(s.isCode || (!s.isMath && s.language.isEmpty()));
        check(!s.isMath || s.language == u"math");
        check(wholeInput || !isBlank(s.text));
        if (s.isCode)
            check(!isMarkupSpace(s.text.back()));
        // Texts and block bodies are slices of the message, in order.
        const qsizetype at = input.indexOf(s.text, cursor);
        check(at >= 0);
        cursor = at + s.text.size();
    }
}

void checkSpans(const QString &text)
{
    QString joined;
    for (const LinkSpan &span : LinkFinder::findLinkSpans(text)) {
        check(!span.text.isEmpty());
        if (span.isLink)
            check(LinkFinder::trimTrailingPunctuation(span.text) == span.text);
        joined += span.text;
    }
    check(joined == text);
}

// A payload that decodes must be the encoding of its bytes once white space,
// escapes, the URL-safe alphabet and padding are set aside, but for the bits
// of a last partial group beyond its final byte, which the decoder drops.
void checkDecode(const QString &payload)
{
    const std::optional<QByteArray> bytes =
        MessageBody::_decodeDataUri(QStringLiteral("data:image/png;base64,") + payload);
    if (!bytes)
        return;
    QString compact;
    for (const QChar c : payload) {
        if (!isMarkupSpace(c))
            compact.append(c);
    }
    QByteArray canonical;
    for (qsizetype i = 0; i < compact.size(); ++i) {
        QChar c = compact[i];
        if (c == u'%') {
            check(i + 2 < compact.size());
            c = QChar(hexValue(compact[i + 1].unicode()) * 16 + hexValue(compact[i + 2].unicode()));
            i += 2;
        }
        if (c == u'=')
            continue;
        canonical.append(c == u'-' ? '+' : c == u'_' ? '/' : char(c.unicode()));
    }
    check(bytes->toBase64(QByteArray::OmitTrailingEquals).size() == canonical.size());
    check(QByteArray::fromBase64(canonical) == *bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    silenceLog();

    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkSegments(input, MessageBody::displaySegments(input));
    checkSpans(input);

    // A streaming reply is seen cut at any UTF-16 position, also between the
    // two halves of a surrogate pair.
    if (size > 0) {
        const qsizetype cut = input.size() * data[0] / 255;
        const QString prefix = input.first(cut);
        checkSegments(prefix, MessageBody::displaySegments(prefix));
        checkSpans(prefix);
        // Followed as it grows, the text shows what a whole parse shows.
        MessageScanner scanner;
        scanner.update(prefix);
        scanner.update(input);
        check(scanner.segments() == MessageBody::displaySegments(input));
    }

    checkDecode(input);
    MessageBody::_decodeDataUri(input);
    (void)ImageFormat::_imageExtension(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
