#pragma once

#include <limits>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// Cuts a response body that arrives in arbitrary pieces into text lines.
//
// Lines end at a line feed, a carriage return followed by a line feed, or a
// lone carriage return; the terminators are dropped. Splitting happens on the
// raw bytes (neither terminator byte can occur inside a multi-byte UTF-8
// sequence), and each complete line is then decoded on its own, so a character
// whose bytes straddle two reads is decoded whole and never through a decoder
// carrying state from an earlier read.
//
// A line ended by a carriage return is delivered at once; when the next byte,
// possibly in the next piece, is a line feed, it is taken as the second half of
// that terminator rather than as an empty line.
//
// Malformed UTF-8 stops the reader: the lines before the bad one are still
// returned, hasError() becomes true and every later call returns nothing.
//
// A line longer than the limit given at construction stops the reader the
// same way, with lineTooLong() set.
class LineReader
{
public:
    explicit LineReader(qsizetype maxLineBytes = std::numeric_limits<qsizetype>::max())
        : _maxLineBytes(maxLineBytes)
    {
    }

    // Appends `chunk` and returns the lines it completed, oldest first.
    QStringList feed(QByteArrayView chunk);
    // Ends the body: returns the last line if bytes are left without a
    // terminator (an empty remainder yields nothing).
    QStringList finish();

    bool hasError() const { return !_error.isEmpty(); }
    QString errorString() const { return _error; }
    bool lineTooLong() const { return _tooLong; }

private:
    bool takeLine(QByteArrayView lineBytes, QStringList &out);
    bool fits(qsizetype lineBytes);

    qsizetype _maxLineBytes;
    QByteArray _partial;   // bytes of the line not yet terminated
    bool _afterCr = false; // the previous byte ended a line with a carriage return
    bool _finished = false;
    QString _error;
    bool _tooLong = false;
};
