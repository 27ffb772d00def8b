#include "settings.h"

#include <QPointer>

#include "app/platform/debuglog.h"
#include "app/platform/preferencestore.h"
#include "app/platform/securestore.h"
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

SettingsStore::SettingsStore(PreferenceStore &prefs, SecureStore &secure,
                             const DeploymentSettings &deployment, QObject *parent)
    : QObject(parent)
    , _prefs(prefs)
    , _secure(secure)
    , _deployment(deployment)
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

void SettingsStore::readInto(Settings &s)
{
    s.host = hostOr(_prefs.getString(QStringLiteral("host")), _deployment.defaultHost);
    s.port = portOr(_prefs.getInt(QStringLiteral("port")), Settings::kDefaultPort);
    s.modelName = _prefs.getString(QStringLiteral("model_name")).value_or(QStringLiteral("default"));
    s.streamingEnabled = _prefs.getBool(QStringLiteral("streaming_enabled")).value_or(true);
    s.ragEnabled = _prefs.getBool(QStringLiteral("rag_enabled")).value_or(true);
    s.ragHost = hostOr(_prefs.getString(QStringLiteral("rag_host")), _deployment.defaultHost);
    s.ragPort = portOr(_prefs.getInt(QStringLiteral("rag_port")), Settings::kDefaultRagPort);
    s.ragModelName =
        _prefs.getString(QStringLiteral("rag_model_name")).value_or(QStringLiteral("default"));
}

void SettingsStore::readToken(std::function<void(std::optional<QString>)> done)
{
    QPointer<SettingsStore> self(this);
    _secure.read(kTokenEntry, [self, done](const SecureStore::ReadResult &result) {
        if (!self)
            return;
        if (!result.ok)
            DebugLog::line(QStringLiteral("Secure store unavailable, token kept for this run only: ")
                           + result.error);
        const std::optional<QString> legacy = self->_prefs.getString(kTokenEntry);
        if (result.ok && result.value) {
            // A plain-text copy left by an older version next to a secure
            // entry is stale; it must not stay readable on disk.
            if (legacy)
                self->_prefs.remove(kTokenEntry);
            done(result.value);
            return;
        }
        if (!legacy) {
            done(self->_deployment.defaultToken());
            return;
        }
        if (!result.ok) {
            // The move needs a working secure store; the old copy stays where
            // it was until a later start can move it.
            done(legacy);
            return;
        }
        const QString token = *legacy;
        self->_secure.write(kTokenEntry, token, [self, token, done](bool ok, const QString &error) {
            if (!self)
                return;
            if (ok)
                self->_prefs.remove(kTokenEntry);
            else
                DebugLog::line(QStringLiteral("Moving the token to the secure store failed: ")
                               + error);
            done(token);
        });
    });
}

void SettingsStore::save(const Settings &s, const QString &language,
                         std::function<void(bool ok, const QString &error)> done)
{
    const bool written = _prefs.open() && _prefs.setString(QStringLiteral("host"), s.host)
                         && _prefs.setInt(QStringLiteral("port"), s.port)
                         && _prefs.setString(QStringLiteral("model_name"), s.modelName)
                         && _prefs.setBool(QStringLiteral("streaming_enabled"), s.streamingEnabled)
                         && _prefs.setBool(QStringLiteral("rag_enabled"), s.ragEnabled)
                         && _prefs.setString(QStringLiteral("rag_host"), s.ragHost)
                         && _prefs.setInt(QStringLiteral("rag_port"), s.ragPort)
                         && _prefs.setString(QStringLiteral("rag_model_name"), s.ragModelName)
                         && _prefs.setString(QStringLiteral("app_language"), language);
    if (!written) {
        if (done)
            done(false, _prefs.lastError());
        return;
    }
    // Without a reachable secure store the token lives in memory for this run
    // only; that is logged, not reported as a failed save, so callers that
    // wait for the save (the send flow's retry) go on.
    auto finish = [done](bool ok, const QString &error) {
        if (!ok)
            DebugLog::line(QStringLiteral("Secure store unavailable, token kept for this run only: ")
                           + error);
        if (done)
            done(true, QString());
    };
    if (s.accessToken)
        _secure.write(kTokenEntry, *s.accessToken, finish);
    else
        _secure.remove(kTokenEntry, finish);
}
