#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "conversation/chataccess.h"
#include "net/networkclient.h"

class FileDialogs;
class L10n;

// The pure parts of a document upload: naming the file's media type, writing
// the file part's headers, reading the server's answer.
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
// upload.cpp). Never fails.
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

// The upload server as the settings give it when an upload starts.
struct UploadServer
{
    Endpoint endpoint;
    QString model;
    bool configured = false; // uploads are switched on and the host is set
};

// The upload button's operation: picks a file, posts it as a multipart form to
// the upload server and adds the server's answer to the current chat. Any
// number of uploads may run at once, and the progress shown is that of all of
// them together.
class DocumentUpload : public QObject
{
    Q_OBJECT
public:
    struct Collaborators
    {
        ChatAccess chats;
        FileDialogs *dialogs = nullptr;
        // The upload server as set now.
        std::function<UploadServer()> server;
    };

    explicit DocumentUpload(const Collaborators &collaborators, QObject *parent = nullptr);
    ~DocumentUpload() override;

    // Asks for a file and uploads it; says `ended` once, however it ended.
    void start();

    bool uploading() const { return !_runs.isEmpty(); }
    // Bytes sent over bytes to send, over all running uploads; 0 when idle or
    // before the sizes are known.
    double progress() const;

    // Whether the picked file is read into memory first or, by default,
    // streamed from its path (the same bytes on the wire, without holding a
    // large file in memory or reading it on the window's thread). True only
    // for measurements.
    void setReadIntoMemory(bool value) { _readIntoMemory = value; }
    bool readIntoMemory() const { return _readIntoMemory; }

signals:
    void uploadingChanged();
    void progressChanged();
    // A short notice at the bottom of the window.
    void snackRequested(const QString &text, int durationMs, bool error);
    // The waiting indicator should show or go.
    void waitingChanged(bool waiting);
    // The newest message should come into view (without force: only while
    // the user has not scrolled away).
    void scrollWanted(bool force);
    // An upload asked for by start() is over: cancelled, refused or done.
    void ended();

private:
    friend class UploadRun;
    void picked(const std::optional<QString> &path);
    void runEnded(QObject *run);
    // Says that an upload failed: in the log, where and why (with `secret`
    // blacked out), and in a notice.
    void fail(const QString &error, const QString &where, const QString &secret);

    Collaborators _c;
    QList<QObject *> _runs;
    bool _readIntoMemory = false;
};
