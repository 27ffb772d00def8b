#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "store/settings.h"

class L10n;
class PreferenceStore;
class SecureStore;
class StoreStatus;
class SystemInfo;

// The settings while the program runs, with the language: what the load
// brought, what the user changed, and when they may be written back. Until
// the load they are the built-in defaults and nothing is written; after a
// failed read nothing is written until a later read succeeds, and then what
// the user changed meanwhile wins over what is stored.
class SettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")

    Q_PROPERTY(QString host READ host NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString modelName READ modelName NOTIFY changed)
    Q_PROPERTY(bool hasAccessToken READ hasAccessToken NOTIFY changed)
    Q_PROPERTY(bool streamingEnabled READ streamingEnabled NOTIFY changed)
    Q_PROPERTY(bool ragEnabled READ ragEnabled NOTIFY changed)
    Q_PROPERTY(QString ragHost READ ragHost NOTIFY changed)
    Q_PROPERTY(int ragPort READ ragPort NOTIFY changed)
    Q_PROPERTY(QString ragModelName READ ragModelName NOTIFY changed)
    Q_PROPERTY(bool isRagConfigured READ isRagConfigured NOTIFY changed)

public:
    struct Collaborators
    {
        PreferenceStore &preferences;
        SecureStore &secure;
        // The computer's language, for a first start; may be null.
        const SystemInfo *system;
        const DeploymentSettings &deployment;
        L10n &l10n;
        // Hears how each read and write of the preference store went.
        StoreStatus *status;
    };

    explicit SettingsModel(const Collaborators &collaborators, QObject *parent = nullptr);
    ~SettingsModel() override;

    const Settings &values() const { return _settings; }
    QString host() const { return _settings.host; }
    int port() const { return _settings.port; }
    QString modelName() const { return _settings.modelName; }
    const std::optional<QString> &accessToken() const { return _settings.accessToken; }
    bool hasAccessToken() const;
    bool streamingEnabled() const { return _settings.streamingEnabled; }
    bool ragEnabled() const { return _settings.ragEnabled; }
    QString ragHost() const { return _settings.ragHost; }
    int ragPort() const { return _settings.ragPort; }
    QString ragModelName() const { return _settings.ragModelName; }
    // Upload is on and has a server.
    bool isRagConfigured() const;
    bool loaded() const { return _loaded; }

    // Replaces the settings in one change (not saved).
    void set(const Settings &settings);

    // Reads the stored token (see SettingsStore::readToken).
    void readToken(std::function<void(std::optional<QString>)> done);
    // A token that could not be read at start may be readable now; a later
    // success takes the place of the token in use unless the user set one.
    void retryTokenRead();
    // Takes the stored settings and language over the built-in ones, with
    // `token`; from now on saves write.
    void load(std::optional<QString> token);
    // The store could not be opened: the load ends with the built-in
    // settings and the current language, and saves are held back (`why`).
    void keepInitial(const QString &why);

    // Writes all settings and the language; `done` gets whether the writes
    // succeeded. Skipped (and told as failed) before the load and while the
    // stored settings cannot be read.
    void save(std::function<void(bool ok, const QString &error)> done = {});
    // Sets the streaming mode and saves; `done` gets whether the save
    // succeeded.
    void setStreaming(bool on, std::function<void(bool saved)> done = {});

signals:
    void changed();

private:
    // After a failed read of the stored settings, reads them again; true
    // once what is in memory may be written back.
    bool readable();
    void adoptToken(const std::optional<QString> &before, const std::optional<QString> &token);

    PreferenceStore &_preferences;
    const SystemInfo *_system;
    L10n &_l10n;
    std::unique_ptr<SettingsStore> _store;
    Settings _settings;
    bool _loaded = false;
    // Why the stored settings could not be read at start, until a later
    // read succeeds; nothing of theirs is written meanwhile.
    std::optional<QString> _readError;
    // The settings and language the load ended with, to tell what the user
    // changed from what a later read brings.
    Settings _settingsAtLoad;
    QString _languageAtLoad;
};
