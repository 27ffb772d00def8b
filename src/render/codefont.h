#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The font of a code box's body: "monospace" with the fallback families
// Menlo, Consolas, Courier New and monospace (a list QML cannot set), and the
// line height of 1.45 times its size.
class CodeFont : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)
    Q_PROPERTY(QFont font READ font NOTIFY pixelSizeChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY pixelSizeChanged)

public:
    static constexpr qreal lineHeightFactor = 1.45;

    explicit CodeFont(QObject *parent = nullptr);

    int pixelSize() const { return _pixelSize; }
    void setPixelSize(int pixelSize);
    QFont font() const { return monospaceFont(_pixelSize); }
    qreal lineHeight() const { return _pixelSize * lineHeightFactor; }

    static QFont monospaceFont(int pixelSize);

signals:
    void pixelSizeChanged();

private:
    int _pixelSize = 14;
};
