#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "render/linkfinder.h"

class QTextDocument;

// Writes a message text into the document of a selectable text view, and
// keeps it current as the text changes. A streaming reply grows at its end, so
// only the part from the first changed character on is rewritten: the view
// then lays out a few new lines instead of the whole reply again.
//
// The text goes in as characters, never as mark-up, so nothing in a message
// is ever read as rich text. Web addresses (when `findLinks` is set) become
// anchors whose target is the link's position in `links`, in `linkColor`,
// medium weight and underlined. With `lineHeight` set, every line is that
// many pixels high (the code boxes).
class TextFeed : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool findLinks READ findLinks WRITE setFindLinks NOTIFY findLinksChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)
    Q_PROPERTY(QStringList links READ links NOTIFY linksChanged)

public:
    explicit TextFeed(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return _quickDocument; }
    void setDocument(QQuickTextDocument *document);
    // The same on a plain document (tests).
    void setTextDocument(QTextDocument *document);

    QString text() const { return _text; }
    void setText(const QString &text);
    bool findLinks() const { return _findLinks; }
    void setFindLinks(bool findLinks);
    QColor linkColor() const { return _linkColor; }
    void setLinkColor(const QColor &color);
    qreal lineHeight() const { return _lineHeight; }
    void setLineHeight(qreal lineHeight);
    QStringList links() const { return _links; }

    // The link behind an anchor target of the document ("" when none).
    Q_INVOKABLE QString linkAt(const QString &anchor) const;

    // How many characters the last update rewrote (tests and benchmarks).
    qsizetype lastRewritten() const { return _lastRewritten; }

signals:
    void documentChanged();
    void textChanged();
    void findLinksChanged();
    void linkColorChanged();
    void lineHeightChanged();
    void linksChanged();

private:
    struct Span
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        bool isLink = false;
    };

    // Rewrites the document from `from` on (everything when negative).
    void write(qsizetype from);
    void update();
    QList<Span> spansOf(const QString &text) const;
    static qsizetype linkStartAround(const QList<Span> &spans, qsizetype position);

    QPointer<QQuickTextDocument> _quickDocument;
    QPointer<QTextDocument> _document;
    QString _text;      // as given
    QString _shown;     // what the document holds (line breaks made uniform)
    QList<Span> _shownSpans;
    QStringList _links;
    bool _findLinks = true;
    QColor _linkColor = QColor(0x1E, 0x88, 0xE5);
    qreal _lineHeight = 0;
    qsizetype _lastRewritten = 0;
};
