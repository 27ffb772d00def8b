/*
 * Cuts a byte stream that arrives in chunks into text lines ended by LF, CR or CRLF. An unfinished
 * line waits in `_partial` for the next feed(), and finish() hands out what is left. After an
 * error or finish(), no more lines come, though lines completed earlier in the failing call are
 * still returned.
 */
#include "linereader.h"

#include "text/codes.h"

QStringList LineReader::feed(QByteArrayView chunk)
{
    QStringList lines;
    if (_finished || hasError())
        return lines;

    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype pos = 0;
    // "a\r" followed by "\nb" is one line break, not an extra empty line; an empty chunk leaves
    // the question open.
    if (_afterCr && size > 0) {
        if (data[0] == '\n')
            pos = 1;
        _afterCr = false;
    }

    qsizetype lineStart = pos;
    while (pos < size) {
        const char c = data[pos];
        if (c != '\n' && c != '\r') {
            ++pos;
            continue;
        }

        if (!fits(_partial.size() + pos - lineStart))
            return lines;
        bool ok;
        if (_partial.isEmpty()) {
            ok = takeLine(chunk.sliced(lineStart, pos - lineStart), lines);
        } else {
            _partial.append(data + lineStart, pos - lineStart);
            ok = takeLine(_partial, lines);
            _partial.clear();
        }
        if (!ok)
            return lines;

        ++pos;
        if (c == '\r') {
            if (pos < size) {
                if (data[pos] == '\n')
                    ++pos;
            } else {
                _afterCr = true;
            }
        }
        lineStart = pos;
    }
    // The unfinished tail is checked too, so a line that never ends fails at the limit instead of
    // growing.
    if (fits(_partial.size() + size - lineStart))
        _partial.append(data + lineStart, size - lineStart);
    return lines;
}

bool LineReader::fits(qsizetype lineBytes)
{
    if (lineBytes <= _maxLineBytes)
        return true;
    _tooLong = true;
    _error = QStringLiteral("Response line too long");
    _partial.clear();
    _partial.squeeze();
    return false;
}

QStringList LineReader::finish()
{
    QStringList lines;
    if (_finished || hasError())
        return lines;
    _finished = true;
    _afterCr = false;
    if (!_partial.isEmpty()) {
        takeLine(_partial, lines);
        _partial.clear();
    }
    return lines;
}

bool LineReader::takeLine(QByteArrayView lineBytes, QStringList &out)
{
    std::optional<QString> text = decodeUtf8Strict(lineBytes);
    if (!text) {
        _error = QStringLiteral("Invalid UTF-8 in response body");
        // `lineBytes` may be a view of `_partial`, so this comes only after decoding.
        _partial.clear();
        return false;
    }
    out.append(*text);
    return true;
}
