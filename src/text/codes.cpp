/*
 * Turns single characters into digit values, makes text fit for regex matching and decodes UTF-8
 * without repairing it. The functions keep no state between calls. Bad input shows in the result:
 * -1, an empty optional or a replacement character.
 */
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
