/*
 * Paints captioned images into a grid of equal cells, sized by the greatest width and greatest
 * height among the tiles and filled row by row from the left.
 */
#include "sheet.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

QImage contactSheet(const QList<SheetTile> &tiles)
{
    // An empty list gives a null image; the clamp below needs count to be at least 1.
    if (tiles.isEmpty())
        return {};
    constexpr int kGap = 16;
    constexpr int kCaption = 34;
    int tileWidth = 0;
    int tileHeight = 0;
    for (const SheetTile &tile : tiles) {
        tileWidth = std::max(tileWidth, tile.image.width());
        tileHeight = std::max(tileHeight, tile.image.height());
    }
    const int count = int(tiles.size());
    // Six 400x800 tiles give sqrt(6 * 834 / 416), about 3.5, so 4 columns and 2 rows, a sheet of
    // 1680x1716.
    const int columns =
        std::clamp(int(std::ceil(std::sqrt(double(count) * (tileHeight + kCaption) / (tileWidth + kGap)))), 1, count);
    const int rows = (count + columns - 1) / columns;
    const int cellWidth = tileWidth + kGap;
    const int cellHeight = tileHeight + kCaption + kGap;

    QImage sheet(kGap + columns * cellWidth, kGap + rows * cellHeight, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x86));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    for (int i = 0; i < count; ++i) {
        const int x = kGap + (i % columns) * cellWidth;
        const int y = kGap + (i / columns) * cellHeight;
        // The caption box stops 6 pixels short of the image.
        p.drawText(QRect(x, y, tileWidth, kCaption - 6), Qt::AlignLeft | Qt::AlignVCenter, tiles.at(i).caption);
        p.drawImage(QPoint(x, y + kCaption), tiles.at(i).image);
    }
    return sheet;
}
