#include <QtTest>

#include <QElapsedTimer>

#include "app/modelchoices.h"
#include "platform/debuglog.h"
#include "support/statefixture.h"
#include "support/testpeer.h"

namespace {

QByteArray listOf(const QStringList &ids)
{
    QByteArray body = R"({"object":"list","data":[)";
    for (qsizetype i = 0; i < ids.size(); ++i)
        body += (i ? "," : "") + QByteArray(R"({"id":")") + ids.at(i).toUtf8() + R"(","object":"model"})";
    return body + "]}";
}

} // namespace

class TestModelChoices : public QObject
{
    Q_OBJECT

private slots:
    // The dialog's fields as typed, read as Save reads them, with the
    // stored token.
    void asksTheTypedAddressWithTheStoredToken()
    {
        StateFixture fixture;
        ChatScreenState &state = fixture.start();
        Settings settings = state.settings();
        settings.accessToken = QStringLiteral(" tok-123 ");
        state.settingsModel()->set(settings);
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.setDefaultScript(TestPeer::jsonReply(200, listOf({"b-model", "a model"})));

        ModelChoices choices;
        choices.setScreenState(&state);
        QSignalSpy changed(&choices, &ModelChoices::modelsChanged);
        choices.refresh(QStringLiteral("  127.0.0.1 "), QStringLiteral(" %1 ").arg(peer.port()));
        QTRY_COMPARE(choices.models(), (QStringList{"b-model", "a model"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(peer.requests().size(), 1);
        QCOMPARE(peer.requests().first().target, QByteArray("/v1/models"));
        QCOMPARE(peer.requests().first().header("Authorization"), QByteArray("Bearer tok-123"));
    }

    // Edits in a row ask once, for the last address, after the pause.
    void editsAskOnceTheTypingHasPaused()
    {
        QCOMPARE(ModelChoices::kSettleMs, 500);
        StateFixture fixture;
        ChatScreenState &state = fixture.start();
        TestPeer first;
        TestPeer last;
        QVERIFY(first.listen() && last.listen());
        first.setDefaultScript(TestPeer::jsonReply(200, listOf({"first"})));
        last.setDefaultScript(TestPeer::jsonReply(200, listOf({"last"})));

        ModelChoices choices;
        choices.setScreenState(&state);
        choices.setSettleMs(200);
        QElapsedTimer clock;
        clock.start();
        choices.addressEdited(QStringLiteral("127.0.0.1"), QString::number(first.port()));
        choices.addressEdited(QStringLiteral("127.0.0.1"), QString::number(first.port()).left(2));
        choices.addressEdited(QStringLiteral("127.0.0.1"), QString::number(last.port()));
        QTRY_COMPARE(choices.models(), QStringList{"last"});
        QVERIFY(clock.elapsed() >= 190);
        QCOMPARE(last.requests().size(), 1);
        QCOMPARE(first.requests().size(), 0);
    }

    // A server that cannot say leaves no list, the old one included, and
    // the log says why.
    void aFailureEmptiesTheListAndIsLogged()
    {
        CapturingLog journal;
        StateFixture fixture;
        ChatScreenState &state = fixture.start();
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(TestPeer::jsonReply(200, listOf({"one"})));
        peer.enqueue(TestPeer::jsonReply(200, "not json"));
        ModelChoices choices;
        choices.setScreenState(&state);
        const QString port = QString::number(peer.port());
        choices.refresh(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(choices.models(), QStringList{"one"});
        journal.lines.clear();
        choices.refresh(QStringLiteral("127.0.0.1"), port);
        QTRY_VERIFY(!journal.lines.filter(QStringLiteral("No model list from the server: ")).isEmpty());
        QCOMPARE(choices.models(), QStringList());
        QCOMPARE(peer.requests().size(), 2);
    }
};

QTEST_MAIN(TestModelChoices)
#include "tst_modelchoices.moc"
