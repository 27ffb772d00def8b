#include "networkclient.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "net/httpreply.h"
#include "net/requestbuilder.h"

NetworkClient::NetworkClient(QObject *parent)
    : QObject(parent)
{
}

QNetworkReply *NetworkClient::oneCall(const std::function<QNetworkReply *(QNetworkAccessManager &)> &start)
{
    // A client for this call alone: no connection of an earlier call is
    // reused (a server may drop a kept one just as the request arrives), and
    // the call's connection closes with its reply.
    auto *manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = start(*manager);
    connect(reply, &QObject::destroyed, manager, &QObject::deleteLater);
    return reply;
}

NetworkClient::~NetworkClient() = default;

std::optional<QNetworkRequest> NetworkClient::request(const Endpoint &endpoint, NetError *error) const
{
    const QUrl url = RequestBuilder::buildBackendUri(endpoint.host, endpoint.port, endpoint.path, endpoint.defaultHost);
    if (!url.isValid()) {
        if (error)
            *error = NetError::of(NetError::Kind::Address, QStringLiteral("Invalid ") + endpoint.name
                                                               + QStringLiteral(" address: ") + url.errorString());
        return std::nullopt;
    }
    QString tokenError;
    std::optional<QNetworkRequest> request =
        RequestBuilder::createAuthenticatedRequest(url, endpoint.accessToken, &tokenError);
    if (!request && error)
        *error = NetError::of(NetError::Kind::Token, tokenError);
    return request;
}

QNetworkReply *NetworkClient::postOnce(QNetworkRequest request, const QByteArray &body)
{
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return new HttpReply(request, body, _limits.responseHeadBytes, ExchangeLimits::kReadAheadBytes, this);
}

QNetworkReply *NetworkClient::postForm(QNetworkRequest request, QHttpMultiPart *form)
{
    // The form brings its own Content-Type with the boundary.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    QNetworkReply *reply = oneCall([&](QNetworkAccessManager &manager) { return manager.post(request, form); });
    form->setParent(reply);
    reply->setReadBufferSize(ExchangeLimits::kReadAheadBytes);
    return reply;
}

QNetworkReply *NetworkClient::fetch(QNetworkRequest request)
{
    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    return oneCall([&](QNetworkAccessManager &manager) { return manager.get(request); });
}

QNetworkReply *NetworkClient::get(const QUrl &url)
{
    return oneCall([&](QNetworkAccessManager &manager) { return manager.get(QNetworkRequest(url)); });
}

std::optional<NetError> NetworkClient::failure(const QNetworkReply &reply, qint64 received)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt may end a body cut short after a complete head without an error, so
    // the length is checked whatever the reply says; a body shorter than its
    // announced length reads the same whether the connection ended cleanly
    // or with an error.
    if (status.isValid()) {
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && received < length.toLongLong())
            return NetError::of(NetError::Kind::Truncated,
                                QStringLiteral("Connection closed before full body was received"));
    }
    const QNetworkReply::NetworkError error = reply.error();
    if (status.isValid() && error == QNetworkReply::NoError)
        return std::nullopt;
    // Qt reports a status of 400 and above as an error of the content or
    // server kind too; that reply has arrived, and its body says why.
    if (status.isValid() && status.toInt() >= 400 && error >= QNetworkReply::ContentAccessDenied)
        return std::nullopt;
    return NetError::of(NetError::Kind::Connection, reply.errorString());
}
