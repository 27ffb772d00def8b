#pragma once

#include <functional>

#include <QByteArrayView>
#include <QString>

#include "net/exchangelimits.h"
#include "net/linereader.h"

// Reads a streamed chat reply: cuts the bytes into lines, takes the reply
// pieces from the event lines in order and keeps every other line; at the end
// of a body that carried no piece, those lines are read as one JSON body and
// its reply becomes the only piece. One line, the kept lines and the reply
// text each have a size limit; past one, or on malformed UTF-8, decoding
// stops with error() set and the pieces before stay delivered.
class StreamDecoder
{
public:
    // Takes one piece; false stops decoding (the caller has ended the exchange).
    using PieceHandler = std::function<bool(const QString &piece)>;

    explicit StreamDecoder(const ExchangeLimits &limits = {});

    void feed(QByteArrayView bytes, const PieceHandler &onPiece);
    // The end of the body.
    void finish(const PieceHandler &onPiece);

    bool failed() const { return !_error.isEmpty(); }
    // The failure as the attempt reports it.
    QString error() const { return _error; }

    // Event lines, and those of them that carried a piece (the fallback's
    // reply is not counted).
    int events() const { return _events; }
    int pieces() const { return _pieces; }
    bool usedFallback() const { return _usedFallback; }

private:
    void take(const QStringList &lines, const PieceHandler &onPiece);
    bool deliver(const QString &piece, const PieceHandler &onPiece, bool fromEvent);
    void checkLines();

    ExchangeLimits _limits;
    LineReader _lines;
    QString _other; // the lines that were not events, each ended by a line feed
    qsizetype _replyChars = 0;
    int _events = 0;
    int _pieces = 0;
    bool _usedFallback = false;
    bool _stopped = false;
    QString _error;
};
