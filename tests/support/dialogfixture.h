#pragma once

#include <memory>

#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include "app/chatscreenstate.h"
#include "localization/l10n.h"
#include "platform/sqlitepreferencestore.h"
#include "support/fakes.h"

// A whole screen state for the settings dialogs under Qt Quick Test, on the
// real SQLite store in a temporary folder, sharing the language object that
// QML sees. `reset()` starts every test from a fresh, loaded state.
class DialogFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ChatScreenState *state READ state NOTIFY stateChanged)
    Q_PROPERTY(int snackCount READ snackCount NOTIFY snacksChanged)
    Q_PROPERTY(QString lastSnack READ lastSnack NOTIFY snacksChanged)

public:
    explicit DialogFixture(L10n *l10n)
        : _l10n(l10n)
    {
    }

    ChatScreenState *state() const { return _state.get(); }
    int snackCount() const { return int(_snacks.size()); }
    QString lastSnack() const { return _snacks.isEmpty() ? QString() : _snacks.last(); }

    Q_INVOKABLE void reset()
    {
        _state.reset();
        _dir = std::make_unique<QTemporaryDir>();
        _prefs = std::make_unique<SqlitePreferenceStore>(_dir->filePath(QStringLiteral("preferences.db")));
        _secure.entries.clear();
        _clipboard.content.clear();
        _snacks.clear();
        _l10n->setCurrent(QStringLiteral("en"));
        Platform p;
        p.preferences = _prefs.get();
        p.secure = &_secure;
        p.clock = &_clock;
        p.system = &_system;
        p.clipboard = &_clipboard;
        _state = std::make_unique<ChatScreenState>(p,
                                                   DeploymentSettings{QStringLiteral("velmok.example"), QString(),
                                                                      QStringLiteral("https://account.velmok.example/"),
                                                                      QStringLiteral("https://velmok.example/")},
                                                   _l10n);
        connect(_state.get(), &ChatScreenState::snackRequested, this, [this](const QString &text) {
            _snacks.append(text);
            emit snacksChanged();
        });
        _state->initialise();
        // Every case reads settings that the load applies; going on without
        // them would make the case fail for the wrong reason.
        if (!QTest::qWaitFor([this] { return _state->loaded(); }, 5000))
            qFatal("the settings load did not finish");
        emit stateChanged();
        emit snacksChanged();
    }

    // The stored value of a setting, as text (empty when absent).
    Q_INVOKABLE QString stored(const QString &key) const
    {
        SqlitePreferenceStore store(_prefs->path());
        if (!store.open())
            return QString();
        if (const auto text = store.getString(key))
            return *text;
        if (const auto number = store.getInt(key))
            return QString::number(*number);
        if (const auto flag = store.getBool(key))
            return *flag ? QStringLiteral("true") : QStringLiteral("false");
        return QString();
    }
    Q_INVOKABLE QString secureToken() const { return _secure.entries.value(QStringLiteral("jwt_token")); }
    Q_INVOKABLE void setClipboard(const QString &text) { _clipboard.content = text; }
    Q_INVOKABLE void setStoredToken(const QString &text)
    {
        Settings s = _state->settings();
        s.accessToken = text;
        _state->settingsModel()->set(s);
    }
    Q_INVOKABLE void setNow(double ms) { _clock.now = qint64(ms); }

signals:
    void stateChanged();
    void snacksChanged();

private:
    L10n *_l10n;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SqlitePreferenceStore> _prefs;
    MemorySecureStore _secure;
    FakeClock _clock;
    FakeSystemInfo _system;
    FakeClipboard _clipboard;
    QStringList _snacks;
    std::unique_ptr<ChatScreenState> _state;
};
