#pragma once

#include <map>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests. It records every
// request exactly as received and answers each with a script of steps: raw
// bytes, chunks, pauses, a close, an abort, or silence. It runs in the test's
// own event loop, serves any number of connections at once and one request
// after another on a kept-alive connection, and drops every connection when
// destroyed.
class TestPeer : public QObject
{
    Q_OBJECT

public:
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

    struct Request
    {
        int connection = -1; // index of the accepted connection, from 0
        QByteArray method;
        QByteArray target; // as on the request line, e.g. "/v1/chat/completions"
        QByteArray version;
        HeaderList headers; // names and values as received, in order
        QByteArray rawHead; // request line and header lines, up to the blank line
        QByteArray body; // the body bytes, with chunked framing removed
        bool chunked = false;

        // The first value of header `name` (case-insensitive), or a null array.
        QByteArray header(QByteArrayView name) const;
        bool hasHeader(QByteArrayView name) const;
        QList<QByteArray> headerNames() const;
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
    static Script streamReply(const QByteArray &body, const QList<int> &chunkSizes, int delayMs,
                              Framing framing, int status = 200,
                              const QByteArray &contentType = "text/event-stream");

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
    enum class ReadState { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Busy, Held };

    struct Connection
    {
        int id = -1;
        QTcpSocket *socket = nullptr;
        QByteArray in;
        ReadState state = ReadState::Head;
        Request request;
        qsizetype remaining = 0; // body or chunk bytes still to come
        Script script;
        int requestIndex = -1;
        qsizetype step = 0;
    };

    void accept();
    void readFrom(int id);
    void parse(Connection &c);
    bool parseHead(Connection &c);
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
