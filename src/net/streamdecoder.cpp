/*
 * Turns response bytes into reply pieces. Both feed and finish pass their lines through take,
 * which sorts them into events and kept text, and then let checkLines look for a reader error.
 * Pieces leave through deliver, which enforces the reply limit. Once _stopped is set, further
 * input is dropped.
 */
#include "streamdecoder.h"

#include "platform/debuglog.h"
#include "net/sseparse.h"
#include "text/whitespace.h"

StreamDecoder::StreamDecoder(const ExchangeLimits &limits)
    : _limits(limits)
    , _lines(limits.lineBytes)
{
}

void StreamDecoder::feed(QByteArrayView bytes, const PieceHandler &onPiece)
{
    if (_stopped)
        return;
    // Lines are taken before the reader's error is looked at, so those returned along with an
    // error still deliver their pieces.
    take(_lines.feed(bytes), onPiece);
    checkLines();
}

void StreamDecoder::finish(const PieceHandler &onPiece)
{
    if (_stopped)
        return;
    take(_lines.finish(), onPiece);
    checkLines();
    // One delivered piece rules out the fallback, however many other lines were kept.
    if (_stopped || _pieces > 0)
        return;
    const QString buffered = trimWhiteSpace(_other);
    _other.clear();
    if (buffered.isEmpty())
        return;
    DebugLog::line(QStringLiteral("Stream requested but got non-SSE body - parsing as JSON"));
    QString error;
    const auto value = SseParse::parseJson(buffered, &error);
    if (!value) {
        DebugLog::line(QStringLiteral("Non-SSE body parse failed: FormatException: ") + error);
        return;
    }
    const QString text = SseParse::extractFullContent(*value);
    if (text.isEmpty())
        return;
    _usedFallback = true;
    deliver(text, onPiece, false);
}

void StreamDecoder::take(const QStringList &lines, const PieceHandler &onPiece)
{
    for (const QString &line : lines) {
        if (_stopped)
            return;
        const SseParse::LineResult result = SseParse::classifyLine(line);
        switch (result.kind) {
        case SseParse::LineKind::NotEvent:
            // Counted in UTF-16 bytes, with one unit for the line feed: 10 units kept plus a line
            // of 4 make 30 bytes.
            if ((_other.size() + line.size() + 1) * qsizetype(sizeof(QChar)) > _limits.otherLinesBytes) {
                _error = exceedsText(QStringLiteral("Response text outside events"), _limits.otherLinesBytes);
                _stopped = true;
                return;
            }
            _other += line;
            _other += QLatin1Char('\n');
            break;
        case SseParse::LineKind::Ignored: ++_events; break;
        case SseParse::LineKind::Piece:
            ++_events;
            if (!deliver(result.piece, onPiece, true))
                return;
            break;
        }
    }
}

bool StreamDecoder::deliver(const QString &piece, const PieceHandler &onPiece, bool fromEvent)
{
    if ((_replyChars + piece.size()) * qsizetype(sizeof(QChar)) > _limits.replyTextBytes) {
        _error = exceedsText(QStringLiteral("Reply text"), _limits.replyTextBytes);
        _stopped = true;
        return false;
    }
    _replyChars += piece.size();
    if (fromEvent)
        ++_pieces;
    // A refusal by the handler stops decoding without an error, so failed() stays false.
    if (!onPiece(piece)) {
        _stopped = true;
        return false;
    }
    return true;
}

void StreamDecoder::checkLines()
{
    // An earlier stop keeps its own reason.
    if (_stopped || !_lines.hasError())
        return;
    _stopped = true;
    _error = _lines.lineTooLong() ? exceedsText(QStringLiteral("Response line"), _limits.lineBytes)
                                  : QStringLiteral("FormatException: ") + _lines.errorString();
}
