/*
 * Builds the sample chat text from a bundled JSON resource and a picture painted at run time.
 * chats() calls diagram(), encodes the result as PNG in memory and puts it into the text as a
 * base64 data URI in place of a marker. No state is kept between calls, so each one paints and
 * encodes again.
 */
#include "samples.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

namespace Samples {

QImage diagram()
{
    // Drawn here rather than stored, so the samples stay text. A light card
    // in both themes, like a picture a reply would carry.
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF4, 0xF1, 0xFA));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // a and b share y = 160, a and c share x = 60, so the right angle is at a, where the polyline
    // below adds an 18-pixel square mark.
    const QPointF a(60, 160), b(252, 160), c(60, 32);
    QPainterPath triangle;
    triangle.moveTo(a);
    triangle.lineTo(b);
    triangle.lineTo(c);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0xD9, 0xCC, 0xF5));
    p.setPen(QPen(QColor(0x4A, 0x2D, 0x8C), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(triangle);
    p.setPen(QPen(QColor(0x4A, 0x2D, 0x8C), 2));
    p.drawPolyline(QList<QPointF>{{60, 142}, {78, 142}, {78, 160}});

    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(20);
    font.setItalic(true);
    p.setFont(font);
    p.setPen(QColor(0x21, 0x1B, 0x2E));
    p.drawText(QRectF(28, 82, 28, 30), Qt::AlignCenter, QStringLiteral("a"));
    p.drawText(QRectF(140, 164, 30, 30), Qt::AlignCenter, QStringLiteral("b"));
    p.drawText(QRectF(160, 70, 30, 30), Qt::AlignCenter, QStringLiteral("c"));
    font.setItalic(false);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(0x5E, 0x55, 0x6E));
    p.drawText(QRectF(0, 6, 292, 20), Qt::AlignRight, QStringLiteral("3 · 4 · 5"));
    return image;
}

QString chats()
{
    QFile file(QStringLiteral(":/screenshot/samples.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the sample chats are missing from the tool");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    diagram().save(&buffer, "PNG");
    const QString uri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    // Base64 has no quotes or backslashes, so the URI can stand inside a JSON string without
    // escaping.
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("{{diagram}}"), uri);
}

} // namespace Samples
