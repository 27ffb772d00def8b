#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class PreferenceStore;
class SecureStore;
class StoreStatus;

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

    // `status`, when given, hears how each read and write of the preference
    // store went.
    SettingsStore(PreferenceStore &prefs, SecureStore &secure, const DeploymentSettings &deployment,
                  StoreStatus *status = nullptr, QObject *parent = nullptr);

    // Reads every setting but the token by its reading rule (a missing or
    // out-of-range value takes its default) into `settings`. False when a
    // read failed (that setting keeps the value it had), with `error` set.
    bool readInto(Settings &settings, QString *error = nullptr);

    // The stored token: the secure entry, else an older plain-text copy in the
    // preference store (moved into the secure store), else the default.
    // When the secure store fails or does not answer, the token is "not
    // loaded": `done` gets the old plain-text copy if there is one, else no
    // token, and no save touches the secure entry until the user sets a token
    // or a later read succeeds (see retryTokenRead).
    void readToken(std::function<void(std::optional<QString>)> done);

    // While the token is not loaded, reads it again; a successful read
    // emits tokenAdopted. Does nothing when loaded or a read is under way.
    void retryTokenRead();

    // Writes every key in order, then the token. Stops at the first failed
    // write; `done` gets the outcome.
    void save(const Settings &settings, const QString &language,
              std::function<void(bool ok, const QString &error)> done);

signals:
    // A read after a failed one found the stored token. `before` is the token
    // that was in use; the holder keeps its own when it differs (the user set
    // one meanwhile).
    void tokenAdopted(const std::optional<QString> &before, const std::optional<QString> &token);

private:
    void readStoredToken(std::function<void(bool loaded, std::optional<QString>)> done);
    // Removes the plain-text copy an older version kept, leaving no trace of
    // it in the database files.
    void forgetPlainToken();

    PreferenceStore &_prefs;
    SecureStore &_secure;
    DeploymentSettings _deployment;
    StoreStatus *_status;
    // Until a read fails there is nothing to protect: what is written is what
    // the holder chose.
    bool _tokenLoaded = true;
    bool _retrying = false;
    // The token as read, while not loaded: a save that still holds it has
    // nothing of the user's to store.
    std::optional<QString> _tokenAsRead;
};
