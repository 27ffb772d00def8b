#pragma once

#include <limits>

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Stacks its child items one under the other, `spacing` apart, as a Column
// does, and draws only those that reach into the band from `shownTop` to
// `shownBottom` (its own coordinates). A piece outside the band is hidden
// yet keeps its place: the others stand where they would with it shown.
//
// A hidden piece is out of the scene the window draws, so a message of a
// thousand pieces costs each frame what its few shown pieces cost; a Column
// would need them shown to place them, and every frame that moves the list
// would go through all of them.
//
// A child with no width or no height takes no room and no spacing, and is
// neither hidden nor shown by the column.
class PieceColumn : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal shownTop READ shownTop WRITE setShownTop NOTIFY shownTopChanged)
    Q_PROPERTY(qreal shownBottom READ shownBottom WRITE setShownBottom NOTIFY shownBottomChanged)

public:
    explicit PieceColumn(QQuickItem *parent = nullptr);

    qreal spacing() const { return _spacing; }
    void setSpacing(qreal spacing);
    qreal shownTop() const { return _shownTop; }
    void setShownTop(qreal top);
    qreal shownBottom() const { return _shownBottom; }
    void setShownBottom(qreal bottom);

signals:
    void spacingChanged();
    void shownTopChanged();
    void shownBottomChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;
    void componentComplete() override;

private:
    static bool takesRoom(const QQuickItem *child);
    void layOut();
    void showBand();

    qreal _spacing = 0;
    qreal _shownTop = -std::numeric_limits<qreal>::infinity();
    qreal _shownBottom = std::numeric_limits<qreal>::infinity();
};
