#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The rich text and font of a code box's body. The body needs a line height
// of its own (1.45 times the font size), which selectable text can only take
// from its document, and a list of fallback font families, which QML cannot
// set; the code itself is escaped and shown as written.
class CodeMarkup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)
    Q_PROPERTY(QString html READ html NOTIFY markupChanged)
    Q_PROPERTY(QFont font READ font NOTIFY pixelSizeChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY pixelSizeChanged)

public:
    static constexpr qreal lineHeightFactor = 1.45;

    explicit CodeMarkup(QObject *parent = nullptr);

    QString code() const { return _code; }
    void setCode(const QString &code);
    int pixelSize() const { return _pixelSize; }
    void setPixelSize(int pixelSize);
    QString html() const { return _html; }
    QFont font() const;
    qreal lineHeight() const { return _pixelSize * lineHeightFactor; }

    static QString htmlFor(const QString &code, qreal lineHeightPx);
    static QFont monospaceFont(int pixelSize);

signals:
    void codeChanged();
    void pixelSizeChanged();
    void markupChanged();

private:
    void rebuild();

    QString _code;
    int _pixelSize = 14;
    QString _html;
};
