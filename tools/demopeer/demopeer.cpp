/*
 * Answers HTTP requests on two local ports: chat requests get a demo reply, whole or as
 * server-sent events, and uploaded files get a word count. DemoPeer wraps each accepted socket in
 * an HttpConnection, which parses requests and calls back into DemoPeer::handle for a PeerReply.
 * That reply then passes through startReply, writeHead, sendNextEvent and finishReply, with timers
 * between the steps when delays are set. m_busy holds back the next buffered request until this
 * chain has ended, and m_closing ends all request handling on the connection.
 */
#include "demopeer.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "httppeer/multipart.h"
#include "replies.h"
#include "text/codes.h"

using nlohmann::ordered_json;

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    // A code without an entry still gets a phrase, so the status line keeps its usual three parts.
    default: return "Status";
    }
}

// Indent -1 gives JSON on a single line, and line breaks inside strings are escaped. sendNextEvent
// relies on that: a raw newline would split an event's "data:" line.
QByteArray dump(const ordered_json &value)
{
    // Replacing bad UTF-8 instead of throwing: a reply must always go out.
    const std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The JSON library holds strings as UTF-8 in std::string. The size is passed along, so a NUL
// inside the text does not cut it short.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Builds the error shape shared by all refusals here: detailReply(404, "Not found") gives
// {"detail":"Not found"} with the default JSON content type.
PeerReply detailReply(int status, const QString &detail)
{
    PeerReply reply;
    reply.status = status;
    reply.body = dump(ordered_json{{"detail", utf8(detail)}});
    return reply;
}

// A value for the log, quoted, with control characters made visible so a
// crafted file name cannot forge or garble log lines.
QString quotedForLog(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        // Escaping the backslash as well as the quote keeps the result unambiguous: a"b followed
        // by a newline is logged as "a\"b\x0a".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

bool isHex4(QByteArrayView text, qsizetype at)
{
    // The length check has to come first, because sliced() requires a range inside the view. An
    // escape cut off by the end of the text counts as not hex.
    if (at + 4 > text.size())
        return false;
    const QByteArrayView digits = text.sliced(at, 4);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return hexValue(c) >= 0; });
}

// The client writes a surrogate half that lost its partner (a text cut in the
// middle of a character) as a \uD8xx-style escape. The JSON reader rejects
// those, so each unpaired one becomes \uFFFD before reading.
QByteArray replaceLoneSurrogateEscapes(const QByteArray &json)
{
    if (!json.contains("\\u") && !json.contains("\\U"))
        return json;
    QByteArray out;
    out.reserve(json.size());
    // Escapes only mean something inside a JSON string, so the scan follows the quotes and copies
    // everything outside them as it stands.
    bool inString = false;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = json[i];
        if (!inString) {
            inString = c == '"';
            out.append(c);
            continue;
        }
        if (c == '"') {
            inString = false;
            out.append(c);
            continue;
        }
        // A backslash that is the very last byte is copied too; the JSON reader then rejects the
        // unfinished string.
        if (c != '\\' || i + 1 >= n) {
            out.append(c);
            continue;
        }
        if (json[i + 1] != 'u' || !isHex4(json, i + 2)) {
            out.append(json.mid(i, 2));
            ++i;
            continue;
        }
        // UTF-16 writes a character above U+FFFF as a high half, D800 to DBFF, followed directly
        // by a low half, DC00 to DFFF. Either half alone is no character.
        const uint unit = json.mid(i + 2, 4).toUInt(nullptr, 16);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // The second escape of a pair starts six bytes on: backslash at i + 6, u at i + 7, digits
        // from i + 8 to i + 11.
        if (high && i + 7 < n && json[i + 6] == '\\' && json[i + 7] == 'u' && isHex4(json, i + 8)) {
            const uint next = json.mid(i + 8, 4).toUInt(nullptr, 16);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(json.mid(i, 12));
                i += 11;
                continue;
            }
        }
        // The replacement is six bytes long like the escape it stands in for, so the output never
        // outgrows the space reserved above.
        out.append(high || low ? QByteArray("\\ufffd") : json.mid(i, 6));
        i += 5;
    }
    return out;
}

// The text of the last message with role "user": a plain string, or the text
// parts of a list of content parts.
QString lastUserText(const ordered_json &messages)
{
    // value() throws on anything but an object, hence the is_object() test first. The default is a
    // JSON null rather than a string, so a role that is missing or of another type simply compares
    // unequal instead of throwing.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->is_object() || it->value("role", ordered_json()) != "user")
            continue;
        const ordered_json content = it->value("content", ordered_json());
        if (content.is_string())
            return QString::fromStdString(content.get<std::string>());
        QStringList texts;
        if (content.is_array()) {
            for (const ordered_json &part : content) {
                if (part.is_object() && part.value("type", ordered_json()) == "text" && part.contains("text")
                    && part["text"].is_string())
                    texts.append(QString::fromStdString(part["text"].get<std::string>()));
            }
        }
        // The search ends at the newest user message even if it holds no text; the result is then
        // empty and older messages are not consulted. Text parts "a" and "b" give "a\nb".
        return texts.join(QLatin1Char('\n'));
    }
    return QString();
}

// Gives the log its stream note when handleChat is skipped because of the fail option. Parsing
// runs with exceptions off, so broken JSON yields a discarded value, which is no object and ends
// up as "stream=?". So does a missing flag, which handleChat would note as false.
QString streamNote(const QByteArray &body)
{
    const ordered_json value = ordered_json::parse(replaceLoneSurrogateEscapes(body), nullptr, false);
    if (value.is_object() && value.contains("stream") && value["stream"].is_boolean())
        return value["stream"].get<bool>() ? QStringLiteral("stream=true") : QStringLiteral("stream=false");
    return QStringLiteral("stream=?");
}

} // namespace

void printLine(const QString &line)
{
    // The newline is joined on before writing, so text and line end go out in one call.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------

HttpConnection::HttpConnection(QTcpSocket *socket, const PeerOptions &options, Handler handler,
                               BadRequestLogger logBadRequest, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_options(options)
    , m_handler(std::move(handler))
    , m_logBadRequest(std::move(logBadRequest))
{
    // The server that accepted the socket is its parent at first. Taking it over ties the socket's
    // life to this connection.
    socket->setParent(this);
    // Both timers fire once per start: writeHead runs once for a reply, and sendNextEvent starts
    // the piece timer again itself while events remain.
    m_headTimer.setSingleShot(true);
    m_pieceTimer.setSingleShot(true);
    // Coarse timers may fire up to 5% early; the delays asked for are minimums.
    m_headTimer.setTimerType(Qt::PreciseTimer);
    m_pieceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_headTimer, &QTimer::timeout, this, &HttpConnection::writeHead);
    connect(&m_pieceTimer, &QTimer::timeout, this, &HttpConnection::sendNextEvent);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        // The bytes are read even when closing, so they do not pile up in the socket's buffer.
        // While a reply is going out they collect in the parser, and processInput returns at once.
        const QByteArray bytes = m_socket->readAll();
        if (m_closing)
            return; // the connection is ending; late bytes are dropped
        m_parser.append(bytes);
        processInput();
    });
    // disconnectFromHost() can emit this signal directly, while finishReply and its callers are
    // still on the stack. deleteLater() keeps the object alive until they have returned.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // A client that leaves mid-reply gets nothing more written to it.
        m_closing = true;
        m_headTimer.stop();
        m_pieceTimer.stop();
        deleteLater();
    });
    // If the client has already left, the disconnected signal may have passed before it was
    // connected above, and nothing else would delete this object.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    // Bytes that came in before readyRead was connected may not be announced again, so they are
    // fetched here. Processing is queued so that the handler does not run from inside the
    // constructor.
    if (socket->bytesAvailable() > 0) {
        m_parser.append(socket->readAll());
        QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
    }
}

HttpConnection::~HttpConnection()
{
    // The socket goes with this object; its last signals must not reach a
    // half-destroyed receiver.
    m_socket->disconnect(this);
}

// Takes requests from the parser until it needs more bytes, a reply is left waiting on a timer, or
// the connection closes. It is called when bytes arrive and again after each reply on a kept
// connection; a call with nothing to do simply returns.
void HttpConnection::processInput()
{
    while (!m_busy && !m_closing) {
        switch (m_parser.parse()) {
        // The interim 100 answer goes straight to the socket, outside the reply chain. m_busy
        // stays false, so the body is parsed as soon as it arrives.
        case RequestParser::Result::NeedMore:
            if (m_parser.takeContinueRequest())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            return;
        case RequestParser::Result::Error: {
            // A request that fails to parse never reaches DemoPeer::handle, which writes the usual
            // log line, so it is logged here.
            m_logBadRequest(m_parser.partialRequest(), m_parser.errorStatus(), m_parser.errorReason());
            PeerReply reply = detailReply(m_parser.errorStatus(), QString::fromLatin1(m_parser.errorReason()));
            // After a framing error the rest of the bytes cannot be trusted.
            startReply(std::move(reply), false, false, false);
            return;
        }
        case RequestParser::Result::Complete: {
            // HEAD goes through the same handler as other methods; the flag passed on only keeps
            // the body from being written.
            const HttpRequest request = m_parser.takeRequest();
            startReply(m_handler(request), request.keepAlive, request.method == "HEAD", request.version == "HTTP/1.0");
            // This leaves the switch, not the loop. If the reply was written without delays,
            // m_busy is false again and the next buffered request is taken right away.
            break;
        }
        }
    }
}

void HttpConnection::startReply(PeerReply reply, bool keepAlive, bool headOnly, bool http10)
{
    // Set before any delay starts, so bytes arriving during the wait cannot begin a second reply.
    m_busy = true;
    m_reply = std::move(reply);
    m_keepAlive = keepAlive;
    m_headOnly = headOnly;
    // HTTP/1.0 has no chunked framing; there the end of a stream is the close.
    m_chunked = m_reply.eventStream && !http10 && !m_options.streamClose;
    // A stream has no Content-Length, so without chunks only the close marks its end. That
    // overrides a client's wish to keep the connection.
    if (m_reply.eventStream && !m_chunked)
        m_keepAlive = false;
    m_nextEvent = 0;
    if (m_options.slowHeadMs > 0)
        m_headTimer.start(m_options.slowHeadMs);
    else
        writeHead();
}

void HttpConnection::writeHead()
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + reasonPhrase(m_reply.status)
                      + "\r\nServer: velmok-demopeer\r\n";
    if (m_reply.eventStream) {
        head += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
        if (m_chunked)
            head += "Transfer-Encoding: chunked\r\n";
    } else {
        // The length is that of the full body even for HEAD, where the body itself is left out.
        head += "Content-Type: " + m_reply.contentType
                + "\r\nContent-Length: " + QByteArray::number(m_reply.body.size()) + "\r\n";
    }
    head += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    m_socket->write(head);

    // Whole replies and all HEAD replies are finished here; only streams with a body go on to
    // sendNextEvent.
    if (!m_reply.eventStream || m_headOnly) {
        if (!m_headOnly)
            m_socket->write(m_reply.body);
        finishReply();
        return;
    }
    if (m_options.pieceDelayMs > 0) {
        // The head goes out on its own first, as from a server that starts
        // answering before the model has produced anything.
        m_pieceTimer.start(m_options.pieceDelayMs);
        return;
    }
    // Without a delay the timer is never started, and this loop sends all events in one go. It
    // ends because finishReply, called after the last event, clears m_busy.
    while (m_busy)
        sendNextEvent();
}

// Sends one event per call. m_nextEvent runs from 0 to the number of events, and the call that
// finds it at the end sends [DONE] instead: three events take four calls, and an empty list sends
// [DONE] at once.
void HttpConnection::sendNextEvent()
{
    const bool last = m_nextEvent >= m_reply.events.size();
    const QByteArray data = "data: " + (last ? QByteArray("[DONE]") : m_reply.events[m_nextEvent++]) + "\n\n";
    // A chunk starts with its size in hex, counting only the data between the two line ends. The
    // closing event, "data: [DONE]" and two newlines, has 14 bytes and is sent with size "e".
    if (m_chunked)
        m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    else
        m_socket->write(data);
    if (last) {
        // A chunk of size zero and an empty line end the chunked body, which lets the connection
        // carry another reply.
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        finishReply();
        return;
    }
    // The timer is started again only after an event is written, so the delay lies between events.
    // With no delay the loop in writeHead makes the next call.
    if (m_options.pieceDelayMs > 0)
        m_pieceTimer.start(m_options.pieceDelayMs);
}

void HttpConnection::finishReply()
{
    m_busy = false;
    m_reply = PeerReply();
    // m_closing has to be set here, or the loop in processInput would go on to answer requests
    // still buffered in the parser.
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost(); // sends what is queued, then closes
        return;
    }
    // Requests that came in meanwhile are read on the next turn of the loop,
    // never from inside the timer that ended this reply.
    QMetaObject::invokeMethod(this, &HttpConnection::processInput, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------

DemoPeer::DemoPeer(const PeerOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_imageUri(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(DemoReplies::logoPng().toBase64()))
{
    // The listener a connection came in on fixes its endpoint, and handle() uses that to decide
    // which path is valid.
    connect(&m_chatServer, &QTcpServer::newConnection, this,
            [this] { acceptConnections(&m_chatServer, Endpoint::Chat); });
    connect(&m_uploadServer, &QTcpServer::newConnection, this,
            [this] { acceptConnections(&m_uploadServer, Endpoint::Upload); });
}

// QObject deletes remaining children in its own destructor, which runs after the members of this
// class are gone. That would be too late for objects holding a reference to m_options.
DemoPeer::~DemoPeer()
{
    // Connections refer to the options; they go before the members do.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

// Either both listeners run or neither does. With port 0 the system picks a free port, which
// chatPort() and uploadPort() report afterwards.
bool DemoPeer::listen(QString *error)
{
    const std::pair<QTcpServer *, std::pair<quint16, const char *>> listeners[] = {
        {&m_chatServer, {m_options.chatPort, "chat"}},
        {&m_uploadServer, {m_options.uploadPort, "upload"}},
    };
    for (const auto &[server, what] : listeners) {
        if (!server->listen(QHostAddress::LocalHost, what.first)) {
            // The message is built before the servers are closed, while errorString() still
            // describes the failed listen. The caller may pass null if it does not want the text.
            if (error) {
                *error = QStringLiteral("Cannot listen for %1 on 127.0.0.1:%2: %3")
                             .arg(QLatin1String(what.second))
                             .arg(what.first)
                             .arg(server->errorString());
            }
            m_chatServer.close();
            m_uploadServer.close();
            return false;
        }
    }
    return true;
}

void DemoPeer::acceptConnections(QTcpServer *server, Endpoint endpoint)
{
    // Several clients may be waiting when the signal arrives, so the queue is emptied each time.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto handler = [this, endpoint](const HttpRequest &request) { return handle(endpoint, request); };
        // Method and path may be empty if the request broke off early; a "-" then keeps the
        // columns of the log line in place.
        auto logBadRequest = [](const HttpRequest &partial, int status, const QByteArray &reason) {
            const QString method = partial.method.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(partial.method);
            const QString path = partial.path.isEmpty() ? QStringLiteral("-") : QString::fromUtf8(partial.path);
            printLine(method + u' ' + path + QStringLiteral(" -> ") + QString::number(status) + QStringLiteral(" (")
                      + QString::fromLatin1(reason) + u')');
        };
        // No pointer is kept: the connection deletes itself when the socket disconnects, or goes
        // with this object as its child. It refers to the m_options member, not to the caller's
        // options.
        new HttpConnection(socket, m_options, handler, logBadRequest, this);
    }
}

PeerReply DemoPeer::handle(Endpoint endpoint, const HttpRequest &request)
{
    // Port and path must both match, including the final slash of the upload path. A chat path on
    // the upload port gets 404, and so does a GET on a valid path.
    const bool isChat = endpoint == Endpoint::Chat && request.path == "/v1/chat/completions";
    const bool isUpload = endpoint == Endpoint::Upload && request.path == "/upload-document/";
    const bool post = request.method == "POST";
    QString note;
    PeerReply reply;
    // Checked before the routing, so unknown paths also get 500 rather than 404.
    if (m_options.fail) {
        if (isChat && post)
            note = streamNote(request.body);
        reply = detailReply(
            500, QStringLiteral("The demo peer was started with --fail and answers every request with an error."));
    } else if (isChat && post) {
        reply = handleChat(request, &note);
    } else if (isUpload && post) {
        reply = handleUpload(request, &note);
    } else {
        reply = detailReply(404, QStringLiteral("Not found"));
    }
    // Only the request line's method and path and what the handler noted go
    // to the log: never a header, so never the access token.
    QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + QString::fromUtf8(request.path);
    // The note stays empty for a 404 and for uploads refused before a file was found.
    if (!note.isEmpty())
        line += QLatin1Char(' ') + note;
    line += QStringLiteral(" -> ") + QString::number(reply.status);
    printLine(line);
    return reply;
}

PeerReply DemoPeer::handleChat(const HttpRequest &request, QString *note)
{
    // As in streamNote, parsing does not throw; broken input comes back as a discarded value. The
    // note starts as "stream=?" and keeps that in the log if the body is refused before the flag
    // is known.
    const ordered_json body = ordered_json::parse(replaceLoneSurrogateEscapes(request.body), nullptr, false);
    *note = QStringLiteral("stream=?");
    if (body.is_discarded())
        return detailReply(400, QStringLiteral("The request body is not valid JSON."));
    if (!body.is_object())
        return detailReply(400, QStringLiteral("The request body must be a JSON object."));
    bool stream = false;
    // A missing or null "stream" means false; any other value that is not a boolean is refused.
    if (body.contains("stream") && !body["stream"].is_null()) {
        if (!body["stream"].is_boolean())
            return detailReply(400, QStringLiteral("\"stream\" must be true or false."));
        stream = body["stream"].get<bool>();
    }
    *note = stream ? QStringLiteral("stream=true") : QStringLiteral("stream=false");
    // Checked before the refusal of streams, so a streamed request without messages is told about
    // the messages.
    if (!body.contains("messages") || !body["messages"].is_array() || body["messages"].empty())
        return detailReply(400, QStringLiteral("\"messages\" must be a non-empty list."));
    if (stream && m_options.refuseStream) {
        return detailReply(400, QStringLiteral("Streaming is switched off on this demo peer (--refuse-stream). "
                                               "Send \"stream\": false to get the whole reply."));
    }

    // The client's model name is echoed in the reply; the fallback applies when it is missing or
    // not a string.
    const std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>()
                                                                                  : std::string("velmok-demo");
    const QString text = DemoReplies::replyFor(lastUserText(body["messages"]), m_imageUri);
    // The counter is shared by all connections and moves only for accepted requests, so the first
    // one gets "chatcmpl-demo-1".
    const std::string id = "chatcmpl-demo-" + std::to_string(++m_replyCount);
    const qint64 created = QDateTime::currentSecsSinceEpoch();

    PeerReply reply;
    if (!stream) {
        reply.body = dump(ordered_json{
            {"id", id},
            {"object", "chat.completion"},
            {"created", created},
            {"model", model},
            {"choices", ordered_json::array({ordered_json{
                            {"index", 0},
                            {"message", {{"role", "assistant"}, {"content", utf8(text)}}},
                            {"finish_reason", "stop"},
                        }})},
        });
        return reply;
    }

    reply.eventStream = true;
    // Captures id, created and model, so all events of one reply carry the same values and a
    // client can tell they belong together.
    auto event = [&](const ordered_json &delta, const ordered_json &finishReason) {
        return dump(ordered_json{
            {"id", id},
            {"object", "chat.completion.chunk"},
            {"created", created},
            {"model", model},
            {"choices", ordered_json::array({ordered_json{
                            {"index", 0},
                            {"delta", delta},
                            {"finish_reason", finishReason},
                        }})},
        });
    };
    const QStringList pieces = DemoReplies::splitIntoPieces(text);
    // Three pieces make four events, the fourth with the finish reason. The [DONE] line is not
    // among them, since sendNextEvent adds it. Only the first delta names the role.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        ordered_json delta = ordered_json::object();
        if (i == 0)
            delta["role"] = "assistant";
        delta["content"] = utf8(pieces[i]);
        reply.events.append(event(delta, nullptr));
    }
    // The last event only says why the reply ended, as real servers do.
    reply.events.append(event(ordered_json::object(), "stop"));
    return reply;
}

PeerReply DemoPeer::handleUpload(const HttpRequest &request, QString *note)
{
    const QByteArray boundary = Multipart::formDataBoundary(request.header("Content-Type"));
    if (boundary.isEmpty())
        return detailReply(400, QStringLiteral("Expected a multipart/form-data body with a boundary."));
    QByteArray error;
    const std::optional<QList<Multipart::Part>> parts = Multipart::parse(request.body, boundary, &error);
    if (!parts)
        return detailReply(400,
                           QStringLiteral("The multipart body is malformed: ") + QString::fromLatin1(error) + u'.');

    // Points into the list held by parts, which lives until the function returns.
    const Multipart::Part *file = nullptr;
    QString model;
    for (const Multipart::Part &part : *parts) {
        // The first "file" part wins and later ones are ignored. Parts with other names are
        // skipped without an error.
        if (part.name == "file" && !file)
            file = &part;
        else if (part.name == "model" && model.isNull())
            model = QString::fromUtf8(part.data);
    }
    if (!file)
        return detailReply(422, QStringLiteral("The form has no \"file\" part."));

    const QString name = file->filename.isEmpty() ? QStringLiteral("upload") : file->filename;
    // Either sign is enough: NOTES.TXT sent as application/octet-stream counts as text, and so
    // does a nameless part declared text/plain.
    const bool isText = name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
                        || Multipart::parseHeaderValue(file->contentType).value == "text/plain";
    // Taken before a byte order mark is removed, so the size reported is that of the file as
    // uploaded.
    const qsizetype size = file->data.size();
    *note = QStringLiteral("file=") + quotedForLog(name) + QStringLiteral(" bytes=") + QString::number(size);

    PeerReply reply;
    // Other files are not decoded as text; their words are counted in the raw bytes, and the reply
    // has no "message".
    if (!isText) {
        const int words = DemoReplies::countWordsInPrintableRuns(file->data);
        *note += QStringLiteral(" words=%1").arg(words);
        reply.body = dump(ordered_json{{"extracted_words", words}});
        return reply;
    }

    // A copy, because the part is const and the mark is to be cut off. The three bytes are the
    // UTF-8 byte order mark, which says something about the encoding and is not part of the text.
    QByteArray bytes = file->data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    const int words = DemoReplies::countWords(text);
    *note += QStringLiteral(" words=%1").arg(words);

    // One arg() call with every value, so a "%2" in a file name stays as it is.
    QString message =
        QStringLiteral("Received “%1” (%2 %3, %4 %5)")
            .arg(name, QString::number(size), size == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"),
                 QString::number(words), words == 1 ? QStringLiteral("word") : QStringLiteral("words"));
    // A model name of nothing but spaces is treated as not given.
    if (!model.trimmed().isEmpty())
        message += QStringLiteral(" for model %1").arg(model.trimmed());
    const QString beginning = DemoReplies::excerpt(text, 300);
    // Each addition fills its own literal before being joined on, so a "%1" in the excerpt or the
    // model name is never taken for a place marker.
    message += beginning.isEmpty() ? QStringLiteral(". The file holds no text.")
                                   : QStringLiteral(". It begins: “%1”").arg(beginning);
    reply.body = dump(ordered_json{{"message", utf8(message)}, {"extracted_words", words}});
    return reply;
}
