#pragma once

#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The first value of header `name` in `headers` (case-insensitive), or a null array.
QByteArray headerValue(const HttpHeaders &headers, QByteArrayView name);

// One HTTP/1.x request as a peer sees it once it has fully arrived.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;   // as on the request line
    QByteArray path;     // the target without query, origin-form
    QByteArray version;  // "HTTP/1.0" or "HTTP/1.1"
    HttpHeaders headers; // names and values as received, in order
    QByteArray rawHead;  // request line and header lines as received, up to the empty line
    QByteArray body;     // chunked framing already removed
    bool chunked = false;
    bool keepAlive = true;

    // The first value of header `name` (case-insensitive), or a null array.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    QList<QByteArray> headerNames() const;
};

// Reads requests from the bytes of one connection as they come in, in any
// pieces: the head up to its empty line, then a Content-Length or chunked body.
// Bytes after a complete request stay buffered for the next one, so pipelined
// requests are read one after another.
class RequestParser
{
public:
    enum class Result { NeedMore, Complete, Error };

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }

    // Reads as far as the buffered bytes allow.
    Result parse();

    // After Complete: the request, and the parser is ready for the next one.
    HttpRequest takeRequest();

    // True once per request when the client asked "Expect: 100-continue" and
    // waits for the interim answer before sending the body.
    bool takeContinueRequest();

    // After Error: the status to answer with and a short reason.
    int errorStatus() const { return m_errorStatus; }
    QByteArray errorReason() const { return m_errorReason; }
    // What was known of the failed request, for the log line.
    const HttpRequest &partialRequest() const { return m_request; }

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

    Result fail(int status, const QByteArray &reason);
    Result parseSteps();
    Result parseHead();
    bool takeBody(Phase next);
    bool takeLine(QByteArray *line, qsizetype limit, bool *tooLong);

    QByteArray m_buffer;
    qsizetype m_pos = 0;     // bytes of m_buffer already consumed
    qsizetype m_scanned = 0; // head bytes after m_pos already searched for the empty line
    Phase m_phase = Phase::Head;
    HttpRequest m_request;
    qsizetype m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    bool m_continuePending = false;
    int m_errorStatus = 0;
    QByteArray m_errorReason;
};
