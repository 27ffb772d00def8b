#include "chatsession.h"

#include <stdexcept>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text)
{
    // A lone surrogate half (a title cut inside a pair) has no UTF-8 form;
    // it is stored as U+FFFD rather than Qt's '?' so the loss stays visible.
    if (!QStringView(text).isValidUtf16()) {
        QString repaired = text;
        for (qsizetype i = 0; i < repaired.size(); ++i) {
            const QChar c = repaired.at(i);
            if (c.isHighSurrogate() && i + 1 < repaired.size() && repaired.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                repaired[i] = QChar(QChar::ReplacementCharacter);
        }
        return utf8(repaired);
    }
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A member turned into text: strings unchanged, other values in their JSON
// form (numbers as decimal text).
QString textOf(const Json &value)
{
    if (value.is_string())
        return fromUtf8(value.get<std::string>());
    return fromUtf8(value.dump());
}

ChatMessage messageFromJson(const Json &object)
{
    if (!object.is_object())
        throw std::runtime_error("a message is not an object");
    ChatMessage message;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_string())
            throw std::runtime_error("message member '" + it.key() + "' is not a string");
        message.setValue(fromUtf8(it.key()), fromUtf8(it.value().get<std::string>()));
    }
    return message;
}

Json messageToJson(const ChatMessage &message)
{
    Json object = Json::object();
    for (const auto &[key, value] : message.fields())
        object[utf8(key)] = utf8(value);
    return object;
}

qint64 timeOf(const Json &object, const char *key, qint64 nowMs)
{
    const auto it = object.find(key);
    // Only a JSON integer counts; a fraction, an exponent form or a string
    // falls back to the load time.
    if (it == object.end() || !it->is_number_integer())
        return nowMs;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::uint64_t(std::numeric_limits<qint64>::max()) ? nowMs : qint64(v);
    }
    return it->get<std::int64_t>();
}

} // namespace

std::shared_ptr<ChatSession> ChatSession::create(qint64 nowMs, const QString &title)
{
    auto chat = std::make_shared<ChatSession>();
    chat->id = QString::number(nowMs);
    chat->title = title;
    chat->createdAt = nowMs;
    chat->updatedAt = nowMs;
    return chat;
}

nlohmann::ordered_json ChatSession::toJson() const
{
    Json object = Json::object();
    object["id"] = utf8(id);
    object["title"] = utf8(title);
    Json list = Json::array();
    for (const ChatMessage &message : messages)
        list.push_back(messageToJson(message));
    object["messages"] = std::move(list);
    object["createdAt"] = createdAt;
    object["updatedAt"] = updatedAt;
    return object;
}

std::shared_ptr<ChatSession> ChatSession::fromJson(const nlohmann::ordered_json &object,
                                                   qint64 nowMs)
{
    if (!object.is_object())
        throw std::runtime_error("a chat is not an object");
    auto chat = std::make_shared<ChatSession>();

    const auto id = object.find("id");
    chat->id = (id == object.end() || id->is_null()) ? QString::number(nowMs) : textOf(*id);

    const auto title = object.find("title");
    chat->title = (title == object.end() || title->is_null()) ? QStringLiteral("Chat")
                                                              : textOf(*title);

    const auto messages = object.find("messages");
    if (messages != object.end() && !messages->is_null()) {
        if (!messages->is_array())
            throw std::runtime_error("messages is not an array");
        for (const Json &m : *messages)
            chat->messages.append(messageFromJson(m));
    }

    chat->createdAt = timeOf(object, "createdAt", nowMs);
    chat->updatedAt = timeOf(object, "updatedAt", nowMs);
    return chat;
}

namespace ChatHistory {

QByteArray encode(const ChatSessionList &sessions)
{
    Json list = Json::array();
    for (const ChatSessionPtr &chat : sessions)
        list.push_back(chat->toJson());
    const std::string text = list.dump(-1, ' ', false);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

// The token decoder's bound too. Stored text nested deeper than this is
// refused before any tree is built: walking such a tree takes a stack frame
// per level and ends the program long before it ends the walk.
constexpr int kMaxDepth = 1000;

// Parses `utf8Text`, refusing nesting deeper than kMaxDepth. The depth is
// found by a pass over the bytes (brackets outside strings), which costs far
// less than a callback per value in the parser.
Json parseBounded(const QByteArray &utf8Text, const char *what)
{
    int depth = 0;
    bool inString = false;
    const char *const end = utf8Text.constData() + utf8Text.size();
    for (const char *p = utf8Text.constData(); p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                throw std::runtime_error(std::string(what) + " nests deeper than "
                                         + std::to_string(kMaxDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return Json::parse(utf8Text.constData(), end);
}

} // namespace

ChatSessionList decode(const QByteArray &utf8Text, qint64 nowMs)
{
    const Json value = parseBounded(utf8Text, "chat_sessions");
    if (!value.is_array())
        throw std::runtime_error("chat_sessions is not a JSON array");
    ChatSessionList sessions;
    for (const Json &element : value)
        sessions.append(ChatSession::fromJson(element, nowMs));
    return sessions;
}

QList<ChatMessage> decodeMessages(const QByteArray &utf8Text)
{
    const Json value = parseBounded(utf8Text, "chat_history");
    if (!value.is_array())
        throw std::runtime_error("chat_history is not a JSON array");
    QList<ChatMessage> messages;
    for (const Json &element : value)
        messages.append(messageFromJson(element));
    return messages;
}

QString titleFromMessages(const QList<ChatMessage> &messages, const QString &newChatText)
{
    QString text;
    bool found = false;
    for (const ChatMessage &message : messages) {
        if (message.value(QStringLiteral("role")) == QStringLiteral("user")) {
            const auto content = message.value(QStringLiteral("content"));
            text = content ? *content : QStringLiteral("New Chat");
            found = true;
            break;
        }
    }
    if (!found)
        text = newChatText;
    text = text.trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.size() > 32)
        text = text.left(32) + QChar(0x2026);
    return text.isEmpty() ? newChatText : text;
}

} // namespace ChatHistory
