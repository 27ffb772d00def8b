#include "codefont.h"

CodeFont::CodeFont(QObject *parent)
    : QObject(parent)
{
}

void CodeFont::setPixelSize(int pixelSize)
{
    if (pixelSize == _pixelSize || pixelSize <= 0)
        return;
    _pixelSize = pixelSize;
    emit pixelSizeChanged();
}

QFont CodeFont::monospaceFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                      QStringLiteral("Courier New"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}
