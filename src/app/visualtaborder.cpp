#include "visualtaborder.h"

#include <algorithm>

VisualTabOrder::VisualTabOrder(QObject *parent)
    : QObject(parent)
{
}

void VisualTabOrder::setContainer(QQuickItem *container)
{
    if (container == _container)
        return;
    _container = container;
    emit containerChanged();
    arrange();
}

void VisualTabOrder::arrange()
{
    if (!_container)
        return;
    const QList<QQuickItem *> rows = _container->childItems();
    const auto above = [](const QQuickItem *a, const QQuickItem *b) { return a->y() < b->y(); };
    if (std::is_sorted(rows.cbegin(), rows.cend(), above))
        return;
    QList<QQuickItem *> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), above);
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted.at(i)->stackAfter(sorted.at(i - 1));
}

void VisualTabOrder::arrangeSoon()
{
    if (_pending)
        return;
    _pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pending = false;
            arrange();
        },
        Qt::QueuedConnection);
}
