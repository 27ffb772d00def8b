#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "net/networkclient.h"

class QNetworkReply;

// The names of the models a chat server offers, as its "GET /v1/models"
// lists them. Only a help for choosing: whatever goes wrong just leaves the
// list empty.
namespace ModelList {

inline QString modelsPath()
{
    return QStringLiteral("/v1/models");
}

// The whole answer may take this long, connection included.
inline constexpr int kFetchMs = 5 * 1000;
// Far above any real list; a larger body is not read.
inline constexpr qsizetype kBodyBytes = 4 * 1024 * 1024;

// The `id` of each element of the answer's `data` array, in the server's
// order: ids are kept exactly as sent (inner and outer spaces included),
// elements without a non-blank string id are passed over, and a name that
// came before is not offered twice. Nothing (with why in `error`) when the
// body is no JSON object with a `data` array.
std::optional<QStringList> readModelIds(const QByteArray &body, QString *error = nullptr);

} // namespace ModelList

// One question at a time for a server's model list: a new fetch drops the
// one before, so only the answer for the latest address arrives.
class ModelListFetch : public QObject
{
    Q_OBJECT
public:
    explicit ModelListFetch(NetworkClient *network, QObject *parent = nullptr);
    ~ModelListFetch() override;

    void setTimeLimitMs(int ms) { _timeLimitMs = ms; }

    // Asks `endpoint` (its path is set here) for its models.
    void fetch(Endpoint endpoint);
    // Drops the question under way, if any; nothing is reported for it.
    void cancel();

signals:
    void fetched(const QStringList &ids);
    // Why there is no list; written to the log by whoever listens.
    void failed(const QString &why);

private:
    void take();
    void finish();
    void fail(const QString &why);

    NetworkClient *_network;
    QPointer<QNetworkReply> _reply;
    QByteArray _body;
    QTimer _timer;
    int _timeLimitMs = ModelList::kFetchMs;
};
