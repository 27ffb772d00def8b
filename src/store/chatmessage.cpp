#include "chatmessage.h"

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
        if (f.key == key)
            return _isGrowing && key == contentKey() ? _growing : decodeUtf8(f.utf8);
    }
    return std::nullopt;
}

void ChatMessage::setField(const QString &key, QByteArray utf8)
{
    for (Field &f : _fields) {
        if (f.key == key) {
            f.utf8 = std::move(utf8);
            if (key == contentKey()) {
                _isGrowing = false;
                _growing = QString();
            }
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
    const Field *f = _isGrowing ? nullptr : contentField();
    return f ? QByteArrayView(f->utf8) : QByteArrayView();
}

qsizetype ChatMessage::contentLength() const
{
    return _isGrowing ? _growing.size() : contentUtf8().size();
}

QStringView ChatMessage::contentInto(QString &buffer) const
{
    if (_isGrowing)
        return _growing;
    const QByteArrayView utf8 = contentUtf8();
    // UTF-8 never takes fewer bytes than UTF-16 units.
    if (buffer.size() < utf8.size())
        buffer.resize(utf8.size());
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QChar *const begin = buffer.data();
    QChar *const end = decoder.appendToBuffer(begin, utf8);
    return QStringView(begin, end - begin);
}

void ChatMessage::setContent(const QString &text)
{
    setValue(contentKey(), text);
}

ChatMessage::Field &ChatMessage::contentFieldToChange()
{
    // Found through the non-const list, which stops sharing it with copies
    // of this record (a save's snapshot) before anything changes.
    for (Field &f : _fields) {
        if (f.key == contentKey())
            return f;
    }
    _fields.append({contentKey(), QByteArray()});
    return _fields.last();
}

void ChatMessage::appendContent(QStringView piece)
{
    Field &field = contentFieldToChange();
    if (!_isGrowing) {
        _growing = decodeUtf8(field.utf8);
        field.utf8 = QByteArray();
        _isGrowing = true;
    }
    _growing.append(piece);
}

void ChatMessage::finishGrowth()
{
    if (!_isGrowing)
        return;
    Field &field = contentFieldToChange();
    field.utf8 = encoded(_growing);
    _growing = QString();
    _isGrowing = false;
}

bool ChatMessage::isUser() const
{
    for (const Field &f : _fields) {
        if (f.key == QLatin1String("role"))
            return f.utf8 == "user";
    }
    return false;
}
