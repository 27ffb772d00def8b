#include "sseparse.h"

#include <exception>
#include <string>
#include <vector>

#include <QByteArray>

#include "net/linereader.h"
#include "net/requestbuilder.h"
#include "text/codes.h"
#include "text/whitespace.h"

using nlohmann::ordered_json;

namespace SseParse {

namespace {

// nlohmann's reader rejects \u escapes of unpaired surrogates, and its strings
// are UTF-8, which cannot hold them. Before parsing, each such unit is
// therefore rewritten as the noncharacter U+FDD0 followed by a private-use
// character U+F000 + (unit - U+D800), and a genuine U+FDD0 as two of them; the
// readers of string values undo this. The mapping is exact, so no text can be
// mistaken for a surrogate.
constexpr char32_t kMark = 0xFDD0;
constexpr char32_t kSurrogateBase = 0xF000;

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The code unit of a \uXXXX escape starting at `i` (at the backslash), or -1.
int escapedUnit(QStringView text, qsizetype i)
{
    if (i + 6 > text.size() || text[i] != u'\\' || text[i + 1] != u'u')
        return -1;
    int value = 0;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(text[k].unicode());
        if (h < 0)
            return -1;
        value = value * 16 + h;
    }
    return value;
}

void appendMarked(std::string &out, char16_t unit)
{
    appendUtf8(out, kMark);
    if (unit == kMark)
        appendUtf8(out, kMark);
    else
        appendUtf8(out, kSurrogateBase + (unit - 0xD800));
}

// The JSON text as UTF-8 with unpaired surrogates and U+FDD0 inside strings
// marked as described above; everything else is passed through for the reader
// to judge.
std::string markedUtf8(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()) + 16);
    bool inString = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (!inString) {
            if (u == '"')
                inString = true;
        } else if (u == '"') {
            inString = false;
        } else if (u == '\\') {
            const int unit = escapedUnit(text, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = escapedUnit(text, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, QChar::surrogateToUcs4(char16_t(unit), char16_t(low)));
                    i += 11;
                    continue;
                }
            }
            if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == int(kMark)) {
                appendMarked(out, char16_t(unit));
                i += 5;
                continue;
            }
            // Any other escape goes through unchanged, its second character
            // included, so an escaped quotation mark does not end the string.
            out += char(u);
            if (i + 1 < n) {
                ++i;
                const char16_t next = text[i].unicode();
                if (next < 0x80)
                    out += char(next);
                else
                    appendUtf8(out, next);
            }
            continue;
        } else if (u == kMark) {
            appendMarked(out, u);
            continue;
        } else if (QChar::isSurrogate(u)) {
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
                ++i;
            } else {
                appendMarked(out, u);
            }
            continue;
        }

        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            // Outside strings nothing non-ASCII is valid; the reader reports it.
            appendUtf8(out, QChar::isSurrogate(u) ? char32_t(QChar::ReplacementCharacter) : char32_t(u));
        }
    }
    return out;
}

QString unmarked(const std::string &utf8)
{
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    qsizetype at = text.indexOf(QChar(char16_t(kMark)));
    if (at < 0)
        return text;
    QString result;
    result.reserve(text.size());
    result.append(QStringView(text).first(at));
    const qsizetype n = text.size();
    for (qsizetype i = at; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u == kMark && i + 1 < n) {
            const char16_t next = text[i + 1].unicode();
            if (next == kMark) {
                result.append(QChar(char16_t(kMark)));
                ++i;
                continue;
            }
            if (next >= kSurrogateBase && next < kSurrogateBase + 0x800) {
                result.append(QChar(char16_t(0xD800 + (next - kSurrogateBase))));
                ++i;
                continue;
            }
        }
        result.append(QChar(u));
    }
    return result;
}

void appendScalar(QByteArray &out, const ordered_json &value)
{
    if (value.is_string()) {
        RequestBuilder::appendJsonString(out, stringText(value));
    } else if (value.is_null()) {
        out.append("null");
    } else {
        // Numbers and booleans only: their dump is plain ASCII and cannot throw.
        const std::string text = value.dump();
        out.append(text.data(), qsizetype(text.size()));
    }
}

const ordered_json *member(const ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// choices[0] when `value` is an object whose "choices" is a non-empty array
// starting with an object.
const ordered_json *firstChoice(const ordered_json &value)
{
    if (!value.is_object())
        return nullptr;
    const ordered_json *choices = member(value, "choices");
    if (!choices || !choices->is_array() || choices->empty())
        return nullptr;
    const ordered_json &first = (*choices)[0];
    return first.is_object() ? &first : nullptr;
}

} // namespace

std::optional<ordered_json> parseJson(QStringView text, QString *error)
{
    try {
        return ordered_json::parse(markedUtf8(text));
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QByteArray jsonText(const ordered_json &value, int indent)
{
    // An explicit stack: a value nested a hundred thousand levels deep must
    // not exhaust the call stack.
    struct Frame
    {
        const ordered_json *container;
        ordered_json::const_iterator next;
    };
    QByteArray out;
    std::vector<Frame> stack;
    const auto newLine = [&out, indent](size_t depth) {
        if (indent <= 0)
            return;
        out.append('\n');
        out.append(qsizetype(depth) * indent, ' ');
    };
    const auto open = [&](const ordered_json &v) {
        if ((v.is_object() || v.is_array()) && !v.empty()) {
            out.append(v.is_object() ? '{' : '[');
            stack.push_back({&v, v.cbegin()});
        } else if (v.is_object()) {
            out.append("{}");
        } else if (v.is_array()) {
            out.append("[]");
        } else {
            appendScalar(out, v);
        }
    };
    open(value);
    while (!stack.empty()) {
        Frame &top = stack.back();
        const ordered_json *container = top.container;
        if (top.next == container->cend()) {
            stack.pop_back();
            newLine(stack.size());
            out.append(container->is_object() ? '}' : ']');
            continue;
        }
        if (top.next != container->cbegin())
            out.append(',');
        newLine(stack.size());
        const ordered_json::const_iterator item = top.next++;
        if (container->is_object()) {
            // Keys may carry the reader's marks for unpaired surrogates.
            RequestBuilder::appendJsonString(out, unmarked(item.key()));
            out.append(indent > 0 ? ": " : ":");
        }
        open(item.value()); // may grow the stack; `top` is not used after this
    }
    return out;
}

QString stringText(const ordered_json &value)
{
    if (!value.is_string())
        return QString();
    return unmarked(value.get_ref<const std::string &>());
}

QString valueText(const ordered_json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_string())
        return stringText(value);
    return QString::fromUtf8(jsonText(value));
}

LineResult classifyLine(QStringView line)
{
    if (!line.startsWith(u"data:"))
        return {LineKind::NotEvent, {}};
    const QString payload = trimWhiteSpace(line.sliced(5));
    if (payload.isEmpty() || payload == u"[DONE]")
        return {LineKind::Ignored, {}};
    const std::optional<ordered_json> value = parseJson(payload);
    if (!value)
        return {LineKind::Ignored, {}};
    const ordered_json *first = firstChoice(*value);
    if (!first)
        return {LineKind::Ignored, {}};

    const ordered_json *piece = nullptr;
    const ordered_json *delta = member(*first, "delta");
    if (delta && delta->is_object()) {
        piece = member(*delta, "content");
    } else {
        const ordered_json *message = member(*first, "message");
        if (message && message->is_object())
            piece = member(*message, "content");
    }
    if (!piece)
        return {LineKind::Ignored, {}};
    QString text = valueText(*piece);
    if (text.isEmpty())
        return {LineKind::Ignored, {}};
    return {LineKind::Piece, text};
}

QString extractFullContent(const ordered_json &value)
{
    const ordered_json *first = firstChoice(value);
    if (!first)
        return QString();
    const ordered_json *c = nullptr;
    const ordered_json *message = member(*first, "message");
    if (message && message->is_object())
        c = member(*message, "content");
    else
        c = member(*first, "text");
    return c ? valueText(*c) : QString();
}

} // namespace SseParse
