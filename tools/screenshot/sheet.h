#pragma once

#include <QImage>
#include <QList>
#include <QString>

// One shot on a contact sheet and the caption written above it.
struct SheetTile
{
    QString caption;
    QImage image;
};

// The tiles side by side in rows, each under its caption, on a neutral
// background that is neither the light nor the dark theme's. The columns are
// chosen so the sheet comes out roughly square.
QImage contactSheet(const QList<SheetTile> &tiles);
