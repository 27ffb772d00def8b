#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/qqmlregistration.h>

#include "render/linkfinder.h"
#include "render/messagesegments.h"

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
//
// The text is `text`, or the text of row `row` of `segments`, read by
// reference whenever that row says it changed: a growing reply then never
// passes through QML. Addresses are looked for again only from the last
// character before the change that ends any address.
//
// With `paragraphDirections` set (the default), each paragraph is laid out in
// the direction of its own first strong character and aligned to its own
// start: an Arabic paragraph reads from the right edge and an English one
// from the left, whatever the window's direction. `rightToLeft` says the
// direction of the first paragraph that has one.
//
// With `widthLimit` set, `naturalWidth` is the width the text would take
// unwrapped, up to that limit. It is measured block by block as blocks
// change, so that the view itself never has to lay out the whole text
// unwrapped to find it (which it does on every change once anyone asks for
// its implicit width). A document that does not wrap (a code box) is
// measured from its own laid-out lines, a running maximum over the blocks;
// a wrapping one measures only its changed blocks that are still narrower
// than the limit, each shaped once on its own.
//
// Made in QML, the feed writes its document once, when all its properties
// are set, rather than once for each of them.
class TextFeed : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(MessageSegments *segments READ segments WRITE setSegments NOTIFY segmentsChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(qreal widthLimit READ widthLimit WRITE setWidthLimit NOTIFY widthLimitChanged)
    Q_PROPERTY(qreal naturalWidth READ naturalWidth NOTIFY naturalWidthChanged)
    Q_PROPERTY(bool findLinks READ findLinks WRITE setFindLinks NOTIFY findLinksChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)
    Q_PROPERTY(QStringList links READ links NOTIFY linksChanged)
    Q_PROPERTY(bool paragraphDirections READ paragraphDirections WRITE setParagraphDirections NOTIFY
                   paragraphDirectionsChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY rightToLeftChanged)

public:
    explicit TextFeed(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return _quickDocument; }
    void setDocument(QQuickTextDocument *document);
    // The same on a plain document (tests).
    void setTextDocument(QTextDocument *document);

    QString text() const { return _text; }
    void setText(const QString &text);
    MessageSegments *segments() const { return _segments; }
    void setSegments(MessageSegments *segments);
    int row() const { return _row; }
    void setRow(int row);
    QFont font() const { return _font; }
    void setFont(const QFont &font);
    qreal widthLimit() const { return _widthLimit; }
    void setWidthLimit(qreal limit);
    qreal naturalWidth() const { return _naturalWidth; }
    bool findLinks() const { return _findLinks; }
    void setFindLinks(bool findLinks);
    QColor linkColor() const { return _linkColor; }
    void setLinkColor(const QColor &color);
    qreal lineHeight() const { return _lineHeight; }
    bool paragraphDirections() const { return _paragraphDirections; }
    void setParagraphDirections(bool own);
    bool rightToLeft() const { return _rightToLeft; }
    void setLineHeight(qreal lineHeight);
    QStringList links() const { return _links; }

    // The link behind an anchor target of the document ("" when none).
    Q_INVOKABLE QString linkAt(const QString &anchor) const;
    // Where link number `link` stands in the document: its first character,
    // and the one after its last (-1 when there is no such link). The
    // keyboard's stops on the links are placed by them.
    Q_INVOKABLE int linkStart(int link) const;
    Q_INVOKABLE int linkEnd(int link) const;

    // How many characters the last update rewrote (tests and benchmarks).
    qsizetype lastRewritten() const { return _lastRewritten; }
    // How many times the document was written (tests and benchmarks).
    int writes() const { return _writes; }

    void classBegin() override;
    void componentComplete() override;

signals:
    void documentChanged();
    void textChanged();
    void segmentsChanged();
    void rowChanged();
    void fontChanged();
    void widthLimitChanged();
    void naturalWidthChanged();
    void findLinksChanged();
    void linkColorChanged();
    void lineHeightChanged();
    void linksChanged();
    void paragraphDirectionsChanged();
    void rightToLeftChanged();

private:
    struct Span
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        int link = -1; // the link's number, -1 for plain text
        bool isLink() const { return link >= 0; }
    };

    // Rewrites the document from `from` on (everything when negative).
    void write(qsizetype from);
    void update();
    void take(const QString &text);
    void pull();
    // Finds the spans of _shown from `from` on (a position no address
    // crosses), after the spans kept before it.
    void findSpansFrom(qsizetype from);
    // The first span that ends after `position`.
    qsizetype spanAt(qsizetype position) const;
    // The start of the first link of `spans` that reaches into
    // [restart, position]; `position` when there is none.
    static qsizetype linkStartIn(const QList<Span> &spans, qsizetype restart, qsizetype position);
    // Says the limit as `naturalWidth` before a first write when a paragraph
    // is surely wider than the limit.
    void announceFilledWidth();
    // Measures the blocks from the one holding `from` on.
    void measureFrom(qsizetype from);
    void setDirectionsFrom(qsizetype from);
    // The unwrapped width of `block`, as the view's document lays it out.
    qreal blockWidth(const QTextBlock &block) const;

    QPointer<QQuickTextDocument> _quickDocument;
    QPointer<QTextDocument> _document;
    QString _text;  // as given
    QString _shown; // what the document holds (line breaks made uniform)
    QList<Span> _shownSpans;
    QStringList _links;
    QPointer<MessageSegments> _segments;
    int _row = -1;
    QMetaObject::Connection _rowConnection;
    QFont _font;
    bool _fontSet = false;
    qreal _widthLimit = 0;
    qreal _naturalWidth = 0;
    QList<qreal> _blockWidths; // unwrapped width of each block, up to the limit
    QList<qreal> _widthsUpTo;  // the widest of the blocks up to each
    bool _findLinks = true;
    QColor _linkColor = QColor(0x1E, 0x88, 0xE5);
    qreal _lineHeight = 0;
    bool _paragraphDirections = true;
    bool _rightToLeft = false;
    qsizetype _lastRewritten = 0;
    int _writes = 0;
    bool _complete = true;
};
