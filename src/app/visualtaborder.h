#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Keeps the rows of a list in the order they stand on screen, top first, so
// that Tab walks them as they are seen. Tab follows the order of the items
// among their siblings, and a list view keeps its rows in the order it made
// or reused them: a list drawn from the bottom up would be walked newest
// first, and a scrolled one in no order at all.
class VisualTabOrder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The item whose children are the rows (a list view's contentItem).
    Q_PROPERTY(QQuickItem *container READ container WRITE setContainer NOTIFY containerChanged)

public:
    explicit VisualTabOrder(QObject *parent = nullptr);

    QQuickItem *container() const { return _container; }
    void setContainer(QQuickItem *container);

    // Puts the rows in order; does nothing when they are in order already.
    Q_INVOKABLE void arrange();
    // The same once the event loop runs, once however often it is asked for
    // meanwhile (the list moves or changes many times a frame).
    Q_INVOKABLE void arrangeSoon();

signals:
    void containerChanged();

private:
    QPointer<QQuickItem> _container;
    bool _pending = false;
};
