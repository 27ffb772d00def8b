// The follow policy on its own collaborators: a scroll controller with no
// window (a frame is one turn of the event loop), a list stood in for by the
// offsets the test reports, and the history model saying which chat is on
// the screen.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/scrollcontroller.h"
#include "app/scrollfollower.h"
#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "support/fakes.h"

namespace {

struct Follower
{
    QTemporaryDir dir;
    SqlitePreferenceStore prefs{dir.filePath(QStringLiteral("velmok/preferences.db"))};
    FakeClock clock;
    HistoryModel history{prefs, clock};
    ScrollController scroll;
    ScrollFollower follower{scroll, history};
    QSignalSpy jumps{&scroll, &ScrollController::jumpRequested};

    explicit Follower(bool attach = true)
    {
        QObject::connect(&scroll, &ScrollController::offsetChanged, &follower, &ScrollFollower::offsetChanged);
        if (attach)
            scroll.attach(nullptr);
        for (const char *id : {"a", "b"}) {
            auto chat = std::make_shared<ChatSession>();
            chat->id = QString::fromLatin1(id);
            history.add(chat);
        }
        history.setCurrent(QStringLiteral("a"));
    }

    // Lets `n` frames pass.
    void frames(int n = ScrollFollower::kSettlePasses + 3)
    {
        for (int i = 0; i < n; ++i)
            QCoreApplication::processEvents();
    }

    QList<bool> animated() const
    {
        QList<bool> out;
        for (const QList<QVariant> &jump : jumps)
            out.append(jump.at(0).toBool());
        return out;
    }
};

} // namespace

class TstScrollFollower : public QObject
{
    Q_OBJECT
private slots:
    void theFollowZoneAndTheButtonLine_data()
    {
        QTest::addColumn<qreal>("up");
        QTest::addColumn<bool>("near");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at the bottom") << 0.0 << true << false;
        QTest::newRow("8 px") << 8.0 << true << false;
        QTest::newRow("8.5 px") << 8.5 << true << true;
        QTest::newRow("80 px") << 80.0 << true << true;
        QTest::newRow("80.5 px") << 80.5 << false << true;
    }

    void theFollowZoneAndTheButtonLine()
    {
        QFETCH(qreal, up);
        QFETCH(bool, near);
        QFETCH(bool, shown);
        Follower f;
        QSignalSpy button(&f.follower, &ScrollFollower::showJumpToLatestChanged);
        f.scroll.reportOffset(500);
        f.scroll.reportOffset(up);
        QCOMPARE(f.follower.isNearBottom(), near);
        QCOMPARE(f.follower.showJumpToLatest(), shown);
        QCOMPARE(button.count(), shown ? 1 : 2);
    }

    // Output follows only near the bottom; the user's own request always
    // brings the newest message, animated.
    void outputFollowsOnlyNearTheBottom_data()
    {
        QTest::addColumn<qreal>("up");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QList<bool>>("jumps");
        QTest::newRow("near, output") << 40.0 << false << QList<bool>{false};
        QTest::newRow("far, output") << 200.0 << false << QList<bool>{};
        QTest::newRow("far, forced") << 200.0 << true << QList<bool>{true};
    }

    void outputFollowsOnlyNearTheBottom()
    {
        QFETCH(qreal, up);
        QFETCH(bool, force);
        QFETCH(QList<bool>, jumps);
        Follower f;
        f.scroll.reportOffset(up);
        f.follower.scrollToBottom(force);
        QVERIFY(f.jumps.isEmpty()); // not before the next frame
        f.frames(1);
        QCOMPARE(f.animated(), jumps);
        QCOMPARE(f.follower.isNearBottom(), up <= ScrollFollower::kFollowZone || force);
    }

    // However many pieces arrive before a frame, one jump follows, animated
    // when any of them was forced.
    void onePieceOrManyMakeOneJumpPerFrame()
    {
        Follower f;
        for (int i = 0; i < 50; ++i)
            f.follower.scrollToBottom(i == 20);
        f.frames(1);
        QCOMPARE(f.animated(), QList<bool>{true});
        f.follower.scrollToBottom();
        f.follower.scrollToBottom();
        f.frames(1);
        QCOMPARE(f.animated(), (QList<bool>{true, false}));
    }

    // After a jump the view is held at the newest message while content is
    // laid out under it: the chain checks once more than kSettlePasses, each
    // check a frame, and jumps again while the view is off the bottom.
    void theJumpSettlesWhileTheViewIsOffTheBottom()
    {
        Follower f;
        // A list that never gets there: every settle pass jumps again.
        f.scroll.reportOffset(30);
        f.follower.scrollToNewest();
        f.frames();
        QCOMPARE(f.jumps.count(), 1 + ScrollFollower::kSettlePasses + 1);
        for (qsizetype i = 1; i < f.jumps.count(); ++i)
            QCOMPARE(f.jumps.at(i).at(0).toBool(), false);
        // A list that arrives: the passes stop there.
        f.jumps.clear();
        QObject::connect(&f.scroll, &ScrollController::jumpRequested, &f.scroll,
                         [&f] { f.scroll.reportOffset(f.jumps.count() < 3 ? 30 : 0); });
        f.follower.scrollToNewest();
        f.frames();
        QCOMPARE(f.jumps.count(), 3);
    }

    void aReplyFollowsOnlyInTheChatOnTheScreen()
    {
        Follower f;
        f.follower.replyGrew(f.history.find(QStringLiteral("b")));
        f.frames(1);
        QCOMPARE(f.jumps.count(), 0);
        f.follower.replyGrew(f.history.find(QStringLiteral("a")));
        f.frames(1);
        QCOMPARE(f.animated(), QList<bool>{false});
    }

    // A new size repins the view when it was near the bottom, judged before
    // the rows were laid out at the new size (which may move the list off
    // the bottom before the next frame), or when it ends near it.
    void resizingRepinsOnlyNearTheBottom_data()
    {
        QTest::addColumn<qreal>("up");
        QTest::addColumn<qreal>("laidOut");
        QTest::addColumn<int>("jumps");
        QTest::newRow("near, stays near") << 40.0 << 40.0 << 1;
        QTest::newRow("near, rows moved it far") << 0.0 << 600.0 << 1;
        QTest::newRow("far, stays far") << 200.0 << 260.0 << 0;
        QTest::newRow("far, rows brought it near") << 200.0 << 30.0 << 1;
    }

    void resizingRepinsOnlyNearTheBottom()
    {
        QFETCH(qreal, up);
        QFETCH(qreal, laidOut);
        QFETCH(int, jumps);
        Follower f;
        f.scroll.reportOffset(up);
        // Width and height change one after the other in one resize.
        f.follower.metricsChanged();
        f.scroll.reportOffset(laidOut);
        f.follower.metricsChanged();
        f.frames(2);
        QCOMPARE(f.jumps.count(), jumps);
        if (jumps)
            QCOMPARE(f.jumps.first().at(0).toBool(), true);
        QCOMPARE(f.follower.isNearBottom(), jumps > 0);
    }

    void nothingJumpsWithoutAList()
    {
        Follower f(false);
        f.follower.scrollToNewest();
        f.follower.metricsChanged();
        f.frames();
        QCOMPARE(f.jumps.count(), 0);
        // Offsets reported by no list leave the flags alone.
        f.scroll.reportOffset(500);
        QVERIFY(f.follower.isNearBottom());
        QVERIFY(!f.follower.showJumpToLatest());
    }
};

QTEST_GUILESS_MAIN(TstScrollFollower)
#include "tst_scrollfollower.moc"
