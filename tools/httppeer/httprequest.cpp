#include "httprequest.h"

#include <algorithm>

#include "text/codes.h"

namespace {

// RFC 9110 token characters, used for methods and header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isHexDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return hexValue(c) >= 0; });
}

// Optional white space around list elements and chunk sizes: only SP and HTAB.
QByteArray trimOws(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

// The elements of every header line named `name`, as one comma-separated list.
QList<QByteArray> listValues(const HttpRequest &request, QByteArrayView name, bool lowerCase)
{
    QList<QByteArray> values;
    for (const auto &[n, v] : request.headers) {
        if (n.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &element : v.split(',')) {
            const QByteArray trimmed = trimOws(element);
            if (!trimmed.isEmpty())
                values.append(lowerCase ? trimmed.toLower() : trimmed);
        }
    }
    return values;
}

QByteArray originPath(const QByteArray &target)
{
    QByteArray path = target;
    // A proxy-style absolute target names the same resource as its path.
    const qsizetype scheme = path.indexOf("://");
    if (scheme > 0 && !path.startsWith('/')) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    const qsizetype fragment = path.indexOf('#');
    if (fragment >= 0)
        path.truncate(fragment);
    return path;
}

} // namespace

QByteArray headerValue(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return QByteArray();
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    return headerValue(headers, name);
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QList<QByteArray> HttpRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names.append(h.first);
    return names;
}

RequestParser::Result RequestParser::fail(int status, const QByteArray &reason)
{
    m_phase = Phase::Failed;
    m_errorStatus = status;
    m_errorReason = reason;
    return Result::Error;
}

bool RequestParser::takeLine(QByteArray *line, qsizetype limit, bool *tooLong)
{
    *tooLong = false;
    const qsizetype nl = m_buffer.indexOf('\n', m_pos);
    if (nl < 0) {
        *tooLong = m_buffer.size() - m_pos > limit;
        return false;
    }
    qsizetype length = nl - m_pos;
    if (length > 0 && m_buffer[nl - 1] == '\r')
        --length;
    if (length > limit) {
        *tooLong = true;
        return false;
    }
    *line = m_buffer.mid(m_pos, length);
    m_pos = nl + 1;
    return true;
}

RequestParser::Result RequestParser::parse()
{
    const Result result = parseSteps();
    // Consumed bytes are dropped once per call, so a body arriving in many
    // pieces costs time in proportion to its size.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    return result;
}

RequestParser::Result RequestParser::parseSteps()
{
    for (;;) {
        switch (m_phase) {
        case Phase::Head: {
            const Result r = parseHead();
            if (r != Result::Complete)
                return r;
            break;
        }
        case Phase::FixedBody:
            if (!takeBody(Phase::Done))
                return Result::NeedMore;
            break;
        case Phase::ChunkSize: {
            QByteArray line;
            bool tooLong = false;
            if (!takeLine(&line, 1024, &tooLong))
                return tooLong ? fail(400, "chunk size line too long") : Result::NeedMore;
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray digits = trimOws(semicolon < 0 ? line : line.left(semicolon));
            if (!isHexDigits(digits) || digits.size() > 15)
                return fail(400, "bad chunk size");
            const qsizetype size = digits.toLongLong(nullptr, 16);
            if (size == 0) {
                m_phase = Phase::Trailers;
            } else {
                if (m_request.body.size() + size > maxBodyBytes)
                    return fail(413, "body too large");
                m_remaining = size;
                m_phase = Phase::ChunkData;
            }
            break;
        }
        case Phase::ChunkData:
            if (!takeBody(Phase::ChunkDataEnd))
                return Result::NeedMore;
            break;
        case Phase::ChunkDataEnd: {
            const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
            if (rest.startsWith("\r\n")) {
                m_pos += 2;
            } else if (rest.startsWith('\n')) {
                m_pos += 1;
            } else if (rest.isEmpty() || rest == "\r") {
                return Result::NeedMore;
            } else {
                return fail(400, "chunk data longer than its size");
            }
            m_phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailers: {
            QByteArray line;
            bool tooLong = false;
            if (!takeLine(&line, 8192, &tooLong))
                return tooLong ? fail(431, "trailer line too long") : Result::NeedMore;
            if (line.isEmpty()) {
                m_phase = Phase::Done;
                break;
            }
            // Trailer fields carry nothing the peer uses; they only need a bound.
            m_trailerBytes += line.size();
            if (m_trailerBytes > maxHeadBytes)
                return fail(431, "trailers too large");
            break;
        }
        case Phase::Done: return Result::Complete;
        case Phase::Failed: return Result::Error;
        }
    }
}

// Moves up to m_remaining buffered bytes into the body. True once they have
// all come; the parser then goes on to `next`.
bool RequestParser::takeBody(Phase next)
{
    const qsizetype take = std::min(m_remaining, m_buffer.size() - m_pos);
    m_request.body.append(QByteArrayView(m_buffer).sliced(m_pos, take));
    m_pos += take;
    m_remaining -= take;
    if (m_remaining > 0)
        return false;
    m_phase = next;
    return true;
}

RequestParser::Result RequestParser::parseHead()
{
    // Stray line ends between requests are skipped, as RFC 9112 allows.
    if (m_scanned == 0) {
        for (;;) {
            const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_pos);
            if (rest.startsWith("\r\n"))
                m_pos += 2;
            else if (rest.startsWith('\n'))
                m_pos += 1;
            else if (rest == "\r")
                return Result::NeedMore;
            else
                break;
        }
    }

    // Only the bytes that came since the last call are searched for the
    // empty line that ends the head.
    qsizetype lineStart = m_pos + m_scanned;
    qsizetype headEnd = -1;
    qsizetype bodyStart = -1;
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n', lineStart);
        if (nl < 0)
            break;
        qsizetype length = nl - lineStart;
        if (length > 0 && m_buffer[nl - 1] == '\r')
            --length;
        if (length == 0 && lineStart > m_pos) {
            headEnd = lineStart;
            bodyStart = nl + 1;
            break;
        }
        lineStart = nl + 1;
    }
    if (headEnd < 0) {
        m_scanned = lineStart - m_pos;
        if (m_buffer.size() - m_pos > maxHeadBytes)
            return fail(431, "request head too large");
        return Result::NeedMore;
    }
    if (headEnd - m_pos > maxHeadBytes)
        return fail(431, "request head too large");

    const QByteArray head = m_buffer.mid(m_pos, headEnd - m_pos);
    m_request.rawHead = head;
    m_pos = bodyStart;
    m_scanned = 0;

    QList<QByteArray> lines = head.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    if (lines.isEmpty())
        return fail(400, "empty request");

    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return fail(400, "malformed request line");
    m_request.method = parts[0];
    m_request.target = parts[1];
    m_request.path = originPath(parts[1]);
    for (const char c : parts[1]) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return fail(400, "control character in request target");
    }
    const QByteArray &version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        const bool looksLikeHttp = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.';
        return fail(looksLikeHttp ? 505 : 400, looksLikeHttp ? "HTTP version not supported" : "malformed request line");
    }
    m_request.version = version;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return fail(400, "folded header line");
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return fail(400, "malformed header line");
        const QByteArray value = trimOws(line.mid(colon + 1));
        if (value.contains('\r') || value.contains('\0'))
            return fail(400, "control character in header value");
        m_request.headers.append({line.left(colon), value});
    }

    const QList<QByteArray> connection = listValues(m_request, "Connection", true);
    m_request.keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    const bool hasLength = m_request.hasHeader("Content-Length");
    bool expectsBody = false;
    if (m_request.hasHeader("Transfer-Encoding")) {
        if (listValues(m_request, "Transfer-Encoding", true) != QList<QByteArray>{"chunked"})
            return fail(501, "unsupported transfer coding");
        // A request framed both ways may be an attempt to smuggle a second
        // request; the chunked framing wins and the connection ends after it.
        if (hasLength)
            m_request.keepAlive = false;
        m_request.chunked = true;
        m_phase = Phase::ChunkSize;
        expectsBody = true;
    } else if (hasLength) {
        const QList<QByteArray> lengths = listValues(m_request, "Content-Length", false);
        if (lengths.isEmpty())
            return fail(400, "empty Content-Length");
        for (const QByteArray &length : lengths) {
            if (!isDigits(length) || length.size() > 18 || length != lengths.first())
                return fail(400, "bad Content-Length");
        }
        const qsizetype length = lengths.first().toLongLong();
        if (length > maxBodyBytes)
            return fail(413, "body too large");
        m_remaining = length;
        m_phase = Phase::FixedBody;
        expectsBody = length > 0;
    } else {
        m_phase = Phase::Done;
    }

    const QByteArray expect = m_request.header("Expect").toLower();
    if (!expect.isNull()) {
        if (expect != "100-continue")
            return fail(417, "unsupported expectation");
        m_continuePending = expectsBody && version == "HTTP/1.1";
    }
    return Result::Complete;
}

HttpRequest RequestParser::takeRequest()
{
    HttpRequest request = std::move(m_request);
    m_request = HttpRequest();
    m_phase = Phase::Head;
    m_remaining = 0;
    m_trailerBytes = 0;
    m_scanned = 0;
    m_continuePending = false;
    return request;
}

bool RequestParser::takeContinueRequest()
{
    const bool pending = m_continuePending && m_phase != Phase::Done && m_phase != Phase::Failed;
    m_continuePending = false;
    return pending;
}
