#include "imageextension.h"

#include <QByteArrayView>

namespace ImageFormat {

QString _imageExtension(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    const auto startsAt = [&bytes](qsizetype offset, QByteArrayView signature) {
        return QByteArrayView(bytes).sliced(offset).startsWith(signature);
    };
    // Each rule demands a minimum length of its own, which is more than its
    // signature for PNG, JPEG and GIF; shorter buffers fall through to "png".
    if (n >= 8 && startsAt(0, "\x89PNG"))
        return QStringLiteral("png");
    if (n >= 3 && startsAt(0, "\xFF\xD8"))
        return QStringLiteral("jpg");
    if (n >= 6 && startsAt(0, "GIF"))
        return QStringLiteral("gif");
    if (n >= 12 && startsAt(0, "RIFF") && startsAt(8, "WEBP"))
        return QStringLiteral("webp");
    if (n >= 2 && startsAt(0, "BM"))
        return QStringLiteral("bmp");
    return QStringLiteral("png");
}

} // namespace ImageFormat
