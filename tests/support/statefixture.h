#pragma once

#include <memory>

#include <QTemporaryDir>
#include <QtTest>

#include "app/chatscreenstate.h"
#include "localization/l10n.h"
#include "platform/sqlitepreferencestore.h"
#include "support/fakes.h"
#include "support/faultystore.h"

// A screen state on the real SQLite store in a temporary folder, with fake
// clock, system and secure store.
struct StateFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velmok/preferences.db"));
    std::unique_ptr<SqlitePreferenceStore> prefs = std::make_unique<SqlitePreferenceStore>(path);
    // When set, the state reads and writes through it instead of `prefs`.
    std::unique_ptr<FaultyPreferenceStore> faults;
    MemorySecureStore secure;
    FakeClock clock;
    FakeSystemInfo system;
    FakeClipboard clipboard;
    L10n l10n{nullptr};
    std::unique_ptr<ChatScreenState> state;

    static DeploymentSettings deployment()
    {
        return {QStringLiteral("velmok.example"), QString(), QStringLiteral("https://account.velmok.example/"),
                QStringLiteral("https://velmok.example/")};
    }

    Platform platform()
    {
        Platform p;
        p.preferences = faults ? static_cast<PreferenceStore *>(faults.get()) : prefs.get();
        p.secure = &secure;
        p.clock = &clock;
        p.system = &system;
        p.clipboard = &clipboard;
        return p;
    }

    // Builds the state and runs its initialisation; with `wait`, until the
    // load has applied the stored values.
    ChatScreenState &start(bool wait = true)
    {
        state = std::make_unique<ChatScreenState>(platform(), deployment(), &l10n);
        state->initialise();
        if (wait && !QTest::qWaitFor([this] { return state->loaded(); }, 5000))
            qFatal("the load did not finish");
        return *state;
    }

    // Makes chosen store operations fail from now on (see FaultyPreferenceStore).
    FaultyPreferenceStore &faulty()
    {
        if (!faults)
            faults = std::make_unique<FaultyPreferenceStore>(*prefs);
        return *faults;
    }

    // A second store on the same file, to look at what was written once the
    // saves asked for so far have been.
    SqlitePreferenceStore reopen() const
    {
        if (state)
            state->history()->waitForWrites();
        return SqlitePreferenceStore(path);
    }
};
