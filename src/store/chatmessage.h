#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

// One chat message record: text keys mapped to text values. Records made by
// the program hold `role` then `content`; records read back from the store may
// carry further keys, which are kept in the order they were read so that a
// save writes them back unchanged.
//
// Values are held as UTF-8, the form they are stored in, which for most
// text takes half the room of QString's; they are decoded where they are
// shown, searched or sent. Only a reply that is still growing is held as
// text, which the views read as it grows.
class ChatMessage
{
public:
    struct Field
    {
        QString key;
        QByteArray utf8;
        bool operator==(const Field &other) const = default;
    };

    ChatMessage() = default;
    ChatMessage(const QString &role, const QString &content);

    std::optional<QString> value(const QString &key) const;

    void reserve(qsizetype fields) { _fields.reserve(fields); }

    // Sets an existing key in place, or appends it at the end.
    void setValue(const QString &key, const QString &text);
    // The same with the value as well-formed UTF-8 (as the JSON reader hands
    // it over), taken as it is.
    void setStoredValue(const QString &key, QByteArrayView utf8);

    bool hasContent() const { return contentField() != nullptr; }
    // A missing role or content reads as empty text.
    QString role() const { return value(QStringLiteral("role")).value_or(QString()); }
    QString content() const;
    // The content's UTF-8; empty while the content grows (see growing()).
    QByteArrayView contentUtf8() const;
    // While a reply grows, its content is held as the text the views read
    // piece by piece, by reference; nullptr otherwise.
    const QString *growing() const { return _isGrowing ? &_growing : nullptr; }
    // About what reading the content costs: its UTF-8 bytes, or its units
    // while it grows.
    qsizetype contentLength() const;
    // The content decoded into `buffer`, which a caller reading many
    // messages reuses so that it allocates rarely; valid until `buffer` or
    // this record changes.
    QStringView contentInto(QString &buffer) const;
    void setContent(const QString &text);
    // Grows the content in place (a missing content counts as empty), so a
    // long streamed reply is not copied once per piece: the content is held
    // as text until finishGrowth(), and a piece that ends between the halves
    // of a pair is joined by the next.
    void appendContent(QStringView piece);
    // The content stops growing and is held as UTF-8 again (a surrogate
    // half left without its partner becomes U+FFFD, as it is stored).
    void finishGrowth();
    bool isUser() const;

    const QList<Field> &fields() const { return _fields; }

    bool operator==(const ChatMessage &other) const = default;

private:
    const Field *contentField() const;
    Field &contentFieldToChange();
    void setField(const QString &key, QByteArray utf8);

    QList<Field> _fields;
    QString _growing;
    bool _isGrowing = false;
};
