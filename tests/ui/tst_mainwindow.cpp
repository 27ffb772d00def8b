#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include "app/appsetup.h"
#include "app/theme.h"
#include "support/statefixture.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

class TstMainWindow : public QObject
{
    Q_OBJECT
private:
    template <typename T = QQuickItem> static T *find(QQuickWindow *window, const char *name)
    {
        // Looks the object up by objectName and type; a wrong name or a type that does not match
        // gives null.
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    // Items by name in the visual tree: delegates need not be QObject children.
    static QList<QQuickItem *> itemsNamed(QQuickWindow *window, const char *name)
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> todo{window->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem *item = todo.takeLast();
            if (item->objectName() == QLatin1String(name))
                found.append(item);
            todo.append(item->childItems());
        }
        return found;
    }

private slots:
    void initTestCase() { AppSetup::configure(*qGuiApp); }

    void showsAnEmptyNewChat()
    {
        StateFixture f;
        Theme theme(&f.system);
        ChatScreenState &state = f.start(false);
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QVERIFY(engine);
        QQuickWindow *window = AppSetup::window(*engine);
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Velmok AI"));
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The list is counted only after loading has ended, since an empty list before that would
        // prove nothing.
        QTRY_VERIFY(state.loaded());
        auto *list = find(window, "messageList");
        QVERIFY(list);
        QCOMPARE(list->property("count").toInt(), 0);
        auto *input = find(window, "messageInput");
        QCOMPARE(input->property("placeholderText").toString(), QStringLiteral("Type a message..."));
        QVERIFY(input->hasActiveFocus());
        QCOMPARE(find(window, "appTitle")->property("text").toString(), QStringLiteral("Velmok AI"));
    }

    void arabicMirrorsTheWholeWindowAtOnce()
    {
        StateFixture f;
        Theme theme(&f.system);
        ChatScreenState &state = f.start();
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QQuickWindow *window = AppSetup::window(*engine);
        auto *input = find(window, "messageInput");
        // Mirroring shows in the effective alignment of left-aligned text.
        auto *title = find(window, "appTitle");
        const auto alignment = [title] {
            // Reads the alignment anew on each call. The plain horizontalAlignment keeps the value
            // that was set; only the effective one includes mirroring.
            return Qt::Alignment(title->property("effectiveHorizontalAlignment").toInt());
        };
        QCOMPARE(alignment(), Qt::AlignLeft);
        f.l10n.setCurrent(QStringLiteral("ar"));
        // Compared without retrying: the mirroring must be done by the time setCurrent() returns.
        QCOMPARE(alignment(), Qt::AlignRight);
        QCOMPARE(input->property("placeholderText").toString(), f.l10n.tr(QStringLiteral("type_message")));
        // Guards the comparison above: if the Arabic text were missing and English came back, both
        // sides could still be equal.
        QVERIFY(input->property("placeholderText").toString() != QStringLiteral("Type a message..."));
        f.l10n.setCurrent(QStringLiteral("en"));
        QCOMPARE(alignment(), Qt::AlignLeft);
    }

    void followsTheSystemsDarkPreference()
    {
        StateFixture f;
        Theme theme(&f.system);
        ChatScreenState &state = f.start();
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QQuickWindow *window = AppSetup::window(*engine);
        const QColor light = window->color();
        f.system.setDark(true);
        QVERIFY(theme.dark());
        // The theme must answer at once, while the window's colour is given time to arrive.
        QTRY_COMPARE(window->color(), theme.colors()->surface());
        QVERIFY(window->color().lightness() < light.lightness());
    }

    void messagesShowNewestAtTheBottom()
    {
        StateFixture f;
        // The chat has to be in the store before start(), which is where the state gets it from.
        QVERIFY(f.prefs->setString(
            QStringLiteral("chat_sessions"),
            QStringLiteral(
                R"([{"id":"a","messages":[{"role":"user","content":"first"},{"role":"model","content":"second"}]}])")));
        Theme theme(&f.system);
        ChatScreenState &state = f.start();
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QQuickWindow *window = AppSetup::window(*engine);
        auto *list = find(window, "messageList");
        QTRY_COMPARE(list->property("count").toInt(), 2);
        // The model runs backwards: row 0 is the newest message, so the stored order "first",
        // "second" gives "second" here.
        QCOMPARE(state.messageModel()->data(state.messageModel()->index(0), MessageListModel::ContentRole).toString(),
                 QStringLiteral("second"));
    }

    // The assistant's bubble, the input strip, a picture still arriving and
    // a picture that failed share the one card colour, in both themes.
    void cardsShareOneColour()
    {
        StateFixture f;
        QVERIFY(f.prefs->setString(
            QStringLiteral("chat_sessions"),
            QStringLiteral("[{\"id\":\"a\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"},"
                           "{\"role\":\"model\",\"content\":\"![broken](data:image/png;base64,AAAA)\"},"
                           "{\"role\":\"model\",\"content\":\"![coming](data:image/png;base64,iVBO\"}]}]")));
        QVERIFY(f.prefs->setString(QStringLiteral("current_session_id"), QStringLiteral("a")));
        Theme theme(&f.system);
        ChatScreenState &state = f.start();
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QQuickWindow *window = AppSetup::window(*engine);
        QTRY_COMPARE(find(window, "messageList")->property("count").toInt(), 3);
        QTRY_COMPARE(itemsNamed(window, "bubble").size(), 3);
        for (const bool dark : {false, true}) {
            f.system.setDark(dark);
            QTRY_COMPARE(theme.dark(), dark);
            const QColor card = theme.card();
            QCOMPARE(card, theme.colors()->surfaceContainerLow());
            QCOMPARE(find(window, "inputRow")->property("color").value<QColor>(), card);
            QStringList phases;
            int assistantBubbles = 0;
            for (QQuickItem *bubble : itemsNamed(window, "bubble")) {
                if (bubble->property("color").value<QColor>() != theme.seed()) {
                    QCOMPARE(bubble->property("color").value<QColor>(), card);
                    ++assistantBubbles;
                }
            }
            QCOMPARE(assistantBubbles, 2);
            QTRY_VERIFY(itemsNamed(window, "imageCard").size() == 2);
            for (QQuickItem *box : itemsNamed(window, "imageCard")) {
                QVERIFY(box->isVisible());
                QCOMPARE(box->property("color").value<QColor>(), card);
                phases.append(box->parentItem()->property("phase").toString());
            }
            phases.sort();
            QCOMPARE(phases, (QStringList{QStringLiteral("failed"), QStringLiteral("pending")}));
        }
    }

    // A picture that cannot be saved is told on the red accent, in dark text.
    void aFailedPictureSaveIsToldOnTheRedAccent()
    {
        StateFixture f;
        Theme theme(&f.system);
        ChatScreenState &state = f.start();
        auto engine = AppSetup::load(&state, &f.l10n, &theme);
        QQuickWindow *window = AppSetup::window(*engine);
        // Neither bytes nor an address: "no image data".
        QVERIFY(QMetaObject::invokeMethod(state.render(), "saveImageToDisk", Q_ARG(QString, QString()),
                                          Q_ARG(QString, QString())));
        auto *bar = find(window, "snackBar");
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(find(window, "snackText")->property("text").toString().contains(QStringLiteral("no image data")));
        QCOMPARE(bar->property("color").value<QColor>(), QColor(0xFF, 0x52, 0x52));
        QCOMPARE(find(window, "snackText")->property("color").value<QColor>(), theme.onRedAccent());
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
