#include "settings.h"

#include <utility>

#include <QPointer>

#include "platform/debuglog.h"
#include "platform/preferencestore.h"
#include "platform/securestore.h"
#include "store/storestatus.h"
#include "velmok_build_config.h"

DeploymentSettings DeploymentSettings::fromBuild()
{
    return {QStringLiteral(VELMOK_DEFAULT_HOST), QStringLiteral(VELMOK_DEFAULT_ACCESS_TOKEN),
            QStringLiteral(VELMOK_ACCOUNT_PAGE_URL), QStringLiteral(VELMOK_HOME_PAGE_URL)};
}

std::optional<QString> DeploymentSettings::defaultToken() const
{
    if (defaultAccessToken.isEmpty())
        return std::nullopt;
    return defaultAccessToken;
}

Settings Settings::defaults(const DeploymentSettings &deployment)
{
    Settings s;
    s.host = deployment.defaultHost;
    s.ragHost = deployment.defaultHost;
    s.accessToken = deployment.defaultToken();
    return s;
}

SettingsStore::SettingsStore(PreferenceStore &prefs, SecureStore &secure, const DeploymentSettings &deployment,
                             StoreStatus *status, QObject *parent)
    : QObject(parent)
    , _prefs(prefs)
    , _secure(secure)
    , _deployment(deployment)
    , _status(status)
{
}

namespace {

QString hostOr(const std::optional<QString> &stored, const QString &fallback)
{
    if (!stored)
        return fallback;
    const QString trimmed = stored->trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

int portOr(const std::optional<qint64> &stored, int fallback)
{
    if (!stored || *stored < 1 || *stored > 65535)
        return fallback;
    return int(*stored);
}

} // namespace

bool SettingsStore::readInto(Settings &s, QString *error)
{
    bool ok = true;
    // A failed read keeps the value the setting had; taking the default
    // instead would write it over the stored one at the next save.
    auto take = [&](const auto &read, auto &field, auto fromStored) {
        if (read.failed()) {
            if (ok && error)
                *error = _prefs.lastError();
            ok = false;
            return;
        }
        field = fromStored(read);
    };
    auto text = [](const QString &fallback) {
        return [fallback](const Stored<QString> &v) { return v.value_or(fallback); };
    };
    auto host = [this](const Stored<QString> &v) { return hostOr(v, _deployment.defaultHost); };
    auto flag = [](const Stored<bool> &v) { return v.value_or(true); };
    take(_prefs.getString(QStringLiteral("host")), s.host, host);
    take(_prefs.getInt(QStringLiteral("port")), s.port,
         [](const Stored<qint64> &v) { return portOr(v, Settings::kDefaultPort); });
    take(_prefs.getString(QStringLiteral("model_name")), s.modelName, text(QStringLiteral("default")));
    take(_prefs.getBool(QStringLiteral("streaming_enabled")), s.streamingEnabled, flag);
    take(_prefs.getBool(QStringLiteral("rag_enabled")), s.ragEnabled, flag);
    take(_prefs.getString(QStringLiteral("rag_host")), s.ragHost, host);
    take(_prefs.getInt(QStringLiteral("rag_port")), s.ragPort,
         [](const Stored<qint64> &v) { return portOr(v, Settings::kDefaultRagPort); });
    take(_prefs.getString(QStringLiteral("rag_model_name")), s.ragModelName, text(QStringLiteral("default")));
    if (_status) {
        if (ok)
            _status->succeeded(StoreStatus::Part::SettingsRead);
        else
            _status->failed(StoreStatus::Part::SettingsRead,
                            _prefs.open() ? StoreStatus::Problem::CannotRead : StoreStatus::Problem::CannotOpen);
    }
    return ok;
}

void SettingsStore::readStoredToken(std::function<void(bool loaded, std::optional<QString>)> done)
{
    QPointer<SettingsStore> self(this);
    _secure.read(kTokenEntry, [self, done](const SecureStore::ReadResult &result) {
        if (!self)
            return;
        if (!result.ok)
            DebugLog::line(QStringLiteral("Secure store read failed, token not loaded: ") + result.error);
        const Stored<QString> legacy = self->_prefs.getString(kTokenEntry);
        if (result.ok && result.value) {
            // A plain-text copy left by an older version next to a secure
            // entry is stale; it must not stay readable on disk.
            if (legacy)
                self->forgetPlainToken();
            done(true, result.value);
            return;
        }
        if (!result.ok || legacy.failed()) {
            // The move needs a working secure store; the old copy stays where
            // it was until a later read can move it. It is the best guess for
            // requests meanwhile, but the secure entry may hold a newer one.
            if (legacy.failed())
                DebugLog::line(QStringLiteral("Reading the old token copy failed: ") + self->_prefs.lastError());
            done(false, legacy);
            return;
        }
        if (!legacy) {
            done(true, self->_deployment.defaultToken());
            return;
        }
        const QString token = *legacy;
        self->_secure.write(kTokenEntry, token, [self, token, done](bool ok, const QString &error) {
            if (!self)
                return;
            if (ok)
                self->forgetPlainToken();
            else
                DebugLog::line(QStringLiteral("Secure store write failed, token kept for this run only: ") + error);
            done(true, token);
        });
    });
}

void SettingsStore::forgetPlainToken()
{
    if (!_prefs.removeSecret(kTokenEntry))
        DebugLog::line(QStringLiteral("Removing the old token copy failed: ") + _prefs.lastError());
}

void SettingsStore::readToken(std::function<void(std::optional<QString>)> done)
{
    QPointer<SettingsStore> self(this);
    readStoredToken([self, done](bool loaded, const std::optional<QString> &token) {
        if (!self)
            return;
        self->_tokenLoaded = loaded;
        self->_tokenAsRead = token;
        done(token);
    });
}

void SettingsStore::retryTokenRead()
{
    if (_tokenLoaded || _retrying)
        return;
    _retrying = true;
    QPointer<SettingsStore> self(this);
    readStoredToken([self](bool loaded, const std::optional<QString> &token) {
        if (!self)
            return;
        self->_retrying = false;
        // A save of the user's own token may have landed meanwhile.
        if (!loaded || self->_tokenLoaded)
            return;
        self->_tokenLoaded = true;
        const std::optional<QString> before = std::exchange(self->_tokenAsRead, token);
        emit self->tokenAdopted(before, token);
    });
}

void SettingsStore::save(const Settings &s, const QString &language,
                         std::function<void(bool ok, const QString &error)> done)
{
    const bool opened = _prefs.open();
    const bool written = opened && _prefs.setString(QStringLiteral("host"), s.host)
                         && _prefs.setInt(QStringLiteral("port"), s.port)
                         && _prefs.setString(QStringLiteral("model_name"), s.modelName)
                         && _prefs.setBool(QStringLiteral("streaming_enabled"), s.streamingEnabled)
                         && _prefs.setBool(QStringLiteral("rag_enabled"), s.ragEnabled)
                         && _prefs.setString(QStringLiteral("rag_host"), s.ragHost)
                         && _prefs.setInt(QStringLiteral("rag_port"), s.ragPort)
                         && _prefs.setString(QStringLiteral("rag_model_name"), s.ragModelName)
                         && _prefs.setString(QStringLiteral("app_language"), language);
    if (_status) {
        if (written)
            _status->succeeded(StoreStatus::Part::SettingsWrite);
        else
            _status->failed(StoreStatus::Part::SettingsWrite,
                            opened ? StoreStatus::Problem::CannotWrite : StoreStatus::Problem::CannotOpen);
    }
    if (!written) {
        if (done)
            done(false, _prefs.lastError());
        return;
    }
    if (!_tokenLoaded && s.accessToken == _tokenAsRead) {
        // The stored entry could not be read, so the token in memory is not
        // the user's: writing or deleting would lose theirs.
        DebugLog::line(QStringLiteral("Token not loaded, the secure store entry is left as it is"));
        retryTokenRead();
        if (done)
            done(true, QString());
        return;
    }
    // Without a reachable secure store the token lives in memory for this run
    // only; that is logged, not reported as a failed save, so callers that
    // wait for the save (the send flow's retry) go on.
    QPointer<SettingsStore> self(this);
    const std::optional<QString> token = s.accessToken;
    auto finish = [self, done, token](const QString &failure) {
        return [self, done, token, failure](bool ok, const QString &error) {
            if (!ok) {
                DebugLog::line(failure + error);
            } else if (self) {
                // The entry now holds what the user chose.
                self->_tokenLoaded = true;
                self->_tokenAsRead = token;
            }
            if (done)
                done(true, QString());
        };
    };
    if (token)
        _secure.write(kTokenEntry, *token,
                      finish(QStringLiteral("Secure store write failed, token kept for this run only: ")));
    else
        _secure.remove(kTokenEntry, finish(QStringLiteral("Secure store delete failed: ")));
}
