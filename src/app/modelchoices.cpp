#include "modelchoices.h"

#include "app/chatscreenstate.h"
#include "app/settingsactions.h"
#include "platform/debuglog.h"

ModelChoices::ModelChoices(QObject *parent)
    : QObject(parent)
{
    _settle.setSingleShot(true);
    _settle.setInterval(kSettleMs);
    connect(&_settle, &QTimer::timeout, this, &ModelChoices::ask);
}

void ModelChoices::setScreenState(ChatScreenState *state)
{
    if (_state == state)
        return;
    _state = state;
    delete _fetch;
    _fetch = nullptr;
    if (state) {
        _fetch = new ModelListFetch(state->network(), this);
        _fetch->setTimeLimitMs(_timeLimitMs);
        connect(_fetch, &ModelListFetch::fetched, this, &ModelChoices::setModels);
        connect(_fetch, &ModelListFetch::failed, this, [this](const QString &why) {
            DebugLog::line(QStringLiteral("No model list from the server: ") + why);
            setModels({});
        });
    }
    emit screenStateChanged();
}

void ModelChoices::setTimeLimitMs(int ms)
{
    _timeLimitMs = ms;
    if (_fetch)
        _fetch->setTimeLimitMs(ms);
}

void ModelChoices::refresh(const QString &host, const QString &portText)
{
    _settle.stop();
    _host = host;
    _portText = portText;
    ask();
}

void ModelChoices::addressEdited(const QString &host, const QString &portText)
{
    _host = host;
    _portText = portText;
    _settle.start();
}

void ModelChoices::ask()
{
    if (!_state || !_fetch)
        return;
    // The list is that of the address now in the fields; the old one does
    // not stay on offer meanwhile.
    setModels({});
    Endpoint endpoint;
    const QString host = _host.trimmed();
    endpoint.host = host.isEmpty() ? _state->deployment().defaultHost : host;
    endpoint.port = SettingsActions::parsePort(_portText, Settings::kDefaultPort);
    endpoint.accessToken = _state->settingsModel()->accessToken();
    endpoint.defaultHost = _state->deployment().defaultHost;
    _fetch->fetch(endpoint);
}

void ModelChoices::setModels(const QStringList &models)
{
    if (_models == models)
        return;
    _models = models;
    emit modelsChanged();
}
