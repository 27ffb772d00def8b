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
};

QTEST_GUILESS_MAIN(TstStateWiring)
#include "tst_statewiring.moc"
