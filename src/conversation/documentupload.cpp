#include "documentupload.h"

#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QStringDecoder>

#include "localization/l10n.h"
#include "net/exchangelimits.h"
#include "net/networkclient.h"
#include "net/sendoncebody.h"
#include "net/sseparse.h"
#include "platform/debuglog.h"
#include "platform/filedialogs.h"
#include "store/historymodel.h"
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
        decoder = QStringDecoder(charset->constData());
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
    if (decoder.hasError()) {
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

// One upload from the picked file to its end. Reports to its DocumentUpload,
// which says `ended` once it is over, and deletes itself.
class UploadRun : public QObject
{
public:
    UploadRun(DocumentUpload &owner, const UploadServer &server)
        : QObject(&owner)
        , _owner(owner)
        , _server(server)
        , _bodyLimit(owner._c.chats.network.limits().wholeBodyBytes)
    {
    }

    void send(const QString &name, std::optional<QByteArray> bytes, QFile *stream);

    qint64 sent = 0;
    qint64 total = 0;

private:
    void onReadyRead();
    void onFinished();
    void writeDiagnostics(int status, const QString &text);
    void succeed(const QString &text);
    void fail(const NetError &error, const QString &where);
    void end();
    QString token() const;

    DocumentUpload &_owner;
    UploadServer _server;
    QString _name;
    QUrl _url;
    QNetworkReply *_reply = nullptr;
    QByteArray _body;
    qsizetype _bodyLimit;
    bool _over = false;
};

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
    const std::optional<QNetworkRequest> request = _owner._c.chats.network.request(_server.endpoint, &error);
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
    _reply = _owner._c.chats.network.postForm(*request, multiPart);
    connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 bytesSent, qint64 bytesTotal) {
        sent = bytesSent;
        total = bytesTotal;
        emit _owner.progressChanged();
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
    emit _owner.waitingChanged(false);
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
    const ChatAccess &c = _owner._c.chats;
    const QString reply = UploadText::extractResponseText(text, _name, c.l10n);
    const ChatSessionPtr chat = c.history.current(c.l10n.tr(QStringLiteral("new_chat")));
    c.history.append(chat, ChatMessage(QStringLiteral("user"), QStringLiteral("📎 ")
                                                                   + c.l10n.trP(QStringLiteral("uploaded_file"),
                                                                                {{QStringLiteral("f"), _name}})));
    c.history.append(chat, ChatMessage(QStringLiteral("model"), reply));
    emit _owner.scrollWanted(false);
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
    _owner.fail(error.text, where + QStringLiteral(" (file ") + _name + QStringLiteral(")"), token());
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
    _owner.runEnded(this);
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
    for (QObject *object : _runs) {
        const auto *run = static_cast<const UploadRun *>(object);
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
    emit snackRequested(_c.chats.l10n.trP(QStringLiteral("ingestion_failure"), {{QStringLiteral("e"), error}}), 0,
                        true);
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
    auto *run = new UploadRun(*this, _c.server());
    _runs.append(run);
    if (_runs.size() == 1)
        emit uploadingChanged();
    emit progressChanged();
    run->send(name, std::move(bytes), stream);
}

void DocumentUpload::runEnded(QObject *run)
{
    if (!_runs.removeOne(run))
        return;
    if (_runs.isEmpty())
        emit uploadingChanged();
    emit progressChanged();
    emit ended();
}
