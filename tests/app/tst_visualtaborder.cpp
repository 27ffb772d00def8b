// The rows of a list are put in their order on screen, top first, which is
// the order Tab walks them in.
#include <QQuickItem>
#include <QtTest>

#include "app/visualtaborder.h"

namespace {

// Rows made in the order of `made`, each standing at the y given there.
QList<QQuickItem *> rowsAt(QQuickItem &container, const QList<qreal> &made)
{
    QList<QQuickItem *> rows;
    for (qreal y : made) {
        auto *row = new QQuickItem(&container);
        row->setY(y);
        row->setObjectName(QString::number(y));
        rows.append(row);
    }
    return rows;
}

QStringList order(const QQuickItem &container)
{
    QStringList names;
    for (const QQuickItem *row : container.childItems())
        names.append(row->objectName());
    return names;
}

} // namespace

class TestVisualTabOrder : public QObject
{
    Q_OBJECT

private slots:
    void arrange_data()
    {
        QTest::addColumn<QList<qreal>>("made");
        QTest::addColumn<QStringList>("walked");

        // A list drawn from the bottom up makes its newest (lowest) row first.
        QTest::newRow("bottom up") << QList<qreal>{300, 200, 100, 0} << QStringList{"0", "100", "200", "300"};
        QTest::newRow("reused rows in no order")
            << QList<qreal>{200, -50, 400, 100} << QStringList{"-50", "100", "200", "400"};
        QTest::newRow("in order already") << QList<qreal>{0, 10, 20} << QStringList{"0", "10", "20"};
        QTest::newRow("one row") << QList<qreal>{5} << QStringList{"5"};
        QTest::newRow("none") << QList<qreal>{} << QStringList{};
    }

    void arrange()
    {
        QFETCH(QList<qreal>, made);
        QFETCH(QStringList, walked);
        QQuickItem container;
        const QList<QQuickItem *> rows = rowsAt(container, made);
        VisualTabOrder tabOrder;
        tabOrder.setContainer(&container);
        QCOMPARE(order(container), walked);
        // The focus chain follows: each row's next is the one below it.
        if (rows.size() > 1) {
            const QList<QQuickItem *> arranged = container.childItems();
            for (qsizetype i = 0; i + 1 < arranged.size(); ++i)
                QVERIFY(arranged.at(i)->y() < arranged.at(i + 1)->y());
        }
    }

    void arrangeSoonWaitsForTheEventLoopAndFollowsMoves()
    {
        QQuickItem container;
        const QList<QQuickItem *> rows = rowsAt(container, {0, 100, 200});
        VisualTabOrder tabOrder;
        tabOrder.setContainer(&container);
        // The list moves its first row to the bottom.
        rows.at(0)->setY(300);
        rows.at(0)->setObjectName(QStringLiteral("300"));
        tabOrder.arrangeSoon();
        tabOrder.arrangeSoon();
        QCOMPARE(order(container), (QStringList{"300", "100", "200"}));
        QTRY_COMPARE(order(container), (QStringList{"100", "200", "300"}));
    }

    void aContainerThatGoesIsLetGo()
    {
        VisualTabOrder tabOrder;
        {
            QQuickItem container;
            rowsAt(container, {1, 0});
            tabOrder.setContainer(&container);
        }
        QCOMPARE(tabOrder.container(), nullptr);
        tabOrder.arrange();
    }
};

QTEST_MAIN(TestVisualTabOrder)
#include "tst_visualtaborder.moc"
