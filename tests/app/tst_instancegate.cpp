#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include "app/instancegate.h"
#include "support/fakesingleinstance.h"

using Claim = SingleInstance::Claim;

class TstInstanceGate : public QObject
{
    Q_OBJECT
private slots:
    void theStartRunsTheWindowUnlessAProgramHoldsTheProfile_data()
    {
        QTest::addColumn<Claim>("claim");
        QTest::addColumn<bool>("runsWindow");
        QTest::addColumn<int>("asks");
        QTest::newRow("first") << Claim::First << true << 0;
        // No lock can be made: the program runs as it would without one.
        QTest::newRow("unavailable") << Claim::Unavailable << true << 0;
        QTest::newRow("running") << Claim::Running << false << 1;
    }
    void theStartRunsTheWindowUnlessAProgramHoldsTheProfile()
    {
        QFETCH(Claim, claim);
        FakeSingleInstance instance;
        instance.result = claim;
        InstanceGate gate(&instance);
        QTEST(gate.begin(), "runsWindow");
        QCOMPARE(instance.claims, 1);
        QTEST(instance.asks, "asks");
    }

    void aHandOverEndsWithItsExitCodeOnceTheLoopRuns_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("answered") << true << 0;
        QTest::newRow("no answer") << false << InstanceGate::kNoAnswerExitCode;
    }
    void aHandOverEndsWithItsExitCodeOnceTheLoopRuns()
    {
        QFETCH(bool, answered);
        FakeSingleInstance instance;
        instance.result = Claim::Running;
        InstanceGate gate(&instance);
        QSignalSpy finished(&gate, &InstanceGate::handOverFinished);
        QVERIFY(!gate.begin());
        // An end reported at once still reaches an event loop started after.
        instance.finishHandOver(answered);
        QCOMPARE(finished.size(), 0);
        QVERIFY(finished.wait(1000));
        QCOMPARE(finished.size(), 1);
        QTEST(finished.first().first().toInt(), "exitCode");
    }

    // The running program ended while this start waited for it: this start
    // runs the window, once its event loop runs, and does not end.
    void aStartWhoseRunningProgramEndedRunsTheWindowAfterAll()
    {
        FakeSingleInstance instance;
        instance.result = Claim::Running;
        InstanceGate gate(&instance);
        QSignalSpy finished(&gate, &InstanceGate::handOverFinished);
        QSignalSpy claimed(&gate, &InstanceGate::claimedAfterAll);
        QVERIFY(!gate.begin());
        instance.runningProgramEnds();
        QCOMPARE(claimed.size(), 0);
        QVERIFY(claimed.wait(1000));
        QCOMPARE(claimed.size(), 1);
        QCOMPARE(finished.size(), 0);
    }

    void aLaterStartShowsAndRaisesTheWindow_data()
    {
        QTest::addColumn<bool>("windowBeforeRequest");
        QTest::newRow("window open") << true;
        // The request came while the window was being made.
        QTest::newRow("window made later") << false;
    }
    void aLaterStartShowsAndRaisesTheWindow()
    {
        QFETCH(bool, windowBeforeRequest);
        FakeSingleInstance instance;
        InstanceGate gate(&instance);
        QVERIFY(gate.begin());
        QWindow window;
        window.resize(200, 100);
        window.showMinimized();
        window.hide();
        if (windowBeforeRequest)
            gate.setWindow(&window);
        instance.laterStartAsks();
        QCOMPARE(window.isVisible(), windowBeforeRequest);
        if (!windowBeforeRequest)
            gate.setWindow(&window);
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        QTRY_VERIFY(window.isActive());
    }

    void aWindowThatIsGoneIsNotTouched()
    {
        FakeSingleInstance instance;
        InstanceGate gate(&instance);
        QVERIFY(gate.begin());
        {
            QWindow window;
            gate.setWindow(&window);
        }
        instance.laterStartAsks();
        // A window made afterwards gets the request that found none.
        QWindow next;
        gate.setWindow(&next);
        QVERIFY(next.isVisible());
    }
};

QTEST_MAIN(TstInstanceGate)
#include "tst_instancegate.moc"
