#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>

// A request body that can be read from its start once. When a server drops
// the connection after taking a request but before answering, Qt sends the
// request again on a fresh connection, rewinding the body to do so. For a POST
// that means a second request the user never made: a message asked twice, a
// document ingested twice. Once any byte has been read this body refuses to
// rewind, and Qt fails the request instead (ContentReSendError).
class SendOnceBody final : public QIODevice
{
public:
    // A body held in memory.
    explicit SendOnceBody(QByteArray bytes, QObject *parent = nullptr);
    // A body read from `source` (open for reading, not owned), e.g. a file.
    explicit SendOnceBody(QIODevice *source, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool reset() override { return seek(0); }
    bool atEnd() const override { return _offset >= size(); }
    qint64 bytesAvailable() const override { return size() - _offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    QPointer<QIODevice> _source;
    qint64 _offset = 0;
    bool _started = false;
};
