#pragma once

#include <QByteArray>
#include <QString>

namespace ImageFormat {

// The file extension (without the dot) under which a saved picture is
// proposed, from the signature at the start of its bytes: "png", "jpg", "gif",
// "webp" or "bmp". Anything unrecognised, or too short to tell, is "png".
QString _imageExtension(const QByteArray &bytes);

} // namespace ImageFormat
