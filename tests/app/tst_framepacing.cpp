// The reading of a streamed reply goes on once the window's views have shown
// what it took in: after the first frame drawn with no view's growth left
// for a later frame, however many frames that takes.
#include <QQuickWindow>
#include <QtTest>

#include "app/scrollcontroller.h"
#include "render/framescheduler.h"

class TstFramePacing : public QObject
{
    Q_OBJECT
private slots:
    void theCallbackWaitsUntilTheViewsHaveCaughtUp_data()
    {
        QTest::addColumn<int>("framesOfWork");
        QTest::newRow("nothing waiting") << 0;
        QTest::newRow("one frame of work") << 1;
        QTest::newRow("four frames of work") << 4;
    }

    void theCallbackWaitsUntilTheViewsHaveCaughtUp()
    {
        QFETCH(int, framesOfWork);
        QQuickWindow window;
        window.resize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ScrollController scroll;
        scroll.attach(&window);
        FrameScheduler *frames = FrameScheduler::of(&window);
        QVERIFY(frames);

        // A view whose growth takes `framesOfWork` frames to take in.
        QObject view;
        int left = framesOfWork;
        int drawn = 0;
        connect(
            &window, &QQuickWindow::frameSwapped, this, [&] { ++drawn; }, Qt::DirectConnection);
        if (left > 0)
            frames->request(&view, [&] { return --left == 0; });

        int called = 0;
        int leftWhenCalled = -1;
        int drawnWhenCalled = -1;
        scroll.afterViewsCaughtUp([&] {
            ++called;
            leftWhenCalled = left;
            drawnWhenCalled = drawn;
        });
        QTRY_COMPARE(called, 1);
        QCOMPARE(leftWhenCalled, 0);
        QCOMPARE(frames->pendingCount(), 0);
        // At least one frame, and one for each frame of work.
        QVERIFY2(drawnWhenCalled >= std::max(1, framesOfWork), qPrintable(QString::number(drawnWhenCalled)));
        // Once only.
        window.update();
        QTest::qWait(50);
        QCOMPARE(called, 1);
    }

    // Without a window the callback comes on the next turn of the event loop.
    void withoutAWindowTheCallbackComesAtOnce()
    {
        ScrollController scroll;
        bool called = false;
        scroll.afterViewsCaughtUp([&] { called = true; });
        QVERIFY(!called);
        QTRY_VERIFY(called);
    }
};

QTEST_MAIN(TstFramePacing)
#include "tst_framepacing.moc"
