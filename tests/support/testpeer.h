#pragma once

#include <map>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include "httppeer/httprequest.h"

class QTcpSocket;

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. It records every
// request as received and answers each with a script of steps: raw bytes,
// chunks, pauses, a close, an abort, or silence. It runs in the test's own
// event loop, serves any number of connections at once and one request after
// another on a kept-alive connection, and drops every connection when
// destroyed. Requests are read with the HTTP peer library's parser, the demo
// peer's too; one it refuses (broken framing, a head or body over the
// parser's limits) is not recorded and closes its connection.
class TestPeer : public QObject
{
    Q_OBJECT

public:
    using HeaderList = HttpHeaders;

    // A request as the parser read it: method, target (as on the request
    // line, e.g. "/v1/chat/completions"), version, headers in order, rawHead
    // (request line and header lines up to the blank line), the body with
    // chunked framing removed and whether it came chunked; header(),
    // hasHeader() and headerNames() look names up case-insensitively.
    struct Request : HttpRequest
    {
        int connection = -1; // index of the accepted connection, from 0
    };

    struct Step
    {
        enum class Kind { Send, Wait, Close, Abort, Hold };
        Kind kind = Kind::Send;
        QByteArray bytes;
        int ms = 0;

        // Status line and header lines, then the blank line.
        static Step head(int status, const HeaderList &headers = {}, const QByteArray &reason = {});
        // Bytes exactly as given.
        static Step send(const QByteArray &bytes);
        // One chunk of a chunked body (size line, data, CRLF).
        static Step chunk(const QByteArray &data);
        // The closing zero-size chunk of a chunked body.
        static Step lastChunk();
        static Step wait(int ms);
        // Sends what is pending, then closes the connection.
        static Step close();
        // Resets the connection at once (RST), dropping anything unsent.
        static Step abort();
        // Stops here and keeps the connection open without ever answering more.
        static Step hold();
    };
    using Script = QList<Step>;

    enum class Framing { Chunked, CloseDelimited };

    // A complete reply with Content-Type application/json and Content-Length;
    // the connection stays open for the next request.
    static Script jsonReply(int status, const QByteArray &body);
    // A reply of `body` sent in pieces whose sizes are taken from `chunkSizes`
    // in turn (repeating the list), with `delayMs` between pieces. Chunked
    // framing ends with the zero chunk and keeps the connection; close-delimited
    // framing ends by closing it.
    static Script streamReply(const QByteArray &body, const QList<int> &chunkSizes, int delayMs, Framing framing,
                              int status = 200, const QByteArray &contentType = "text/event-stream");

    explicit TestPeer(QObject *parent = nullptr);
    ~TestPeer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    QUrl url(const QString &path = QString()) const;

    // Scripts are used in order, one per request; when none is queued the
    // default script answers (500 with a short JSON error unless set).
    void enqueue(const Script &script) { _scripts.append(script); }
    void setDefaultScript(const Script &script) { _defaultScript = script; }

    const QList<Request> &requests() const { return _requests; }
    int connectionsAccepted() const { return _accepted; }
    int connectionsOpen() const { return int(_connections.size()); }

signals:
    void requestReceived(int index);
    void scriptFinished(int index);
    void connectionClosed(int connection);

private:
    enum class ReadState { Reading, Busy, Held };

    struct Connection
    {
        int id = -1;
        QTcpSocket *socket = nullptr;
        RequestParser parser;
        ReadState state = ReadState::Reading;
        Script script;
        int requestIndex = -1;
        qsizetype step = 0;
    };

    void accept();
    void readFrom(int id);
    void parse(Connection &c);
    void completeRequest(Connection &c);
    void runSteps(int id);
    void dropConnection(int id);
    Connection *find(int id);

    QTcpServer _server;
    std::map<int, Connection> _connections;
    QList<Request> _requests;
    QList<Script> _scripts;
    Script _defaultScript;
    int _accepted = 0;
};
