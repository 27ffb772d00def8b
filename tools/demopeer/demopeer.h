#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include "httppeer/httprequest.h"

class QTcpSocket;

struct PeerOptions
{
    quint16 chatPort = 7869;
    quint16 uploadPort = 7870;
    bool refuseStream = false; // stream:true requests get 400
    bool fail = false;         // every request gets 500
    bool streamClose = false;  // streamed bodies end by closing instead of chunked framing
    int slowHeadMs = 0;        // wait before each response head
    int pieceDelayMs = 15;     // wait between streamed events
};

// What a request is answered with.
struct PeerReply
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // When set, `events` go out as server-sent events (one "data:" line each),
    // followed by "data: [DONE]", instead of `body`.
    bool eventStream = false;
    QList<QByteArray> events;
};

// One accepted connection: reads requests one after another, hands each to
// the handler and writes its reply, streamed ones piece by piece on a timer.
// Requests that arrive while a reply is still going out wait their turn.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<PeerReply(const HttpRequest &)>;
    using BadRequestLogger = std::function<void(const HttpRequest &partial, int status, const QByteArray &reason)>;

    HttpConnection(QTcpSocket *socket, const PeerOptions &options, Handler handler, BadRequestLogger logBadRequest,
                   QObject *parent);
    ~HttpConnection() override;

private:
    void processInput();
    void startReply(PeerReply reply, bool keepAlive, bool headOnly, bool http10);
    void writeHead();
    void sendNextEvent();
    void finishReply();

    QTcpSocket *m_socket;
    const PeerOptions &m_options;
    Handler m_handler;
    BadRequestLogger m_logBadRequest;
    RequestParser m_parser;
    bool m_busy = false;
    bool m_closing = false;

    // The reply going out.
    PeerReply m_reply;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_chunked = false;
    qsizetype m_nextEvent = 0;
    QTimer m_headTimer;
    QTimer m_pieceTimer;
};

// The two listeners on 127.0.0.1 and the answers behind them.
class DemoPeer : public QObject
{
    Q_OBJECT

public:
    explicit DemoPeer(const PeerOptions &options, QObject *parent = nullptr);
    ~DemoPeer() override;

    // Starts both listeners; on failure says which port and why.
    bool listen(QString *error);
    quint16 chatPort() const { return m_chatServer.serverPort(); }
    quint16 uploadPort() const { return m_uploadServer.serverPort(); }

private:
    enum class Endpoint { Chat, Upload };

    void acceptConnections(QTcpServer *server, Endpoint endpoint);
    PeerReply handle(Endpoint endpoint, const HttpRequest &request);
    PeerReply handleChat(const HttpRequest &request, QString *note);
    PeerReply handleUpload(const HttpRequest &request, QString *note);

    PeerOptions m_options;
    QTcpServer m_chatServer;
    QTcpServer m_uploadServer;
    QString m_imageUri;
    quint64 m_replyCount = 0;
};

// Writes one line to stdout at once, so a reader on a pipe sees it now.
void printLine(const QString &line);
