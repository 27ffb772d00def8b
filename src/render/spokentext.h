#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "render/messageparser.h"

// What a screen reader says for a message: the text the message shows, not
// its mark-up. Text pieces are read as shown (trimmed, unless the message is
// one piece alone), a code or math block as its label and its code, and a
// picture as its alt text or, without one, `pictureWord`. The pieces stand
// one per line, in the order they are shown.
class SpokenText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString pictureWord READ pictureWord WRITE setPictureWord NOTIFY pictureWordChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit SpokenText(QObject *parent = nullptr);

    QString content() const { return _content; }
    void setContent(const QString &content);
    QString pictureWord() const { return _pictureWord; }
    void setPictureWord(const QString &word);
    QString text() const { return _text; }

    // The spoken text of a message's display list.
    static QString of(const QList<Segment> &display, const QString &pictureWord);
    // The same for a message's whole text.
    static QString ofContent(const QString &content, const QString &pictureWord);
    // A block's label as its box shows it: its tag, else "math" or "code".
    static QString blockLabel(const Segment &block);

signals:
    void contentChanged();
    void pictureWordChanged();
    void textChanged();

private:
    void update();

    QString _content;
    QString _pictureWord;
    QString _text;
};
