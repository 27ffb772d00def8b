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

// The chat comes back as a shared pointer, so a test can hand it to a cache or a history and still
// change the same object afterwards.
ChatSessionPtr makeChat(const QString &id, const QString &title, qint64 updatedAt,
                        const QList<ChatMessage> &messages = {})
{
    auto chat = std::make_shared<ChatSession>();
    chat->id = id;
    chat->title = title;
    chat->messages = messages;
    // Creation lies one second before the last change, which keeps the two times distinguishable:
    // a chat updated at 3000 was created at 2000.
    chat->createdAt = updatedAt - 1000;
    chat->updatedAt = updatedAt;
    return chat;
}

// The role string "user" is what separates a sent message from an answer, whose role is "model".
ChatMessage user(const QString &text)
{
    return ChatMessage(QStringLiteral("user"), text);
}
ChatMessage reply(const QString &text)
{
    return ChatMessage(QStringLiteral("model"), text);
}

// Keeps the order of the list, so comparing the result checks the order as well as the membership.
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

    // With `settle`, the chats read are decoded before the test goes on.
    explicit Screen(const ChatSessionList &chats = {}, const QString &current = {}, bool settle = true)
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
        if (settle && !QTest::qWaitFor([this] { return history.allDecoded(); }, 10000))
            qFatal("the chats were not decoded");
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

    // Reads the ids row by row through the model's own data, so the result reflects both the
    // sorting and the current search filter.
    QStringList modelIds() const
    {
        QStringList out;
        ChatListModel *m = actions->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out.append(m->data(m->index(i), ChatListModel::IdRole).toString());
        return out;
    }
};

// The times 1000, 3000 and 2000 make the stored order 1, 2, 3 differ from newest first, 2, 3, 1,
// so a test can tell which one it sees. "hello" occurs in the first two chats only, and the third
// holds "Gamma" in its title but not in its message, which gives a hit by title alone.
ChatSessionList threeChats()
{
    return {makeChat(QStringLiteral("1"), QStringLiteral("Alpha"), 1000, {user(QStringLiteral("hello alpha"))}),
            makeChat(QStringLiteral("2"), QStringLiteral("Beta"), 3000,
                     {user(QStringLiteral("hello beta")), reply(QStringLiteral("beta reply"))}),
            makeChat(QStringLiteral("3"), QStringLiteral("Gamma"), 2000, {user(QStringLiteral("third text"))})};
}

// The search as it was first built, kept as the yardstick: the whole text
// lowered by QString::toLower, the hit found there, and its place mapped back
// to the stored text past each U+0130 (the one character lowering
// lengthens).
std::optional<std::pair<qsizetype, qsizetype>> referenceFind(const QString &stored, const QString &loweredQuery)
{
    const QString lowered = stored.toLower();
    const qsizetype hit = lowered.indexOf(loweredQuery);
    if (hit < 0)
        return std::nullopt;
    QList<qsizetype> expansions;
    qsizetype extra = 0;
    for (qsizetype at = stored.indexOf(QChar(0x130)); at >= 0; at = stored.indexOf(QChar(0x130), at + 1)) {
        expansions.append(at + extra);
        ++extra;
    }
    const auto storedAt = [&expansions](qsizetype at) {
        qsizetype before = 0;
        while (before < expansions.size() && expansions.at(before) <= at)
            ++before;
        if (before == 0)
            return at;
        const qsizetype start = expansions.at(before - 1);
        if (at <= start + 1)
            return start - (before - 1);
        return at - before;
    };
    if (expansions.isEmpty())
        return std::pair<qsizetype, qsizetype>{hit, hit + loweredQuery.size()};
    const qsizetype last = storedAt(hit + loweredQuery.size() - 1);
    const bool pair =
        last + 1 < stored.size() && stored.at(last).isHighSurrogate() && stored.at(last + 1).isLowSurrogate();
    return std::pair<qsizetype, qsizetype>{storedAt(hit), last + (pair ? 2 : 1)};
}

} // namespace

class TstChatList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests, early enough for the subtitle test, which expects a
    // local time.
    void initTestCase()
    {
        // Local times in the fixture are UTC.
        qputenv("TZ", "UTC");
        // Makes the C library take up the changed variable; setting it alone need not affect a
        // zone that was already read.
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
        // An answer that is empty after trimming counts as no new title, so the old one, "Beta",
        // stays.
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("Beta");
        QTest::newRow("empty") << QString() << QStringLiteral("Beta");
        QTest::newRow("spaces around") << QStringLiteral("  New name \t") << QStringLiteral("New name");
        // 200 characters must come back whole, both from memory and from the store.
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
        // Cancelling runs the callback before it returns, so no waiting is needed here.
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
        // The 59 seconds show that the subtitle cuts to the minute instead of rounding: 09:07:59
        // stays 09:07.
        Screen s({makeChat(QStringLiteral("1"), QStringLiteral("One"),
                           QDateTime(QDate(2024, 3, 5), QTime(9, 7, 59), Qt::UTC).toMSecsSinceEpoch(),
                           {user(QStringLiteral("only"))}),
                  makeChat(QStringLiteral("2"), QStringLiteral("Two"), 1, {})},
                 QStringLiteral("2"));
        ChatListModel *m = s.actions->model();
        // The row is found by id, because its place depends on the sorting by time.
        const QModelIndex row = m->index(s.modelIds().indexOf(QStringLiteral("1")));
        // The count word is not adapted to the number, so a single message reads "1 messages".
        QCOMPARE(m->data(row, ChatListModel::SubtitleRole).toString(),
                 QStringLiteral("1 messages \u00B7 2024-03-05 09:07"));
        QCOMPARE(m->data(row, ChatListModel::IsCurrentRole).toBool(), false);
        QCOMPARE(m->data(row, ChatListModel::TitleRole).toString(), QStringLiteral("One"));
    }

    // A snippet keeps up to 20 units before the hit and 30 after it, and has an ellipsis on each
    // side where text was cut. The rows try both limits, both ends of the text and letters whose
    // lower case has another length.
    void snippetBounds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        const QString a100(100, QLatin1Char('a'));
        const QString b100(100, QLatin1Char('b'));
        const QString ell(QChar(0x2026));
        // Only 5 characters precede the hit, fewer than 20, so the text starts uncut and without
        // an ellipsis; the stored capitals are kept.
        QTest::newRow("hit at 5") << QStringLiteral("01234XyZ") + b100 << QStringLiteral("xyz")
                                  << QStringLiteral("01234XyZ") + QString(30, QLatin1Char('b')) + ell;
        // The hit covers 100 to 103, so the cut runs from 80 to 133 out of 203 characters, with an
        // ellipsis on both sides.
        QTest::newRow("hit at 100, 100 after")
            << a100 + QStringLiteral("KEY") + b100 << QStringLiteral("key")
            << ell + QString(20, QLatin1Char('a')) + QStringLiteral("KEY") + QString(30, QLatin1Char('b')) + ell;
        // One character follows the hit, so the end is reached and only the front gets an
        // ellipsis.
        QTest::newRow("near the end") << a100 + QStringLiteral("end!") << QStringLiteral("end")
                                      << ell + QString(20, QLatin1Char('a')) + QStringLiteral("end!");
        QTest::newRow("line feeds as spaces")
            << QStringLiteral("one\ntwo\nthree") << QStringLiteral("two") << QStringLiteral("one two three");
        // U+0130 lowers to two units: the hit is found in the lowered text
        // and cut from the stored one at the matching place.
        const QChar dotI(0x130);
        // Thirty such letters lower to 60 units, so the hit is at 60 in the lowered text but at 30
        // in the stored one. The cut starts at 30 - 20 = 10 and leaves 20 of them; using 60
        // directly would cut in the wrong place.
        QTest::newRow("U+0130 before the hit")
            << QString(30, dotI) + QStringLiteral("key") + QString(40, QLatin1Char('b')) << QStringLiteral("KEY")
            << ell + QString(20, dotI) + QStringLiteral("key") + QString(30, QLatin1Char('b')) + ell;
        QTest::newRow("U+0130 in the query") << QStringLiteral("x") + dotI + QStringLiteral("y") << QString(dotI)
                                             << QStringLiteral("x") + dotI + QStringLiteral("y");
        // The lowered text has the hit at 49, the second half of the 25th letter. That maps back
        // to the whole letter at stored index 24, so the cut starts at 4 and keeps 21 letters: the
        // one that was hit and 20 before it.
        QTest::newRow("query starts inside an expansion")
            << QString(25, dotI) + QStringLiteral("zz") << QStringLiteral("\u0307zz")
            << ell + QString(21, dotI) + QStringLiteral("zz");
        // The hit is two units long when lowered but a single stored letter at index 60, so its
        // end must map to the end of the text and not past it.
        QTest::newRow("U+0130 at the very end") << QString(60, QLatin1Char('a')) + dotI << QStringLiteral("i\u0307")
                                                << ell + QString(20, QLatin1Char('a')) + dotI;
        // Both cases of this letter take two UTF-16 units, so lowering changes the text without
        // shifting any position.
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
        // The first message has no hit and must be passed over. The last is the query itself, so a
        // search that went on past the first hit would give another snippet.
        chat.messages = {reply(QStringLiteral("no hit here")), user(content), user(query)};
        QCOMPARE(ChatListActions::_matchSnippet(chat, query), std::optional<QString>(expected));
        QVERIFY(ChatListActions::_sessionMatchesQuery(chat, query));
        // The cache gives the same answer as the plain functions.
        ChatSearchCache cache;
        auto shared = std::make_shared<ChatSession>(chat);
        // The cache takes a query that is already lowered, while the plain functions above take it
        // as typed.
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
            // The search lowers code point by code point as this does.
            QVERIFY2(ChatSearch::lower(one).text == low, qPrintable(QString::number(uint(cp), 16)));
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
                // ... and both give what lowering the whole texts gave.
                std::optional<QString> snippet;
                bool reference = referenceFind(chat->title, lowered).has_value();
                for (const ChatMessage &message : std::as_const(chat->messages)) {
                    const auto hit = referenceFind(message.content(), lowered);
                    reference |= hit.has_value();
                    if (hit && !snippet)
                        snippet = ChatSearch::snippetAround(message.content(), hit->first, hit->second);
                }
                QCOMPARE(plain, reference);
                QCOMPARE(ChatSearch::matchSnippet(*chat, query), snippet);
                hits += plain;
            }
        }
        QVERIFY(hits > 1000);
    }

    // Matching lowers the stored text a stretch at a time: hits that cross
    // from one stretch into the next, lengthened letters and surrogate pairs
    // at the seams, and texts far longer than a stretch give the same places
    // as lowering the whole text at once.
    void findAgreesWithLoweringTheWholeText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("query");
        const qsizetype seam = ChatSearch::kStretch;
        const QChar dotI(0x130);
        const QString astral = QStringLiteral("\U00010400");
        const auto at = [](qsizetype before, const QString &middle, qsizetype after = 40) {
            return QString(before, QLatin1Char('a')) + middle + QString(after, QLatin1Char('b'));
        };
        QTest::newRow("hit across the seam") << at(seam - 2, QStringLiteral("KEYWORD")) << QStringLiteral("keyword");
        QTest::newRow("hit ends at the seam") << at(seam - 7, QStringLiteral("KEYWORD")) << QStringLiteral("keyword");
        QTest::newRow("hit begins at the seam") << at(seam, QStringLiteral("KEYWORD")) << QStringLiteral("keyword");
        QTest::newRow("U+0130 on the seam")
            << at(seam - 1, QString(dotI) + QStringLiteral("Z")) << QStringLiteral("i\u0307z");
        QTest::newRow("inside an expansion on the seam")
            << at(seam - 1, QString(dotI) + QStringLiteral("Z")) << QStringLiteral("\u0307z");
        QTest::newRow("many U+0130 then a hit past the seam")
            << QString(seam + 5, dotI) + QStringLiteral("Qq") << QStringLiteral("i\u0307qq");
        QTest::newRow("astral letter split by the seam")
            << at(seam - 1, astral + QStringLiteral("X")) << QStringLiteral("\U00010428x");
        QTest::newRow("query of a low surrogate alone")
            << at(seam - 1, astral + QStringLiteral("X")) << QString(QChar(0xDC28)) + QStringLiteral("x");
        QTest::newRow("lone surrogates stay")
            << at(10, QString(QChar(0xD801)) + QStringLiteral("A")) << QString(QChar(0xD801)) + QStringLiteral("a");
        QTest::newRow("no hit in a long text") << at(3 * seam, QStringLiteral("KEY")) << QStringLiteral("kez");
        QTest::newRow("hit in the third stretch")
            << at(2 * seam + 100, QStringLiteral("\u03A3\u039F\u03A3")) << QStringLiteral("\u03C3\u03BF\u03C3");
        QTest::newRow("query longer than a stretch")
            << QString(3 * seam, QLatin1Char('A')) << QString(seam + 3, QLatin1Char('a'));
        QTest::newRow("kelvin sign and long s lower, not fold")
            << QStringLiteral("\u212A \u017F") << QStringLiteral("k \u017F");
        QTest::newRow("kelvin sign lowers to k")
            << QStringLiteral("\u212A") + QStringLiteral("x") << QStringLiteral("kx");
    }

    void findAgreesWithLoweringTheWholeText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, query);
        const QString lowered = ChatSearch::lowerQuery(query);
        QCOMPARE(ChatSearch::find(stored, lowered), referenceFind(stored, lowered));
    }

    // Random texts over an alphabet of the awkward cases, long enough to
    // cross seams, against the yardstick.
    void findAgreesOnRandomTexts()
    {
        QRandomGenerator rng(11);
        const QStringList letters = {QStringLiteral("a"),          QStringLiteral("B"),
                                     QStringLiteral("\u0130"),     QStringLiteral("i"),
                                     QStringLiteral("\u0307"),     QStringLiteral("\u03A3"),
                                     QStringLiteral("\U00010400"), QStringLiteral("\U00010428"),
                                     QStringLiteral("\u00DF"),     QStringLiteral("\n")};
        const auto randomText = [&](int length) {
            QString text;
            for (int i = 0; i < length; ++i)
                text += letters.at(rng.bounded(int(letters.size())));
            return text;
        };
        int hits = 0;
        for (int round = 0; round < 300; ++round) {
            const QString stored = randomText(round < 20 ? 9000 : 1 + rng.bounded(200));
            const qsizetype from = rng.bounded(int(stored.size()));
            const QString query =
                round % 2 ? stored.mid(from, 1 + rng.bounded(5)).toUpper() : randomText(1 + rng.bounded(3));
            const QString lowered = ChatSearch::lowerQuery(query);
            const auto expected = referenceFind(stored, lowered);
            QCOMPARE(ChatSearch::find(stored, lowered), expected);
            hits += expected.has_value();
        }
        QVERIFY(hits > 100);
    }

    // The cache is told about changes (the chat list model passes on the
    // history model's signals); an entry made from an older copy of a chat
    // is not taken.
    void cacheFollowsChangesItIsToldAbout()
    {
        auto chat = makeChat(QStringLiteral("1"), QStringLiteral("Title"), 1, {reply(QStringLiteral("abc"))});
        ChatSearchCache cache;
        QVERIFY(!cache.matches(chat, QStringLiteral("xyz")));
        QVERIFY(cache.fresh(chat));
        chat->messages[0].appendContent(QStringLiteral("XYZ"));
        cache.invalidate(chat);
        QVERIFY(!cache.fresh(chat));
        QVERIFY(cache.matches(chat, QStringLiteral("xyz")));
        chat->messages[0].setContent(QStringLiteral("abcdef"));
        cache.invalidate(chat);
        QVERIFY(!cache.matches(chat, QStringLiteral("xyz")));
        chat->title = QStringLiteral("xyz");
        cache.invalidate(chat);
        QVERIFY(cache.matches(chat, QStringLiteral("xyz")));
        chat->messages.clear();
        cache.invalidate(chat);
        QCOMPARE(cache.snippet(chat, QStringLiteral("xyz")), std::nullopt);
        QCOMPARE(cache.fresh(chat)->units, 3);
        cache.prune({});
        QCOMPARE(cache.size(), 0);
    }

    // Entries made ahead of the first search, off the window's thread,
    // answer as the plain search does; those of chats that changed while
    // they were being made are dropped and made again when needed.
    void preparedEntriesFollowLaterChanges()
    {
        auto kept = makeChat(QStringLiteral("1"), QStringLiteral("Kept"), 1, {reply(QStringLiteral("Alpha"))});
        auto grown = makeChat(QStringLiteral("2"), QStringLiteral("Grown"), 2, {reply(QStringLiteral("Beta"))});
        auto renamed = makeChat(QStringLiteral("3"), QStringLiteral("Old"), 3, {});
        ChatSearchCache cache;
        const std::shared_ptr<ChatSearchCache::Prepared> prepared = cache.prepare({kept, grown, renamed});
        grown->messages[0].appendContent(QStringLiteral(" GAMMA"));
        cache.invalidate(grown);
        renamed->title = QStringLiteral("New");
        cache.invalidate(renamed);
        std::thread builder([&] { ChatSearchCache::build(*prepared, [] { return false; }); });
        builder.join();
        cache.adopt(*prepared);
        QVERIFY(cache.fresh(kept));
        QVERIFY(!cache.fresh(grown));
        QVERIFY(!cache.fresh(renamed));
        for (const ChatSessionPtr &chat : {kept, grown, renamed}) {
            for (const QString &query : {QStringLiteral("alpha"), QStringLiteral("gamma"), QStringLiteral("beta"),
                                         QStringLiteral("old"), QStringLiteral("new")}) {
                QCOMPARE(cache.matches(chat, query), ChatSearch::sessionMatchesQuery(*chat, query));
                QCOMPARE(cache.snippet(chat, query), ChatSearch::matchSnippet(*chat, query));
            }
        }
        // Already made entries are not prepared again.
        QCOMPARE(cache.prepare({kept, grown, renamed})->items.size(), 0);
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

    // With many chats to read, a keystroke decides on the model's thread:
    // the rows keep the last query's chats until the answer is in, then
    // change by rows removed and inserted; a later keystroke wins over an
    // earlier one still being read, and a chat that changes meanwhile is
    // decided as it is now.
    void keystrokesReadOffTheWindowsThread()
    {
        ChatSessionList chats;
        for (int i = 0; i < 60; ++i)
            chats.append(
                makeChat(QString::number(i), QStringLiteral("chat %1").arg(i), 1000 + i,
                         {user(QStringLiteral("word%1 common").arg(i % 3)), reply(QString(500, QLatin1Char('z')))}));
        Screen s(chats, QStringLiteral("0"));
        ChatListModel *m = s.actions->model();
        m->setScanBudget(0);
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(m, &QAbstractItemModel::modelReset);
        QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);

        s.search.setText(QStringLiteral("WORD1"));
        // Nothing has changed yet: the answer comes from the model's thread.
        QVERIFY(m->filtering());
        QCOMPARE(m->count(), 60);
        QTRY_VERIFY(!m->filtering());
        QCOMPARE(m->count(), 20);
        QVERIFY(removed.count() > 0);
        QCOMPARE(m->data(m->index(0), ChatListModel::SnippetRole).toString(), QStringLiteral("word1 common"));

        // Two keystrokes before the first answer: only the second counts.
        s.search.setText(QStringLiteral("word"));
        s.search.setText(QStringLiteral("word2"));
        // A chat gains the word while its old text is being read.
        s.history.append(s.chat(QStringLiteral("1")), user(QStringLiteral("now word2 too")));
        QTRY_VERIFY(!m->filtering());
        QStringList expected;
        for (int i = 59; i >= 0; --i)
            if (i % 3 == 2 || i == 1)
                expected.append(QString::number(i));
        QCOMPARE(s.modelIds(), expected);

        // Widening again brings rows back by insertion.
        inserted.clear();
        s.search.setText(QString());
        QCOMPARE(m->count(), 60);
        QVERIFY(inserted.count() > 0);
        QCOMPARE(resets.count(), 0);
        // The entries made on the model's thread serve the next keystroke
        // with no more reading of chats that cannot match.
        m->setScanBudget(ChatListModel::kScanBudget);
        s.search.setText(QStringLiteral("nothing"));
        QVERIFY(!m->filtering());
        QCOMPARE(m->count(), 0);
    }

    // A keystroke narrowing the query reads only the chats the shorter
    // query kept; one that the shorter query ruled out stays out.
    void narrowingKeepsToTheLastAnswer()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        ChatListModel *m = s.actions->model();
        s.search.setText(QStringLiteral("hello"));
        QCOMPARE(s.modelIds(), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
        s.search.setText(QStringLiteral("hello b"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("2")});
        s.search.setText(QStringLiteral("hello"));
        QCOMPARE(m->count(), 2);
        s.search.setText(QStringLiteral("third"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("3")});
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

    // --- the staged start-up -------------------------------------------------------

    // Right after the read is applied, only the current chat has its
    // messages; the others' come from a thread of the history's own and
    // reach the chats as the event loop turns.
    void theCurrentChatComesFirstAndTheRestAfter()
    {
        Screen s(threeChats(), QStringLiteral("1"), false);
        QVERIFY(s.chat(QStringLiteral("1"))->decoded());
        QCOMPARE(s.messages.rowCount(), 1);
        QVERIFY(!s.chat(QStringLiteral("2"))->decoded());
        QVERIFY(!s.history.allDecoded());
        // The rows are all there at once, with their message counts.
        ChatListModel *m = s.actions->model();
        QCOMPARE(s.modelIds(), (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("1")}));
        QCOMPARE(m->data(m->index(0), ChatListModel::SubtitleRole).toString().section(QLatin1Char(' '), 0, 0),
                 QStringLiteral("2"));
        QSignalSpy decoded(&s.history, &HistoryModel::allChatsDecoded);
        QVERIFY(decoded.wait(5000));
        QCOMPARE(s.chat(QStringLiteral("2"))->messages.size(), 2);
        QCOMPARE(s.chat(QStringLiteral("2"))->messages.at(1).content(), QStringLiteral("beta reply"));
    }

    // The records hold UTF-8 and the message views read UTF-16 by reference:
    // a stored text and a growing reply read as the record says, piece by
    // piece, and a change other than growth is read anew.
    void theViewsReadTheRecordsTextAsItGrows()
    {
        Screen s(threeChats(), QStringLiteral("2"));
        QCOMPARE(s.messages.messageText(1), QStringLiteral("beta reply"));
        const ChatSessionPtr chat = s.chat(QStringLiteral("2"));
        const int at = s.history.append(chat, ChatMessage(QStringLiteral("model"), QString()));
        QCOMPARE(at, 2);
        const QChar high(0xD83D), low(0xDE00), mark(0xFEFF);
        const QStringList pieces{"\u0645\u0631", QString(mark) + "x", QString("y") + high, QString(low), "\u4e2d"};
        QString joined;
        for (const QString &piece : pieces) {
            QVERIFY(s.history.grow(chat, at, piece));
            joined += piece;
            QCOMPARE(s.messages.messageText(at), joined);
        }
        s.history.endGrowth(chat, at);
        QCOMPARE(s.messages.data(s.messages.index(0), MessageListModel::ContentRole).toString(), joined);
        QCOMPARE(s.messages.textOf(at), joined);

        QVERIFY(s.history.replaceAndTruncate(chat, 1, QStringLiteral("short")));
        QCOMPARE(s.messages.messageText(1), QStringLiteral("short"));
        QCOMPARE(s.messages.messageText(2), QString());
        QVERIFY(s.history.removeLast(chat));
        s.history.append(chat, ChatMessage(QStringLiteral("model"), QStringLiteral("again")));
        QCOMPARE(s.messages.messageText(1), QStringLiteral("again"));
    }

    // A switch, an export or a search that needs a chat not decoded yet
    // waits for it, then acts.
    void actionsOnChatsNotDecodedYetWaitForThem()
    {
        Screen s(threeChats(), QStringLiteral("1"), false);
        ChatListModel *m = s.actions->model();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy newest(s.actions.get(), &ChatListActions::newestWanted);
        s.actions->_switchToSession(QStringLiteral("3"));
        QCOMPARE(s.history.currentId(), QStringLiteral("1"));
        QTRY_COMPARE(s.history.currentId(), QStringLiteral("3"));
        QCOMPARE(newest.count(), 1);
        QCOMPARE(s.messages.rowCount(), 1);
        QCOMPARE(s.messages.data(s.messages.index(0), MessageListModel::ContentRole).toString(),
                 QStringLiteral("third text"));

        Screen t(threeChats(), QStringLiteral("1"), false);
        ChatListModel *tm = t.actions->model();
        t.search.setText(QStringLiteral("REPLY"));
        QVERIFY(tm->filtering());
        QCOMPARE(tm->count(), 3);
        QTRY_VERIFY(!tm->filtering());
        QCOMPARE(t.modelIds(), QStringList{QStringLiteral("2")});
        QCOMPARE(tm->data(tm->index(0), ChatListModel::SnippetRole).toString(), QStringLiteral("beta reply"));

        Screen e(threeChats(), QStringLiteral("1"), false);
        const QString file = e.dir.filePath(QStringLiteral("export.txt"));
        e.dialogs.answer = file;
        bool exported = false;
        e.actions->_exportChatHistory(QStringLiteral("2"), [&exported] { exported = true; });
        QTRY_VERIFY(exported);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("beta reply"));
    }

    // Chats read while a search is shown (a read applied again) are listed
    // until decoded, then searched.
    void chatsReadDuringASearchAreSearchedOnceDecoded()
    {
        Screen s(threeChats(), QStringLiteral("1"));
        ChatListModel *m = s.actions->model();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        s.search.setText(QStringLiteral("REPLY"));
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("2")});
        std::optional<HistoryStore::Loaded> loaded;
        s.history.read(s.newChatTitle(), [&loaded](HistoryStore::Loaded read) { loaded = std::move(read); });
        QTRY_VERIFY(loaded.has_value());
        s.history.apply(*loaded);
        QVERIFY(!s.history.allDecoded());
        QVERIFY(m->filtering());
        QTRY_VERIFY(!m->filtering());
        QCOMPARE(s.modelIds(), QStringList{QStringLiteral("2")});
        QCOMPARE(m->data(m->index(0), ChatListModel::SnippetRole).toString(), QStringLiteral("beta reply"));
    }

    // Deleting the current chat before the others are decoded waits for
    // them: the newest other chat becomes current with its messages.
    void deletingTheCurrentChatWaitsForTheOthers()
    {
        Screen s(threeChats(), QStringLiteral("1"), false);
        s.actions->_deleteSession(QStringLiteral("1"), {});
        s.actions->confirmDelete(QStringLiteral("1"));
        QTRY_COMPARE(s.history.currentId(), QStringLiteral("2"));
        QCOMPARE(s.messages.rowCount(), 2);
        QCOMPARE(ids(s.stored()), (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
    }

    // A save before the other chats are decoded writes them all as they
    // were stored: none is written empty.
    void aSaveMeanwhileKeepsEveryChat()
    {
        const ChatSessionList chats = threeChats();
        Screen s(chats, QStringLiteral("1"), false);
        QVERIFY(!s.chat(QStringLiteral("2"))->decoded());
        s.clock.now = 9000;
        s.history.rename(s.chat(QStringLiteral("3")), QStringLiteral("Renamed"));
        bool saved = false;
        s.history.saveIfReadable(s.newChatTitle(), [&saved] { saved = true; });
        QTRY_VERIFY(saved);
        const ChatSessionList stored = s.stored();
        QCOMPARE(ids(stored), ids(chats));
        for (qsizetype i = 0; i < chats.size(); ++i)
            QCOMPARE(stored.at(i)->messages, chats.at(i)->messages);
        QCOMPARE(stored.at(0)->updatedAt, 9000);
        QCOMPARE(stored.at(2)->title, QStringLiteral("Renamed"));
        // Decoded afterwards, the renamed chat keeps its new title.
        QTRY_VERIFY(s.history.allDecoded());
        QCOMPARE(s.chat(QStringLiteral("3"))->title, QStringLiteral("Renamed"));
        QCOMPARE(s.chat(QStringLiteral("3"))->messages, chats.at(2)->messages);
    }

    // Messages found unusable only while decoding make the read count as
    // unreadable, as a whole decode would have at once: one new chat, and
    // the next save puts the stored text aside instead of overwriting it.
    void unusableMessagesFoundLaterCountAsAnUnreadableRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmok/preferences.db"));
        const QByteArray stored = R"([{"id":"1","title":"A","messages":[{"role":"user","content":"ok"}]},)"
                                  R"({"id":"2","title":"B","messages":[{"role":"user","content":5}]}])";
        {
            SqlitePreferenceStore seed(path);
            seed.open();
            seed.setUtf8(QStringLiteral("chat_sessions"), stored);
            seed.setString(QStringLiteral("current_session_id"), QStringLiteral("1"));
        }
        SqlitePreferenceStore prefs(path);
        FakeClock clock;
        HistoryModel history(prefs, clock);
        std::optional<HistoryStore::Loaded> loaded;
        history.read(QStringLiteral("New Chat"), [&loaded](HistoryStore::Loaded read) { loaded = std::move(read); });
        QTRY_VERIFY(loaded.has_value());
        history.apply(*loaded);
        QCOMPARE(history.sessions().size(), 2);
        QTRY_VERIFY(history.allDecoded());
        QCOMPARE(history.sessions().size(), 1);
        QCOMPARE(history.sessions().first()->title, QStringLiteral("New Chat"));
        clock.now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)).toMSecsSinceEpoch();
        bool saved = false;
        history.saveIfReadable(QStringLiteral("New Chat"), [&saved] { saved = true; });
        QTRY_VERIFY(saved);
        history.waitForWrites();
        SqlitePreferenceStore again(path);
        again.open();
        QCOMPARE(*again.getUtf8(QStringLiteral("chat_sessions_unreadable_20260102-030405-006")), stored);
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

// Runs the tests under a core application without a window system, which suffices because the file
// dialogs are fakes. The moc include after it is needed since the class with `Q_OBJECT` is
// declared in a source file.
QTEST_GUILESS_MAIN(TstChatList)
#include "tst_chatlist.moc"
