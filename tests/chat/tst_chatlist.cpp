#include <ctime>
#include <thread>

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "chat/chatlistactions.h"
#include "chat/chatlistmodel.h"
#include "chat/chatsearch.h"
#include "chat/chatsearchcache.h"
#include "chat/messagelistmodel.h"
#include "localization/l10n.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "support/fakes.h"
#include "support/renderfakes.h"
#include "text/textcontroller.h"

namespace {

ChatSessionPtr makeChat(const QString &id, const QString &title, qint64 updatedAt,
                        const QList<ChatMessage> &messages = {})
{
    auto chat = std::make_shared<ChatSession>();
    chat->id = id;
    chat->title = title;
    chat->messages = messages;
    chat->createdAt = updatedAt - 1000;
    chat->updatedAt = updatedAt;
    return chat;
}

ChatMessage user(const QString &text)
{
    return ChatMessage(QStringLiteral("user"), text);
}
ChatMessage reply(const QString &text)
{
    return ChatMessage(QStringLiteral("model"), text);
}

QStringList ids(const ChatSessionList &list)
{
    QStringList out;
    for (const ChatSessionPtr &chat : list)
        out.append(chat->id);
    return out;
}

// The chat list's actions on their own collaborators: the history model on
// the real store in a temporary folder, seeded with `chats` and `current`,
// fake clock and file dialogs, the two text fields and a message list that
// follows the history.
struct Screen
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velmok/preferences.db"));
    SqlitePreferenceStore prefs{path};
    FakeClock clock;
    L10n l10n{nullptr};
    FakeFileDialogs dialogs;
    TextController input;
    TextController search;
    HistoryModel history{prefs, clock};
    MessageListModel messages{history, l10n};
    std::unique_ptr<ChatListActions> actions;
    // Whether a reply is awaited: the test sets it, waitingEnded clears it.
    bool waiting = false;

    explicit Screen(const ChatSessionList &chats = {}, const QString &current = {})
    {
        if (!chats.isEmpty()) {
            prefs.open();
            prefs.setString(QStringLiteral("chat_sessions"), QString::fromUtf8(ChatHistory::encode(chats)));
            prefs.setString(QStringLiteral("current_session_id"), current);
        }
        actions = std::make_unique<ChatListActions>(ChatListActions::Collaborators{
            history, &l10n, clock, &dialogs, input, search,
            [this](std::function<void()> done) { history.saveIfReadable(newChatTitle(), std::move(done)); }});
        QObject::connect(actions.get(), &ChatListActions::waitingEnded, [this] { waiting = false; });
        std::optional<HistoryStore::Loaded> loaded;
        history.read(newChatTitle(), [&loaded](HistoryStore::Loaded read) { loaded = std::move(read); });
        if (!QTest::qWaitFor([&loaded] { return loaded.has_value(); }, 5000))
            qFatal("the load did not finish");
        history.apply(*loaded);
        messages.showCurrent();
    }

    QString newChatTitle() const { return l10n.tr(QStringLiteral("new_chat")); }

    ChatSessionPtr chat(const QString &id) const
    {
        for (const ChatSessionPtr &c : history.sessions())
            if (c->id == id)
                return c;
        return nullptr;
    }

    // What the store holds now.
    ChatSessionList stored()
    {
        history.waitForWrites();
        SqlitePreferenceStore again(path);
        again.open();
        return ChatHistory::decode(again.getString(QStringLiteral("chat_sessions")).value_or(QString()).toUtf8(), 0);
    }

    QStringList modelIds() const
    {
        QStringList out;
        ChatListModel *m = actions->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out.append(m->data(m->index(i), ChatListModel::IdRole).toString());
        return out;
    }
};

ChatSessionList threeChats()
{
    return {makeChat(QStringLiteral("1"), QStringLiteral("Alpha"), 1000, {user(QStringLiteral("hello alpha"))}),
            makeChat(QStringLiteral("2"), QStringLiteral("Beta"), 3000,
                     {user(QStringLiteral("hello beta")), reply(QStringLiteral("beta reply"))}),
            makeChat(QStringLiteral("3"), QStringLiteral("Gamma"), 2000, {user(QStringLiteral("third text"))})};
}

} // namespace

class TstChatList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local times in the fixture are UTC.
        qputenv("TZ", "UTC");
        tzset();
    }

    // --- new chat ---------------------------------------------------------------

    void newChatOnAnEmptyChatOnlySaysSo()
    {
        Screen s;
        QSignalSpy snacks(s.actions.get(), &ChatListActions::snackRequested);
        QSignalSpy close(s.actions.get(), &ChatListActions::closeDrawerRequested);
        const qsizetype before = s.history.sessions().size();
        s.actions->_startNewChat();
        QCOMPARE(s.history.sessions().size(), before);
        QCOMPARE(close.count(), 1);
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("You're already in a new empty chat."));
        QCOMPARE(snacks.at(0).at(1).toInt(), 1000);
        QCOMPARE(snacks.at(0).at(2).toBool(), false);
    }

    void newChatOnAChatWithMessagesAppendsOne()
    {
        Screen s(threeChats(), QStringLiteral("2"));
        s.waiting = true;
        s.input.setText(QStringLiteral("draft"));
        s.search.setText(QStringLiteral("beta"));
        s.clock.now = 9000;
        QSignalSpy close(s.actions.get(), &ChatListActions::closeDrawerRequested);
        s.actions->_startNewChat();
        QCOMPARE(ids(s.history.sessions()), (QStringList{"1", "2", "3", "9000"}));
        QCOMPARE(s.history.currentId(), QStringLiteral("9000"));
        QVERIFY(!s.waiting);
        QVERIFY(s.input.text().isEmpty());
        // The search survives a new chat.
        QCOMPARE(s.actions->searchQuery(), QStringLiteral("beta"));
        QCOMPARE(s.chat(QStringLiteral("9000"))->title, QStringLiteral("New Chat"));
        QCOMPARE(close.count(), 1);
        QCOMPARE(ids(s.stored()), (QStringList{"1", "2", "3", "9000"}));
    }

    // --- switch -----------------------------------------------------------------

    void switchingToTheCurrentChatOnlyClosesTheDrawer()
    {
        Screen s(threeChats(), QStringLiteral("2"));
        s.search.setText(QStringLiteral("  gamma "));
        QCOMPARE(s.actions->searchQuery(), QStringLiteral("gamma"));
        QSignalSpy close(s.actions.get(), &ChatListActions::closeDrawerRequested);
        s.actions->_switchToSession(QStringLiteral("2"));
        QCOMPARE(close.count(), 1);
        QCOMPARE(s.actions->searchQuery(), QStringLiteral("gamma"));
        QCOMPARE(s.search.text(), QStringLiteral("  gamma "));
    }

    void switchingToAnotherChatClearsAndMovesItToTheTop()
    {
        Screen s(threeChats(), QStringLiteral("2"));
        QAbstractItemModelTester tester(s.actions->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(s.modelIds(), (QStringList{"2", "3", "1"}));
        s.input.setText(QStringLiteral("draft"));
        s.search.setText(QStringLiteral("hello"));
        s.waiting = true;
        QCOMPARE(s.modelIds(), (QStringList{"2", "1"}));
        s.clock.now = 5000;
        QSignalSpy close(s.actions.get(), &ChatListActions::closeDrawerRequested);
        s.actions->_switchToSession(QStringLiteral("1"));
        QCOMPARE(s.history.currentId(), QStringLiteral("1"));
        QVERIFY(s.input.text().isEmpty());
        QVERIFY(s.search.text().isEmpty());
        QVERIFY(s.actions->searchQuery().isEmpty());
        QVERIFY(!s.waiting);
        QCOMPARE(close.count(), 1);
        QCOMPARE(s.chat(QStringLiteral("1"))->updatedAt, 5000);
        QCOMPARE(s.modelIds(), (QStringList{"1", "2", "3"}));
        QCOMPARE(s.messages.chat(), s.chat(QStringLiteral("1")));
        // The state's own order is the stored order.
        QCOMPARE(ids(s.history.sessions()), (QStringList{"1", "2", "3"}));
    }

    // --- rename -----------------------------------------------------------------

    void rename_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        const QString longTitle = QString(200, QLatin1Char('x'));
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("Beta");
        QTest::newRow("empty") << QString() << QStringLiteral("Beta");
        QTest::newRow("spaces around") << QStringLiteral("  New name \t") << QStringLiteral("New name");
        QTest::newRow("no length limit") << longTitle << longTitle;
    }

    void rename()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        Screen s(threeChats(), QStringLiteral("3"));
        QSignalSpy asked(s.actions.get(), &ChatListActions::renameRequested);
        bool done = false;
        s.actions->_renameSession(QStringLiteral("2"), [&done] { done = true; });
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("2"));
        QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("Beta"));
        QVERIFY(!done);
        s.actions->finishRename(QStringLiteral("2"), answer);
        QTRY_VERIFY(done);
        QCOMPARE(s.chat(QStringLiteral("2"))->title, expected);
        QCOMPARE(s.stored().at(1)->title, expected);
    }

    void cancellingARenameChangesNothing()
    {
        Screen s(threeChats(), QStringLiteral("3"));
        bool done = false;
        s.actions->_renameSession(QStringLiteral("1"), [&done] { done = true; });
        s.actions->cancelRename(QStringLiteral("1"));
        QVERIFY(done);
        QCOMPARE(s.chat(QStringLiteral("1"))->title, QStringLiteral("Alpha"));
        // A late answer for a closed dialog is ignored.
        s.actions->finishRename(QStringLiteral("1"), QStringLiteral("Late"));
        QCOMPARE(s.chat(QStringLiteral("1"))->title, QStringLiteral("Alpha"));
    }

    // --- delete -----------------------------------------------------------------

    void deletingTheCurrentChatMakesTheNewestCurrent()
    {
        Screen s(threeChats(), QStringLiteral("3"));
        QSignalSpy asked(s.actions.get(), &ChatListActions::deleteConfirmRequested);
        bool done = false;
        s.actions->_deleteSession(QStringLiteral("3"), [&done] { done = true; });
        QCOMPARE(asked.at(0).at(1).toString(), QStringLiteral("Gamma"));
        QCOMPARE(s.history.sessions().size(), 3); // nothing before the answer
        s.actions->confirmDelete(QStringLiteral("3"));
        QTRY_VERIFY(done);
        QCOMPARE(s.history.currentId(), QStringLiteral("2"));
        QCOMPARE(ids(s.history.sessions()), (QStringList{"2", "1"}));
        QCOMPARE(ids(s.stored()), (QStringList{"2", "1"}));
        QCOMPARE(s.messages.chat(), s.chat(QStringLiteral("2")));
    }

    void deletingAnotherChatKeepsTheOrder()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        s.actions->_deleteSession(QStringLiteral("2"));
        s.actions->confirmDelete(QStringLiteral("2"));
        QCOMPARE(s.history.currentId(), QStringLiteral("1"));
        QCOMPARE(ids(s.history.sessions()), (QStringList{"1", "3"}));
        QCOMPARE(ids(s.stored()), (QStringList{"1", "3"}));
    }

    void deletingTheOnlyChatLeavesOneNewEmptyChat()
    {
        Screen s({makeChat(QStringLiteral("1"), QStringLiteral("Alpha"), 1000, {user(QStringLiteral("x"))})},
                 QStringLiteral("1"));
        s.clock.now = 7777;
        s.actions->_deleteSession(QStringLiteral("1"));
        s.actions->confirmDelete(QStringLiteral("1"));
        QCOMPARE(ids(s.history.sessions()), QStringList{QStringLiteral("7777")});
        QCOMPARE(s.history.currentId(), QStringLiteral("7777"));
        QVERIFY(s.history.sessions().first()->messages.isEmpty());
        QCOMPARE(s.history.sessions().first()->title, QStringLiteral("New Chat"));
    }

    void declinedDeleteChangesNothing()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        bool done = false;
        s.actions->_deleteSession(QStringLiteral("2"), [&done] { done = true; });
        s.actions->cancelDelete(QStringLiteral("2"));
        QVERIFY(done);
        QCOMPARE(ids(s.history.sessions()), (QStringList{"1", "2", "3"}));
    }

    // --- clear ------------------------------------------------------------------

    void clearingAnEmptyChatAsksNothing()
    {
        Screen s;
        QSignalSpy asked(s.actions.get(), &ChatListActions::clearConfirmRequested);
        bool done = false;
        s.actions->_clearChatWithConfirmation([&done] { done = true; });
        QVERIFY(done);
        QCOMPARE(asked.count(), 0);
    }

    void clearingResetsTheTitleInTheCurrentLanguage()
    {
        Screen s(threeChats(), QStringLiteral("2"));
        const ChatSessionPtr chat = s.chat(QStringLiteral("2"));
        const QList<ChatMessage> *list = &chat->messages;
        s.l10n.setCurrent(QStringLiteral("de"));
        QSignalSpy asked(s.actions.get(), &ChatListActions::clearConfirmRequested);
        s.actions->_clearChatWithConfirmation();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(chat->messages.size(), 2);
        s.actions->confirmClear();
        QVERIFY(chat->messages.isEmpty());
        QCOMPARE(&chat->messages, list);
        QCOMPARE(chat->title, s.l10n.tr(QStringLiteral("new_chat")));
        QVERIFY(chat->title != QStringLiteral("New Chat"));
        QCOMPARE(chat->id, QStringLiteral("2"));
        QCOMPARE(chat->createdAt, 2000);
        QCOMPARE(s.messages.rowCount(), 0);
        QVERIFY(s.stored().at(1)->messages.isEmpty());
    }

    // --- search -----------------------------------------------------------------

    void searchByTitleHasNoSnippet()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        QAbstractItemModelTester tester(s.actions->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        s.search.setText(QStringLiteral("GAM"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("3")});
        ChatListModel *m = s.actions->model();
        QCOMPARE(m->data(m->index(0), ChatListModel::SnippetRole).toString(), QString());
        s.search.setText(QStringLiteral("Alpha"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("1")});
        // "alpha" is also in the message, which gives the snippet.
        QCOMPARE(m->data(m->index(0), ChatListModel::SnippetRole).toString(), QStringLiteral("hello alpha"));
        QVERIFY(ChatListActions::_sessionMatchesQuery(*s.chat(QStringLiteral("3")), QStringLiteral("gAmMa")));
        QCOMPARE(ChatListActions::_matchSnippet(*s.chat(QStringLiteral("2")), QStringLiteral("Beta")),
                 std::optional<QString>(QStringLiteral("hello beta")));
    }

    void searchByContentAndEmptyStates()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        QAbstractItemModelTester tester(s.actions->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        ChatListModel *m = s.actions->model();
        s.search.setText(QStringLiteral("REPLY"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("2")});
        QCOMPARE(m->data(m->index(0), ChatListModel::SnippetRole).toString(), QStringLiteral("beta reply"));
        s.search.setText(QStringLiteral("nothing like it"));
        QCOMPARE(m->count(), 0);
        s.search.setText(QStringLiteral("   "));
        QCOMPARE(s.actions->searchQuery(), QString());
        QCOMPARE(m->count(), 3);
        QVERIFY(ChatListActions::_sessionMatchesQuery(*s.chat(QStringLiteral("1")), QString()));
        QCOMPARE(ChatListActions::_matchSnippet(*s.chat(QStringLiteral("1")), QString()), std::nullopt);
    }

    void subtitleShowsCountWordAndLocalMinute()
    {
        Screen s({makeChat(QStringLiteral("1"), QStringLiteral("One"),
                           QDateTime(QDate(2024, 3, 5), QTime(9, 7, 59), Qt::UTC).toMSecsSinceEpoch(),
                           {user(QStringLiteral("only"))}),
                  makeChat(QStringLiteral("2"), QStringLiteral("Two"), 1, {})},
                 QStringLiteral("2"));
        ChatListModel *m = s.actions->model();
        const QModelIndex row = m->index(s.modelIds().indexOf(QStringLiteral("1")));
        QCOMPARE(m->data(row, ChatListModel::SubtitleRole).toString(),
                 QStringLiteral("1 messages \u00B7 2024-03-05 09:07"));
        QCOMPARE(m->data(row, ChatListModel::IsCurrentRole).toBool(), false);
        QCOMPARE(m->data(row, ChatListModel::TitleRole).toString(), QStringLiteral("One"));
    }

    void snippetBounds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        const QString a100(100, QLatin1Char('a'));
        const QString b100(100, QLatin1Char('b'));
        const QString ell(QChar(0x2026));
        QTest::newRow("hit at 5") << QStringLiteral("01234XyZ") + b100 << QStringLiteral("xyz")
                                  << QStringLiteral("01234XyZ") + QString(30, QLatin1Char('b')) + ell;
        QTest::newRow("hit at 100, 100 after")
            << a100 + QStringLiteral("KEY") + b100 << QStringLiteral("key")
            << ell + QString(20, QLatin1Char('a')) + QStringLiteral("KEY") + QString(30, QLatin1Char('b')) + ell;
        QTest::newRow("near the end") << a100 + QStringLiteral("end!") << QStringLiteral("end")
                                      << ell + QString(20, QLatin1Char('a')) + QStringLiteral("end!");
        QTest::newRow("line feeds as spaces")
            << QStringLiteral("one\ntwo\nthree") << QStringLiteral("two") << QStringLiteral("one two three");
        // U+0130 lowers to two units: the hit is found in the lowered text
        // and cut from the stored one at the matching place.
        const QChar dotI(0x130);
        QTest::newRow("U+0130 before the hit")
            << QString(30, dotI) + QStringLiteral("key") + QString(40, QLatin1Char('b')) << QStringLiteral("KEY")
            << ell + QString(20, dotI) + QStringLiteral("key") + QString(30, QLatin1Char('b')) + ell;
        QTest::newRow("U+0130 in the query") << QStringLiteral("x") + dotI + QStringLiteral("y") << QString(dotI)
                                             << QStringLiteral("x") + dotI + QStringLiteral("y");
        QTest::newRow("query starts inside an expansion")
            << QString(25, dotI) + QStringLiteral("zz") << QStringLiteral("\u0307zz")
            << ell + QString(21, dotI) + QStringLiteral("zz");
        QTest::newRow("U+0130 at the very end") << QString(60, QLatin1Char('a')) + dotI << QStringLiteral("i\u0307")
                                                << ell + QString(20, QLatin1Char('a')) + dotI;
        QTest::newRow("astral letters lower in place")
            << QStringLiteral("\U00010400x") + dotI << QStringLiteral("\U00010428X")
            << QStringLiteral("\U00010400x") + dotI;
    }

    void snippetBounds()
    {
        QFETCH(QString, content);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        ChatSession chat;
        chat.title = QStringLiteral("t");
        chat.messages = {reply(QStringLiteral("no hit here")), user(content), user(query)};
        QCOMPARE(ChatListActions::_matchSnippet(chat, query), std::optional<QString>(expected));
        QVERIFY(ChatListActions::_sessionMatchesQuery(chat, query));
        // The cache gives the same answer as the plain functions.
        ChatSearchCache cache;
        auto shared = std::make_shared<ChatSession>(chat);
        QCOMPARE(cache.snippet(shared, ChatSearch::lowerQuery(query)), std::optional<QString>(expected));
    }

    // The position mapping relies on lower-casing never shortening a code
    // point and on Qt lowering each code point without context.
    void lowerCasingOnlyLengthens()
    {
        QString all;
        for (char32_t cp = 0; cp < 0x110000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const QString one = QString::fromUcs4(&cp, 1);
            const QString low = one.toLower();
            QVERIFY2(low.size() >= one.size(), qPrintable(QString::number(uint(cp), 16)));
            if (low.size() != one.size())
                QCOMPARE(cp, char32_t(0x130)); // the one unconditional expansion
        }
        const QString greek = QStringLiteral("\u039F\u03A3 \u03A3\u0130");
        QCOMPARE(ChatSearch::lower(greek).text, QStringLiteral("\u03BF\u03C3 \u03C3i\u0307"));
    }

    // The cache rules chats out by their character signature: it must never
    // rule out one that holds the query, and it must agree with the plain
    // functions on chats that hold it nearly (every pair, not the whole).
    void cacheAgreesWithThePlainSearch()
    {
        QRandomGenerator rng(7);
        const QString alphabet = QStringLiteral("abcdeXYZ \n\u0130\u00DF\u03A3") + QStringLiteral("\U00010400");
        const auto randomText = [&](int length) {
            QString text;
            for (int i = 0; i < length; ++i) {
                const qsizetype at = rng.bounded(int(alphabet.size()));
                // Keep the astral letter whole.
                if (alphabet.at(at).isLowSurrogate())
                    text += alphabet.mid(at - 1, 2);
                else if (alphabet.at(at).isHighSurrogate())
                    text += alphabet.mid(at, 2);
                else
                    text += alphabet.at(at);
            }
            return text;
        };
        ChatSearchCache cache;
        ChatSessionList chats;
        for (int i = 0; i < 200; ++i)
            chats.append(makeChat(QString::number(i), randomText(6), i, {user(randomText(40)), reply(randomText(80))}));
        int hits = 0;
        for (int round = 0; round < 400; ++round) {
            const ChatSessionPtr &source = chats.at(rng.bounded(int(chats.size())));
            // Half the queries are cut from a chat, half are made up.
            QString query = round % 2 ? source->messages.at(1).content().mid(rng.bounded(70), 1 + rng.bounded(6))
                                      : randomText(1 + rng.bounded(4));
            query = round % 3 ? query.toUpper() : query;
            const QString lowered = ChatSearch::lowerQuery(query);
            for (const ChatSessionPtr &chat : std::as_const(chats)) {
                const bool plain = ChatSearch::sessionMatchesQuery(*chat, query);
                QCOMPARE(cache.matches(chat, lowered), plain);
                QCOMPARE(cache.snippet(chat, lowered), ChatSearch::matchSnippet(*chat, query));
                hits += plain;
            }
        }
        QVERIFY(hits > 1000);
    }

    void cacheFollowsChangesToTheChat()
    {
        auto chat = makeChat(QStringLiteral("1"), QStringLiteral("Title"), 1, {reply(QStringLiteral("abc"))});
        ChatSearchCache cache;
        QVERIFY(!cache.matches(chat, QStringLiteral("xyz")));
        chat->messages[0].appendContent(QStringLiteral("XYZ"));
        QVERIFY(cache.matches(chat, QStringLiteral("xyz")));
        chat->messages[0].setContent(QStringLiteral("abcdef"));
        QVERIFY(!cache.matches(chat, QStringLiteral("xyz")));
        chat->title = QStringLiteral("xyz");
        QVERIFY(cache.matches(chat, QStringLiteral("xyz")));
        chat->messages.clear();
        QCOMPARE(cache.snippet(chat, QStringLiteral("xyz")), std::nullopt);
        cache.prune({});
        QCOMPARE(cache.size(), 0);
    }

    // Entries lowered ahead of the first search, off the window's thread,
    // answer as the plain search does, also for chats that changed while
    // they were being made.
    void preparedEntriesFollowLaterChanges()
    {
        auto kept = makeChat(QStringLiteral("1"), QStringLiteral("Kept"), 1, {reply(QStringLiteral("Alpha"))});
        auto grown = makeChat(QStringLiteral("2"), QStringLiteral("Grown"), 2, {reply(QStringLiteral("Beta"))});
        auto renamed = makeChat(QStringLiteral("3"), QStringLiteral("Old"), 3, {});
        const std::shared_ptr<ChatSearchCache::Prepared> prepared = ChatSearchCache::prepare({kept, grown, renamed});
        grown->messages[0].appendContent(QStringLiteral(" GAMMA"));
        renamed->title = QStringLiteral("New");
        std::thread builder([&] { ChatSearchCache::build(*prepared, [] { return false; }); });
        builder.join();
        ChatSearchCache cache;
        cache.adopt(*prepared);
        QCOMPARE(cache.size(), 3);
        for (const ChatSessionPtr &chat : {kept, grown, renamed}) {
            for (const QString &query : {QStringLiteral("alpha"), QStringLiteral("gamma"), QStringLiteral("beta"),
                                         QStringLiteral("old"), QStringLiteral("new")}) {
                QCOMPARE(cache.matches(chat, query), ChatSearch::sessionMatchesQuery(*chat, query));
                QCOMPARE(cache.snippet(chat, query), ChatSearch::matchSnippet(*chat, query));
            }
        }
    }

    void modelFollowsKeystrokesWithoutResets()
    {
        ChatSessionList chats;
        for (int i = 0; i < 30; ++i)
            chats.append(makeChat(QString::number(i), QStringLiteral("chat %1").arg(i), 1000 + i,
                                  {user(QStringLiteral("word%1 common").arg(i % 3))}));
        Screen s(chats, QStringLiteral("0"));
        ChatListModel *m = s.actions->model();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(m, &QAbstractItemModel::modelReset);
        QCOMPARE(m->count(), 30);
        s.search.setText(QStringLiteral("w"));
        s.search.setText(QStringLiteral("word"));
        s.search.setText(QStringLiteral("word1"));
        QCOMPARE(m->count(), 10);
        s.search.setText(QStringLiteral("word"));
        QCOMPARE(m->count(), 30);
        QCOMPARE(resets.count(), 0);
        // Same rows, same order as filtering the sorted list afresh.
        QStringList expected;
        for (int i = 29; i >= 0; --i)
            if (i % 3 == 2)
                expected.append(QString::number(i));
        s.search.setText(QStringLiteral("WORD2"));
        QCOMPARE(s.modelIds(), expected);
    }

    // The rows follow the history without resets: a chat whose time changed
    // is one moved row and one changed row with its roles; any new order of
    // a few chats ends where sorting afresh ends.
    void modelMovesRowsAndNamesTheChangedRoles()
    {
        QTemporaryDir dir;
        SqlitePreferenceStore prefs(dir.filePath(QStringLiteral("velmok/preferences.db")));
        FakeClock clock;
        L10n l10n(nullptr);
        HistoryModel history(prefs, clock);
        ChatListModel model(history, &l10n);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ChatSessionList chats;
        for (int i = 0; i < 40; ++i)
            chats.append(makeChat(QString::number(i), QStringLiteral("chat %1").arg(i), 1000 + i,
                                  {user(QStringLiteral("text %1").arg(i))}));
        history.replace(chats, QStringLiteral("3"));
        const auto rowIds = [&model] {
            QStringList out;
            for (int i = 0; i < model.rowCount(); ++i)
                out.append(model.data(model.index(i), ChatListModel::IdRole).toString());
            return out;
        };
        const auto sortedIds = [&history] {
            ChatSessionList sorted = history.sessions();
            std::stable_sort(sorted.begin(), sorted.end(), [](const ChatSessionPtr &a, const ChatSessionPtr &b) {
                return a->updatedAt > b->updatedAt;
            });
            return ids(sorted);
        };
        QCOMPARE(rowIds(), sortedIds());

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The chats named by each change, read as it is told.
        QStringList changedIds;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&changedIds](const QModelIndex &from, const QModelIndex &to) {
                    for (int row = from.row(); row <= to.row(); ++row)
                        changedIds.append(from.siblingAtRow(row).data(ChatListModel::IdRole).toString());
                });
        // A message sent in chat 3 and the chat saved: it goes to the top.
        history.append(history.find(QStringLiteral("3")), user(QStringLiteral("new")));
        clock.now = 5000;
        history.save();
        QCOMPARE(rowIds().first(), QStringLiteral("3"));
        QCOMPARE(rowIds(), sortedIds());
        QCOMPARE(resets.count(), 0);
        QCOMPARE(moves.count(), 1);
        QVERIFY(!changedIds.isEmpty());
        QCOMPARE(changedIds, QStringList(changedIds.size(), QStringLiteral("3")));
        for (const QList<QVariant> &change : changes)
            QVERIFY(!change.at(2).value<QList<int>>().isEmpty());

        // Another current chat: its row and the one before say so, and only
        // that.
        changes.clear();
        changedIds.clear();
        history.setCurrent(QStringLiteral("7"));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changedIds, (QStringList{"3", "7"}));
        for (const QList<QVariant> &change : changes)
            QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{ChatListModel::IsCurrentRole});
        QVERIFY(model.data(model.index(rowIds().indexOf(QStringLiteral("7"))), ChatListModel::IsCurrentRole).toBool());

        // New times for a few chats at a time, some up, some down, while a
        // search keeps part of them.
        QRandomGenerator random(7);
        for (int round = 0; round < 60; ++round) {
            if (round == 30)
                model.setQuery(QStringLiteral("text 1"));
            const int changed = 1 + int(random.bounded(5));
            for (int k = 0; k < changed; ++k)
                history.sessions().at(random.bounded(40))->updatedAt = random.bounded(900, 6000);
            history.replace(history.sessions(), history.currentId());
            QStringList expected = sortedIds();
            if (round >= 30)
                expected.removeIf([](const QString &id) { return !id.startsWith(QLatin1Char('1')); });
            QCOMPARE(rowIds(), expected);
        }
        QCOMPARE(resets.count(), 0);
    }

    // --- export -----------------------------------------------------------------

    void exportWritesTheFixedLayout()
    {
        QTemporaryDir out;
        Screen s(
            {makeChat(QStringLiteral("1"), QStringLiteral("A title that is longer than thirty-two characters"), 1000,
                      {user(QStringLiteral("What is 2+2?")), reply(QStringLiteral("It is 4.\n```\ncode\n```\nBye — ü")),
                       ChatMessage(QStringLiteral("system"), QStringLiteral("other role"))})},
            QStringLiteral("1"));
        s.clock.now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 5), Qt::UTC).toMSecsSinceEpoch();
        const QString path = out.filePath(QStringLiteral("chosen.txt"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents that are longer than nothing at all, to be replaced");
        old.close();
        s.dialogs.answer = path;
        QSignalSpy snacks(s.actions.get(), &ChatListActions::snackRequested);
        const QByteArray before = ChatHistory::encode(s.history.sessions());
        bool done = false;
        s.actions->_exportChatHistory(QStringLiteral("1"), [&done] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(s.dialogs.saveRequests.size(), 1);
        const QString suggested = QStringLiteral("velmok_chat_%1.txt").arg(s.clock.now);
        QCOMPARE(s.dialogs.saveRequests.at(0).title, QStringLiteral("Save chat history"));
        QCOMPARE(s.dialogs.saveRequests.at(0).suggestedName, suggested);
        QCOMPARE(s.dialogs.saveRequests.at(0).extensions, QStringList{QStringLiteral("txt")});

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QFile fixture(QStringLiteral(VELMOK_TEST_DATA_DIR "/export_expected.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), fixture.readAll());

        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("Chat saved: ") + L10n::isolate(suggested));
        QCOMPARE(snacks.at(0).at(2).toBool(), false);
        QCOMPARE(ChatHistory::encode(s.history.sessions()), before);
    }

    void exportOfAnEmptyChatOpensNoDialog()
    {
        Screen s;
        QSignalSpy snacks(s.actions.get(), &ChatListActions::snackRequested);
        s.actions->_exportChatHistory(s.history.currentId());
        QCOMPARE(s.dialogs.saveRequests.size(), 0);
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("No messages to save."));
    }

    void cancelledExportSaysNothing()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        QSignalSpy snacks(s.actions.get(), &ChatListActions::snackRequested);
        s.dialogs.answer = std::nullopt;
        bool done = false;
        s.actions->_exportChatHistory(QStringLiteral("2"), [&done] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(s.dialogs.saveRequests.size(), 1);
        QCOMPARE(snacks.count(), 0);
    }

    void failedExportIsReportedInRed()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        CapturingLog log;
        QTemporaryDir out;
        s.dialogs.answer = out.filePath(QStringLiteral("missing/folder/chat.txt"));
        QSignalSpy snacks(s.actions.get(), &ChatListActions::snackRequested);
        bool done = false;
        s.actions->_exportChatHistory(QStringLiteral("2"), [&done] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(snacks.count(), 1);
        QVERIFY(snacks.at(0).at(0).toString().startsWith(QStringLiteral("Failed to save chat: ")));
        QCOMPARE(snacks.at(0).at(2).toBool(), true);
        QVERIFY(log.contains(QStringLiteral("Export error: ")));
        QVERIFY(!QFile::exists(*s.dialogs.answer));
    }
};

QTEST_GUILESS_MAIN(TstChatList)
#include "tst_chatlist.moc"
