#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>

#include "httprequest.h"

// Reading multipart/form-data bodies (RFC 7578 on top of RFC 2046) as the
// upload endpoint receives them.
namespace Multipart {

// A header value split into its leading value and its parameters, e.g.
// `form-data; name="file"; filename="a.txt"`. Parameter names are lower-cased;
// quoted values are unquoted with their backslash escapes resolved.
struct HeaderValue
{
    QByteArray value; // lower-cased, white space trimmed
    QList<std::pair<QByteArray, QByteArray>> params;

    // The first parameter named `name` (lower-case), or nullopt.
    std::optional<QByteArray> param(QByteArrayView name) const;
};

HeaderValue parseHeaderValue(const QByteArray &text);

// Decodes an RFC 8187 (formerly RFC 5987) extended value such as
// `UTF-8''na%C3%AFve.txt`. UTF-8 and ISO-8859-1 are understood; any other
// charset, a malformed value or invalid UTF-8 gives nullopt.
std::optional<QString> decodeExtendedValue(const QByteArray &text);

// The boundary of a multipart/form-data Content-Type, or an empty array when
// the type is another one or the boundary is missing or longer than RFC 2046
// allows.
QByteArray formDataBoundary(const QByteArray &contentType);

struct Part
{
    HttpHeaders headers; // names and values white-space trimmed, in order
    QByteArray name;     // the form field's name
    bool hasFilename = false;
    // From `filename*` when that decodes, else from `filename` (UTF-8 when
    // the bytes are valid UTF-8, else ISO-8859-1).
    QString filename;
    QByteArray contentType; // as sent, or empty
    QByteArray data;

    // The first value of header `headerName` (case-insensitive), or a null array.
    QByteArray header(QByteArrayView headerName) const { return headerValue(headers, headerName); }
};

// Splits `body` at `boundary`. A preamble before the first delimiter and an
// epilogue after the closing one are ignored. Fails with a short reason when
// the framing is broken or a part lacks a form-data Content-Disposition.
std::optional<QList<Part>> parse(const QByteArray &body, const QByteArray &boundary, QByteArray *error);

} // namespace Multipart
