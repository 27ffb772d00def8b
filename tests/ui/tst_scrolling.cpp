// Scrolling of the message list on the real chat screen: the list follows new
// output near the newest message, stays put once the user has scrolled away,
// and the jump button brings it back.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "app/appsetup.h"
#include "app/theme.h"
#include "conversation/sendflow.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

// A stored chat of `count` messages, some of them several lines high.
QString longChat(int count)
{
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        std::string text = "Message " + std::to_string(i);
        // Messages 0, 3, 6 and so on have three lines, so the rows differ in height and the list
        // cannot work out its position from a single row height.
        if (i % 3 == 0)
            text += "\nwith a second line\nand a third";
        // Even messages are the user's and odd ones the model's; a chat of 60 therefore ends with
        // a reply, message 59.
        messages.push_back({{"role", i % 2 ? "model" : "user"}, {"content", text}});
    }
    nlohmann::ordered_json chats = nlohmann::ordered_json::array();
    chats.push_back({{"id", "long"}, {"title", "Long"}, {"messages", messages}, {"createdAt", 1}, {"updatedAt", 2}});
    return QString::fromStdString(chats.dump());
}

// A chat window opened on a stored conversation of a chosen length, with the helpers that scroll
// it and feed it text. As members are destroyed in reverse order, the engine goes before the theme
// and the fixture it was loaded with. The plain pointers are borrowed.
struct Screen
{
    StateFixture f;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<QQmlApplicationEngine> engine;
    ChatScreenState *state = nullptr;
    QQuickWindow *window = nullptr;
    QQuickItem *list = nullptr;
    QQuickItem *jumpButton = nullptr;

    explicit Screen(int messages)
    {
        // The chat must be stored before start() below, or the state would open without it. With 0
        // nothing is stored.
        if (messages > 0)
            f.prefs->setString(QStringLiteral("chat_sessions"), longChat(messages));
        theme = std::make_unique<Theme>(&f.system);
        state = &f.start();
        engine = AppSetup::load(state, &f.l10n, theme.get());
        window = AppSetup::window(*engine);
        list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
        jumpButton = window->findChild<QQuickItem *>(QStringLiteral("jumpButton"));
    }

    // The distance in pixels from the newest message: about 0 when pinned, growing as the view
    // moves up. After scrollUp(80) from rest it is 80.
    qreal offset() const { return list->property("offset").toReal(); }
    // Moves the view `pixels` further away from the newest message, as a
    // user's scroll would.
    void scrollUp(qreal pixels) { list->setProperty("contentY", list->property("contentY").toReal() - pixels); }
    bool jumpShown() const { return jumpButton->isVisible(); }
    // Lets the opening jump end (it animates over a quarter second).
    void settled()
    {
        // Twice the animation time leaves room for the checks that follow the jump and may correct
        // the position once more.
        QTest::qWait(2 * ScrollController::kAnimationMs);
        frames(2);
    }
    // Lets a few frames pass.
    void frames(int n = 4)
    {
        for (int i = 0; i < n; ++i) {
            // The spy is set up before the update is asked for, so a quick frame is not missed. An
            // idle window draws nothing by itself, hence update(); if no frame comes, the wait
            // gives up after a second.
            QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
            window->update();
            swapped.wait(1000);
        }
    }
    // One streamed piece for the reply at the top of the current chat.
    void piece(const QString &text)
    {
        const ChatSessionPtr chat = state->_currentSession();
        // Grows the last message of the chat in place. The chat must not be empty, or the index
        // would be -1; startReply() provides the message to grow.
        state->history()->grow(chat, int(chat->messages.size()) - 1, text);
        // Called without force, as for each piece of a stream: the view follows only if it is near
        // the bottom.
        state->_scrollToBottom();
    }
    void startReply()
    {
        // A reply begins as an empty model message, which piece() then fills.
        state->history()->append(state->_currentSession(), ChatMessage(QStringLiteral("model"), QString()));
        state->_scrollToBottom();
    }
};

} // namespace

class TstScrolling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { AppSetup::configure(*qGuiApp); }

    void aLongChatOpensAtTheNewestMessage()
    {
        Screen s(200);
        QVERIFY(s.window && s.list && s.jumpButton);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        QTRY_COMPARE(s.list->property("count").toInt(), 200);
        s.settled();
        QVERIFY2(s.offset() <= 8, qPrintable(QString::number(s.offset())));
        QVERIFY(!s.jumpShown());
        QVERIFY(s.state->scrollFollower()->isNearBottom());
        // The list is much taller than the window: there is somewhere to go.
        s.scrollUp(400);
        QTRY_VERIFY(s.jumpShown());
    }

    void theFollowZoneAndTheButtonLine_data()
    {
        QTest::addColumn<qreal>("up");
        QTest::addColumn<bool>("near");
        QTest::addColumn<bool>("shown");
        // Two limits, each tested on both sides. The button shows above 8 px, and the view counts
        // as near the bottom up to and including 80 px. From 9 to 80 px both hold: the button is
        // shown and new text still pulls the view down.
        QTest::newRow("8 px") << 8.0 << true << false;
        QTest::newRow("9 px") << 9.0 << true << true;
        QTest::newRow("80 px") << 80.0 << true << true;
        QTest::newRow("81 px") << 81.0 << false << true;
    }

    void theFollowZoneAndTheButtonLine()
    {
        QFETCH(qreal, up);
        QFETCH(bool, near);
        QFETCH(bool, shown);
        Screen s(60);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.settled();
        QVERIFY(s.offset() <= 0.5);
        s.scrollUp(up);
        QCOMPARE(s.offset(), up);
        QCOMPARE(s.state->scrollFollower()->isNearBottom(), near);
        QCOMPARE(s.state->showJumpToLatest(), shown);
        QTRY_COMPARE(s.jumpShown(), shown);
    }

    void aSmallScrollIsPulledBackByTheNextPiece()
    {
        Screen s(60);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.startReply();
        s.piece(QStringLiteral("The first words"));
        s.settled();
        QVERIFY(s.offset() <= 8);
        s.scrollUp(50);
        QTRY_VERIFY(s.jumpShown());
        QVERIFY(s.state->scrollFollower()->isNearBottom());
        s.piece(QStringLiteral(" and more\nand a new line"));
        QTRY_VERIFY(s.offset() <= 8);
        QTRY_VERIFY(!s.jumpShown());
    }

    void aLongScrollIsLeftAloneUntilTheJumpButton()
    {
        Screen s(60);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.startReply();
        s.piece(QStringLiteral("The first words"));
        s.settled();
        s.scrollUp(200);
        QVERIFY(!s.state->scrollFollower()->isNearBottom());
        const qreal contentY = s.list->property("contentY").toReal();
        for (int i = 0; i < 10; ++i) {
            s.piece(QStringLiteral(" more words\nand another line"));
            s.frames(2);
        }
        // The reply grew below; the view did not move towards it.
        QVERIFY2(s.offset() >= 200, qPrintable(QString::number(s.offset())));
        QCOMPARE(s.list->property("contentY").toReal(), contentY);
        QVERIFY(s.jumpShown());

        QVERIFY(QMetaObject::invokeMethod(s.jumpButton, "clicked"));
        QVERIFY(s.state->scrollFollower()->isNearBottom());
        // Animated: a frame later the view is on its way, not yet there.
        QTRY_VERIFY_WITH_TIMEOUT(s.offset() <= 8, 2000);
        QTRY_VERIFY(!s.jumpShown());
        // Pinned again: the following pieces keep the newest text in view.
        s.piece(QStringLiteral("\nyet another line\nand one more"));
        s.frames(4);
        QTRY_VERIFY(s.offset() <= 8);
    }

    void aForcedScrollAnimatesAndThenSettles()
    {
        Screen s(60);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.settled();
        s.scrollUp(1500);
        // Makes sure the jump starts far away, so that its animation is still running when the
        // first settle check looks.
        QVERIFY(s.offset() > 1000);
        // Created after the opening jumps have ended, so only those of the forced scroll are
        // counted.
        QSignalSpy jumps(s.state->scrollController(), &ScrollController::jumpRequested);
        // True forces the scroll. From 1500 px up, a plain call would leave the view where it is.
        s.state->_scrollToBottom(true);
        QTRY_VERIFY(s.offset() <= 8);
        // The first jump animated; the settle checks, finding the view still
        // on its way a frame later, jumped at once.
        QVERIFY(jumps.count() >= 2);
        // The signal's argument tells an animated jump (true) from an immediate one (false).
        QCOMPARE(jumps.first().first().toBool(), true);
        QCOMPARE(jumps.at(1).first().toBool(), false);
        // At most one animated jump and six further settle jumps.
        QVERIFY(jumps.count() <= 8);
    }

    void resizingRepinsOnlyWhenNearTheBottom_data()
    {
        QTest::addColumn<bool>("midJump");
        QTest::newRow("at rest") << false;
        QTest::newRow("while the opening jump animates") << true;
    }

    void resizingRepinsOnlyWhenNearTheBottom()
    {
        QFETCH(bool, midJump);
        Screen s(60);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        if (!midJump)
            s.settled();
        const qreal h0 = s.list->height();
        s.window->resize(s.window->width(), s.window->height() - 150);
        QTRY_VERIFY(s.list->height() < h0);
        QTRY_VERIFY(s.offset() <= 8);
        s.settled();
        QVERIFY(s.offset() <= 8);
        QVERIFY(!s.jumpShown());
        QVERIFY(s.state->scrollFollower()->isNearBottom());

        s.scrollUp(300);
        QVERIFY(!s.state->scrollFollower()->isNearBottom());
        const qreal before = s.offset();
        s.window->resize(s.window->width(), s.window->height() + 100);
        s.settled();
        QVERIFY(!s.state->scrollFollower()->isNearBottom());
        QVERIFY(s.offset() > 80);
        QVERIFY(s.jumpShown());
        QVERIFY(qAbs(s.offset() - before) <= 100);
    }

    void sendingPinsTheViewEvenFromFarUp()
    {
        Screen s(60);
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(TestPeer::streamReply("data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n",
                                           {4096}, 0, TestPeer::Framing::Chunked));
        Settings settings = s.state->settings();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = peer.port();
        s.state->settingsModel()->set(settings);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.settled();
        s.scrollUp(1000);
        QVERIFY(!s.state->scrollFollower()->isNearBottom());
        QSignalSpy finished(s.state->sendFlow(), &SendFlow::runFinished);
        s.state->inputController()->setText(QStringLiteral("Hello"));
        s.state->_sendMessage();
        QVERIFY(s.state->scrollFollower()->isNearBottom());
        QTRY_COMPARE(finished.count(), 1);
        QTRY_VERIFY(s.offset() <= 8);
        QTRY_VERIFY(!s.jumpShown());
    }

    void aReplyForAnotherChatDoesNotScroll()
    {
        Screen s(60);
        TestPeer peer;
        QVERIFY(peer.listen());
        QByteArray events;
        for (int i = 0; i < 20; ++i)
            events += "data: {\"choices\":[{\"delta\":{\"content\":\"word \"}}]}\n\n";
        events += "data: [DONE]\n\n";
        peer.enqueue(TestPeer::streamReply(events, {60}, 20, TestPeer::Framing::Chunked));
        Settings settings = s.state->settings();
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = peer.port();
        s.state->settingsModel()->set(settings);
        QVERIFY(QTest::qWaitForWindowExposed(s.window));

        const QString asked = s.state->_currentSession()->id;
        QSignalSpy finished(s.state->sendFlow(), &SendFlow::runFinished);
        s.state->inputController()->setText(QStringLiteral("Hello"));
        s.state->_sendMessage();
        // Another chat comes on screen while the reply streams.
        auto other = std::make_shared<ChatSession>();
        other->id = QStringLiteral("other");
        other->title = QStringLiteral("Other");
        s.state->history()->add(other);
        s.state->history()->setCurrent(other->id);
        s.settled();
        QSignalSpy jumps(s.state->scrollController(), &ScrollController::jumpRequested);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        s.settled();
        QCOMPARE(jumps.count(), 0);
        // The reply landed where it was asked.
        s.state->history()->setCurrent(asked);
        QCOMPARE(s.state->_currentSession()->messages.last().content().count(QStringLiteral("word")), 20);
    }
};

QTEST_MAIN(TstScrolling)
#include "tst_scrolling.moc"
