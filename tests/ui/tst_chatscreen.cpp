// The chat screen's controls on the real window: the end button of the input
// row, Enter, the upload button and the RAG icon rules, the voice buttons,
// the streaming toggle, accessible names and the keyboard path through the
// controls.
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include "app/appsetup.h"
#include "app/theme.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

// The QML module is linked in statically, so its plugin has to be named here; otherwise the linker
// may drop it and the engine could not resolve the module's types.
Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

struct Screen
{
    StateFixture f;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<QQmlApplicationEngine> engine;
    ChatScreenState *state = nullptr;
    QQuickWindow *window = nullptr;

    Screen()
    {
        // The theme and the started state must exist before the load, which takes pointers to
        // both.
        theme = std::make_unique<Theme>(&f.system);
        state = &f.start();
        engine = AppSetup::load(state, &f.l10n, theme.get());
        window = AppSetup::window(*engine);
        // Activation is asynchronous: this only asks for it. Tests that send keys still have to
        // wait with qWaitForWindowActive().
        window->requestActivate();
    }

    QQuickItem *item(const QString &name) const { return window->findChild<QQuickItem *>(name); }
    QString focused() const { return window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString(); }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    void setSettings(const std::function<void(Settings &)> &change)
    {
        Settings s = state->settings();
        change(s);
        state->settingsModel()->set(s);
    }
};

// An item by name in the visual tree: list rows need not be QObject children.
QQuickItem *namedIn(QQuickItem *root, const char *name)
{
    QList<QQuickItem *> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem *item = todo.takeLast();
        if (item->objectName() == QLatin1String(name))
            return item;
        todo.append(item->childItems());
    }
    return nullptr;
}

// Reads the name through the accessibility interface, the way a screen reader gets it. An item
// without an interface gives an empty string, which fails the caller's check for a non-empty name.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

class TstChatScreen : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test, so the application is configured before any window is
    // loaded.
    void initTestCase() { AppSetup::configure(*qGuiApp); }

    void sendOrVoiceModeButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::newRow("empty") << QString() << QStringLiteral("voiceModeButton");
        // Spaces and a tab count as no text, so the end of the row stays the voice button; in the
        // next row the blanks around "hi" do not matter.
        QTest::newRow("blank") << QStringLiteral("  \t ") << QStringLiteral("voiceModeButton");
        QTest::newRow("words") << QStringLiteral(" hi ") << QStringLiteral("sendButton");
    }

    void sendOrVoiceModeButton()
    {
        QFETCH(QString, text);
        QFETCH(QString, button);
        Screen s;
        // Setting the text through the controller needs neither focus nor an active window, so
        // this test does not wait for one.
        s.state->inputController()->setText(text);
        QQuickItem *end = s.item(button);
        QVERIFY(end);
        QVERIFY(end->isVisible());
        QCOMPARE(end->property("tip").toString(),
                 s.f.l10n.tr(button == QStringLiteral("sendButton") ? QStringLiteral("send")
                                                                    : QStringLiteral("voice_off_tip")));
    }

    void enterSendsAndKeepsTheFocus()
    {
        Screen s;
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(TestPeer::streamReply("data: {\"choices\":[{\"delta\":{\"content\":\"Hello back\"}}]}\n\n"
                                           "data: [DONE]\n\n",
                                           {4096}, 0, TestPeer::Framing::Chunked));
        s.setSettings([&](Settings &st) {
            st.host = QStringLiteral("127.0.0.1");
            st.port = peer.port();
        });
        QVERIFY(QTest::qWaitForWindowActive(s.window));
        QTRY_COMPARE(s.focused(), QStringLiteral("messageInput"));

        // Enter on blank input sends nothing.
        s.type(QStringLiteral("   "));
        QTest::keyClick(s.window, Qt::Key_Return);
        QTest::qWait(100);
        QVERIFY(s.state->_currentSession()->messages.isEmpty());
        QCOMPARE(peer.requests().size(), 0);

        s.state->inputController()->setText(QString());
        s.type(QStringLiteral("Hi there"));
        QTest::keyClick(s.window, Qt::Key_Return);
        QTRY_COMPARE(s.state->_currentSession()->messages.size(), 2);
        QTRY_COMPARE(s.state->_currentSession()->messages.last().content(), QStringLiteral("Hello back"));
        QCOMPARE(s.state->_currentSession()->messages.first().content(), QStringLiteral("Hi there"));
        QVERIFY(s.state->inputController()->text().isEmpty());
        QCOMPARE(s.focused(), QStringLiteral("messageInput"));
    }

    // The parts the screen makes only when they are needed: the outlined
    // icons of the app bar and the typing indicator under the newest message.
    // Each is made, and the QML engine warns of nothing on the way.
    void partsMadeOnDemandAppearWithoutAWarning()
    {
        // A message handler is a plain function pointer, so the lambda below cannot capture
        // anything and reaches the list only because it is static. Being static, it also outlives
        // the test and is cleared first.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
                // Keeps warnings and everything more severe. Nothing is passed on to the previous
                // handler, so messages are not printed while this one is installed.
                if (type != QtDebugMsg && type != QtInfoMsg)
                    warnings << message;
            });
        // Restores the handler even when a failing QVERIFY returns early. It is declared before
        // the screen, so the screen is torn down while the handler is still in place.
        auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        Screen s;
        TestPeer peer;
        QVERIFY(peer.listen());
        // The peer takes the request and holds it without a reply, which keeps the typing
        // indicator up for the checks below.
        peer.enqueue({TestPeer::Step::hold()});
        s.setSettings([&](Settings &st) {
            st.host = QStringLiteral("127.0.0.1");
            st.port = peer.port();
        });
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        for (const char *action : {"newChatAction", "chatTopicsAction"}) {
            QQuickItem *button = s.item(QString::fromLatin1(action));
            QVERIFY(button);
            const auto canvases = button->findChildren<QQuickItem *>();
            // The canvas class is private to Qt Quick, so it is recognised by its class name. A
            // hidden canvas or one without width does not count as drawn.
            const bool drawn = std::any_of(canvases.begin(), canvases.end(), [](QQuickItem *item) {
                return item->inherits("QQuickCanvasItem") && item->isVisible() && item->width() > 0;
            });
            QVERIFY2(drawn, action);
        }

        // The indicator must not exist at all before sending; being hidden would not do.
        QVERIFY(!s.item(QStringLiteral("typingIndicator")));
        s.state->inputController()->setText(QStringLiteral("Hi"));
        s.state->_sendMessage();
        QTRY_VERIFY(s.item(QStringLiteral("typingIndicator")));
        QVERIFY(s.item(QStringLiteral("typingIndicator"))->isVisible());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The indicator is the list's bottom row, right on the free band under
    // the messages, with the user's bubble and its 12 pixels of space above it.
    void theTypingIndicatorSitsAtTheBottomOfTheList()
    {
        Screen s;
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue({TestPeer::Step::hold()});
        s.setSettings([&](Settings &st) {
            st.host = QStringLiteral("127.0.0.1");
            st.port = peer.port();
        });
        QVERIFY(QTest::qWaitForWindowExposed(s.window));
        s.state->inputController()->setText(QStringLiteral("Hi"));
        s.state->_sendMessage();
        QTRY_VERIFY(s.item(QStringLiteral("typingIndicator")));
        QQuickItem *list = s.item(QStringLiteral("messageList"));
        QQuickItem *indicator = s.item(QStringLiteral("typingIndicator"));
        const qreal band = list->property("bottomMargin").toReal();
        QCOMPARE(band, 72.0);
        const auto bottomOf = [list](QQuickItem *item) {
            return item->mapToItem(list, QPointF(0, item->height())).y();
        };
        QTRY_COMPARE(bottomOf(indicator), list->height() - band);
        QQuickItem *bubble = nullptr;
        QTRY_VERIFY((bubble = namedIn(list, "bubble")));
        // Between them: the message's row of actions, then the 12 of the list.
        QQuickItem *actions = namedIn(list, "messageActions");
        QVERIFY(actions);
        QTRY_COMPARE(bottomOf(bubble) + actions->height() + 12, indicator->mapToItem(list, QPointF(0, 0)).y());
    }

    void uploadButtonAndRagIconRules_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("ragEnabled");
        QTest::addColumn<QString>("ragHost");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("ragConfigured");
        // Uploading needs a token, RAG switched on and a host; the RAG icon needs only the last
        // two. So "no token" expects false for upload but true for ragConfigured, while "blank
        // host" expects false for both. Blank strings count as missing.
        QTest::newRow("all set") << "tok" << true << "docs.example" << true << true;
        QTest::newRow("no token") << "" << true << "docs.example" << false << true;
        QTest::newRow("blank token") << "  " << true << "docs.example" << false << true;
        QTest::newRow("uploads off") << "tok" << false << "docs.example" << false << false;
        QTest::newRow("blank host") << "tok" << true << " " << false << false;
    }

    void uploadButtonAndRagIconRules()
    {
        QFETCH(QString, token);
        QFETCH(bool, ragEnabled);
        QFETCH(QString, ragHost);
        QFETCH(bool, upload);
        QFETCH(bool, ragConfigured);
        Screen s;
        s.setSettings([&](Settings &st) {
            st.accessToken = token;
            st.ragEnabled = ragEnabled;
            st.ragHost = ragHost;
        });
        QCOMPARE(s.item(QStringLiteral("uploadButton"))->isVisible(), upload);
        const QColor rag = s.item(QStringLiteral("ragAction"))->property("iconColor").value<QColor>();
        // The icon is grey exactly when RAG is not configured. Comparing two booleans covers both
        // directions: a grey icon on a configured setup fails just as a coloured one on an
        // unconfigured setup does.
        QCOMPARE(rag == s.theme->property("grey").value<QColor>(), !ragConfigured);
    }

    void voiceButtonsOnlyTellTheyAreUnavailable()
    {
        Screen s;
        QSignalSpy snacks(s.state, &ChatScreenState::snackRequested);
        for (const char *name : {"dictateButton", "voiceModeButton"}) {
            QQuickItem *button = s.item(QString::fromLatin1(name));
            QVERIFY(button);
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        }
        QCOMPARE(snacks.size(), 2);
        for (const auto &snack : snacks)
            QCOMPARE(snack.first().toString(), s.f.l10n.tr(QStringLiteral("voice_only_mobile")));
        QVERIFY(s.state->_currentSession()->messages.isEmpty());
        QVERIFY(s.state->inputController()->text().isEmpty());
    }

    void theStreamingToggle()
    {
        Screen s;
        QQuickItem *toggle = s.item(QStringLiteral("streamingAction"));
        QSignalSpy snacks(s.state, &ChatScreenState::snackRequested);
        // The bolt stands for streaming being on, so the test starts from there and a single click
        // must turn it off.
        QCOMPARE(toggle->property("iconName").toString(), QStringLiteral("bolt"));
        QVERIFY(QMetaObject::invokeMethod(toggle, "clicked"));
        QVERIFY(!s.state->streamingEnabled());
        QCOMPARE(toggle->property("iconName").toString(), QStringLiteral("sync_disabled"));
        QCOMPARE(toggle->property("tip").toString(), s.f.l10n.tr(QStringLiteral("streaming_off")));
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(snacks.first().at(0).toString(), s.f.l10n.tr(QStringLiteral("streaming_off")));
        QCOMPARE(snacks.first().at(1).toInt(), 1000);
        // Reads the setting back from a reopened store, retrying because the write may come after
        // the click. The optional tells a stored false from a key that was never written.
        QTRY_COMPARE(s.f.reopen().getBool(QStringLiteral("streaming_enabled")), std::optional<bool>(false));
    }

    // Every control can be reached from the keyboard, in the order of the
    // screen (bar from its start, then the input row), and each announces
    // itself in the current language.
    void keyboardPathAndAccessibleNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ar") << QStringLiteral("ar");
    }

    void keyboardPathAndAccessibleNames()
    {
        QFETCH(QString, language);
        Screen s;
        // The window is already loaded in its first language here, so the names checked below must
        // have followed the change.
        s.f.l10n.setCurrent(language);
        // The upload button shows only with a token and a host, and a hidden button would be
        // missing from the Tab path.
        s.setSettings([](Settings &st) {
            st.accessToken = QStringLiteral("tok");
            st.ragHost = QStringLiteral("docs.example");
        });
        QVERIFY(QTest::qWaitForWindowActive(s.window));
        QTRY_COMPARE(s.focused(), QStringLiteral("messageInput"));
        QStringList path{s.focused()};
        // The limit ends the loop should Tab never come back to the input; the eleven expected
        // stops fit well within it.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(s.window, Qt::Key_Tab);
            // Leaves before appending, so the input stands only once in the path, at its start.
            if (s.focused() == path.first())
                break;
            QQuickItem *item = s.window->activeFocusItem();
            const QString name = accessibleName(item);
            QVERIFY2(!name.isEmpty(), qPrintable(s.focused()));
            // The accessible name and the tooltip must be the same text, in Arabic as well as in
            // English.
            QCOMPARE(name, item->property("tip").toString());
            path.append(s.focused());
        }
        // This list is checked for presence only; the order is checked by the index comparisons
        // below.
        const QStringList expected{
            QStringLiteral("messageInput"),    QStringLiteral("uploadButton"),    QStringLiteral("dictateButton"),
            QStringLiteral("voiceModeButton"), QStringLiteral("newChatAction"),   QStringLiteral("streamingAction"),
            QStringLiteral("profileAction"),   QStringLiteral("settingsAction"),  QStringLiteral("ragAction"),
            QStringLiteral("clearAction"),     QStringLiteral("chatTopicsAction")};
        for (const QString &name : expected)
            QVERIFY2(path.contains(name), qPrintable(path.join(QLatin1Char(' '))));
        // The input row's controls come in their visual order.
        QVERIFY(path.indexOf(QStringLiteral("uploadButton")) < path.indexOf(QStringLiteral("dictateButton")));
        QVERIFY(path.indexOf(QStringLiteral("dictateButton")) < path.indexOf(QStringLiteral("voiceModeButton")));
        QVERIFY(path.indexOf(QStringLiteral("newChatAction")) < path.indexOf(QStringLiteral("chatTopicsAction")));
        // Shift+Tab goes back the same way.
        QTest::keyClick(s.window, Qt::Key_Backtab);
        // The loop ended with the focus back on the input, so one step back must land on the last
        // control recorded.
        QCOMPARE(s.focused(), path.last());
    }
};

QTEST_MAIN(TstChatScreen)
#include "tst_chatscreen.moc"
