#include "uploadtext.h"

#include <QStringDecoder>

#include "localization/l10n.h"
#include "net/sseparse.h"
#include "text/codes.h"
#include "text/whitespace.h"

using nlohmann::ordered_json;

namespace UploadText {

QStringList offeredExtensions()
{
    return {QStringLiteral("pdf"),  QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("txt"),
            QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("bmp"),
            QStringLiteral("webp"), QStringLiteral("tiff")};
}

QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

QString mediaTypeForExtension(const QString &extension)
{
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
    };
    for (const auto &[ext, type] : table) {
        if (ext == extension)
            return type;
    }
    return QStringLiteral("application/octet-stream");
}

namespace {

QByteArray quotedFormName(const QString &name)
{
    QByteArray out;
    const QByteArray utf8 = name.toUtf8();
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
            out += '%';
            out += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace

QByteArray contentDisposition(const QString &fieldName, const std::optional<QString> &fileName)
{
    QByteArray out = "form-data; name=" + quotedFormName(fieldName);
    if (fileName)
        out += "; filename=" + quotedFormName(*fileName);
    return out;
}

namespace {

// The media type (lower case) and the charset parameter of a Content-Type value.
std::pair<QByteArray, std::optional<QByteArray>> parseContentType(QByteArrayView contentType)
{
    const QList<QByteArray> pieces = contentType.toByteArray().split(';');
    const QByteArray type = pieces.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < pieces.size() && !charset; ++i) {
        const QByteArray piece = pieces[i].trimmed();
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).replace("\\", "");
        charset = value;
    }
    return {type, charset};
}

} // namespace

std::optional<QString> decodeBody(QByteArrayView body, QByteArrayView contentType, QString *error)
{
    const auto [type, charset] = parseContentType(contentType);
    QStringDecoder decoder;
    if (charset) {
        // The body is whole: a sequence cut at its end is invalid, not held
        // back for more.
        decoder = QStringDecoder(charset->constData(), QStringConverter::Flag::Stateless);
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringConverter::Latin1);
    } else {
        decoder = QStringDecoder(type == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1);
    }
    const bool utf8 = QByteArrayView(decoder.name()) == QByteArrayView("UTF-8");
    if (utf8) {
        // The program's own strict reader, which keeps a byte order mark as text.
        std::optional<QString> text = decodeUtf8Strict(body);
        if (!text && error)
            *error = QStringLiteral("FormatException: Invalid UTF-8 in response body");
        return text;
    }
    QString text = decoder(body);
    // Charsets that Qt reads through ICU put a replacement character where
    // a byte is not valid and report no error: such a text is taken only if
    // it gives back the bytes that came.
    bool invalid = decoder.hasError();
    if (!invalid && text.contains(QChar::ReplacementCharacter)) {
        QStringEncoder encoder(decoder.name());
        invalid = !encoder.isValid() || QByteArray(encoder(text)) != body;
    }
    if (invalid) {
        if (error)
            *error =
                QStringLiteral("FormatException: Invalid %1 in response body").arg(QString::fromLatin1(decoder.name()));
        return std::nullopt;
    }
    return text;
}

QString indentedJson(const ordered_json &value)
{
    return QString::fromUtf8(SseParse::jsonText(value, 2));
}

namespace {

bool isBlank(const QString &text)
{
    return trimWhiteSpace(text).isEmpty();
}

const ordered_json *member(const ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString notJsonText(const QString &body, const QString &fileName, const L10n &l10n)
{
    const QString trimmed = trimWhiteSpace(body);
    if (!trimmed.isEmpty())
        return trimmed;
    return QStringLiteral("📎 ") + l10n.trP(QStringLiteral("empty_body"), {{QStringLiteral("f"), fileName}});
}

} // namespace

// The rules, the first that applies giving the text:
//  1. a body that is not JSON goes to rule 6;
//  2. an object's choices[0].message.content, when not blank;
//  3. the first of "response", "message", "content", "detail", "result" that
//     is a non-blank text;
//  4. a non-null "extracted_words" as a sentence naming the word count;
//  5. anything else as indented JSON;
//  6. the body trimmed, or the empty-body notice; also when the shape of the
//     choices cannot be read (a first choice or a message that is no object).
QString extractResponseText(const QString &body, const QString &fileName, const L10n &l10n)
{
    const std::optional<ordered_json> value = SseParse::parseJson(body);
    if (!value)
        return notJsonText(body, fileName, l10n);
    if (value->is_object()) {
        const ordered_json *choices = member(*value, "choices");
        if (choices && choices->is_array() && !choices->empty()) {
            const ordered_json &first = (*choices)[0];
            if (!first.is_object())
                return notJsonText(body, fileName, l10n);
            const ordered_json *message = member(first, "message");
            if (message && !message->is_null() && !message->is_object())
                return notJsonText(body, fileName, l10n);
            const ordered_json *content = message && message->is_object() ? member(*message, "content") : nullptr;
            if (content && !content->is_null()) {
                const QString text = SseParse::valueText(*content);
                if (!isBlank(text))
                    return text;
            }
        }
        for (const char *key : {"response", "message", "content", "detail", "result"}) {
            const ordered_json *candidate = member(*value, key);
            if (candidate && candidate->is_string()) {
                const QString text = SseParse::stringText(*candidate);
                if (!isBlank(text))
                    return text;
            }
        }
        const ordered_json *words = member(*value, "extracted_words");
        if (words && !words->is_null()) {
            return QStringLiteral("📎 Successfully parsed ") + fileName + QStringLiteral(" (")
                   + SseParse::valueText(*words) + QStringLiteral(" words ingested into server context).");
        }
    }
    return indentedJson(*value);
}

QString failureReason(const QString &body)
{
    const std::optional<ordered_json> value = SseParse::parseJson(body);
    if (!value || !value->is_object())
        return body;
    const ordered_json *detail = member(*value, "detail");
    if (!detail || !detail->is_string())
        return body;
    return SseParse::stringText(*detail);
}

QString redacted(QString text, const QString &secret)
{
    if (secret.isEmpty())
        return text;
    return text.replace(secret, QStringLiteral("[redacted]"));
}

} // namespace UploadText
