#include <QSignalSpy>
#include <QtTest>

#include "support/statefixture.h"

class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void anEmptyStoreGivesOneNewChatAndDefaults_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("language");
        // clang-format off
        QTest::newRow("supported system language") << "de" << "de";
        QTest::newRow("unsupported system language") << "sv" << "en";
        QTest::newRow("C locale") << "C" << "en";
        // clang-format on
    }
    void anEmptyStoreGivesOneNewChatAndDefaults()
    {
        QFETCH(QString, system);
        StateFixture f;
        f.system.language = system;
        ChatScreenState &state = f.start();
        QCOMPARE(state.sessions().size(), 1);
        const ChatSessionPtr chat = state.sessions().first();
        QCOMPARE(state.currentSessionId(), chat->id);
        QVERIFY(chat->messages.isEmpty());
        // Chats are made before the language is applied.
        QCOMPARE(chat->title, QStringLiteral("New Chat"));
        QTEST(f.l10n.current(), "language");
        QCOMPARE(state.settings(), Settings::defaults(StateFixture::deployment()));
        // The load writes nothing back.
        QVERIFY(!f.reopen().getString(QStringLiteral("chat_sessions")));
        QVERIFY(!f.reopen().getString(QStringLiteral("app_language")));
    }

    void theFirstFrameShowsAPlaceholderChat()
    {
        StateFixture f;
        QVERIFY(f.prefs->setString(
            QStringLiteral("chat_sessions"),
            QStringLiteral(
                R"([{"id":"a","title":"Stored","messages":[{"role":"user","content":"hi"}],"createdAt":1,"updatedAt":2}])")));
        QVERIFY(f.prefs->setString(QStringLiteral("app_language"), QStringLiteral("ar")));
        ChatScreenState &state = f.start(false);
        QCOMPARE(state.sessions().size(), 1);
        QCOMPARE(state.sessions().first()->title, QStringLiteral("New Chat"));
        QCOMPARE(state.messageModel()->rowCount(), 0);
        QCOMPARE(f.l10n.current(), QStringLiteral("en"));
        QSignalSpy loaded(&state, &ChatScreenState::loadFinished);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(state.sessions().size(), 1);
        QCOMPARE(state.currentSessionId(), QStringLiteral("a"));
        QCOMPARE(state.messageModel()->rowCount(), 1);
        QCOMPARE(f.l10n.current(), QStringLiteral("ar"));
        QVERIFY(f.l10n.isRtl());
    }

    void aStoredLanguageIsUsedAsStored()
    {
        StateFixture f;
        f.system.language = QStringLiteral("fr");
        QVERIFY(f.prefs->setString(QStringLiteral("app_language"), QStringLiteral("xx")));
        f.start();
        QCOMPARE(f.l10n.current(), QStringLiteral("xx"));
        QVERIFY(!f.l10n.isRtl());
        QCOMPARE(f.l10n.tr(QStringLiteral("new_chat")), QStringLiteral("New Chat"));
    }

    void chooseTheCurrentChat_data()
    {
        QTest::addColumn<QString>("sessions");
        QTest::addColumn<QString>("currentId");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected"); // empty: the new chat
        const QString two = QStringLiteral(R"([{"id":"a","title":"A"},{"id":"b","title":"B"}])");
        // clang-format off
        QTest::newRow("stored id") << two << "b" << 2 << "b";
        QTest::newRow("missing id takes the first") << two << "zz" << 2 << "a";
        QTest::newRow("no id takes the first") << two << QString() << 2 << "a";
        QTest::newRow("empty array makes a new chat") << "[]" << "x" << 1 << QString();
        // clang-format on
    }
    void chooseTheCurrentChat()
    {
        QFETCH(QString, sessions);
        QFETCH(QString, currentId);
        StateFixture f;
        QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), sessions));
        if (!currentId.isNull())
            QVERIFY(f.prefs->setString(QStringLiteral("current_session_id"), currentId));
        ChatScreenState &state = f.start();
        QTEST(int(state.sessions().size()), "count");
        QFETCH(QString, expected);
        QCOMPARE(state.currentSessionId(), expected.isEmpty() ? QString::number(f.clock.now) : expected);
    }

    void anOlderHistoryBecomesOneChat()
    {
        StateFixture f;
        QVERIFY(f.prefs->setString(
            QStringLiteral("chat_history"),
            QStringLiteral(
                R"([{"role":"user","content":"  Wie geht es?\nGut "},{"role":"model","content":"Danke"}])")));
        ChatScreenState &state = f.start();
        QCOMPARE(state.sessions().size(), 1);
        const ChatSessionPtr chat = state.sessions().first();
        QCOMPARE(chat->messages.size(), 2);
        QCOMPARE(chat->title, QStringLiteral("Wie geht es? Gut"));
        SqlitePreferenceStore after = f.reopen();
        QVERIFY(!after.getString(QStringLiteral("chat_history")));
        // Stored before the old key went away.
        const ChatSessionList stored =
            ChatHistory::decode(after.getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->messages, chat->messages);
    }

    void olderHistoryEdgeCases_data()
    {
        QTest::addColumn<bool>("withSessions");
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("historyKept");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty array is removed") << false << "[]" << false << QString();
        QTest::newRow("unreadable stays") << false << "[{\"role\":1}]" << true << "Migration error: ";
        QTest::newRow("not json stays") << false << "nope" << true << "Migration error: ";
        QTest::newRow("ignored when chats exist") << true << R"([{"role":"user","content":"x"}])" << true << QString();
    }
    void olderHistoryEdgeCases()
    {
        QFETCH(bool, withSessions);
        QFETCH(QString, history);
        QFETCH(QString, logged);
        StateFixture f;
        CapturingLog log;
        QVERIFY(f.prefs->setString(QStringLiteral("chat_history"), history));
        if (withSessions)
            QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), QStringLiteral(R"([{"id":"s"}])")));
        ChatScreenState &state = f.start();
        QCOMPARE(state.sessions().size(), 1);
        QCOMPARE(state.sessions().first()->messages.size(), 0);
        QTEST(f.reopen().getString(QStringLiteral("chat_history")).has_value(), "historyKept");
        if (!logged.isEmpty())
            QVERIFY(log.contains(logged));
        else
            QVERIFY(log.lines.isEmpty());
    }

    void unreadableChatsAreKeptAsideBeforeTheFirstSave_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("a wrong type") << QStringLiteral(R"([{"id":"a","messages":[{"role":"user","content":3}]}])");
        // Deep enough to end the program in a recursive walk of the tree.
        QTest::newRow("nested too deep") << QString(QStringLiteral("[").repeated(200000)
                                                    + QStringLiteral("]").repeated(200000));
        QTest::newRow("a title nested too deep")
            << (QStringLiteral(R"([{"id":"a","title":)") + QStringLiteral("[").repeated(200000)
                + QStringLiteral("]").repeated(200000) + QStringLiteral(R"(,"messages":[]}])"));
    }

    void unreadableChatsAreKeptAsideBeforeTheFirstSave()
    {
        QFETCH(QString, broken);
        StateFixture f;
        CapturingLog log;
        QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), broken));
        ChatScreenState &state = f.start();
        QVERIFY(log.contains(QStringLiteral("Error loading sessions: ")));
        QCOMPARE(state.sessions().size(), 1);
        // Until a save, the unreadable text stays where it was.
        QCOMPARE(f.reopen().getString(QStringLiteral("chat_sessions")), broken);
        state._saveHistory();
        state.history()->waitForWrites();
        const QString backupLine = log.lines.last();
        QVERIFY(backupLine.startsWith(
            QStringLiteral("Unreadable chat history kept under the key chat_sessions_unreadable_")));
        const QString key = backupLine.section(QLatin1Char(' '), -1);
        QCOMPARE(f.reopen().getString(key), broken);
        QVERIFY(f.reopen().getString(QStringLiteral("chat_sessions")) != broken);
        // Only once.
        log.lines.clear();
        state._saveHistory();
        QVERIFY(!log.contains(QStringLiteral("Unreadable")));
    }

    // A read that fails is not an empty store: the chats and settings in
    // memory are then not the user's, and none of them is written back until
    // a read succeeds; what the user did meanwhile joins what was stored.
    void aFailedReadWritesNothingUntilAReadSucceeds_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("the chats cannot be read") << 0;
        QTest::newRow("every read fails, writes work") << 1;
        QTest::newRow("the store opens only later") << 2;
    }
    void aFailedReadWritesNothingUntilAReadSucceeds()
    {
        QFETCH(int, fault);
        StateFixture f;
        CapturingLog log;
        const QString stored = QStringLiteral(
            R"([{"id":"a","title":"Stored","messages":[{"role":"user","content":"hi"}],"createdAt":1,"updatedAt":2}])");
        QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), stored));
        QVERIFY(f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("a")));
        QVERIFY(f.prefs->setString(QStringLiteral("host"), QStringLiteral("mine.example")));
        QVERIFY(f.prefs->setInt(QStringLiteral("port"), 1234));
        QVERIFY(f.prefs->setString(QStringLiteral("app_language"), QStringLiteral("de")));
        FaultyPreferenceStore &faults = f.faulty();
        if (fault == 0)
            faults.failReads.insert(QStringLiteral("chat_sessions"));
        else if (fault == 1)
            faults.failAllReads = true;
        else
            faults.failOpen = true;

        ChatScreenState &state = f.start();
        QCOMPARE(state.sessions().size(), 1);
        QVERIFY(state.currentSessionId() != QStringLiteral("a"));
        state.history()->append(state._currentSession(),
                                ChatMessage(QStringLiteral("user"), QStringLiteral("typed meanwhile")));
        Settings changed = state.settings();
        changed.modelName = QStringLiteral("chosen");
        state.settingsModel()->set(changed);
        std::optional<bool> saved;
        state._saveSettings([&](bool ok, const QString &) { saved = ok; });
        QTRY_VERIFY(saved.has_value());
        state._saveHistory();
        QCOMPARE(f.reopen().getString(QStringLiteral("chat_sessions")), stored);
        QCOMPARE(f.reopen().getString(QStringLiteral("host")), QStringLiteral("mine.example"));
        QCOMPARE(f.reopen().getInt(QStringLiteral("port")), 1234);
        QCOMPARE(f.reopen().getString(QStringLiteral("app_language")), QStringLiteral("de"));
        QVERIFY(log.contains(fault == 2 ? QStringLiteral("saveHistory failed (ignored): unable to open")
                                        : QStringLiteral("saveHistory skipped: the stored chats could not be read: ")));
        QCOMPARE(log.contains(QStringLiteral("saveSettings skipped: the stored settings could not be read: ")),
                 fault != 0);

        faults.heal();
        state._saveHistory();
        const ChatSessionList after =
            ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.at(0)->messages.first().value(QStringLiteral("content")), QStringLiteral("typed meanwhile"));
        QCOMPARE(after.at(1)->id, QStringLiteral("a"));
        QCOMPARE(state.sessions().size(), 2);
        saved.reset();
        state._saveSettings([&](bool ok, const QString &) { saved = ok; });
        QTRY_COMPARE(saved, std::optional<bool>(true));
        QCOMPARE(state.settings().host, QStringLiteral("mine.example"));
        QCOMPARE(f.reopen().getString(QStringLiteral("host")), QStringLiteral("mine.example"));
        QCOMPARE(f.reopen().getInt(QStringLiteral("port")), 1234);
        QCOMPARE(f.reopen().getString(QStringLiteral("model_name")), QStringLiteral("chosen"));
        QCOMPARE(f.reopen().getString(QStringLiteral("app_language")), QStringLiteral("de"));
    }

    // A store that does not work is told once, in a notice that stays until
    // dismissed; the saves are retried without the user doing anything, and
    // the first that works clears the notice and stores what was typed.
    void aFailingStoreIsToldAndRetriedUntilASaveWorks_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("problem");
        QTest::newRow("cannot open") << 0 << int(StoreStatus::Problem::CannotOpen);
        QTest::newRow("cannot read") << 1 << int(StoreStatus::Problem::CannotRead);
        QTest::newRow("cannot write") << 2 << int(StoreStatus::Problem::CannotWrite);
    }
    void aFailingStoreIsToldAndRetriedUntilASaveWorks()
    {
        QFETCH(int, fault);
        StateFixture f;
        CapturingLog log;
        QVERIFY(
            f.prefs->setString(QStringLiteral("chat_sessions"), QStringLiteral(R"([{"id":"a","title":"Stored"}])")));
        QVERIFY(f.prefs->setString(QStringLiteral("host"), QStringLiteral("mine.example")));
        FaultyPreferenceStore &faults = f.faulty();
        faults.failOpen = fault == 0;
        faults.failAllReads = fault == 1;
        faults.failWrites = fault == 2;
        ChatScreenState &state = f.start();
        StoreStatus &status = *state.storeStatus();
        QCOMPARE(status.path(), f.path);
        // Reading fails at once; writing only once something is saved.
        QCOMPARE(status.noticeShown(), fault != 2);
        state.history()->append(state._currentSession(), ChatMessage(QStringLiteral("user"), QStringLiteral("typed")));
        state._saveHistory();
        QVERIFY(status.noticeShown());
        QTEST(int(status.problem()), "problem");
        status.dismiss();
        QVERIFY(!status.noticeShown());
        state._saveHistory();
        QVERIFY(!status.noticeShown());
        QCOMPARE(f.reopen().getString(QStringLiteral("chat_sessions")),
                 QStringLiteral(R"([{"id":"a","title":"Stored"}])"));

        QSignalSpy changed(&status, &StoreStatus::changed);
        status.setRetryInterval(20);
        faults.heal();
        QTRY_COMPARE(status.problem(), StoreStatus::Problem::None);
        QVERIFY(!status.noticeShown());
        QVERIFY(changed.count() >= 1);
        const ChatSessionList stored =
            ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QVERIFY(std::any_of(stored.begin(), stored.end(), [](const ChatSessionPtr &chat) {
            return !chat->messages.isEmpty() && chat->messages.first().content() == QStringLiteral("typed");
        }));
        QVERIFY(std::any_of(stored.begin(), stored.end(),
                            [](const ChatSessionPtr &chat) { return chat->id == QStringLiteral("a"); }));
        // The settings, once readable, are the stored ones.
        QCOMPARE(state.settings().host, QStringLiteral("mine.example"));
        QCOMPARE(f.reopen().getString(QStringLiteral("host")), QStringLiteral("mine.example"));
    }

    // Store files damaged outside the program: the status says the store
    // cannot be opened or read, and a save leaves the file's bytes alone.
    void aDamagedStoreFileIsToldAndLeftAsItIs_data()
    {
        QTest::addColumn<int>("damage");
        QTest::addColumn<int>("problem");
        QTest::newRow("garbage bytes") << 0 << int(StoreStatus::Problem::CannotOpen);
        QTest::newRow("cut in half") << 1 << int(StoreStatus::Problem::CannotOpen);
    }
    void aDamagedStoreFileIsToldAndLeftAsItIs()
    {
        QFETCH(int, damage);
        StateFixture f;
        {
            SqlitePreferenceStore writer(f.path);
            QString chats = QStringLiteral("[");
            for (int i = 0; i < 200; ++i)
                chats += QStringLiteral(R"({"id":"%1","title":"T","messages":[{"role":"user","content":"%2"}]},)")
                             .arg(i)
                             .arg(QString(10000, QLatin1Char('x')));
            chats.chop(1);
            QVERIFY(writer.setString(QStringLiteral("chat_sessions"), chats + QLatin1Char(']')));
        }
        QFile file(f.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == 0) {
            file.seek(0);
            file.write(QByteArray("not a database at all ").repeated(200));
        } else {
            QVERIFY(file.resize(file.size() / 2));
        }
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        ChatScreenState &state = f.start();
        StoreStatus &status = *state.storeStatus();
        QVERIFY(status.noticeShown());
        QTEST(int(status.problem()), "problem");
        state.history()->append(state._currentSession(), ChatMessage(QStringLiteral("user"), QStringLiteral("typed")));
        state._saveHistory();
        state.history()->waitForWrites();
        f.state.reset();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll() == before, true);
    }

    // The chat moved from the older key is already stored under the new one;
    // a failed removal of the old key must not drop it from the list, or the
    // next save writes over it.
    void aFailedRemovalOfTheOlderHistoryKeepsTheMovedChat()
    {
        StateFixture f;
        CapturingLog log;
        QVERIFY(f.prefs->setString(QStringLiteral("chat_history"),
                                   QStringLiteral(R"([{"role":"user","content":"old question"}])")));
        f.faulty().failRemoves.insert(QStringLiteral("chat_history"));
        ChatScreenState &state = f.start();
        QVERIFY(log.contains(QStringLiteral("Migration error: disk I/O error")));
        QCOMPARE(state.sessions().size(), 1);
        QCOMPARE(state.sessions().first()->title, QStringLiteral("old question"));
        state._saveHistory();
        const ChatSessionList stored =
            ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->messages.size(), 1);
    }

    void savingStampsTheCurrentChatOnly()
    {
        StateFixture f;
        QVERIFY(f.prefs->setString(
            QStringLiteral("chat_sessions"),
            QStringLiteral(
                R"([{"id":"a","title":"A","createdAt":1,"updatedAt":1},{"id":"b","title":"B","createdAt":1,"updatedAt":1}])")));
        QVERIFY(f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("a")));
        ChatScreenState &state = f.start();
        state.sessions().at(1)->title = QStringLiteral("Renamed");
        f.clock.now = 5000;
        state._saveHistory();
        QCOMPARE(state.sessions().at(0)->updatedAt, 5000);
        QCOMPARE(state.sessions().at(1)->updatedAt, 1);
        const ChatSessionList stored =
            ChatHistory::decode(f.reopen().getString(QStringLiteral("chat_sessions"))->toUtf8(), 0);
        QCOMPARE(stored.at(1)->title, QStringLiteral("Renamed"));
        QCOMPARE(stored.at(0)->updatedAt, 5000);
        QCOMPARE(f.reopen().getString(QStringLiteral("current_session_id")), QStringLiteral("a"));
    }

    void theInputListenerRebuildsOnlyWhenBlanknessFlips()
    {
        StateFixture f;
        ChatScreenState &state = f.start();
        QSignalSpy spy(&state, &ChatScreenState::hasInputTextChanged);
        state.inputController()->setText(QStringLiteral(" "));
        QVERIFY(!state.hasInputText());
        QCOMPARE(spy.count(), 0);
        state.inputController()->setText(QStringLiteral(" a"));
        QVERIFY(state.hasInputText());
        QCOMPARE(spy.count(), 1);
        state.inputController()->setText(QStringLiteral(" ab"));
        QCOMPARE(spy.count(), 1);
        state.inputController()->setText(QString());
        QVERIFY(!state.hasInputText());
        QCOMPARE(spy.count(), 2);
    }

    void languageChangeKeepsEarlierTitles()
    {
        StateFixture f;
        ChatScreenState &state = f.start();
        f.l10n.setCurrent(QStringLiteral("ja"));
        QCOMPARE(state.sessions().first()->title, QStringLiteral("New Chat"));
        QCOMPARE(ChatHistory::titleFromMessages({}, f.l10n.tr(QStringLiteral("new_chat"))),
                 QStringLiteral("新しいチャット"));
    }

    // The load ends at a store that cannot be opened: neither the system's
    // language nor the token from the secure store is taken.
    void aStoreThatCannotOpenKeepsTheInitialValues()
    {
        StateFixture f;
        f.prefs = std::make_unique<SqlitePreferenceStore>(QStringLiteral("/proc/nope/preferences.db"));
        f.system.language = QStringLiteral("de");
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("stored-token"));
        ChatScreenState &state = f.start();
        QCOMPARE(state.sessions().size(), 1);
        QCOMPARE(state.settings(), Settings::defaults(StateFixture::deployment()));
        QCOMPARE(f.l10n.current(), QStringLiteral("en"));
    }

    // A keyring that fails at start (the real one also when it does not
    // answer in time) leaves the token not loaded: requests go without it, a
    // save leaves the stored entry alone, and a later read adopts it.
    void aTokenThatCouldNotBeReadIsNeitherDeletedNorOverwritten()
    {
        StateFixture f;
        CapturingLog log;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("stored-token"));
        f.secure.mode = MemorySecureStore::Mode::Failing;
        ChatScreenState &state = f.start();
        QCOMPARE(state.settingsModel()->accessToken(), std::nullopt);
        QVERIFY(log.contains(QStringLiteral("Secure store read failed, token not loaded: ")));

        // The keyring comes back, holding its answers for a moment; a save
        // of other settings meanwhile does not touch the entry.
        f.secure.mode = MemorySecureStore::Mode::Working;
        f.secure.hold();
        Settings changed = state.settings();
        changed.streamingEnabled = false;
        state.settingsModel()->set(changed);
        std::optional<bool> saved;
        state._saveSettings([&](bool ok, const QString &) { saved = ok; });
        QTRY_COMPARE(saved, std::optional<bool>(true));
        QCOMPARE(f.secure.writes, 0);
        QCOMPARE(f.secure.removes, 0);
        QVERIFY(log.contains(QStringLiteral("Token not loaded, the secure store entry is left as it is")));
        QCOMPARE(f.reopen().getBool(QStringLiteral("streaming_enabled")), false);

        // The read retried by that save adopts the stored token.
        f.secure.release();
        QTRY_COMPARE(state.settingsModel()->accessToken(), QStringLiteral("stored-token"));
        QCOMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("stored-token"));
        // From then on a token the user sets is stored.
        changed = state.settings();
        changed.accessToken = QStringLiteral("new-token");
        state.settingsModel()->set(changed);
        saved.reset();
        state._saveSettings([&](bool ok, const QString &) { saved = ok; });
        QTRY_COMPARE(saved, std::optional<bool>(true));
        QCOMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("new-token"));
    }

    // A token the user sets while the stored one could not be read is theirs
    // to store, and a late read does not replace it.
    void aTokenSetWhileNotLoadedIsStored()
    {
        StateFixture f;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("stored-token"));
        f.secure.mode = MemorySecureStore::Mode::Failing;
        ChatScreenState &state = f.start();
        f.secure.mode = MemorySecureStore::Mode::Working;
        Settings changed = state.settings();
        changed.accessToken = QStringLiteral("typed-token");
        state.settingsModel()->set(changed);
        std::optional<bool> saved;
        state._saveSettings([&](bool ok, const QString &) { saved = ok; });
        QTRY_COMPARE(saved, std::optional<bool>(true));
        QCOMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("typed-token"));
        state._sendMessage();
        QTest::qWait(50);
        QCOMPARE(state.settingsModel()->accessToken(), QStringLiteral("typed-token"));
    }

    // No flow may write the access token to the debug log.
    void theTokenNeverReachesTheLog()
    {
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrbm93bi11c2VyIn0.c2VjcmV0LXNpZ25hdHVyZQ");
        for (const auto mode : {MemorySecureStore::Mode::Working, MemorySecureStore::Mode::Failing}) {
            StateFixture f;
            CapturingLog log;
            f.secure.mode = mode;
            QVERIFY(f.prefs->setString(QStringLiteral("jwt_token"), token));
            QVERIFY(f.prefs->setString(QStringLiteral("chat_sessions"), QStringLiteral("broken")));
            QVERIFY(f.prefs->setString(QStringLiteral("chat_history"), QStringLiteral("broken")));
            ChatScreenState &state = f.start();
            QCOMPARE(state.settingsModel()->accessToken(), token);
            std::optional<bool> saved;
            state._saveSettings([&](bool ok, const QString &) { saved = ok; });
            QTRY_VERIFY(saved.has_value());
            state._saveHistory();
            QVERIFY(!log.lines.isEmpty());
            for (const QString &line : std::as_const(log.lines)) {
                QVERIFY2(!line.contains(token), qPrintable(line));
                QVERIFY2(!line.contains(QStringLiteral("known-user")), qPrintable(line));
            }
            // With a working secure store the clear copy is gone.
            QCOMPARE(f.reopen().getString(QStringLiteral("jwt_token")).has_value(),
                     mode == MemorySecureStore::Mode::Failing);
        }
    }
};

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
