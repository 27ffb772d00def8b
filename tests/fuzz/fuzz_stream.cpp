// libFuzzer target for the stream decoder: the bytes of a streamed reply,
// decoded whole and cut into pieces at positions taken from the input, must
// give the same pieces, the same counts and the same failure, and never more
// than the limits allow. Inputs longer than a body needs to reach every limit
// are refused at once: the decoder's cost grows with the input, and past that
// length an input only passes through the same states again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "fuzzsupport.h"
#include "net/streamdecoder.h"

namespace {

struct Result
{
    QString reply;
    QString error;
    int events = 0;
    int pieces = 0;
    bool fallback = false;
};

ExchangeLimits smallLimits()
{
    ExchangeLimits limits;
    limits.lineBytes = 4096;
    limits.otherLinesBytes = 8192;
    limits.replyTextBytes = 8192;
    return limits;
}

// Each limit is reached by a few KiB of one-byte characters: one line past
// lineBytes, the kept lines past otherLinesBytes / 2 characters, the reply
// past replyTextBytes / 2. Room for all three in turn plus one more line for
// the events' framing (16 KiB) is the longest input that can still find a
// new path.
qsizetype longestUsefulInput()
{
    const ExchangeLimits limits = smallLimits();
    return 2 * limits.lineBytes + limits.otherLinesBytes / 2 + limits.replyTextBytes / 2;
}

Result decode(QByteArrayView body, size_t step)
{
    const ExchangeLimits limits = smallLimits();
    StreamDecoder decoder(limits);
    Result r;
    auto take = [&r](const QString &piece) {
        check(!piece.isEmpty());
        r.reply += piece;
        return true;
    };
    for (qsizetype at = 0; at < body.size(); at += qsizetype(step))
        decoder.feed(body.sliced(at, std::min<qsizetype>(qsizetype(step), body.size() - at)), take);
    decoder.finish(take);
    r.error = decoder.error();
    r.events = decoder.events();
    r.pieces = decoder.pieces();
    r.fallback = decoder.usedFallback();
    check(r.reply.size() * qsizetype(sizeof(QChar)) <= limits.replyTextBytes);
    check(r.pieces <= r.events);
    check(!r.fallback || r.pieces == 0);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(longestUsefulInput()))
        return -1; // kept out of the corpus
    silenceLog();
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Result whole = decode(body, size ? size : 1);
    const size_t step = size ? 1 + data[0] % 97 : 1;
    const Result cut = decode(body, step);
    check(whole.reply == cut.reply);
    check(whole.error == cut.error);
    check(whole.events == cut.events);
    check(whole.pieces == cut.pieces);
    check(whole.fallback == cut.fallback);
    return 0;
}
