#include "settingsmodel.h"

#include <utility>

#include "localization/l10n.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"
#include "platform/systeminfo.h"
#include "text/whitespace.h"

SettingsModel::SettingsModel(const Collaborators &c, QObject *parent)
    : QObject(parent)
    , _preferences(c.preferences)
    , _system(c.system)
    , _l10n(c.l10n)
    , _store(std::make_unique<SettingsStore>(c.preferences, c.secure, c.deployment, c.status))
    , _settings(Settings::defaults(c.deployment))
{
    connect(_store.get(), &SettingsStore::tokenAdopted, this, &SettingsModel::adoptToken);
}

SettingsModel::~SettingsModel() = default;

bool SettingsModel::hasAccessToken() const
{
    return _settings.accessToken && !isBlank(*_settings.accessToken);
}

bool SettingsModel::isRagConfigured() const
{
    return _settings.ragEnabled && !isBlank(_settings.ragHost);
}

void SettingsModel::set(const Settings &settings)
{
    if (settings == _settings)
        return;
    _settings = settings;
    emit changed();
}

void SettingsModel::readToken(std::function<void(std::optional<QString>)> done)
{
    _store->readToken(std::move(done));
}

void SettingsModel::retryTokenRead()
{
    _store->retryTokenRead();
}

void SettingsModel::load(std::optional<QString> token)
{
    Settings settings = _settings;
    settings.accessToken = std::move(token);
    QString settingsError;
    if (!_store->readInto(settings, &settingsError)) {
        DebugLog::line(QStringLiteral("Error reading settings: ") + settingsError);
        _readError = settingsError;
    }
    _settings = settings;
    _settingsAtLoad = settings;

    const Stored<QString> storedLanguage = _preferences.getString(QStringLiteral("app_language"));
    if (storedLanguage.failed() && !_readError)
        _readError = _preferences.lastError();
    QString language = storedLanguage.value_or(QString());
    if (!storedLanguage) {
        const QString system = _system ? _system->localeLanguage() : QString();
        language = L10n::isSupported(system) ? system : QStringLiteral("en");
    }
    _l10n.setCurrent(language);
    _languageAtLoad = language;
    _loaded = true;
    emit changed();
}

void SettingsModel::keepInitial(const QString &why)
{
    // The stored settings are unknown: a save must not replace them. The
    // read is still tried, and fails, so that the store's status knows the
    // settings wait to be read; nothing of it is taken.
    Settings probe = _settings;
    QString error;
    _store->readInto(probe, &error);
    _readError = !why.isEmpty() ? why : !error.isEmpty() ? error : QStringLiteral("the store could not be opened");
    _settingsAtLoad = _settings;
    _languageAtLoad = _l10n.current();
    _loaded = true;
    emit changed();
}

void SettingsModel::save(std::function<void(bool, const QString &)> done)
{
    // The settings in memory are the built-in defaults until the load.
    if (!_loaded) {
        const QString error = QStringLiteral("the stored settings are not loaded yet");
        DebugLog::line(QStringLiteral("saveSettings skipped: ") + error);
        if (done)
            done(false, error);
        return;
    }
    if (!readable()) {
        const QString error = QStringLiteral("the stored settings could not be read: ") + *_readError;
        DebugLog::line(QStringLiteral("saveSettings skipped: ") + error);
        if (done)
            done(false, error);
        return;
    }
    _store->save(_settings, _l10n.current(), std::move(done));
}

void SettingsModel::setStreaming(bool on, std::function<void(bool)> done)
{
    Settings settings = _settings;
    settings.streamingEnabled = on;
    set(settings);
    save([done = std::move(done)](bool saved, const QString &) {
        if (done)
            done(saved);
    });
}

bool SettingsModel::readable()
{
    if (!_readError)
        return true;
    Settings stored = _settingsAtLoad;
    QString error;
    const Stored<QString> storedLanguage = _preferences.getString(QStringLiteral("app_language"));
    if (!_store->readInto(stored, &error) || storedLanguage.failed()) {
        _readError = error.isEmpty() ? _preferences.lastError() : error;
        return false;
    }
    // What the user changed in this run wins; the rest takes the stored value.
    Settings merged = _settings;
    auto adopt = [&](auto Settings::*field) {
        if (_settings.*field == _settingsAtLoad.*field)
            merged.*field = stored.*field;
    };
    adopt(&Settings::host);
    adopt(&Settings::port);
    adopt(&Settings::modelName);
    adopt(&Settings::streamingEnabled);
    adopt(&Settings::ragEnabled);
    adopt(&Settings::ragHost);
    adopt(&Settings::ragPort);
    adopt(&Settings::ragModelName);
    if (storedLanguage && _l10n.current() == _languageAtLoad)
        _l10n.setCurrent(*storedLanguage);
    DebugLog::line(QStringLiteral("The stored settings could be read now"));
    _readError.reset();
    _settingsAtLoad = stored;
    if (!(merged == _settings)) {
        _settings = merged;
        emit changed();
    }
    return true;
}

void SettingsModel::adoptToken(const std::optional<QString> &before, const std::optional<QString> &token)
{
    // A token the user set meanwhile stays.
    if (_settings.accessToken != before)
        return;
    _settings.accessToken = token;
    emit changed();
}
