/*
 * Plays scripted HTTP replies to a client under test, with the step factories building replies as
 * plain data and the connection code sending them over sockets in the test's event loop. Incoming
 * bytes go to the connection's parser; a complete request is recorded, takes the next queued
 * script or the default one, and has its steps run until a wait, an ending step or the end of the
 * script. A connection is Reading between requests, Busy during a script and Held for good once
 * closed or silenced. Connections are looked up again by id after calls that may have erased them.
 */
#include "testpeer.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

TestPeer::Step TestPeer::Step::head(int status, const HeaderList &headers, const QByteArray &reason)
{
    // An empty reason falls back to the table, so head(404) starts with "HTTP/1.1 404 Not Found",
    // while a code the table lacks, such as 418, gets the word "Status".
    QByteArray text =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + (reason.isEmpty() ? reasonFor(status) : reason) + "\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    return send(text);
}

TestPeer::Step TestPeer::Step::send(const QByteArray &bytes)
{
    Step s;
    s.kind = Kind::Send;
    s.bytes = bytes;
    return s;
}

TestPeer::Step TestPeer::Step::chunk(const QByteArray &data)
{
    // The size line is hexadecimal, so 26 bytes go out as "1a". Empty data would give "0\r\n\r\n",
    // the same bytes as lastChunk(), and so end the body early.
    return send(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
}

TestPeer::Step TestPeer::Step::lastChunk()
{
    return send("0\r\n\r\n");
}

TestPeer::Step TestPeer::Step::wait(int ms)
{
    Step s;
    s.kind = Kind::Wait;
    s.ms = ms;
    return s;
}

TestPeer::Step TestPeer::Step::close()
{
    Step s;
    s.kind = Kind::Close;
    return s;
}

TestPeer::Step TestPeer::Step::abort()
{
    Step s;
    s.kind = Kind::Abort;
    return s;
}

TestPeer::Step TestPeer::Step::hold()
{
    Step s;
    s.kind = Kind::Hold;
    return s;
}

TestPeer::Script TestPeer::jsonReply(int status, const QByteArray &body)
{
    return {
        Step::head(status, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}}),
        Step::send(body)};
}

TestPeer::Script TestPeer::streamReply(const QByteArray &body, const QList<int> &chunkSizes, int delayMs,
                                       Framing framing, int status, const QByteArray &contentType)
{
    Script script;
    HeaderList headers{{"Content-Type", contentType}};
    if (framing == Framing::Chunked)
        headers.append(std::pair<QByteArray, QByteArray>("Transfer-Encoding", "chunked"));
    else
        headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    script.append(Step::head(status, headers));

    qsizetype pos = 0;
    qsizetype turn = 0;
    while (pos < body.size()) {
        // With a body of 10 bytes and sizes {3, 5} the pieces are 3, 5 and 2 bytes long. The lower
        // bound of 1 keeps a size of zero from looping forever, and an empty list sends the whole
        // body as one piece.
        const int size = chunkSizes.isEmpty() ? int(body.size()) : std::max(1, chunkSizes[turn++ % chunkSizes.size()]);
        const QByteArray piece = body.mid(pos, size);
        pos += piece.size();
        // pos has already moved past this piece, so it equals the piece's size only for the first
        // one, which therefore goes out without a pause.
        if (pos > piece.size() && delayMs > 0)
            script.append(Step::wait(delayMs));
        script.append(framing == Framing::Chunked ? Step::chunk(piece) : Step::send(piece));
    }
    if (framing == Framing::Chunked) {
        if (delayMs > 0 && !body.isEmpty())
            script.append(Step::wait(delayMs));
        script.append(Step::lastChunk());
    } else {
        script.append(Step::close());
    }
    return script;
}

TestPeer::TestPeer(QObject *parent)
    : QObject(parent)
    , _defaultScript(jsonReply(500, R"({"error":"no script queued"})"))
{
    connect(&_server, &QTcpServer::newConnection, this, &TestPeer::accept);
}

TestPeer::~TestPeer()
{
    _server.close();
    // Sockets are deleted here rather than through their parent so that none of
    // their signals reaches a half-destroyed peer.
    std::map<int, Connection> connections;
    connections.swap(_connections);
    for (auto &[id, c] : connections) {
        // Disconnecting comes before abort(), which can emit disconnected and would otherwise call
        // dropConnection() during destruction.
        c.socket->disconnect(this);
        c.socket->abort();
        delete c.socket;
    }
}

bool TestPeer::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}

QUrl TestPeer::url(const QString &path) const
{
    // The path is filled in last, so a sequence such as "%20" in it is not taken for a place
    // marker.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

TestPeer::Connection *TestPeer::find(int id)
{
    const auto it = _connections.find(id);
    return it == _connections.end() ? nullptr : &it->second;
}

void TestPeer::accept()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // Ids are never reused, so a late callback for a dropped connection finds nothing instead
        // of hitting a newer one.
        const int id = _accepted++;
        socket->setParent(nullptr);
        Connection &c = _connections[id];
        c.id = id;
        c.socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { dropConnection(id); });
        // Bytes that arrived before readyRead was connected would raise no further signal, so they
        // are read here.
        if (socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void TestPeer::dropConnection(int id)
{
    const auto it = _connections.find(id);
    if (it == _connections.end())
        return;
    QTcpSocket *socket = it->second.socket;
    // The entry goes before the signal is emitted: a slot then sees the right open count, and a
    // second call for this id returns early.
    _connections.erase(it);
    socket->disconnect(this);
    // This may run inside one of the socket's own signals, so deletion waits for the event loop.
    socket->deleteLater();
    emit connectionClosed(id);
}

void TestPeer::readFrom(int id)
{
    Connection *c = find(id);
    if (!c)
        return;
    // Bytes are taken in whatever the state. Those that come while a script runs stay in the
    // parser until runSteps() parses again, which is how pipelined requests get their turn.
    c->parser.append(c->socket->readAll());
    parse(*c);
}

void TestPeer::parse(Connection &c)
{
    const int id = c.id;
    while (c.state == ReadState::Reading) {
        switch (c.parser.parse()) {
        case RequestParser::Result::NeedMore: return;
        case RequestParser::Result::Error:
            // The client under test sent bytes no server could read. Nothing
            // more is read or answered; what was already answered still goes
            // out, then the connection closes, so the test sees a failed
            // exchange rather than an answer from a script.
            c.state = ReadState::Held;
            c.socket->disconnectFromHost();
            return;
        case RequestParser::Result::Complete:
            completeRequest(c);
            // A script step may have closed the connection.
            if (!find(id))
                return;
            break;
        }
    }
}

void TestPeer::completeRequest(Connection &c)
{
    c.state = ReadState::Busy;
    c.requestIndex = int(_requests.size());
    _requests.append(Request{c.parser.takeRequest(), c.id});
    // The script is chosen before requestReceived is emitted, so one enqueued by a slot of that
    // signal serves a later request.
    c.script = _scripts.isEmpty() ? _defaultScript : _scripts.takeFirst();
    c.step = 0;
    const int id = c.id;
    emit requestReceived(c.requestIndex);
    runSteps(id);
}

void TestPeer::runSteps(int id)
{
    Connection *c = find(id);
    if (!c)
        return;
    while (c->step < c->script.size()) {
        // The step counter moves on before the step runs, so the timer of a wait resumes at the
        // step after it.
        const Step &step = c->script[c->step++];
        switch (step.kind) {
        case Step::Kind::Send: c->socket->write(step.bytes); break;
        case Step::Kind::Wait:
            // The socket is the timer's context: a dropped connection cancels it.
            QTimer::singleShot(step.ms, c->socket, [this, id] { runSteps(id); });
            return;
        case Step::Kind::Close:
            c->state = ReadState::Held;
            c->socket->disconnectFromHost();
            return;
        case Step::Kind::Abort: {
            c->state = ReadState::Held;
            // Lingering for zero seconds makes the close a reset (RST) instead
            // of an orderly end of stream (FIN).
            const struct linger noLinger
            {
                1, 0
            };
            ::setsockopt(int(c->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
            c->socket->abort();
            // abort() may not emit disconnected when nothing was connected anymore.
            dropConnection(id);
            return;
        }
        case Step::Kind::Hold: c->state = ReadState::Held; return;
        }
    }
    const int index = c->requestIndex;
    // Only a script that runs out of steps gets here; close, abort and hold return earlier and
    // never emit scriptFinished.
    c->state = ReadState::Reading;
    emit scriptFinished(index);
    // The script may have been the last thing a test waited for; the
    // connection might be gone by now.
    if (Connection *again = find(id))
        parse(*again);
}
