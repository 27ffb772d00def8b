#include "chatsession.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/codes.h"

namespace {

using Json = nlohmann::ordered_json;

// The JSON reader has already checked the bytes.
QString fromUtf8(const std::string &text)
{
    QString decoded = decodeUtf8(QByteArrayView(text.data(), qsizetype(text.size())));
    // Room is made for a unit per byte; text beyond ASCII needs fewer.
    if (decoded.capacity() - decoded.size() > 16)
        decoded.squeeze();
    return decoded;
}

// The keys that every message repeats share one text each instead of one
// per message.
QString keyText(const std::string &text)
{
    static const QString kRole = QStringLiteral("role");
    static const QString kContent = QStringLiteral("content");
    if (text.size() <= 7) {
        for (const QString *known : {&kRole, &kContent}) {
            if (qsizetype(text.size()) == known->size() && QLatin1StringView(text.data(), known->size()) == *known)
                return *known;
        }
    }
    return fromUtf8(text);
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
    message.reserve(qsizetype(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_string())
            throw std::runtime_error("message member '" + it.key() + "' is not a string");
        const std::string &value = it.value().get_ref<const std::string &>();
        message.setStoredValue(keyText(it.key()), QByteArrayView(value.data(), qsizetype(value.size())));
    }
    return message;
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

std::shared_ptr<ChatSession> ChatSession::fromJson(const nlohmann::ordered_json &object, qint64 nowMs)
{
    if (!object.is_object())
        throw std::runtime_error("a chat is not an object");
    auto chat = std::make_shared<ChatSession>();

    const auto id = object.find("id");
    chat->id = (id == object.end() || id->is_null()) ? QString::number(nowMs) : textOf(*id);

    const auto title = object.find("title");
    chat->title = (title == object.end() || title->is_null()) ? QStringLiteral("Chat") : textOf(*title);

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

namespace {

// Appends `text` as a JSON string in UTF-8, escaped the way the JSON
// library writes it (so that the stored text stays byte for byte what it
// was): the short escapes, other control characters as \u00xx, everything
// else as is. A lone surrogate half becomes U+FFFD.
class Utf8JsonWriter
{
public:
    explicit Utf8JsonWriter(QByteArray &out)
        : _out(out)
    {
    }

    void raw(const char *text, qsizetype size) { _out.append(text, size); }
    void raw(char c) { _out.append(c); }

    void string(QStringView text)
    {
        _scratch.resize(0);
        appendUtf8(_scratch, text);
        string(_scratch);
    }

    // A text already in UTF-8.
    void string(QByteArrayView utf8)
    {
        // Each byte takes at most six (\u001f), quotes aside.
        reserveFor(utf8.size() * 6 + 2);
        const qsizetype start = _out.size();
        _out.resize(start + utf8.size() * 6 + 2);
        char *const begin = _out.data() + start;
        char *p = begin;
        *p++ = '"';
        const char *b = utf8.data();
        const char *const end = b + utf8.size();
        while (b != end) {
            // Runs that need no escape are copied whole.
            const char *run = b;
            while (b != end && (uchar(*b) >= 0x80 || (uchar(*b) >= 0x20 && *b != '"' && *b != '\\')))
                ++b;
            std::memcpy(p, run, size_t(b - run));
            p += b - run;
            if (b == end)
                break;
            const char c = *b++;
            *p++ = '\\';
            switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[(c >> 4) & 0xF];
                *p++ = kHex[c & 0xF];
            }
        }
        *p++ = '"';
        _out.resize(start + (p - begin));
    }

    void number(qint64 value)
    {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        Q_UNUSED(ec);
        raw(digits, end - digits);
    }

private:
    static constexpr char kHex[] = "0123456789abcdef";

    // Grows by doubling, so that many strings cost few reallocations.
    void reserveFor(qsizetype extra)
    {
        const qsizetype need = _out.size() + extra;
        if (need > _out.capacity())
            _out.reserve(std::max(need, _out.capacity() * 2));
    }

    QByteArray &_out;
    // The UTF-8 of the short texts (ids, titles, keys) on their way in.
    QByteArray _scratch;
};

void writeChat(Utf8JsonWriter &w, const ChatSession &chat)
{
    w.raw("{\"id\":", 6);
    w.string(chat.id);
    w.raw(",\"title\":", 9);
    w.string(chat.title);
    if (chat.source) {
        // Not decoded yet: the messages go back as they were stored, so a
        // save in the meantime never writes the chat empty.
        w.raw(",\"messages\":", 12);
        const ChatSource &source = *chat.source;
        if (source.begin < 0)
            w.raw("[]", 2);
        else
            w.raw(source.text->constData() + source.begin, source.end - source.begin);
        w.raw(",\"createdAt\":", 13);
        w.number(chat.createdAt);
        w.raw(",\"updatedAt\":", 13);
        w.number(chat.updatedAt);
        w.raw('}');
        return;
    }
    w.raw(",\"messages\":[", 13);
    bool firstMessage = true;
    for (const ChatMessage &message : chat.messages) {
        if (!firstMessage)
            w.raw(',');
        firstMessage = false;
        w.raw('{');
        bool firstField = true;
        for (const ChatMessage::Field &field : message.fields()) {
            if (!firstField)
                w.raw(',');
            firstField = false;
            w.string(field.key);
            w.raw(':');
            const QString *growing = message.growing();
            if (growing && field.key == QLatin1String("content"))
                w.string(*growing);
            else
                w.string(field.utf8);
        }
        w.raw('}');
    }
    w.raw("],\"createdAt\":", 14);
    w.number(chat.createdAt);
    w.raw(",\"updatedAt\":", 13);
    w.number(chat.updatedAt);
    w.raw('}');
}

template <typename List, typename Deref> QByteArray encodeList(const List &sessions, Deref chatOf)
{
    QByteArray out;
    Utf8JsonWriter w(out);
    w.raw('[');
    bool first = true;
    for (const auto &chat : sessions) {
        if (!first)
            w.raw(',');
        first = false;
        writeChat(w, chatOf(chat));
    }
    w.raw(']');
    out.squeeze();
    return out;
}

} // namespace

QByteArray encode(const ChatSessionList &sessions)
{
    return encodeList(sessions, [](const ChatSessionPtr &chat) -> const ChatSession & { return *chat; });
}

QByteArray encode(const ChatSnapshot &sessions)
{
    return encodeList(sessions, [](const ChatSession &chat) -> const ChatSession & { return chat; });
}

ChatSnapshot snapshot(const ChatSessionList &sessions)
{
    ChatSnapshot copy;
    copy.reserve(sessions.size());
    for (const ChatSessionPtr &chat : sessions)
        copy.append(*chat);
    return copy;
}

namespace {

// The token decoder's bound too. Stored text nested deeper than this is
// refused before any tree is built: walking such a tree takes a stack frame
// per level and ends the program long before it ends the walk.
constexpr int kMaxDepth = 1000;

// One pass over the bytes (brackets outside strings): refuses nesting
// deeper than kMaxDepth, which costs far less than a callback per value in
// the parser, and notes where each element of a top-level array ends (the
// positions of its separating commas and of its closing bracket).
struct Outline
{
    bool topArray = false;
    const char *open = nullptr;
    std::vector<const char *> elementEnds;
};

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

Outline outline(const QByteArray &utf8Text, const char *what)
{
    Outline found;
    int depth = 0;
    bool inString = false;
    const char *const begin = utf8Text.constData();
    const char *const end = begin + utf8Text.size();
    const char *first = begin;
    while (first != end && isJsonSpace(*first))
        ++first;
    found.topArray = first != end && *first == '[';
    found.open = first;
    for (const char *p = first; p != end; ++p) {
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
                throw std::runtime_error(std::string(what) + " nests deeper than " + std::to_string(kMaxDepth)
                                         + " levels");
        } else if (c == ']' || c == '}') {
            if (depth == 1 && found.topArray)
                found.elementEnds.push_back(p);
            --depth;
        } else if (c == ',' && depth == 1 && found.topArray) {
            found.elementEnds.push_back(p);
        }
    }
    return found;
}

Json parseBounded(const QByteArray &utf8Text, const char *what)
{
    outline(utf8Text, what);
    return Json::parse(utf8Text.constData(), utf8Text.constData() + utf8Text.size());
}

// Parses the elements of a top-level array one at a time, so that only one
// element's tree exists at once, and hands each to `take`. Accepts exactly
// the texts a parse of the whole would accept; otherwise throws as it would.
template <typename Take> bool forEachElement(const QByteArray &utf8Text, const char *what, Take take)
{
    const Outline found = outline(utf8Text, what);
    const char *const end = utf8Text.constData() + utf8Text.size();
    // Anything odd (not an array, unbalanced, text after the end) goes to
    // the whole parse, which gives the usual answer or error.
    const char *close = found.elementEnds.empty() ? nullptr : found.elementEnds.back();
    bool plain = found.topArray && close && *close == ']';
    if (plain) {
        for (const char *p = close + 1; p != end; ++p)
            plain = plain && isJsonSpace(*p);
    }
    if (!plain)
        return false;
    const char *start = found.open + 1;
    if (found.elementEnds.size() == 1) {
        // "[ ]": no elements, if only white space is inside.
        for (const char *p = start; p != close; ++p) {
            if (!isJsonSpace(*p))
                return false;
        }
        return true;
    }
    for (const char *elementEnd : found.elementEnds) {
        take(Json::parse(start, elementEnd));
        start = elementEnd + 1;
    }
    return true;
}

} // namespace

ChatSessionList decode(const QByteArray &utf8Text, qint64 nowMs)
{
    ChatSessionList sessions;
    const bool split = forEachElement(utf8Text, "chat_sessions", [&](const Json &element) {
        sessions.append(ChatSession::fromJson(element, nowMs));
    });
    if (split)
        return sessions;
    const Json value = Json::parse(utf8Text.constData(), utf8Text.constData() + utf8Text.size());
    if (!value.is_array())
        throw std::runtime_error("chat_sessions is not a JSON array");
    for (const Json &element : value)
        sessions.append(ChatSession::fromJson(element, nowMs));
    return sessions;
}

namespace {

const char *skipSpace(const char *p, const char *end)
{
    while (p != end && isJsonSpace(*p))
        ++p;
    return p;
}

// The end of the string that begins at `p` (a quotation mark), or null.
const char *skipString(const char *p, const char *end)
{
    for (++p; p < end; ++p) {
        if (*p == '\\')
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return nullptr;
}

// The end of the value that begins at `p`, or null; `count` gets the number
// of elements of an array.
const char *skipValue(const char *p, const char *end, qsizetype *count = nullptr)
{
    if (p == end)
        return nullptr;
    if (*p == '"')
        return skipString(p, end);
    if (*p == '[' || *p == '{') {
        int depth = 0;
        bool empty = true;
        qsizetype commas = 0;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, end);
                if (!p)
                    return nullptr;
                --p;
                empty = false;
            } else if (c == '[' || c == '{') {
                if (depth > 0)
                    empty = false;
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) {
                    if (count)
                        *count = empty ? 0 : commas + 1;
                    return p + 1;
                }
            } else if (c == ',' && depth == 1) {
                ++commas;
            } else if (!isJsonSpace(c)) {
                empty = false;
            }
        }
        return nullptr;
    }
    while (p != end && *p != ',' && *p != '}' && *p != ']' && !isJsonSpace(*p))
        ++p;
    return p;
}

// The chat of the element [begin, end) with every member but `messages`
// decoded and the messages counted; none when the element is not plainly an
// object (it is then decoded whole, which gives the usual answer or error).
ChatSessionPtr headOf(const std::shared_ptr<const QByteArray> &text, const char *begin, const char *end, qint64 nowMs)
{
    const char *const base = text->constData();
    const char *p = skipSpace(begin, end);
    if (p == end || *p != '{')
        return nullptr;
    p = skipSpace(p + 1, end);
    Json head = Json::object();
    auto source = std::make_shared<ChatSource>();
    source->text = text;
    bool more = p != end && *p != '}';
    while (more) {
        if (p == end || *p != '"')
            return nullptr;
        const char *keyEnd = skipString(p, end);
        if (!keyEnd)
            return nullptr;
        const std::string key = Json::parse(p, keyEnd).get<std::string>();
        p = skipSpace(keyEnd, end);
        if (p == end || *p != ':')
            return nullptr;
        p = skipSpace(p + 1, end);
        qsizetype count = 0;
        const char *valueEnd = skipValue(p, end, &count);
        if (!valueEnd)
            return nullptr;
        // A member named twice counts with its last value, as in the parse.
        if (key == "messages") {
            head.erase("messages");
            source->begin = -1;
            source->messageCount = 0;
            if (*p == '[') {
                source->begin = p - base;
                source->end = valueEnd - base;
                source->messageCount = count;
            } else if (std::string_view(p, size_t(valueEnd - p)) != "null") {
                // What the whole decode would refuse.
                head["messages"] = Json::parse(p, valueEnd);
            }
        } else if (key == "id" || key == "title" || key == "createdAt" || key == "updatedAt") {
            head[key] = Json::parse(p, valueEnd);
        }
        p = skipSpace(valueEnd, end);
        if (p != end && *p == ',') {
            p = skipSpace(p + 1, end);
            continue;
        }
        more = false;
    }
    if (p == end || *p != '}' || skipSpace(p + 1, end) != end)
        return nullptr;
    ChatSessionPtr chat = ChatSession::fromJson(head, nowMs);
    if (source->begin >= 0 && source->messageCount > 0)
        chat->source = std::move(source);
    return chat;
}

} // namespace

ChatSessionList decodeHeads(const QByteArray &utf8Text, qint64 nowMs)
{
    const Outline found = outline(utf8Text, "chat_sessions");
    const char *const end = utf8Text.constData() + utf8Text.size();
    const char *close = found.elementEnds.empty() ? nullptr : found.elementEnds.back();
    bool plain = found.topArray && close && *close == ']' && found.elementEnds.size() > 1;
    if (plain)
        plain = skipSpace(close + 1, end) == end;
    if (!plain)
        return decode(utf8Text, nowMs);
    const auto text = std::make_shared<const QByteArray>(utf8Text);
    ChatSessionList sessions;
    sessions.reserve(qsizetype(found.elementEnds.size()));
    const char *start = found.open + 1;
    for (const char *elementEnd : found.elementEnds) {
        ChatSessionPtr chat;
        try {
            chat = headOf(text, start, elementEnd, nowMs);
        } catch (const std::exception &) {
            // Decoded whole below, which gives the usual error.
        }
        if (!chat)
            chat = ChatSession::fromJson(Json::parse(start, elementEnd), nowMs);
        sessions.append(std::move(chat));
        start = elementEnd + 1;
    }
    return sessions;
}

QList<ChatMessage> decodeMessages(const ChatSource &source)
{
    QList<ChatMessage> messages;
    if (source.begin < 0)
        return messages;
    const char *const base = source.text->constData();
    const Json value = Json::parse(base + source.begin, base + source.end);
    if (!value.is_array())
        throw std::runtime_error("messages is not an array");
    messages.reserve(qsizetype(value.size()));
    for (const Json &m : value)
        messages.append(messageFromJson(m));
    return messages;
}

void decodeInPlace(ChatSession &chat)
{
    if (!chat.source)
        return;
    chat.messages = decodeMessages(*chat.source);
    chat.source.reset();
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
