#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "conversation/chataccess.h"
#include "net/networkclient.h"

class FileDialogs;
class QFile;
class QNetworkReply;

// The upload server as the settings give it when an upload starts.
struct UploadServer
{
    Endpoint endpoint;
    QString model;
    bool configured = false; // uploads are switched on and the host is set
};

// One upload from the picked file to its end: posts the file as a multipart
// form, reads the server's answer and adds it to the current chat. Says
// `ended` once it is over, and deletes itself.
class UploadRun : public QObject
{
    Q_OBJECT
public:
    UploadRun(const ChatAccess &chats, const UploadServer &server, QObject *parent = nullptr);

    // Sends the file `name`: its `bytes` when read into memory, else read
    // from `stream` (open, handed over).
    void send(const QString &name, std::optional<QByteArray> bytes, QFile *stream);

    qint64 sent = 0;
    qint64 total = 0;

signals:
    // Bytes went out: `sent` and `total` changed.
    void progressed();
    // The waiting indicator should show or go.
    void waitingChanged(bool waiting);
    // The newest message should come into view (without force: only while
    // the user has not scrolled away).
    void scrollWanted(bool force);
    // The upload gave up: `error`, the step `where`, and the token to black
    // out in the log.
    void failed(const QString &error, const QString &where, const QString &secret);
    // The upload is over, however it ended; sent once.
    void ended();

private:
    void onReadyRead();
    void onFinished();
    void writeDiagnostics(int status, const QString &text);
    void succeed(const QString &text);
    void fail(const NetError &error, const QString &where);
    void end();
    QString token() const;

    ChatAccess _chats;
    UploadServer _server;
    QString _name;
    QUrl _url;
    QNetworkReply *_reply = nullptr;
    QByteArray _body;
    qsizetype _bodyLimit;
    bool _over = false;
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
    void picked(const std::optional<QString> &path);
    void runEnded(UploadRun *run);
    // Says that an upload failed: in the log, where and why (with `secret`
    // blacked out), and in a notice.
    void fail(const QString &error, const QString &where, const QString &secret);

    Collaborators _c;
    QList<UploadRun *> _runs;
    bool _readIntoMemory = false;
};
