#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "render/linkfinder.h"

// The rich text of a link view: one piece of message text with its web
// addresses turned into links. Every character of the message is escaped, so
// mark-up in a message is shown as written and never interpreted; a link's
// target in the markup is only its position in `links`, never the address
// itself, so what is opened is exactly the address found.
class LinkMarkup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    // True when the text holds at least one address; without one the view
    // shows the text as plain text, which looks the same and costs less.
    Q_PROPERTY(bool hasLinks READ hasLinks NOTIFY markupChanged)
    Q_PROPERTY(QString html READ html NOTIFY markupChanged)
    Q_PROPERTY(QStringList links READ links NOTIFY markupChanged)

public:
    explicit LinkMarkup(QObject *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QColor linkColor() const { return _linkColor; }
    void setLinkColor(const QColor &color);
    bool hasLinks() const { return !_links.isEmpty(); }
    QString html() const { return _html; }
    QStringList links() const { return _links; }

    // The link of an anchor of `html` ("" when there is none).
    Q_INVOKABLE QString linkAt(const QString &anchor) const;

    // `spans` as rich text: white space kept, links in `linkColor`, medium
    // weight and underlined, anchors numbered in order.
    static QString htmlFor(const QList<LinkSpan> &spans, const QColor &linkColor);
    // Text safe to put into rich text: the characters HTML would read as
    // mark-up are replaced by references; line breaks become "\n".
    static QString escaped(const QString &text);

signals:
    void textChanged();
    void linkColorChanged();
    void markupChanged();

private:
    void rebuild();

    QString _text;
    QColor _linkColor = QColor(0x21, 0x96, 0xF3);
    QString _html;
    QStringList _links;
};
