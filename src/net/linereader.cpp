#include "linereader.h"

#include <QStringDecoder>

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of state
    // kept for a next call; ConvertInitialBom keeps a leading U+FEFF as text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isWhiteSpace(char16_t unit)
{
    switch (unit) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

QString trimWhiteSpace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QStringList LineReader::feed(QByteArrayView chunk)
{
    QStringList lines;
    if (_finished || hasError())
        return lines;

    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype pos = 0;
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
    _partial.append(data + lineStart, size - lineStart);
    return lines;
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
        _partial.clear();
        return false;
    }
    out.append(*text);
    return true;
}
