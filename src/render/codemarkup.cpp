#include "codemarkup.h"

#include "render/linkmarkup.h"

CodeMarkup::CodeMarkup(QObject *parent)
    : QObject(parent)
{
    rebuild();
}

void CodeMarkup::setCode(const QString &code)
{
    if (code == _code)
        return;
    _code = code;
    emit codeChanged();
    rebuild();
}

void CodeMarkup::setPixelSize(int pixelSize)
{
    if (pixelSize == _pixelSize || pixelSize <= 0)
        return;
    _pixelSize = pixelSize;
    emit pixelSizeChanged();
    rebuild();
}

QFont CodeMarkup::font() const
{
    return monospaceFont(_pixelSize);
}

QFont CodeMarkup::monospaceFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                      QStringLiteral("Courier New"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

QString CodeMarkup::htmlFor(const QString &code, qreal lineHeightPx)
{
    // The inner span keeps leading and trailing line breaks, which the block
    // itself would drop.
    return QStringLiteral("<div style=\"line-height:%1px\"><span style=\"white-space:pre\">")
               .arg(lineHeightPx)
           + LinkMarkup::escaped(code) + QLatin1String("</span></div>");
}

void CodeMarkup::rebuild()
{
    _html = htmlFor(_code, lineHeight());
    emit markupChanged();
}
