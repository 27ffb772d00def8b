#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

class QAbstractSocket;

// One HTTP/1.1 POST on a connection of its own, with the answer read by the
// program rather than by Qt's HTTP client. Qt 6.4's client takes a response
// head of any size, byte by byte, and reads a body ahead of the program
// whatever the reply's read buffer size says; here the head has a size limit
// and the connection is read only as the event loop turns, a bounded amount
// at a time. It is a QNetworkReply like Qt's: the status and headers as
// attributes and headers, the body as the device's bytes (chunked framing
// removed), errors as Qt names them.
class HttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Sends `body` to the request's URL with the request's headers; a head
    // longer than `maxHeadBytes` fails the reply. What the socket may hold
    // unread is `readAheadBytes`.
    HttpReply(const QNetworkRequest &request, const QByteArray &body, qsizetype maxHeadBytes, qint64 readAheadBytes,
              QObject *parent = nullptr);
    ~HttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done };

    void sendRequest();
    void onReadable();
    void onClosed();
    void onSocketError();
    bool takeHead();
    void takeBody();
    void succeed();
    void failWith(NetworkError code, const QString &text);

    QAbstractSocket *_socket = nullptr;
    QByteArray _requestBytes;
    qsizetype _maxHeadBytes;
    State _state = State::Head;
    QByteArray _in;          // connection bytes not yet taken apart
    qsizetype _headSeen = 0; // how much of _in was looked through for a head's end
    QByteArray _body;        // body bytes not yet read by the program
    qsizetype _bodyAt = 0;
    qint64 _left = 0; // of the announced length or of the current chunk
};
