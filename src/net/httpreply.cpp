#include "httpreply.h"

#include <algorithm>

#include <QTcpSocket>
#include <QUrl>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include "net/exchangelimits.h"

namespace {

// Longer lines of chunk framing than this are no framing of a real server.
constexpr qsizetype kMaxChunkLine = 1024;

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// The line that ends at `newline`, without its carriage return.
QByteArrayView lineBefore(const QByteArray &bytes, qsizetype from, qsizetype newline)
{
    QByteArrayView line(bytes.constData() + from, newline - from);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

HttpReply::HttpReply(const QNetworkRequest &request, const QByteArray &body, qsizetype maxHeadBytes,
                     qint64 readAheadBytes, QObject *parent)
    : QNetworkReply(parent)
    , _maxHeadBytes(maxHeadBytes)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::PostOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl url = request.url();
    const bool secure = url.scheme() == QLatin1String("https");
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = secure ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());
    _requestBytes = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray &name : request.rawHeaderList())
        _requestBytes += name + ": " + request.rawHeader(name) + "\r\n";
    if (!request.hasRawHeader("Content-Length"))
        _requestBytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // No Accept-Encoding: the body comes as it is, never to be inflated.
    _requestBytes += "Connection: close\r\nAccept-Language: en-US,*\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    _requestBytes += body;

#if QT_CONFIG(ssl)
    if (secure) {
        auto *socket = new QSslSocket(this);
        _socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &HttpReply::sendRequest);
    }
#endif
    if (!_socket) {
        _socket = new QTcpSocket(this);
        connect(_socket, &QAbstractSocket::connected, this, &HttpReply::sendRequest);
    }
    // The socket takes in no more than this between two turns of the event
    // loop; the rest waits in the system's buffers, and the sender with it.
    _socket->setReadBufferSize(readAheadBytes);
    connect(_socket, &QAbstractSocket::readyRead, this, &HttpReply::onReadable);
    connect(_socket, &QAbstractSocket::disconnected, this, &HttpReply::onClosed);
    connect(_socket, &QAbstractSocket::errorOccurred, this, &HttpReply::onSocketError);

#if !QT_CONFIG(ssl)
    if (secure) {
        QMetaObject::invokeMethod(
            this, [this] { failWith(ProtocolUnknownError, QStringLiteral("TLS is not available")); },
            Qt::QueuedConnection);
        return;
    }
#endif
#if QT_CONFIG(ssl)
    if (secure) {
        static_cast<QSslSocket *>(_socket)->connectToHostEncrypted(url.host(), quint16(url.port(defaultPort)));
        return;
    }
#endif
    _socket->connectToHost(url.host(), quint16(url.port(defaultPort)));
}

HttpReply::~HttpReply() = default;

void HttpReply::sendRequest()
{
    _socket->write(_requestBytes);
    _requestBytes.clear();
}

void HttpReply::abort()
{
    // Done before the socket goes, so that its closing is not read as the
    // server's: an aborted reply ends as canceled, with nothing more read.
    const bool wasFinished = isFinished();
    _state = State::Done;
    if (_socket)
        _socket->abort();
    if (wasFinished)
        return;
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    setFinished(true);
    emit errorOccurred(OperationCanceledError);
    emit finished();
}

qint64 HttpReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (_body.size() - _bodyAt);
}

qint64 HttpReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = std::min<qint64>(maxSize, _body.size() - _bodyAt);
    if (n <= 0)
        return isFinished() ? -1 : 0;
    memcpy(data, _body.constData() + _bodyAt, size_t(n));
    _bodyAt += n;
    if (_bodyAt == _body.size()) {
        _body.clear();
        _bodyAt = 0;
    }
    return n;
}

void HttpReply::onReadable()
{
    if (_state == State::Done)
        return;
    _in += _socket->readAll();
    if (_state == State::Head) {
        if (!takeHead())
            return;
    }
    takeBody();
}

void HttpReply::onClosed()
{
    if (_state == State::Done)
        return;
    _in += _socket->readAll();
    if (_state == State::Head && !takeHead()) {
        failWith(RemoteHostClosedError, QStringLiteral("Connection closed"));
        return;
    }
    takeBody();
    switch (_state) {
    case State::Done: return;
    case State::UntilClose: succeed(); return;
    case State::Head: failWith(RemoteHostClosedError, QStringLiteral("Connection closed")); return;
    default: failWith(RemoteHostClosedError, QStringLiteral("Connection closed before full body was received")); return;
    }
}

void HttpReply::onSocketError()
{
    if (_state == State::Done)
        return;
    const QAbstractSocket::SocketError error = _socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    failWith(networkError(error), _socket->errorString());
}

// Reads the status line and the headers once they are all in; false while
// they are not, or when the reply failed.
bool HttpReply::takeHead()
{
    // The lines are taken apart only once the blank line that ends a head
    // may have come: a head sent a few bytes at a time is looked through
    // once, not again with every piece.
    const qsizetype seenFrom = std::max<qsizetype>(0, _headSeen - 2);
    _headSeen = _in.size();
    if (_in.indexOf("\n\n", seenFrom) < 0 && _in.indexOf("\n\r\n", seenFrom) < 0) {
        if (_in.size() > _maxHeadBytes)
            failWith(ProtocolFailure, exceedsText(QStringLiteral("Response head"), _maxHeadBytes));
        return false;
    }
    for (;;) {
        QList<QByteArrayView> lines;
        qsizetype from = 0;
        qsizetype end = -1;
        while (end < 0) {
            const qsizetype newline = _in.indexOf('\n', from);
            if (newline < 0 || newline >= _maxHeadBytes) {
                if (newline >= 0 || _in.size() > _maxHeadBytes) {
                    failWith(ProtocolFailure, exceedsText(QStringLiteral("Response head"), _maxHeadBytes));
                    return false;
                }
                return false;
            }
            const QByteArrayView line = lineBefore(_in, from, newline);
            from = newline + 1;
            if (line.isEmpty() && !lines.isEmpty())
                end = from;
            else if (!line.isEmpty())
                lines.append(line);
        }
        // "HTTP/1.1 200 OK"
        const QByteArrayView status = lines.first();
        bool ok = status.startsWith("HTTP/1.") && status.size() >= 12 && status.at(8) == ' ';
        const int code = ok ? status.sliced(9, 3).toByteArray().toInt(&ok) : 0;
        if (!ok || code < 100 || (status.size() > 12 && status.at(12) != ' ')) {
            failWith(ProtocolFailure, QStringLiteral("Invalid status line in the response"));
            return false;
        }
        if (code >= 100 && code < 200 && code != 101) {
            // An interim answer ("100 Continue"): the real one follows.
            _in.remove(0, end);
            _headSeen = 0;
            continue;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArrayView line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.first(colon).trimmed().toByteArray();
            const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
            const QByteArray had = rawHeader(name);
            setRawHeader(name, hasRawHeader(name) ? had + ", " + value : value);
        }
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                     QString::fromLatin1(status.sliced(std::min<qsizetype>(status.size(), 13))));
        _in.remove(0, end);
        break;
    }

    const QByteArray code = attribute(QNetworkRequest::HttpStatusCodeAttribute).toByteArray();
    if (rawHeader("Transfer-Encoding").toLower().contains("chunked")) {
        _state = State::ChunkSize;
    } else if (hasRawHeader("Content-Length")) {
        bool ok = false;
        _left = rawHeader("Content-Length").toLongLong(&ok);
        if (!ok || _left < 0) {
            failWith(ProtocolFailure, QStringLiteral("Invalid Content-Length in the response"));
            return false;
        }
        _state = _left == 0 ? State::Done : State::Length;
    } else if (code == "204" || code == "304") {
        _state = State::Done;
    } else {
        _state = State::UntilClose;
    }
    emit metaDataChanged();
    if (isFinished())
        return false;
    if (_state == State::Done) {
        succeed();
        return false;
    }
    return true;
}

void HttpReply::takeBody()
{
    const qsizetype bodyBefore = _body.size() - _bodyAt;
    qsizetype at = 0;
    bool failed = false;
    while (!failed && _state != State::Done) {
        const qsizetype left = _in.size() - at;
        if (_state == State::UntilClose) {
            _body.append(_in.constData() + at, left);
            at += left;
            break;
        }
        if (_state == State::Length || _state == State::ChunkData) {
            const qsizetype n = qsizetype(std::min<qint64>(_left, left));
            _body.append(_in.constData() + at, n);
            at += n;
            _left -= n;
            if (_left > 0)
                break;
            _state = _state == State::Length ? State::Done : State::ChunkEnd;
            continue;
        }
        if (_state == State::ChunkEnd) {
            if (left >= 1 && _in.at(at) == '\n') {
                at += 1;
            } else if (left >= 2 && _in.at(at) == '\r' && _in.at(at + 1) == '\n') {
                at += 2;
            } else if (left == 0 || (left == 1 && _in.at(at) == '\r')) {
                break;
            } else {
                failed = true;
                break;
            }
            _state = State::ChunkSize;
            continue;
        }
        // A chunk's size line, or a line of the trailer after the last chunk.
        const qsizetype newline = _in.indexOf('\n', at);
        if (newline < 0) {
            failed = left > (_state == State::Trailer ? _maxHeadBytes : kMaxChunkLine);
            break;
        }
        const QByteArrayView line = lineBefore(_in, at, newline);
        at = newline + 1;
        if (_state == State::Trailer) {
            if (line.isEmpty())
                _state = State::Done;
            continue;
        }
        QByteArrayView size = line;
        if (const qsizetype semicolon = size.indexOf(';'); semicolon >= 0)
            size = size.first(semicolon);
        bool ok = false;
        _left = size.trimmed().toByteArray().toLongLong(&ok, 16);
        if (!ok || _left < 0) {
            failed = true;
            break;
        }
        _state = _left == 0 ? State::Trailer : State::ChunkData;
    }
    _in.remove(0, at);
    if (failed) {
        failWith(ProtocolFailure, QStringLiteral("Invalid chunked framing in the response"));
        return;
    }
    if (_body.size() - _bodyAt > bodyBefore)
        emit readyRead();
    if (isFinished())
        return;
    if (_state == State::Done)
        succeed();
}

void HttpReply::succeed()
{
    if (isFinished())
        return;
    _state = State::Done;
    _socket->abort();
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

void HttpReply::failWith(NetworkError code, const QString &text)
{
    if (isFinished())
        return;
    _state = State::Done;
    _socket->abort();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}
