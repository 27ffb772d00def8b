#pragma once

#include <optional>

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

// The pure parts of reading a chat server's reply: what one line of an event
// stream contributes, and the reply text of a whole JSON body. Nothing here
// throws; malformed input is an answer like any other.
namespace SseParse {

enum class LineKind {
    NotEvent, // no "data:" at the start: the caller copies the line to its buffer
    Ignored,  // an event without reply text ("[DONE]", bad JSON, no usable choice)
    Piece,    // an event carrying a non-empty piece of reply text
};

struct LineResult
{
    LineKind kind = LineKind::NotEvent;
    QString piece; // set for Piece only
};

// Classifies one line of an event stream (terminator already removed). An
// event line starts with exactly "data:"; its payload, trimmed, is parsed as
// JSON and the piece is choices[0].delta.content when "delta" is an object,
// otherwise choices[0].message.content, in its text form (see valueText).
LineResult classifyLine(QStringView line);

// Parses JSON text. Unlike nlohmann's own reader this accepts \uD800-\uDFFF
// escapes that do not form a pair (a server may split one character's pair
// across two events); such strings must be read back with stringText() or
// valueText(), which restore the unpaired units. On failure returns nullopt
// and, when `error` is given, stores the reader's description there.
std::optional<nlohmann::ordered_json> parseJson(QStringView text, QString *error = nullptr);

// The text of a JSON string value read by parseJson.
QString stringText(const nlohmann::ordered_json &value);

// The JSON text of `value`: compact, or with each member and item on a line
// of its own, indented `indent` spaces a level. Strings come out with their
// unpaired surrogates as the reader marked them.
QByteArray jsonText(const nlohmann::ordered_json &value, int indent = 0);

// The text form of a reply value: a string as it is; null as ""; a number in
// its shortest decimal form (12, 0.5, 1e+100); true/false; an object or an array
// as compact JSON text written the way request bodies are (members in their
// order, non-ASCII unescaped).
QString valueText(const nlohmann::ordered_json &value);

// The reply text of a whole JSON body: choices[0].message.content when
// "message" is an object, otherwise choices[0].text, in its text form; "" when
// the value has no such shape or the value is null. Takes values from
// parseJson.
QString extractFullContent(const nlohmann::ordered_json &value);

} // namespace SseParse
