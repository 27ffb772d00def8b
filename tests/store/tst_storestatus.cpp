#include <QSignalSpy>
#include <QtTest>

#include "store/storestatus.h"

// The store status: the notice comes up once when the store starts failing,
// stays until dismissed or until every part that failed has worked again,
// and asks for retries while anything fails.
class TstStoreStatus : public QObject
{
    Q_OBJECT

    using Part = StoreStatus::Part;
    using Problem = StoreStatus::Problem;

private slots:
    void theWorstFailingPartIsTheProblem_data()
    {
        QTest::addColumn<QList<int>>("parts");
        QTest::addColumn<QList<int>>("problems");
        QTest::addColumn<int>("expected");
        const int read = int(Problem::CannotRead), write = int(Problem::CannotWrite), open = int(Problem::CannotOpen);
        // clang-format off
        QTest::newRow("nothing fails") << QList<int>{} << QList<int>{} << int(Problem::None);
        QTest::newRow("a write") << QList<int>{int(Part::HistoryWrite)} << QList<int>{write} << write;
        QTest::newRow("a write and a read") << QList<int>{int(Part::HistoryWrite), int(Part::SettingsRead)} << QList<int>{write, read} << read;
        QTest::newRow("cannot open, then a read") << QList<int>{int(Part::HistoryRead), int(Part::SettingsRead)} << QList<int>{open, read} << open;
        QTest::newRow("one part, last report counts") << QList<int>{int(Part::HistoryWrite), int(Part::HistoryWrite)} << QList<int>{open, write} << write;
        // clang-format on
    }
    void theWorstFailingPartIsTheProblem()
    {
        QFETCH(QList<int>, parts);
        QFETCH(QList<int>, problems);
        StoreStatus status(QStringLiteral("/data/velmok/preferences.db"));
        for (int i = 0; i < parts.size(); ++i)
            status.failed(Part(parts.at(i)), Problem(problems.at(i)));
        QTEST(int(status.problem()), "expected");
        QCOMPARE(status.noticeShown(), !parts.isEmpty());
        QCOMPARE(status.path(), QStringLiteral("/data/velmok/preferences.db"));
    }

    void theNoticeComesUpOnceAndGoesWhenEveryPartWorks()
    {
        StoreStatus status(QStringLiteral("p"));
        QSignalSpy changed(&status, &StoreStatus::changed);
        status.succeeded(Part::HistoryWrite);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!status.noticeShown());

        status.failed(Part::HistoryWrite, Problem::CannotWrite);
        QVERIFY(status.noticeShown());
        status.dismiss();
        QVERIFY(!status.noticeShown());
        QCOMPARE(status.problem(), Problem::CannotWrite);
        // Further failures, of this part or another, do not bring it back.
        status.failed(Part::HistoryWrite, Problem::CannotWrite);
        status.failed(Part::SettingsWrite, Problem::CannotWrite);
        QVERIFY(!status.noticeShown());
        // One part working again is not enough.
        status.succeeded(Part::HistoryWrite);
        QCOMPARE(status.problem(), Problem::CannotWrite);
        status.succeeded(Part::SettingsWrite);
        QCOMPARE(status.problem(), Problem::None);
        QVERIFY(!status.noticeShown());

        // Failing anew after working again tells again.
        status.failed(Part::SettingsRead, Problem::CannotRead);
        QVERIFY(status.noticeShown());
        status.succeeded(Part::SettingsRead);
        QVERIFY(!status.noticeShown());
        QVERIFY(changed.count() >= 5);
    }

    void retriesAreAskedForWhileAnythingFails()
    {
        StoreStatus status(QStringLiteral("p"));
        status.setRetryInterval(10);
        QSignalSpy retries(&status, &StoreStatus::retryWanted);
        QTest::qWait(50);
        QCOMPARE(retries.count(), 0);
        status.failed(Part::HistoryRead, Problem::CannotOpen);
        QTRY_VERIFY(retries.count() >= 2);
        // A dismissed notice does not stop the retries.
        status.dismiss();
        const int before = int(retries.count());
        QTRY_VERIFY(retries.count() > before);
        status.succeeded(Part::HistoryRead);
        const int after = int(retries.count());
        QTest::qWait(60);
        QCOMPARE(int(retries.count()), after);
    }
};

QTEST_GUILESS_MAIN(TstStoreStatus)
#include "tst_storestatus.moc"
