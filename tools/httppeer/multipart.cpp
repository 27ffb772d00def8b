/*
 * Turns the raw bytes of an upload request into a list of form parts. formDataBoundary takes the
 * boundary out of the request's Content-Type, and parse then walks the body from one delimiter to
 * the next, reading headers and then data for each part. Both rely on parseHeaderValue to split a
 * header into value and parameters; parse also uses decodeExtendedValue for file names. The
 * functions keep no state between calls, and malformed framing rejects the whole body, not just
 * one part.
 */
#include "multipart.h"

#include "text/codes.h"

namespace Multipart {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(QByteArrayView text)
{
    // Text that is all blanks ends the first loop with begin == end, so the slice is empty but
    // still in range.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// Bytes sent as UTF-8, or nullopt when they are not valid UTF-8. A byte order
// mark in front is no part of a name or value, so it is dropped.
std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    std::optional<QString> text = decodeUtf8Strict(bytes);
    // Only one mark is removed; a second one stays in the text.
    if (text && text->startsWith(QChar(0xFEFF)))
        text->remove(0, 1);
    return text;
}

} // namespace

std::optional<QByteArray> HeaderValue::param(QByteArrayView name) const
{
    for (const auto &[n, v] : params) {
        if (n == name)
            return v;
    }
    return std::nullopt;
}

HeaderValue parseHeaderValue(const QByteArray &text)
{
    HeaderValue result;
    const qsizetype n = text.size();
    qsizetype i = text.indexOf(';');
    if (i < 0)
        i = n;
    result.value = trimmed(QByteArrayView(text).first(i)).toLower();

    // Each pass starts at a separator or at a parameter name and stops at the next ';' or the end,
    // so i always moves forward.
    while (i < n) {
        // Separators and stray white space between parameters.
        while (i < n && (text[i] == ';' || isSpace(text[i])))
            ++i;
        if (i >= n)
            break;
        const qsizetype nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ';')
            ++i;
        // A '*' at the end of a name is kept, which is how "filename*" and "filename" stay two
        // separate parameters.
        const QByteArray name = trimmed(QByteArrayView(text).sliced(nameStart, i - nameStart)).toLower();
        if (i >= n || text[i] == ';') {
            // A bare word without a value carries nothing usable.
            continue;
        }
        ++i; // '='
        while (i < n && isSpace(text[i]))
            ++i;
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                // The escaped byte is taken as it is, so a\"b inside quotes gives a"b and does not
                // end the value. A backslash that is the very last byte is kept as data.
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value.append(text[i]);
                ++i;
            }
            // Without a closing quote the value runs to the end of the text and is still accepted.
            if (i < n)
                ++i; // closing quote
            // Anything between the closing quote and the next ';' is dropped.
            while (i < n && text[i] != ';')
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && text[i] != ';')
                ++i;
            value = trimmed(QByteArrayView(text).sliced(valueStart, i - valueStart));
        }
        // Duplicates are all kept in order; param() returns the first.
        if (!name.isEmpty())
            result.params.append({name, value});
    }
    return result;
}

std::optional<QString> decodeExtendedValue(const QByteArray &text)
{
    const qsizetype first = text.indexOf('\'');
    // The language tag between the two quotes is skipped. In UTF-8''na%C3%AFve.txt the quotes are
    // at 5 and 6, so the encoded part starts at 7.
    const qsizetype second = first < 0 ? -1 : text.indexOf('\'', first + 1);
    if (second < 0)
        return std::nullopt;
    const QByteArray charset = text.left(first).toLower();
    const QByteArrayView encoded = QByteArrayView(text).sliced(second + 1);

    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Both digits must exist: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so
            // the value is rejected.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // %C3 gives 12 * 16 + 3 = 195. One character may span several escapes, so the charset
            // is applied only after all bytes are collected.
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    if (charset == "utf-8")
        return strictUtf8(bytes);
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return std::nullopt;
}

QByteArray formDataBoundary(const QByteArray &contentType)
{
    const HeaderValue value = parseHeaderValue(contentType);
    if (value.value != "multipart/form-data")
        return QByteArray();
    const QByteArray boundary = value.param("boundary").value_or(QByteArray());
    // An empty result also makes parse() fail with "no boundary", so callers can pass it on
    // unchecked. The boundary keeps its case, because it is matched byte for byte.
    if (boundary.size() > 70)
        return QByteArray();
    return boundary;
}

std::optional<QList<Part>> parse(const QByteArray &body, const QByteArray &boundary, QByteArray *error)
{
    auto failed = [error](const char *reason) -> std::optional<QList<Part>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (boundary.isEmpty())
        return failed("no boundary");

    const QByteArray dashBoundary = "--" + boundary;
    // The line break before the dashes belongs to the delimiter, so it never ends up in a part's
    // data.
    const QByteArray delimiter = "\r\n" + dashBoundary;

    // A delimiter counts only when the boundary line ends right after it: with
    // "--" (the closing one), padding or the line end. The same text followed
    // by anything else is part of the data.
    auto delimiterEnds = [&](qsizetype afterBoundary) {
        const QByteArrayView rest = QByteArrayView(body).sliced(afterBoundary);
        return rest.startsWith("--") || rest.startsWith("\r\n") || rest.startsWith(' ') || rest.startsWith('\t');
    };
    auto findDelimiter = [&](qsizetype from) -> qsizetype {
        // With boundary AB, the text "--ABC" on a line of its own is passed over, and the search
        // resumes one byte further on.
        for (qsizetype at = body.indexOf(delimiter, from); at >= 0; at = body.indexOf(delimiter, at + 1)) {
            if (delimiterEnds(at + delimiter.size()))
                return at;
        }
        return -1;
    };

    qsizetype pos = 0;
    // A body without a preamble has no line break before its first boundary, so the full delimiter
    // would not match there.
    if (body.startsWith(dashBoundary) && delimiterEnds(dashBoundary.size())) {
        pos = dashBoundary.size();
    } else {
        const qsizetype at = findDelimiter(0);
        if (at < 0)
            return failed("boundary not found in body");
        pos = at + delimiter.size();
    }

    QList<Part> parts;
    for (;;) {
        // Here pos is just past a delimiter. This test must come before the padding is skipped,
        // since the closing "--" has to follow the boundary directly.
        if (QByteArrayView(body).sliced(pos).startsWith("--"))
            return parts; // the closing delimiter; the epilogue is ignored
        while (pos < body.size() && isSpace(body[pos]))
            ++pos;
        if (!QByteArrayView(body).sliced(pos).startsWith("\r\n"))
            return failed("malformed boundary line");
        pos += 2;

        Part part;
        // An empty line right away means a part without headers; it then fails the
        // Content-Disposition check below.
        if (QByteArrayView(body).sliced(pos).startsWith("\r\n")) {
            pos += 2;
        } else {
            const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
            if (headEnd < 0)
                return failed("unterminated part headers");
            const QList<QByteArray> lines = body.mid(pos, headEnd - pos).split('\n');
            for (QByteArray line : lines) {
                // Splitting at '\n' leaves a '\r' on each line but the last, whose line break lies
                // outside the slice.
                if (line.endsWith('\r'))
                    line.chop(1);
                const qsizetype colon = line.indexOf(':');
                // Zero is refused too, as the header name would be empty.
                if (colon <= 0)
                    return failed("malformed part header");
                part.headers.append(
                    {trimmed(QByteArrayView(line).first(colon)), trimmed(QByteArrayView(line).sliced(colon + 1))});
            }
            pos = headEnd + 4;
        }

        part.contentType = part.header("Content-Type");
        const HeaderValue parsed = parseHeaderValue(part.header("Content-Disposition"));
        if (parsed.value != "form-data")
            return failed("part without form-data Content-Disposition");
        const std::optional<QByteArray> name = parsed.param("name");
        // Only a missing name fails; name="" is accepted.
        if (!name)
            return failed("part without a name");
        part.name = *name;

        std::optional<QString> filename;
        if (const std::optional<QByteArray> extended = parsed.param("filename*"))
            filename = decodeExtendedValue(*extended);
        if (const std::optional<QByteArray> plain = parsed.param("filename")) {
            // The plain name is a fallback wherever it stands in the header, so a decodable
            // filename* wins even when it comes second.
            if (!filename)
                filename = strictUtf8(*plain).value_or(QString::fromLatin1(*plain));
        }
        // An undecodable filename* with no plain filename still marks the part as having a file
        // name, though filename is then empty.
        part.hasFilename = filename.has_value() || parsed.param("filename*").has_value();
        part.filename = filename.value_or(QString());

        // Starting two bytes back also finds a delimiter that directly follows
        // the header lines, a part without content and without the empty line.
        const qsizetype end = findDelimiter(pos - 2);
        if (end < 0)
            return failed("unterminated part");
        // For a part without content, end can be pos - 2, which would make the length negative;
        // data then stays empty.
        if (end > pos)
            part.data = body.mid(pos, end - pos);
        parts.append(part);
        pos = end + delimiter.size();
    }
}

} // namespace Multipart
