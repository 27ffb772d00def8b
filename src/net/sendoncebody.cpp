/*
 * Serves a request body from memory or from another device while tracking its own read position.
 * QIODevice calls readData for bytes, which moves _offset and sets _started; seek consults both
 * before it moves.
 */
#include "sendoncebody.h"

#include <algorithm>
#include <cstring>
#include <utility>

SendOnceBody::SendOnceBody(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , _bytes(std::move(bytes))
{
    // Unbuffered, because QIODevice would otherwise read ahead and _offset would run past what the
    // caller has received.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

SendOnceBody::SendOnceBody(QIODevice *source, QObject *parent)
    : QIODevice(parent)
    , _source(source)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SendOnceBody::size() const
{
    if (_source)
        return _source->size();
    return _bytes.size();
}

bool SendOnceBody::seek(qint64 pos)
{
    // Forward is reading on; backward after a first read is a re-send.
    if (pos < _offset && _started)
        return false;
    if (pos < 0 || pos > size() || !QIODevice::seek(pos))
        return false;
    _offset = pos;
    return true;
}

qint64 SendOnceBody::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min(maxSize, size() - _offset);
    if (count <= 0)
        return 0;
    qint64 read = count;
    if (_source) {
        if (_source->pos() != _offset && !_source->seek(_offset))
            return -1;
        read = _source->read(data, count);
        if (read < 0)
            return -1;
    } else {
        std::memcpy(data, _bytes.constData() + _offset, size_t(count));
    }
    // A read that yields no bytes leaves the body rewindable.
    _started = _started || read > 0;
    _offset += read;
    return read;
}
