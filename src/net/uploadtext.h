#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class L10n;

// The transport side of a document upload: naming the file's media type,
// writing the form part's headers, reading the server's answer.
namespace UploadText {

// The extensions the file dialog offers, in the order it lists them.
QStringList offeredExtensions();

// The text after the last "." of `fileName`, in lower case ("" without a dot).
QString extensionOf(const QString &fileName);
QString mediaTypeForExtension(const QString &extension);

// The Content-Disposition value of a form part. Field and file names follow
// the browsers' form encoding (the percent-encoding option of RFC 7578): the
// name goes out as UTF-8 inside a quoted string, with `"`, CR and LF written
// as %22, %0D and %0A. Other control characters and the backslash, which some
// readers take as a quoting escape, are percent-encoded the same way, so no
// name can end the quoted string or the header line early. RFC 7578 forbids
// the `filename*` form, so none is added.
QByteArray contentDisposition(const QString &fieldName, const std::optional<QString> &fileName = {});

// The body as text by the declared character set: the "charset" parameter of
// `contentType` (an unknown name counts as ISO-8859-1); without one, UTF-8 for
// application/json and ISO-8859-1 for anything else or no header at all.
// Strict: bytes not valid in that set give nullopt and a description.
std::optional<QString> decodeBody(QByteArrayView body, QByteArrayView contentType, QString *error = nullptr);

// The reply shown in the chat for an accepted upload's body (see the rules in
// uploadtext.cpp). Never fails.
QString extractResponseText(const QString &body, const QString &fileName, const L10n &l10n);

// `value` as JSON text with line breaks and two spaces of indentation per
// level; members in their order, non-ASCII characters unescaped.
QString indentedJson(const nlohmann::ordered_json &value);

// The reason given in a refused upload's body: its JSON member "detail" when
// that is a text, otherwise the whole body.
QString failureReason(const QString &body);

// `text` with every occurrence of `secret` replaced, for the debug log.
QString redacted(QString text, const QString &secret);

} // namespace UploadText
