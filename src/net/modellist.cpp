#include "modellist.h"

#include <exception>
#include <string>
#include <utility>

#include <QNetworkReply>

#include <nlohmann/json.hpp>

namespace ModelList {

std::optional<QStringList> readModelIds(const QByteArray &body, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<QStringList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body.cbegin(), body.cend());
    } catch (const std::exception &) {
        return fail(QStringLiteral("the answer is not JSON"));
    }
    if (!answer.is_object())
        return fail(QStringLiteral("the answer is not a JSON object"));
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_array())
        return fail(QStringLiteral("the answer has no \"data\" list"));
    QStringList ids;
    for (const auto &entry : *data) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            continue;
        const QString name = QString::fromStdString(id->get<std::string>());
        if (name.trimmed().isEmpty() || ids.contains(name))
            continue;
        ids.append(name);
    }
    return ids;
}

} // namespace ModelList

ModelListFetch::ModelListFetch(NetworkClient *network, QObject *parent)
    : QObject(parent)
    , _network(network)
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no answer within %1 ms").arg(_timeLimitMs)); });
}

ModelListFetch::~ModelListFetch()
{
    cancel();
}

void ModelListFetch::fetch(Endpoint endpoint)
{
    cancel();
    endpoint.path = ModelList::modelsPath();
    NetError error;
    std::optional<QNetworkRequest> request = _network->request(endpoint, &error);
    if (!request) {
        // Reported after the caller has returned, as an answer would be.
        QTimer::singleShot(0, this, [this, why = error.text] { emit failed(why); });
        return;
    }
    _reply = _network->fetch(*request);
    connect(_reply, &QNetworkReply::readyRead, this, &ModelListFetch::take);
    connect(_reply, &QNetworkReply::finished, this, &ModelListFetch::finish);
    _timer.start(_timeLimitMs);
}

void ModelListFetch::cancel()
{
    _timer.stop();
    _body.clear();
    if (QNetworkReply *reply = _reply) {
        _reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void ModelListFetch::fail(const QString &why)
{
    cancel();
    emit failed(why);
}

void ModelListFetch::take()
{
    if (!_reply)
        return;
    _body += _reply->read(ModelList::kBodyBytes + 1 - _body.size());
    if (_body.size() > ModelList::kBodyBytes)
        fail(exceedsText(QStringLiteral("The model list"), ModelList::kBodyBytes));
}

void ModelListFetch::finish()
{
    take();
    QNetworkReply *reply = _reply;
    if (!reply)
        return;
    _reply = nullptr;
    _timer.stop();
    reply->deleteLater();
    const QByteArray body = std::exchange(_body, {});
    if (const std::optional<NetError> failure = NetworkClient::failure(*reply, body.size())) {
        emit failed(failure->text);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        emit failed(QStringLiteral("the server answered with status %1").arg(status));
        return;
    }
    QString why;
    if (const std::optional<QStringList> ids = ModelList::readModelIds(body, &why))
        emit fetched(*ids);
    else
        emit failed(why);
}
