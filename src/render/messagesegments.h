#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "render/messageparser.h"

// What one message view shows, as a list model: the message's display list
// (text, code, math, image and pending-image pieces, in order). Setting a new
// content parses it again and reports only what changed: while a reply
// streams in, the rows before the growing one stay untouched, so their
// delegates (and the pictures in them) are neither rebuilt nor reloaded.
//
// Embedded pictures are held in the image registry for as long as a row shows
// them; their `source` is an "image://velmok/..." address.
class MessageSegments : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // True when the whole display list is one text piece: the view then shows
    // that text alone, untrimmed.
    Q_PROPERTY(bool singleText READ singleText NOTIFY singleTextChanged)
    // That one text, as the parser gave it ("" otherwise).
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TextRole,
        LanguageRole,
        IsMathRole,
        AltRole,
        SourceRole,
        BytesKeyRole,
        UrlRole,
    };
    Q_ENUM(Role)

    // One displayed piece, as the delegates see it.
    struct Row
    {
        QString kind;     // "text", "code", "math", "image" or "pending"
        QString text;     // text pieces trimmed (unless alone), block bodies as they are
        QString language;
        bool isMath = false;
        QString alt;
        QString bytesKey; // registry source of an embedded picture, else ""
        QString url;      // web address of a linked picture, else ""

        QString source() const { return bytesKey.isEmpty() ? url : bytesKey; }
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit MessageSegments(QObject *parent = nullptr);
    ~MessageSegments() override;

    QString content() const { return _content; }
    void setContent(const QString &content);
    int count() const { return int(_rows.size()); }
    bool singleText() const { return _singleText; }
    QString plainText() const { return _singleText ? _rows.constFirst().text : QString(); }
    const QList<Row> &rows() const { return _rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    // The rows for `segments` (image rows register their pictures: the caller
    // releases them). Exposed for tests.
    static QList<Row> rowsFor(const QList<Segment> &segments);
    // `text` without the white space at both ends, white space as the mark-up
    // understands it.
    static QString trimmedText(const QString &text);

signals:
    void contentChanged();
    void countChanged();
    void singleTextChanged();
    void plainTextChanged();

private:
    static void releaseRows(const QList<Row> &rows);

    QString _content;
    bool _parsed = false;
    QList<Row> _rows;
    bool _singleText = false;
};
