// The screen state's wiring of its subsystems: it owns them, shows them to
// QML and passes their notices on.
#include <QSignalSpy>
#include <QtTest>

#include "render/renderactions.h"
#include "support/statefixture.h"

class TstStateWiring : public QObject
{
    Q_OBJECT
private slots:
    void theScreenStateOwnsTheActionsAndForwardsTheirNotices()
    {
        StateFixture f;
        ChatScreenState &state = f.start(false);
        QVERIFY(state.render());
        QCOMPARE(state.property("render").value<RenderActions *>(), state.render());
        QSignalSpy snacks(&state, &ChatScreenState::snackRequested);
        QVERIFY(QMetaObject::invokeMethod(&state, "_copyToClipboard", Q_ARG(QString, QStringLiteral("whole message"))));
        QCOMPARE(f.clipboard.content, QStringLiteral("whole message"));
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.first().at(0).toString(), QStringLiteral("Text copied to clipboard"));
        QCOMPARE(snacks.first().at(2).toBool(), false);
    }

    // The chat list's notices are the screen's, and a chat switched to
    // awaits no reply.
    void theChatListsNoticesAndWaitingPassThroughTheState()
    {
        StateFixture f;
        ChatScreenState &state = f.start();
        QSignalSpy snacks(&state, &ChatScreenState::snackRequested);
        state.chatList()->_startNewChat();
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.first().at(0).toString(), QStringLiteral("You're already in a new empty chat."));
        state.setLoading(true);
        state._currentSession()->messages.append(ChatMessage(QStringLiteral("user"), QStringLiteral("x")));
        state.chatList()->_startNewChat();
        QVERIFY(!state.isLoading());
    }

    void theScreenPreparesSearchAfterTheLoad()
    {
        ChatSessionList chats;
        for (int i = 0; i < 30; ++i) {
            auto chat = std::make_shared<ChatSession>();
            chat->id = QString::number(i);
            chat->title = QStringLiteral("chat %1").arg(i);
            chat->messages = {ChatMessage(QStringLiteral("user"), QStringLiteral("word%1").arg(i))};
            chat->createdAt = 999 + i;
            chat->updatedAt = 1000 + i;
            chats.append(chat);
        }
        StateFixture f;
        f.prefs->open();
        f.prefs->setString(QStringLiteral("chat_sessions"), QString::fromUtf8(ChatHistory::encode(chats)));
        f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("0"));
        ChatScreenState &state = f.start();
        ChatListModel *m = state.chatList()->model();
        QTRY_VERIFY(m->searchPrepared());
        state.searchController()->setText(QStringLiteral("WORD2"));
        QStringList ids;
        for (int i = 0; i < m->rowCount(); ++i)
            ids.append(m->data(m->index(i), ChatListModel::IdRole).toString());
        QCOMPARE(ids, (QStringList{"29", "28", "27", "26", "25", "24", "23", "22", "21", "20", "2"}));
    }
};

QTEST_GUILESS_MAIN(TstStateWiring)
#include "tst_statewiring.moc"
