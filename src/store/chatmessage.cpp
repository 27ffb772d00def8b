#include "chatmessage.h"

#include <algorithm>

#include <QStringDecoder>

#include "text/codes.h"

namespace {

const QString &contentKey()
{
    static const QString key = QStringLiteral("content");
    return key;
}

// The roles every message repeats share one text each instead of one per
// message.
const QByteArray *known(QByteArrayView utf8)
{
    static const QByteArray kKnown[] = {QByteArrayLiteral("user"), QByteArrayLiteral("model"),
                                        QByteArrayLiteral("assistant"), QByteArrayLiteral("system")};
    if (utf8.size() <= 9) {
        for (const QByteArray &k : kKnown) {
            if (utf8 == k)
                return &k;
        }
    }
    return nullptr;
}

QByteArray copied(QByteArrayView utf8)
{
    const QByteArray *shared = known(utf8);
    return shared ? *shared : utf8.toByteArray();
}

QByteArray encoded(const QString &text)
{
    QByteArray utf8;
    appendUtf8(utf8, text);
    if (const QByteArray *shared = known(utf8))
        return *shared;
    utf8.squeeze();
    return utf8;
}

} // namespace

ChatMessage::ChatMessage(const QString &role, const QString &content)
{
    _fields.reserve(2);
    _fields.append({QStringLiteral("role"), encoded(role)});
    _fields.append({contentKey(), encoded(content)});
}

std::optional<QString> ChatMessage::value(const QString &key) const
{
    for (const Field &f : _fields) {
        if (f.key == key) {
            QString text = decodeUtf8(f.utf8);
            if (_unpairedTail && &f == contentField())
                text.append(QChar(_unpairedTail));
            return text;
        }
    }
    return std::nullopt;
}

void ChatMessage::setField(const QString &key, QByteArray utf8)
{
    for (Field &f : _fields) {
        if (f.key == key) {
            f.utf8 = std::move(utf8);
            if (key == contentKey())
                _unpairedTail = 0;
            return;
        }
    }
    _fields.append({key, std::move(utf8)});
}

void ChatMessage::setStoredValue(const QString &key, QByteArrayView utf8)
{
    setField(key, copied(utf8));
}

void ChatMessage::setValue(const QString &key, const QString &text)
{
    setField(key, encoded(text));
}

const ChatMessage::Field *ChatMessage::contentField() const
{
    for (const Field &f : _fields) {
        if (f.key == contentKey())
            return &f;
    }
    return nullptr;
}

QString ChatMessage::content() const
{
    return value(contentKey()).value_or(QString());
}

QByteArrayView ChatMessage::contentUtf8() const
{
    const Field *f = contentField();
    return f ? QByteArrayView(f->utf8) : QByteArrayView();
}

QStringView ChatMessage::contentInto(QString &buffer) const
{
    const QByteArrayView utf8 = contentUtf8();
    // UTF-8 never takes fewer bytes than UTF-16 units, and the tail takes one.
    if (buffer.size() < utf8.size() + 1)
        buffer.resize(utf8.size() + 1);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QChar *const begin = buffer.data();
    QChar *end = decoder.appendToBuffer(begin, utf8);
    if (_unpairedTail)
        *end++ = QChar(_unpairedTail);
    return QStringView(begin, end - begin);
}

void ChatMessage::setContent(const QString &text)
{
    setValue(contentKey(), text);
}

void ChatMessage::appendContent(QStringView piece)
{
    // Found through the non-const list, which stops sharing it with copies
    // of this record (a save's snapshot) before anything changes.
    Field *field = nullptr;
    for (Field &f : _fields) {
        if (f.key == contentKey()) {
            field = &f;
            break;
        }
    }
    if (!field) {
        _fields.append({contentKey(), QByteArray()});
        field = &_fields.last();
    }
    if (piece.isEmpty())
        return;
    if (_unpairedTail) {
        // The half kept aside goes in with the piece, paired or not.
        const char16_t joined[2] = {_unpairedTail, piece.front().unicode()};
        _unpairedTail = 0;
        const qsizetype take = QChar::isLowSurrogate(joined[1]) ? 2 : 1;
        appendUtf8(field->utf8, QStringView(joined, take));
        piece = piece.sliced(take - 1);
        if (piece.isEmpty())
            return;
    }
    if (piece.back().isHighSurrogate()) {
        _unpairedTail = piece.back().unicode();
        piece.chop(1);
    }
    appendUtf8(field->utf8, piece);
}

void ChatMessage::squeeze()
{
    const auto wasteful = [](const Field &f) { return f.utf8.capacity() > f.utf8.size(); };
    // Looked at through the const list first, which a copy may share.
    if (std::none_of(std::as_const(_fields).begin(), std::as_const(_fields).end(), wasteful))
        return;
    for (Field &f : _fields) {
        if (wasteful(f))
            f.utf8.squeeze();
    }
}

bool ChatMessage::isUser() const
{
    for (const Field &f : _fields) {
        if (f.key == QLatin1String("role"))
            return f.utf8 == "user";
    }
    return false;
}
