#include "documentupload.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>

#include "localization/l10n.h"
#include "net/exchangelimits.h"
#include "net/networkclient.h"
#include "net/sendoncebody.h"
#include "net/uploadtext.h"
#include "platform/debuglog.h"
#include "platform/filedialogs.h"
#include "store/historymodel.h"
#include "text/whitespace.h"

UploadRun::UploadRun(const ChatAccess &chats, const UploadServer &server, QObject *parent)
    : QObject(parent)
    , _chats(chats)
    , _server(server)
    , _bodyLimit(chats.network.limits().wholeBodyBytes)
{
}

QString UploadRun::token() const
{
    return _server.endpoint.accessToken ? trimWhiteSpace(*_server.endpoint.accessToken) : QString();
}

void UploadRun::send(const QString &name, std::optional<QByteArray> bytes, QFile *stream)
{
    _name = name;
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
    if (stream)
        stream->setParent(multiPart);

    NetError error;
    const std::optional<QNetworkRequest> request = _chats.network.request(_server.endpoint, &error);
    if (!request) {
        fail(error, error.kind == NetError::Kind::Address ? QStringLiteral("building the upload address")
                                                          : QStringLiteral("adding the Authorization header"));
        return;
    }
    _url = request->url();

    QHttpPart model;
    model.setRawHeader("Content-Disposition", UploadText::contentDisposition(QStringLiteral("model")));
    model.setBody(_server.model.toUtf8());
    multiPart->append(model);

    QHttpPart file;
    file.setRawHeader("Content-Disposition", UploadText::contentDisposition(QStringLiteral("file"), name));
    file.setRawHeader("Content-Type", UploadText::mediaTypeForExtension(UploadText::extensionOf(name)).toLatin1());
    // The file reaches the server once per upload, also when a dropped
    // connection would make Qt send the request again.
    if (bytes)
        file.setBodyDevice(new SendOnceBody(std::move(*bytes), multiPart));
    else
        file.setBodyDevice(new SendOnceBody(stream, multiPart));
    multiPart->append(file);
    bytes.reset();

    DebugLog::line(QStringLiteral("Dispatched multipart file packet to internal endpoint: ") + _url.toString());
    _reply = _chats.network.postForm(*request, multiPart);
    connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 bytesSent, qint64 bytesTotal) {
        sent = bytesSent;
        total = bytesTotal;
        emit progressed();
    });
    connect(_reply, &QNetworkReply::readyRead, this, &UploadRun::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &UploadRun::onFinished);
}

void UploadRun::onReadyRead()
{
    if (_over)
        return;
    const QByteArray chunk = _reply->readAll();
    if (_body.size() + chunk.size() > _bodyLimit) {
        fail(NetError::of(NetError::Kind::TooLarge, exceedsText(QStringLiteral("Response body"), _bodyLimit)),
             QStringLiteral("reading the upload server's response body"));
        return;
    }
    _body += chunk;
}

void UploadRun::onFinished()
{
    if (_over)
        return;
    onReadyRead();
    if (_over)
        return;
    if (const std::optional<NetError> failure = NetworkClient::failure(*_reply, _body.size())) {
        fail(*failure, failure->kind == NetError::Kind::Truncated
                           ? QStringLiteral("reading the upload server's response body")
                           : QStringLiteral("waiting for the upload server's response"));
        return;
    }
    QString decodeError;
    const std::optional<QString> text = UploadText::decodeBody(_body, _reply->rawHeader("Content-Type"), &decodeError);
    if (!text) {
        fail(NetError::of(NetError::Kind::Format, decodeError),
             QStringLiteral("decoding the upload server's response body"));
        return;
    }
    const int code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    writeDiagnostics(code, *text);
    emit waitingChanged(false);
    if (code == 200 || code == 201) {
        succeed(*text);
        return;
    }
    fail(NetError::of(NetError::Kind::Status,
                      httpExceptionText(QStringLiteral("HTTP %1: %2").arg(code).arg(UploadText::failureReason(*text)))),
         QStringLiteral("checking the upload server's response status"));
}

void UploadRun::writeDiagnostics(int status, const QString &text)
{
    const QString secret = token();
    QStringList headers;
    for (const auto &[name, value] : _reply->rawHeaderPairs())
        headers.append(QString::fromLatin1(name).toLower() + QStringLiteral(": ") + QString::fromLatin1(value));
    const QString body = UploadText::redacted(text, secret);
    DebugLog::line(QStringLiteral("=== UPLOAD RESPONSE DIAGNOSTICS ==="));
    DebugLog::line(QStringLiteral("URL: ") + _url.toString());
    DebugLog::line(QStringLiteral("Status: %1").arg(status));
    DebugLog::line(
        UploadText::redacted(QStringLiteral("Headers: {") + headers.join(QStringLiteral(", ")) + u'}', secret));
    DebugLog::line(QStringLiteral("Body length: %1").arg(text.size()));
    DebugLog::line(QStringLiteral("Body (first 500 chars): ") + body.left(500));
    DebugLog::line(QStringLiteral("====================================="));
}

void UploadRun::succeed(const QString &text)
{
    const ChatAccess &c = _chats;
    const QString reply = UploadText::extractResponseText(text, _name, c.l10n);
    const ChatSessionPtr chat = c.history.current(c.l10n.tr(QStringLiteral("new_chat")));
    c.history.append(chat, ChatMessage(QStringLiteral("user"), QStringLiteral("📎 ")
                                                                   + c.l10n.trP(QStringLiteral("uploaded_file"),
                                                                                {{QStringLiteral("f"), _name}})));
    c.history.append(chat, ChatMessage(QStringLiteral("model"), reply));
    emit scrollWanted(false);
    _over = true;
    QPointer<UploadRun> self(this);
    c.save([self] {
        if (self)
            self->end();
    });
}

void UploadRun::fail(const NetError &error, const QString &where)
{
    _over = true;
    emit failed(error.text, where + QStringLiteral(" (file ") + _name + QStringLiteral(")"), token());
    end();
}

void UploadRun::end()
{
    _over = true;
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
        _reply = nullptr;
    }
    emit ended();
    deleteLater();
}

DocumentUpload::DocumentUpload(const Collaborators &collaborators, QObject *parent)
    : QObject(parent)
    , _c(collaborators)
{
}

DocumentUpload::~DocumentUpload() = default;

double DocumentUpload::progress() const
{
    qint64 sent = 0;
    qint64 total = 0;
    for (const UploadRun *run : _runs) {
        if (run->total <= 0)
            continue;
        sent += run->sent;
        total += run->total;
    }
    return total > 0 ? double(sent) / double(total) : 0.0;
}

void DocumentUpload::start()
{
    const UploadServer server = _c.server();
    if (!server.configured) {
        emit snackRequested(_c.chats.l10n.tr(QStringLiteral("rag_not_configured")), 0, false);
        emit ended();
        return;
    }
    if (!_c.dialogs) {
        // Same handling as any other failure once the upload has begun.
        fail(QStringLiteral("No file dialog available"), QStringLiteral("opening the file dialog"), QString());
        emit ended();
        return;
    }
    QPointer<DocumentUpload> self(this);
    _c.dialogs->openFile(UploadText::offeredExtensions(), [self](const std::optional<QString> &path) {
        if (self)
            self->picked(path);
    });
}

void DocumentUpload::fail(const QString &error, const QString &where, const QString &secret)
{
    emit waitingChanged(false);
    DebugLog::line(UploadText::redacted(QStringLiteral("Pipeline exception caught during parsing: ") + error, secret));
    // There is no call stack to print here: the line says which step of the
    // upload of which file gave up.
    DebugLog::line(QStringLiteral("Stack trace:\nDocumentUpload: failed while ") + where);
    emit snackRequested(_c.chats.l10n.trPIsolated(QStringLiteral("ingestion_failure"), {{QStringLiteral("e"), error}}),
                        0, true);
}

void DocumentUpload::picked(const std::optional<QString> &path)
{
    if (!path || path->isEmpty()) {
        DebugLog::line(QStringLiteral("User canceled the selection picker dialog."));
        emit ended();
        return;
    }
    const QString name = QFileInfo(*path).fileName();

    std::optional<QByteArray> bytes;
    if (_readIntoMemory) {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            DebugLog::line(QStringLiteral("Could not read file bytes: ") + file.errorString());
        } else {
            QByteArray content = file.readAll();
            if (file.error() != QFileDevice::NoError)
                DebugLog::line(QStringLiteral("Could not read file bytes: ") + file.errorString());
            else
                bytes = std::move(content);
        }
    }
    // Without the content in memory the file is streamed from its path; its
    // length is known once it is open, so the request carries Content-Length.
    QFile *stream = nullptr;
    if (!bytes) {
        stream = new QFile(*path);
        if (!stream->open(QIODevice::ReadOnly)) {
            DebugLog::line(QStringLiteral("Could not read file path: ") + stream->errorString());
            delete stream;
            stream = nullptr;
        }
    }
    if (!bytes && !stream) {
        emit snackRequested(_c.chats.l10n.tr(QStringLiteral("could_not_read_file")), 0, true);
        emit ended();
        return;
    }

    emit waitingChanged(true);
    auto *run = new UploadRun(_c.chats, _c.server(), this);
    connect(run, &UploadRun::progressed, this, &DocumentUpload::progressChanged);
    connect(run, &UploadRun::waitingChanged, this, &DocumentUpload::waitingChanged);
    connect(run, &UploadRun::scrollWanted, this, &DocumentUpload::scrollWanted);
    connect(run, &UploadRun::failed, this, &DocumentUpload::fail);
    connect(run, &UploadRun::ended, this, [this, run] { runEnded(run); });
    _runs.append(run);
    if (_runs.size() == 1)
        emit uploadingChanged();
    emit progressChanged();
    run->send(name, std::move(bytes), stream);
}

void DocumentUpload::runEnded(UploadRun *run)
{
    if (!_runs.removeOne(run))
        return;
    if (_runs.isEmpty())
        emit uploadingChanged();
    emit progressChanged();
    emit ended();
}
