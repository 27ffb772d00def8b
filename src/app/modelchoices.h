#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "net/modellist.h"

class ChatScreenState;

// The model names the connection dialog offers: what the server at the
// address being typed lists, in its order. Each dialog opening has its own;
// the list is only a help, so a server that cannot say leaves it empty and
// the log says why.
class ModelChoices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatScreenState *screenState READ screenState WRITE setScreenState NOTIFY screenStateChanged)
    Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged)

public:
    // Typing in the address fields asks again once it has paused this long.
    static constexpr int kSettleMs = 500;

    explicit ModelChoices(QObject *parent = nullptr);

    ChatScreenState *screenState() const { return _state; }
    void setScreenState(ChatScreenState *state);
    QStringList models() const { return _models; }

    void setSettleMs(int ms) { _settle.setInterval(ms); }
    void setTimeLimitMs(int ms);

    // Asks the server at this host and port (as typed: read as Save would
    // read them) at once.
    Q_INVOKABLE void refresh(const QString &host, const QString &portText);
    // The same once the typing has paused; each edit starts the wait again.
    Q_INVOKABLE void addressEdited(const QString &host, const QString &portText);

signals:
    void screenStateChanged();
    void modelsChanged();

private:
    void setModels(const QStringList &models);
    void ask();

    QPointer<ChatScreenState> _state;
    ModelListFetch *_fetch = nullptr;
    QTimer _settle;
    QString _host;
    QString _portText;
    int _timeLimitMs = ModelList::kFetchMs;
    QStringList _models;
};
