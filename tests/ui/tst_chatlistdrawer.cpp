#include <ctime>

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "app/appsetup.h"
#include "app/theme.h"
#include "support/statefixture.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

// Gives the QML tests a screen state over the real store, seeded with chats.
class DrawerFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ChatScreenState *state READ state CONSTANT)
    Q_PROPERTY(QString shotDir READ shotDir CONSTANT)

public:
    DrawerFixture()
        : _theme(&_f.system)
    {
        _theme.setDarkOverride(false);
        _f.start();
    }

    ChatScreenState *state() { return _f.state.get(); }
    QString shotDir() const { return qEnvironmentVariable("VELMOK_SHOT_DIR"); }
    Theme *theme() { return &_theme; }
    L10n *l10n() { return &_f.l10n; }

    // Replaces the chats: `count` chats with two messages each, the first
    // current; chat 2's content carries "needle" in its reply.
    Q_INVOKABLE void seed(int count)
    {
        ChatSessionList chats;
        for (int i = 0; i < count; ++i) {
            auto chat = std::make_shared<ChatSession>();
            chat->id = QString::number(100 + i);
            chat->title = i == 0 ? QStringLiteral("Trip to Lisbon") : QStringLiteral("Chat number %1").arg(i);
            chat->messages = {
                ChatMessage(QStringLiteral("user"), QStringLiteral("Question %1").arg(i)),
                ChatMessage(QStringLiteral("model"),
                            i == 2 ? QStringLiteral("Some words before the needle and a few more words after it")
                                   : QStringLiteral("Answer %1").arg(i))};
            chat->createdAt = QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::UTC).toMSecsSinceEpoch() - i * 3600000;
            chat->updatedAt = chat->createdAt;
            chats.append(chat);
        }
        // Saving stamps the current chat with the clock's time; it must be
        // later than every seeded chat, as it is in real use.
        _f.clock.now = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        _f.state->history()->replace(chats, count > 0 ? chats.first()->id : QString());
        _f.state->searchController()->clear();
    }
    Q_INVOKABLE void setLanguage(const QString &code) { _f.l10n.setCurrent(code); }

private:
    StateFixture _f;
    Theme _theme;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        qputenv("TZ", "UTC");
        tzset();
        AppSetup::configure(*qGuiApp);
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        _fixture = std::make_unique<DrawerFixture>();
        L10n::setInstance(_fixture->l10n());
        Theme::setInstance(_fixture->theme());
        qmlRegisterSingletonInstance("VelmokTest", 1, 0, "Fixture", _fixture.get());
    }
    void cleanupTestCase() { _fixture.reset(); }

private:
    std::unique_ptr<DrawerFixture> _fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_chatlistdrawer, Setup)
#include "tst_chatlistdrawer.moc"
