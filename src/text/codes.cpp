#include "codes.h"

#include <QStringDecoder>

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+' || c == u'-')
        return 62;
    if (c == u'/' || c == u'_')
        return 63;
    return -1;
}

QString matchableSubject(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString subject = text;
    const qsizetype n = subject.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = subject.at(i);
        // Steps over the low half too, or the next turn would take it for unpaired.
        if (c.isHighSurrogate() && i + 1 < n && subject.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            subject[i] = QChar::ReplacementCharacter;
    }
    return subject;
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of state
    // kept for a next call; ConvertInitialBom keeps a leading U+FEFF as text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // decode() only returns a proxy; the conversion runs on assignment to QString, so hasError()
    // means something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void appendUtf8(QByteArray &out, QStringView text)
{
    // At most three bytes per unit (a pair of units takes four).
    const qsizetype start = out.size();
    out.resize(start + 3 * text.size());
    char *p = out.data() + start;
    const char16_t *u = text.utf16();
    const char16_t *const end = u + text.size();
    while (u != end) {
        const char32_t c = *u++;
        if (c < 0x80) {
            *p++ = char(c);
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && u != end && *u >= 0xDC00 && *u <= 0xDFFF) {
                const char32_t full = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*u++) - 0xDC00);
                *p++ = char(0xF0 | (full >> 18));
                *p++ = char(0x80 | ((full >> 12) & 0x3F));
                *p++ = char(0x80 | ((full >> 6) & 0x3F));
                *p++ = char(0x80 | (full & 0x3F));
            } else {
                *p++ = char(0xEF);
                *p++ = char(0xBF);
                *p++ = char(0xBD);
            }
        } else {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(p - out.constData());
}

QString decodeUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder keepMark(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return keepMark(bytes);
}
