#include "requestbuilder.h"

#include <functional>

#include <QRegularExpression>

#include "platform/debuglog.h"
#include "net/linereader.h"
#include "text/whitespace.h"

namespace RequestBuilder {

namespace {

// The patterns are written for PCRE2 with the meaning they have in ECMAScript:
// `\z` instead of `$` (which PCRE2 also lets match before a final line feed),
// the ECMAScript white-space set spelled out instead of `\s`, and possessive
// repeats, which find the same matches here (each repeat is followed by a
// character its class excludes, or by nothing) without the backtracking stack
// that makes the data-URI pattern silently fail on payloads near a megabyte.
const QString kWhiteSpaceClass = QLatin1Char('[') + QLatin1String(kWhiteSpaceClassMembers) + QLatin1Char(']');

const QRegularExpression &historyImageMd()
{
    static const QRegularExpression re(QStringLiteral("!\\[([^\\]]*+)\\]\\([^()]*+\\)"));
    return re;
}

const QRegularExpression &historyPendingImg()
{
    static const QRegularExpression re(QStringLiteral("!\\[([^\\]]*+)\\]\\([^()]*+\\z"));
    return re;
}

const QRegularExpression &historyDataUri()
{
    static const QRegularExpression re(QStringLiteral("data:image/[a-zA-Z0-9.+-]++;base64,(?:[A-Za-z0-9+/=]{40,}+")
                                       + kWhiteSpaceClass + QStringLiteral("*+)++"));
    return re;
}

// PCRE2 refuses to match anything in a subject holding an unpaired surrogate,
// while a text cut in UTF-16 can hold one. None of the patterns mention
// surrogates, and every class that could match one is negated, so matching on
// a copy where each unpaired surrogate is replaced by U+FFFD (also matched only
// by those negated classes) finds the same spans; the result is then built from
// the original text so the surrogates survive.
QString withoutLoneSurrogates(const QString &text)
{
    QString copy;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        bool lone = false;
        if (c.isHighSurrogate())
            lone = !(i + 1 < n && text[i + 1].isLowSurrogate());
        else if (c.isLowSurrogate())
            lone = !(i > 0 && text[i - 1].isHighSurrogate());
        if (lone) {
            if (copy.isNull())
                copy = text;
            copy[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return copy.isNull() ? text : copy;
}

using Replacer = std::function<QString(const QString &original, const QRegularExpressionMatch &match)>;

QString replaceMatches(const QString &text, const QRegularExpression &re, bool firstOnly, const Replacer &replacer)
{
    const QString subject = withoutLoneSurrogates(text);
    QRegularExpressionMatchIterator it = re.globalMatch(subject);
    if (!it.hasNext())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result.append(QStringView(text).sliced(copied, m.capturedStart() - copied));
        result.append(replacer(text, m));
        copied = m.capturedEnd();
        if (firstOnly)
            break;
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

QString imagePlaceholder(const QString &original, const QRegularExpressionMatch &m)
{
    const QString alt = trimWhiteSpace(QStringView(original).sliced(m.capturedStart(1), m.capturedLength(1)));
    return alt.isEmpty() ? QStringLiteral("[image]") : QStringLiteral("[image: ") + alt + QLatin1Char(']');
}

QString collapseBlankRuns(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            if (++run <= 2)
                result.append(c);
        } else {
            run = 0;
            result.append(c);
        }
    }
    return result;
}

void appendHex4(QByteArray &out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out.append("\\u");
    out.append(digits[(unit >> 12) & 0xF]);
    out.append(digits[(unit >> 8) & 0xF]);
    out.append(digits[(unit >> 4) & 0xF]);
    out.append(digits[unit & 0xF]);
}

} // namespace

QUrl buildBackendUri(const QString &host, int port, const QString &path, const QString &defaultHost)
{
    const bool secure = host == defaultHost || host == QStringLiteral("www.") + defaultHost;
    const QString scheme = secure ? QStringLiteral("https") : QStringLiteral("http");
    if (secure && (port == defaultChatPort || port == defaultUploadPort))
        port = 443;
    const int standardPort = secure ? 443 : 80;
    const QString portText = port == standardPort ? QString() : QLatin1Char(':') + QString::number(port);
    // Strict parsing: text that is not a valid URL must fail here rather than be
    // quietly repaired into an address the user never typed.
    return QUrl(scheme + QStringLiteral("://") + host + portText + path, QUrl::StrictMode);
}

QString stripImagesForHistory(const QString &text)
{
    QString s = replaceMatches(text, historyImageMd(), false, imagePlaceholder);
    s = replaceMatches(s, historyPendingImg(), true, imagePlaceholder);
    s = replaceMatches(s, historyDataUri(), false,
                       [](const QString &, const QRegularExpressionMatch &) { return QStringLiteral("[image] "); });
    s = collapseBlankRuns(s);
    s = trimWhiteSpace(s);
    if (s.size() > textLimit)
        return s.first(textLimit) + QStringLiteral("...");
    return s;
}

QList<std::pair<QString, QString>> buildContextMessages(const QList<ChatMessage> &chatMessages, const QString &text)
{
    qsizetype end = chatMessages.size();
    // The send flow has already stored the new message; it is added once, last.
    if (end > 0) {
        const ChatMessage &last = chatMessages[end - 1];
        if (last.isUser() && last.value(QStringLiteral("content")) == text)
            --end;
    }
    // The window counts records before empty ones are skipped, so a stripped-away
    // record is not replaced by an older one.
    const qsizetype begin = std::max<qsizetype>(0, end - historyWindow);

    QList<std::pair<QString, QString>> result;
    for (qsizetype i = begin; i < end; ++i) {
        const ChatMessage &record = chatMessages[i];
        const QString content = stripImagesForHistory(record.content());
        if (content.isEmpty())
            continue;
        result.append({record.isUser() ? QStringLiteral("user") : QStringLiteral("assistant"), content});
    }
    result.append({QStringLiteral("user"), stripImagesForHistory(text)});

    const qsizetype n = result.size();
    DebugLog::line(QStringLiteral("Sending %1 messages (%2 from history) to the model.").arg(n).arg(n - 1));
    return result;
}

void appendJsonString(QByteArray &out, QStringView text)
{
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            switch (u) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (u < 0x20)
                    appendHex4(out, u);
                else
                    out.append(char(u));
            }
        } else if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(u, text[i + 1].unicode());
            ++i;
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (QChar::isSurrogate(u)) {
            // An unpaired half (a text cut in the middle of a pair) has no UTF-8
            // form; the escape keeps the body valid and the unit intact.
            appendHex4(out, u);
        } else {
            out.append(char(0xE0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3F)));
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
    out.append('"');
}

QByteArray encodeChatBody(const QString &model, const QList<std::pair<QString, QString>> &messages, bool stream)
{
    QByteArray out;
    qsizetype estimate = model.size() + 64;
    for (const auto &m : messages)
        estimate += m.first.size() + m.second.size() + 32;
    out.reserve(estimate);

    out.append("{\"model\":");
    appendJsonString(out, model);
    out.append(",\"messages\":[");
    bool first = true;
    for (const auto &[role, content] : messages) {
        if (!first)
            out.append(',');
        first = false;
        out.append("{\"role\":");
        appendJsonString(out, role);
        out.append(",\"content\":");
        appendJsonString(out, content);
        out.append('}');
    }
    out.append("],\"stream\":");
    out.append(stream ? "true" : "false");
    out.append('}');
    return out;
}

std::optional<QNetworkRequest> createAuthenticatedRequest(const QUrl &url, const std::optional<QString> &accessToken,
                                                          QString *error)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    if (accessToken) {
        const QString token = trimWhiteSpace(*accessToken);
        // Qt writes header values as they are, so the value must be checked here.
        for (const QChar c : token) {
            if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F) {
                if (error)
                    *error = QStringLiteral("The access token contains a character not allowed in an HTTP header");
                return std::nullopt;
            }
        }
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    // A redirect answer is a failed exchange, not a hop to elsewhere (a POST
    // would also turn into a GET on the way).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Plain HTTP/1.1: no "Upgrade: h2c" or HTTP2-Settings headers.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::Http2CleartextAllowedAttribute, false);
    // Nothing from earlier exchanges rides along: no cookies, no cached credentials.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

} // namespace RequestBuilder
