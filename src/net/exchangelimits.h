#pragma once

#include <QString>
#include <QtGlobal>

// Time and size limits of the exchanges with the servers. Tests hand in
// smaller ones; the program uses these. The sizes are far above any real
// reply; they only keep a broken or hostile server from making the program
// hold without end.
struct ExchangeLimits
{
    static constexpr qsizetype kMiB = 1024 * 1024;

    int responseHeadMs = 60 * 1000;  // request sent until status and headers arrive
    int eventStreamMs = 300 * 1000;  // the whole event stream, from the head on
    int wholeBodyMs = 300 * 1000;    // all bytes of a whole JSON body
    int imageDownloadMs = 30 * 1000; // saving a web picture
    // How long the pieces of one network read are taken in before the window
    // gets to draw a frame; the rest follow from the event loop.
    int pieceSliceMs = 8;
    // Stream bytes read from the network but not yet taken in. A server that
    // sends faster than the pieces are taken in fails the attempt once its
    // backlog passes this.
    qsizetype streamQueueBytes = 16 * kMiB;

    qsizetype responseHeadBytes = 64 * 1024; // status line and headers of a chat answer
    qsizetype wholeBodyBytes = 64 * kMiB;    // a body read whole (a static reply, an upload's answer)
    qsizetype lineBytes = 16 * kMiB;         // one line of an event stream
    qsizetype otherLinesBytes = 16 * kMiB;   // a stream's lines that are not events, kept for its end
    qsizetype replyTextBytes = 64 * kMiB;    // a reply's text as held in memory (UTF-16)

    // What a connection may hold read but not yet taken by the program.
    // Without a bound a fast server fills memory faster than the reply is
    // taken in.
    static constexpr qint64 kReadAheadBytes = 1 * kMiB;
    // An event stream is read in blocks this large, and the slice's time is
    // looked at between them.
    static constexpr qint64 kStreamBlockBytes = 4 * 1024;
    // How long the rest of a read waits once its first piece made the reply's
    // message: about one frame.
    static constexpr int kFirstFrameMs = 16;
};

// "Response line exceeds 16 MiB": the failure when `what` passes `limit`
// bytes, the limit as "64 MiB", "512 KiB" or "100 bytes".
inline QString exceedsText(const QString &what, qsizetype limit)
{
    QString size = QStringLiteral("%1 bytes").arg(limit);
    if (limit >= ExchangeLimits::kMiB && limit % ExchangeLimits::kMiB == 0)
        size = QStringLiteral("%1 MiB").arg(limit / ExchangeLimits::kMiB);
    else if (limit >= 1024 && limit % 1024 == 0)
        size = QStringLiteral("%1 KiB").arg(limit / 1024);
    return what + QStringLiteral(" exceeds ") + size;
}
