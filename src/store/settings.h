#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class PreferenceStore;
class SecureStore;

// Values fixed for an installation (CMake cache options).
struct DeploymentSettings
{
    QString defaultHost;
    QString defaultAccessToken; // empty: no token
    QString accountPageUrl;
    QString homePageUrl;

    // The values this build was configured with.
    static DeploymentSettings fromBuild();
    // The default token as the token field holds it: absent when empty.
    std::optional<QString> defaultToken() const;
};

// The settings the screen state holds while the program runs.
struct Settings
{
    static constexpr int kDefaultPort = 7869;
    static constexpr int kDefaultRagPort = 7870;

    QString host;
    int port = kDefaultPort;
    QString modelName = QStringLiteral("default");
    bool streamingEnabled = true;
    bool ragEnabled = true;
    QString ragHost;
    int ragPort = kDefaultRagPort;
    QString ragModelName = QStringLiteral("default");
    std::optional<QString> accessToken;

    static Settings defaults(const DeploymentSettings &deployment);
    bool operator==(const Settings &) const = default;
};

// Reading and writing the settings in the preference store, and the access
// token in the secure store.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString kTokenEntry = QStringLiteral("jwt_token");

    SettingsStore(PreferenceStore &prefs, SecureStore &secure, const DeploymentSettings &deployment,
                  QObject *parent = nullptr);

    // Reads every setting but the token by its reading rule (a missing or
    // out-of-range value takes its default) into `settings`.
    void readInto(Settings &settings);

    // The stored token: the secure entry, else an older plain-text copy in the
    // preference store (moved into the secure store), else the default.
    void readToken(std::function<void(std::optional<QString>)> done);

    // Writes every key in order, then the token. Stops at the first failed
    // write; `done` gets the outcome.
    void save(const Settings &settings, const QString &language,
              std::function<void(bool ok, const QString &error)> done);

private:
    PreferenceStore &_prefs;
    SecureStore &_secure;
    DeploymentSettings _deployment;
};
