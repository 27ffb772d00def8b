#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include "net/exchangelimits.h"

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

// Why an exchange with a server failed, with the text the user is shown.
struct NetError
{
    enum class Kind {
        Address,    // the server's address is no valid URL
        Token,      // the token cannot go into a header
        Timeout,    // no answer, or no whole answer, in time
        Status,     // the server answered with a status that is not success
        Truncated,  // the body ended before its announced length
        TooLarge,   // the body or a line passed its size limit
        Connection, // the connection could not be made or broke
        Format,     // the body could not be read
        Empty,      // a success without a reply
        Gone,       // what the reply was meant for no longer exists
    };
    Kind kind = Kind::Connection;
    QString text;

    static NetError of(Kind kind, const QString &text) { return NetError{kind, text}; }
};

// The display text of a failure raised by the program itself.
inline QString httpExceptionText(const QString &message)
{
    return QStringLiteral("HttpException: ") + message;
}

// Where a request goes and whose it is: the server as the user set it.
struct Endpoint
{
    QString host;
    int port = 0;
    QString path;
    std::optional<QString> accessToken;
    // The deployment's own host, served over https.
    QString defaultHost;
    // How the server is named in an address failure ("server", "upload server").
    QString name = QStringLiteral("server");
};

// The program's one way to the network: each call on a client and a
// connection of its own, closed when the call ends, requests built in one place (address, token header, no redirects, read-ahead bound)
// and finished replies judged by one rule. The exchanges read their limits
// from here; tests hand in shorter ones.
class NetworkClient : public QObject
{
    Q_OBJECT
public:
    explicit NetworkClient(QObject *parent = nullptr);
    ~NetworkClient() override;

    const ExchangeLimits &limits() const { return _limits; }
    void setLimits(const ExchangeLimits &limits) { _limits = limits; }

    // The request for `endpoint`, with the bearer token when one is set; or
    // why it cannot be made.
    std::optional<QNetworkRequest> request(const Endpoint &endpoint, NetError *error) const;

    // Posts `body` as JSON on a connection of its own, read by the program
    // (HttpReply): the head has a size limit and the body is read no faster
    // than the event loop turns. The body is sent only once: a connection
    // dropped after the request went out fails the exchange instead of
    // asking the server twice.
    QNetworkReply *postOnce(QNetworkRequest request, const QByteArray &body);
    // Posts a multipart form (its parts' bodies should be send-once too).
    QNetworkReply *postForm(QNetworkRequest request, QHttpMultiPart *form);
    // Gets a server's resource with a request made by request(): the token
    // goes along, the JSON content type does not (there is no body).
    QNetworkReply *fetch(QNetworkRequest request);
    // Fetches a web address as it is, without the token.
    QNetworkReply *get(const QUrl &url);

    // How a finished reply failed, or nothing when its head and body arrived
    // whole. `received` is the number of body bytes read from it. A status
    // that is not success is no failure here: its body is the server's answer,
    // and each caller judges the status itself.
    static std::optional<NetError> failure(const QNetworkReply &reply, qint64 received);

private:
    QNetworkReply *oneCall(const std::function<QNetworkReply *(QNetworkAccessManager &)> &start);
    ExchangeLimits _limits;
};
