#include "chatexchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "app/chatscreenstate.h"
#include "app/platform/debuglog.h"
#include "net/requestbuilder.h"
#include "net/sendoncebody.h"
#include "net/sseparse.h"
#include "text/whitespace.h"

void ChatExchange::start(ChatScreenState &state, const QString &text, bool stream, Callback done)
{
    auto *exchange = new ChatExchange(state, stream, std::move(done));
    exchange->send(text);
}

ChatExchange::ChatExchange(ChatScreenState &state, bool stream, Callback done)
    : QObject(&state)
    , _state(&state)
    , _stream(stream)
    , _done(std::move(done))
{
    _headTimer.setSingleShot(true);
    _bodyTimer.setSingleShot(true);
}

void ChatExchange::send(const QString &text)
{
    ChatScreenState &state = *_state;
    const QUrl url = RequestBuilder::buildBackendUri(state.host(), state.port(), RequestBuilder::chatPath(),
                                                     state.deployment().defaultHost);
    _chatId = state.currentSessionId();
    for (const ChatSessionPtr &chat : state.sessions()) {
        if (chat->id == _chatId) {
            _chat = chat;
            break;
        }
    }
    if (!_chat) {
        fail(QStringLiteral("No chat has the current id"));
        return;
    }
    if (!url.isValid()) {
        fail(QStringLiteral("Invalid server address: ") + url.errorString());
        return;
    }
    const QByteArray body = RequestBuilder::encodeChatBody(
        state.modelName(), RequestBuilder::buildContextMessages(_chat->messages, text), _stream);
    QString requestError;
    const std::optional<QNetworkRequest> request =
        RequestBuilder::createAuthenticatedRequest(url, state.accessToken(), &requestError);
    if (!request) {
        fail(requestError);
        return;
    }

    _client = new QNetworkAccessManager(this);
    QNetworkRequest once = *request;
    once.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    _reply = _client->post(once, new SendOnceBody(body, this));
    connect(_reply, &QNetworkReply::metaDataChanged, this, &ChatExchange::onHead);
    connect(_reply, &QNetworkReply::readyRead, this, &ChatExchange::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &ChatExchange::onFinished);
    connect(&_headTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("TimeoutException: no response from the server within %1 seconds")
                 .arg(_state ? _state->exchangeLimits().responseHeadMs / 1000.0 : 0.0));
    });
    connect(&_bodyTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("TimeoutException: the reply did not finish within %1 seconds")
                 .arg(_state ? (_stream ? _state->exchangeLimits().eventStreamMs
                                        : _state->exchangeLimits().wholeBodyMs) / 1000.0
                             : 0.0));
    });
    _headTimer.start(state.exchangeLimits().responseHeadMs);
}

void ChatExchange::onHead()
{
    if (_headSeen || _over)
        return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    _headSeen = true;
    _headTimer.stop();
    if (status.toInt() != 200) {
        fail(httpExceptionText(QStringLiteral("Server returned status code %1").arg(status.toInt())));
        return;
    }
    _bodyTimer.start(_stream ? _state->exchangeLimits().eventStreamMs : _state->exchangeLimits().wholeBodyMs);
}

void ChatExchange::onReadyRead()
{
    if (_over)
        return;
    if (!_headSeen) {
        onHead();
        if (_over || !_headSeen)
            return;
    }
    const QByteArray chunk = _reply->readAll();
    _received += chunk.size();
    if (!_stream) {
        _body += chunk;
        return;
    }
    const QStringList lines = _lines.feed(chunk);
    for (const QString &line : lines) {
        handleLine(line);
        if (_over)
            return;
    }
    if (_lines.hasError())
        fail(QStringLiteral("FormatException: ") + _lines.errorString());
}

void ChatExchange::handleLine(const QString &line)
{
    const SseParse::LineResult result = SseParse::classifyLine(line);
    if (result.kind == SseParse::LineKind::NotEvent) {
        _lineBuffer += line;
        _lineBuffer += QLatin1Char('\n');
        return;
    }
    if (result.kind != SseParse::LineKind::Piece)
        return;
    if (!_state) {
        fail(QStringLiteral("The screen is gone"));
        return;
    }
    _state->setLoading(false);
    if (_replyIndex < 0) {
        _replyIndex = _state->appendMessage(_chat, ChatMessage(QStringLiteral("model"), result.piece));
    } else if (!_state->appendToMessage(_chat, _replyIndex, result.piece)) {
        // The chat was cleared while the reply streamed into it.
        fail(QStringLiteral("RangeError: the reply's message no longer exists"));
        return;
    }
    if (_state->currentSessionId() == _chatId)
        _state->_scrollToBottom(false);
}

void ChatExchange::onFinished()
{
    if (_over)
        return;
    const bool failed = _reply->error() != QNetworkReply::NoError;
    if (!_headSeen) {
        onHead();
        if (_over)
            return;
    }
    if (_headSeen) {
        onReadyRead();
        if (_over)
            return;
        // A body shorter than its announced length reads the same whether
        // the connection ended cleanly or with an error.
        if (truncated()) {
            fail(QStringLiteral("Connection closed before full body was received"));
            return;
        }
    }
    if (failed) {
        fail(_reply->errorString());
        return;
    }
    if (_stream)
        finishStream();
    else
        finishWholeBody();
}

bool ChatExchange::truncated() const
{
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && _received < length.toLongLong();
}

void ChatExchange::finishStream()
{
    for (const QString &line : _lines.finish())
        handleLine(line);
    if (_over)
        return;
    if (_lines.hasError()) {
        fail(QStringLiteral("FormatException: ") + _lines.errorString());
        return;
    }
    if (_replyIndex < 0) {
        const QString buffered = trimWhiteSpace(_lineBuffer);
        if (!buffered.isEmpty()) {
            DebugLog::line(QStringLiteral("Stream requested but got non-SSE body - parsing as JSON"));
            QString error;
            const auto value = SseParse::parseJson(buffered, &error);
            if (!value) {
                DebugLog::line(QStringLiteral("Non-SSE body parse failed: FormatException: ") + error);
            } else {
                const QString text = SseParse::extractFullContent(*value);
                if (!text.isEmpty() && !appendReply(text))
                    return;
            }
        }
    }
    if (_replyIndex < 0) {
        fail(httpExceptionText(QStringLiteral("Empty response from server")));
        return;
    }
    succeed();
}

void ChatExchange::finishWholeBody()
{
    const std::optional<QString> text = decodeUtf8Strict(_body);
    if (!text) {
        fail(QStringLiteral("FormatException: Invalid UTF-8 in response body"));
        return;
    }
    QString error;
    const auto value = SseParse::parseJson(*text, &error);
    if (!value) {
        fail(QStringLiteral("FormatException: ") + error);
        return;
    }
    const QString reply = SseParse::extractFullContent(*value);
    if (reply.isEmpty()) {
        fail(httpExceptionText(QStringLiteral("Empty response from server")));
        return;
    }
    if (!appendReply(reply))
        return;
    succeed();
}

bool ChatExchange::appendReply(const QString &text)
{
    if (!_state) {
        fail(QStringLiteral("The screen is gone"));
        return false;
    }
    _state->setLoading(false);
    _replyIndex = _state->appendMessage(_chat, ChatMessage(QStringLiteral("model"), text));
    if (_state->currentSessionId() == _chatId)
        _state->_scrollToBottom(false);
    return true;
}

void ChatExchange::fail(const QString &error)
{
    Outcome outcome;
    outcome.error = error;
    outcome.replyIndex = _replyIndex;
    finish(outcome);
}

void ChatExchange::succeed()
{
    Outcome outcome;
    outcome.ok = true;
    outcome.replyIndex = _replyIndex;
    finish(outcome);
}

void ChatExchange::finish(const Outcome &outcome)
{
    if (_over)
        return;
    _over = true;
    _headTimer.stop();
    _bodyTimer.stop();
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
    }
    if (_client)
        _client->deleteLater();
    // Report after the current step so that a caller's next attempt never
    // starts from inside this one's signal handlers.
    Callback done = std::move(_done);
    QMetaObject::invokeMethod(
        this,
        [this, done, outcome] {
            if (done)
                done(outcome);
            deleteLater();
        },
        Qt::QueuedConnection);
}
