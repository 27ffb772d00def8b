#include "chatexchange.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QElapsedTimer>
#include <QNetworkReply>

#include "net/requestbuilder.h"
#include "net/sseparse.h"
#include "store/historymodel.h"
#include "text/codes.h"

ChatExchange::ChatExchange(HistoryModel &history, NetworkClient &network, QObject *parent)
    : QObject(parent)
    , _history(history)
    , _network(network)
    , _limits(network.limits())
    , _decoder(_limits)
{
    _headTimer.setSingleShot(true);
    _bodyTimer.setSingleShot(true);
    // A timer, not a posted call: a chain of posted calls would keep Qt's
    // event loop from running timers, the window's frame requests among them.
    _resume.setSingleShot(true);
    connect(&_resume, &QTimer::timeout, this, &ChatExchange::resume);
    connect(&_headTimer, &QTimer::timeout, this, [this] {
        fail(NetError::Kind::Timeout, QStringLiteral("TimeoutException: no response from the server within %1 seconds")
                                          .arg(_limits.responseHeadMs / 1000.0));
    });
    connect(&_bodyTimer, &QTimer::timeout, this, [this] {
        fail(NetError::Kind::Timeout, QStringLiteral("TimeoutException: the reply did not finish within %1 seconds")
                                          .arg((_stream ? _limits.eventStreamMs : _limits.wholeBodyMs) / 1000.0));
    });
}

ChatExchange::~ChatExchange()
{
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
    }
}

void ChatExchange::start(const Endpoint &server, const QString &model, const QString &text, bool stream,
                         const QString &chatId)
{
    _stream = stream;
    _chat = _history.find(chatId);
    if (!_chat) {
        fail(NetError::Kind::Gone, QStringLiteral("No chat has the current id"));
        return;
    }
    NetError error;
    const std::optional<QNetworkRequest> request = _network.request(server, &error);
    if (!request) {
        fail(error);
        return;
    }
    const QByteArray body =
        RequestBuilder::encodeChatBody(model, RequestBuilder::buildContextMessages(_chat->messages, text), _stream);
    _reply = _network.postOnce(*request, body);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &ChatExchange::onHead);
    connect(_reply, &QNetworkReply::readyRead, this, &ChatExchange::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &ChatExchange::onFinished);
    _headTimer.start(_limits.responseHeadMs);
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
        fail(NetError::Kind::Status,
             httpExceptionText(QStringLiteral("Server returned status code %1").arg(status.toInt())));
        return;
    }
    if (!_stream) {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _limits.wholeBodyBytes) {
            fail(NetError::Kind::TooLarge, exceedsText(QStringLiteral("Response body"), _limits.wholeBodyBytes));
            return;
        }
        if (length.isValid())
            _body.reserve(length.toLongLong());
    }
    _bodyTimer.start(_stream ? _limits.eventStreamMs : _limits.wholeBodyMs);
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
    const qint64 available = _reply->bytesAvailable();
    if (!_stream) {
        // Read straight into the body: no copy of each read on the way.
        if (_body.size() + available > _limits.wholeBodyBytes) {
            fail(NetError::Kind::TooLarge, exceedsText(QStringLiteral("Response body"), _limits.wholeBodyBytes));
            return;
        }
        const qsizetype had = _body.size();
        _body.resize(had + available);
        const qint64 read = _reply->read(_body.data() + had, available);
        _body.resize(had + std::max<qint64>(read, 0));
        _received += std::max<qint64>(read, 0);
        return;
    }
    drain();
    if (!_over && !_paused)
        readStream();
}

// Moves everything the reply holds into the exchange's own queue at once, so
// that the connection is read as fast as it arrives and nothing piles up
// unseen below: what waits for the window is counted here, and a server that
// sends faster than the window takes its reply in fails once that backlog
// passes its bound.
void ChatExchange::drain()
{
    // What was taken in goes once it is half the queue, so that the queue's
    // bytes are moved a bounded number of times.
    if (_queueAt > 0 && _queueAt * 2 >= _queue.size()) {
        _queue.remove(0, _queueAt);
        _queueAt = 0;
    }
    for (;;) {
        const qint64 available = _reply->bytesAvailable();
        if (available <= 0)
            return;
        if (_queue.size() - _queueAt + available > _limits.streamQueueBytes) {
            fail(NetError::Kind::TooLarge,
                 exceedsText(QStringLiteral("Response waiting to be shown"), _limits.streamQueueBytes));
            return;
        }
        const qsizetype had = _queue.size();
        _queue.resize(had + available);
        const qint64 read = _reply->read(_queue.data() + had, available);
        _queue.resize(had + std::max<qint64>(read, 0));
        if (read <= 0)
            return;
        _received += read;
    }
}

void ChatExchange::resume()
{
    _paused = false;
    if (_over)
        return;
    readStream();
    if (!_over && !_paused && _finishPending)
        onFinished();
}

// Takes in the queued bytes, in slices: a fast server's read holds hundreds
// of pieces, and each is applied to the record in order (the views take in
// the growth on their next frame), but after pieceSliceMs the rest waits for
// the event loop, so that the window keeps drawing frames while they arrive.
void ChatExchange::readStream()
{
    QElapsedTimer slice;
    slice.start();
    while (!_over && !_decoder.failed()) {
        if (_queueAt == _queue.size()) {
            drain();
            if (_queueAt == _queue.size())
                break;
        }
        // Once the reply's message is made, the rest waits a frame, so that
        // the window lays the message out while it is one piece long rather
        // than after a whole slice of pieces.
        if (std::exchange(_replyJustMade, false)) {
            _paused = true;
            _resume.start(ExchangeLimits::kFirstFrameMs);
            return;
        }
        // The views take in a reply's growth a frame's share at a time: a
        // record far ahead of them would only hold what no frame shows yet,
        // and leave the backlog bound below unreached while it grows.
        if (_sliceChars >= kSliceChars) {
            _sliceChars = 0;
            _paused = true;
            if (_afterFrame) {
                QPointer<ChatExchange> self(this);
                _afterFrame([self] {
                    if (self && self->_paused)
                        self->resume();
                });
            } else {
                _resume.start(ExchangeLimits::kFirstFrameMs);
            }
            return;
        }
        if (slice.elapsed() >= _limits.pieceSliceMs) {
            _paused = true;
            _resume.start(0);
            return;
        }
        // Up to the end of the next line: a line holds at most one piece, so
        // the slice's time is looked at after every piece. A stream whose
        // lines never end with a line feed is still read in blocks.
        qsizetype block = std::min<qsizetype>(_queue.size() - _queueAt, ExchangeLimits::kStreamBlockBytes);
        if (const void *end = std::memchr(_queue.constData() + _queueAt, '\n', size_t(block)))
            block = static_cast<const char *>(end) - (_queue.constData() + _queueAt) + 1;
        const QByteArrayView bytes(_queue.constData() + _queueAt, block);
        _queueAt += block;
        _decoder.feed(bytes, [this](const QString &piece) { return takePiece(piece); });
    }
    _sliceChars = 0;
    if (!_over && _decoder.failed())
        fail(NetError::Kind::Format, _decoder.error());
}

// Adds one piece to the reply record: the first makes the record, the others
// grow it. False when the attempt is over.
bool ChatExchange::takePiece(const QString &piece)
{
    if (_over)
        return false;
    if (_replyIndex < 0) {
        _replyIndex = _history.append(_chat, ChatMessage(QStringLiteral("model"), piece));
        _replyJustMade = true;
    } else if (!_history.grow(_chat, _replyIndex, piece)) {
        // The chat was cleared while the reply streamed into it.
        fail(NetError::Kind::Gone, QStringLiteral("RangeError: the reply's message no longer exists"));
        return false;
    }
    _sliceChars += piece.size();
    emit pieceTaken(_chat);
    return !_over;
}

void ChatExchange::onFinished()
{
    if (_over)
        return;
    // Bytes still waiting for the event loop come first.
    _finishPending = true;
    if (_paused)
        return;
    if (!_headSeen) {
        onHead();
        if (_over)
            return;
    }
    if (_headSeen) {
        onReadyRead();
        if (_over || _paused)
            return;
    }
    if (const std::optional<NetError> failure = NetworkClient::failure(*_reply, _received)) {
        fail(*failure);
        return;
    }
    if (_stream)
        finishStream();
    else
        finishWholeBody();
}

void ChatExchange::finishStream()
{
    _decoder.finish([this](const QString &piece) { return takePiece(piece); });
    if (_over)
        return;
    if (_decoder.failed()) {
        fail(NetError::Kind::Format, _decoder.error());
        return;
    }
    if (_replyIndex < 0) {
        fail(NetError::Kind::Empty, httpExceptionText(QStringLiteral("Empty response from server")));
        return;
    }
    succeed();
}

void ChatExchange::finishWholeBody()
{
    const std::optional<QString> text = decodeUtf8Strict(_body);
    _body.clear();
    if (!text) {
        fail(NetError::Kind::Format, QStringLiteral("FormatException: Invalid UTF-8 in response body"));
        return;
    }
    QString error;
    const auto value = SseParse::parseJson(*text, &error);
    if (!value) {
        fail(NetError::Kind::Format, QStringLiteral("FormatException: ") + error);
        return;
    }
    const QString reply = SseParse::extractFullContent(*value);
    if (reply.isEmpty()) {
        fail(NetError::Kind::Empty, httpExceptionText(QStringLiteral("Empty response from server")));
        return;
    }
    if (reply.size() * qsizetype(sizeof(QChar)) > _limits.replyTextBytes) {
        fail(NetError::Kind::TooLarge, exceedsText(QStringLiteral("Reply text"), _limits.replyTextBytes));
        return;
    }
    if (!takePiece(reply))
        return;
    succeed();
}

void ChatExchange::stop()
{
    Outcome outcome;
    outcome.stopped = true;
    outcome.replyIndex = _replyIndex;
    finish(outcome);
}

void ChatExchange::fail(const NetError &error)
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
    _resume.stop();
    if (_replyIndex >= 0)
        _history.endGrowth(_chat, _replyIndex);
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
        _reply = nullptr;
    }
    // Report after the current step so that a caller's next attempt never
    // starts from inside this one's signal handlers.
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            emit finished(outcome);
            deleteLater();
        },
        Qt::QueuedConnection);
}
