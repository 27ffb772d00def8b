#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QString>

// One chat message record: text keys mapped to text values. Records made by
// the program hold `role` then `content`; records read back from the store may
// carry further keys, which are kept in the order they were read so that a
// save writes them back unchanged.
class ChatMessage
{
public:
    ChatMessage() = default;
    ChatMessage(const QString &role, const QString &content)
    {
        _fields.reserve(2);
        _fields.append({QStringLiteral("role"), role});
        _fields.append({QStringLiteral("content"), content});
    }

    std::optional<QString> value(const QString &key) const
    {
        for (const auto &f : _fields) {
            if (f.first == key)
                return f.second;
        }
        return std::nullopt;
    }

    void reserve(qsizetype fields) { _fields.reserve(fields); }

    // Sets an existing key in place, or appends it at the end.
    void setValue(const QString &key, const QString &text)
    {
        for (auto &f : _fields) {
            if (f.first == key) {
                f.second = text;
                return;
            }
        }
        _fields.append({key, text});
    }

    bool hasContent() const { return value(QStringLiteral("content")).has_value(); }
    // A missing role or content reads as empty text.
    QString role() const { return value(QStringLiteral("role")).value_or(QString()); }
    QString content() const { return value(QStringLiteral("content")).value_or(QString()); }
    void setContent(const QString &text) { setValue(QStringLiteral("content"), text); }
    // Grows the content in place (a missing content counts as empty), so a
    // long streamed reply is not copied once per piece.
    void appendContent(const QString &piece)
    {
        for (auto &f : _fields) {
            if (f.first == QLatin1String("content")) {
                f.second.append(piece);
                return;
            }
        }
        _fields.append({QStringLiteral("content"), piece});
    }
    bool isUser() const { return value(QStringLiteral("role")) == QStringLiteral("user"); }

    const QList<std::pair<QString, QString>> &fields() const { return _fields; }

    bool operator==(const ChatMessage &other) const = default;

private:
    QList<std::pair<QString, QString>> _fields;
};
