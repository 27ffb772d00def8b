#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QStringView>
#include <QUrl>

#include "store/chatmessage.h"

// Everything that goes out in a chat-completions request: the server URL, the
// HTTP request with its headers and the JSON body with its context messages.
// All of it is stateless; the screen state passes in what it holds.
namespace RequestBuilder {

// At most this many earlier messages of a chat go along as context.
inline constexpr int historyWindow = 4;
// Stripped message texts longer than this (UTF-16 code units) are cut.
inline constexpr qsizetype textLimit = 4000;
// The servers' own ports, which the https entry point serves on 443.
inline constexpr int defaultChatPort = 7869;
inline constexpr int defaultUploadPort = 7870;

inline QString chatPath()
{
    return QStringLiteral("/v1/chat/completions");
}

// The address of a backend endpoint: "https" only when `host` is exactly
// `defaultHost` or "www." + `defaultHost` (case-sensitive, untrimmed), where
// the server ports 7869 and 7870 become 443; the standard port of the scheme is
// left out. `host` is used as typed, so anything in it becomes part of the URL
// text. Returns an invalid QUrl (isValid() false, errorString() says why) when
// that text is not a valid URL.
QUrl buildBackendUri(const QString &host, int port, const QString &path, const QString &defaultHost);

// A message text as it goes into the context: images replaced by short
// placeholders ("[image]", "[image: alt]"), runs of blank lines shortened,
// white space trimmed, and the result cut to textLimit units plus "...".
QString stripImagesForHistory(const QString &text);

// The request's message list as (role, content) pairs, oldest first: up to
// historyWindow earlier messages of the chat (after dropping a last stored user
// message equal to `text`, which is sent once, last), stripped, the empty ones
// left out, then `text` itself as the user's message. Writes the log line
// "Sending N messages (N-1 from history) to the model.".
QList<std::pair<QString, QString>> buildContextMessages(const QList<ChatMessage> &chatMessages, const QString &text);

// The request body as compact JSON in UTF-8:
// {"model":...,"messages":[{"role":...,"content":...},...],"stream":true|false}
QByteArray encodeChatBody(const QString &model, const QList<std::pair<QString, QString>> &messages, bool stream);

// Appends `text` as a JSON string literal (quotes included). Only the quotation
// mark, the backslash, control characters below U+0020 and unpaired surrogate
// code units are escaped (\b \f \n \r \t or \u00xx, and \udxxx for surrogates,
// lower-case hex); everything else, non-ASCII included, is written as UTF-8.
// The output is therefore always valid UTF-8, whatever the text holds.
void appendJsonString(QByteArray &out, QStringView text);

// A POST-ready request for `url` carrying only "Content-Type: application/json"
// and, when `accessToken` holds a non-blank token, "Authorization: Bearer "
// followed by the trimmed token. Redirects are not followed (any status but 200
// fails the exchange), HTTP/2 is off (no upgrade headers) and no cookie or
// cached credential is added.
//
// Fails (nullopt, with a description in `error` when given) if the trimmed
// token holds a control character other than tab: a line break there would end
// the header and let the rest of the token pass for further headers. The
// description never contains the token.
std::optional<QNetworkRequest> createAuthenticatedRequest(const QUrl &url, const std::optional<QString> &accessToken,
                                                          QString *error = nullptr);

} // namespace RequestBuilder
