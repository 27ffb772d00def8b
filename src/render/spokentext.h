#pragma once

#include <QFutureWatcher>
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
//
// A message longer than kInlineChars is read on a worker thread: reading a
// long reply again as it ends would otherwise hold up the window's next
// frame. Until the worker is done, `text` stays what it was.
class SpokenText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString pictureWord READ pictureWord WRITE setPictureWord NOTIFY pictureWordChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    static constexpr qsizetype kInlineChars = 256 * 1024;

    explicit SpokenText(QObject *parent = nullptr);

    QString content() const { return _content; }
    void setContent(const QString &content);
    QString pictureWord() const { return _pictureWord; }
    void setPictureWord(const QString &word);
    QString text() const { return _text; }
    // Messages longer than this are read on a worker thread (tests make it
    // small).
    void setInlineLimit(qsizetype characters) { _inlineLimit = characters; }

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
    void apply(const QString &text);

    QString _content;
    QString _pictureWord;
    QString _text;
    qsizetype _inlineLimit = kInlineChars;
    // The worker's reading, and which change it was made for: a later change
    // makes an earlier reading stale.
    QFutureWatcher<QString> _reading;
    quint64 _changes = 0;
    quint64 _readingFor = 0;
};
