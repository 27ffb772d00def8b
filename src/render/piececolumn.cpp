#include "piececolumn.h"

#include <algorithm>

PieceColumn::PieceColumn(QQuickItem *parent)
    : QQuickItem(parent)
{
}

void PieceColumn::setSpacing(qreal spacing)
{
    if (spacing == _spacing)
        return;
    _spacing = spacing;
    emit spacingChanged();
    polish();
}

void PieceColumn::setShownTop(qreal top)
{
    if (top == _shownTop)
        return;
    _shownTop = top;
    emit shownTopChanged();
    // At once: the places are known, and a view that scrolls draws the
    // pieces it brings in on the same frame.
    showBand();
}

void PieceColumn::setShownBottom(qreal bottom)
{
    if (bottom == _shownBottom)
        return;
    _shownBottom = bottom;
    emit shownBottomChanged();
    showBand();
}

void PieceColumn::componentComplete()
{
    QQuickItem::componentComplete();
    polish();
}

void PieceColumn::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemChildAddedChange) {
        QQuickItem *child = value.item;
        connect(child, &QQuickItem::widthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::heightChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void PieceColumn::updatePolish()
{
    layOut();
}

bool PieceColumn::takesRoom(const QQuickItem *child)
{
    return child->width() > 0 && child->height() > 0;
}

void PieceColumn::layOut()
{
    qreal y = 0;
    qreal widest = 0;
    bool first = true;
    for (QQuickItem *child : childItems()) {
        if (!takesRoom(child))
            continue;
        if (!first)
            y += _spacing;
        first = false;
        child->setY(y);
        y += child->height();
        widest = std::max(widest, child->width());
    }
    setImplicitSize(widest, y);
    showBand();
}

void PieceColumn::showBand()
{
    for (QQuickItem *child : childItems()) {
        if (takesRoom(child))
            child->setVisible(child->y() + child->height() >= _shownTop && child->y() <= _shownBottom);
    }
}
