#include "messageparser.h"

#include <functional>

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include "platform/debuglog.h"
#include "text/codes.h"
#include "text/whitespace.h"

namespace {

// The three mark-up patterns, in PCRE2 forms that mean what the ECMAScript
// originals mean: \A and \z because PCRE2's "$" would also accept a final line
// feed, and possessive runs so that no input, however long, makes the matcher
// backtrack or run out of JIT stack.

// A fence line: group 1 the token, group 2 the language tag.
const QRegularExpression &fenceLinePattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(\A[ \t]*+(```|:::|\$\$)[ \t]*+([A-Za-z0-9_+#\-]*+)[ \t]*+\z)re"));
    return re;
}

// A complete image: group 1 the alt text, group 2 the source.
const QRegularExpression &imagePattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(!\[([^\]]*+)\]\(([^()]++)\))re"));
    return re;
}

// An image whose closing parenthesis has not arrived: group 1 the alt text.
const QRegularExpression &pendingImagePattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(!\[([^\]]*+)\]\([^()]*+\z)re"));
    return re;
}

// The first match of an image pattern at or after `from`. Both patterns begin
// with "![" and an alt text that runs to the first "]", so when a try at some
// "![" fails, every "![" before that "]" would fail at the same place; skipping
// past it keeps the scan linear where trying each start (as a plain global
// match without JIT does) would be quadratic in a text full of "![".
QRegularExpressionMatch firstImageMatch(const QRegularExpression &pattern, QStringView subject, qsizetype from)
{
    qsizetype start = from;
    while (true) {
        start = subject.indexOf(u"![", start);
        if (start < 0)
            return {};
        QRegularExpressionMatch m = pattern.match(subject, start, QRegularExpression::NormalMatch,
                                                  QRegularExpression::AnchorAtOffsetMatchOption);
        if (m.hasMatch())
            return m;
        const qsizetype close = subject.indexOf(u']', start + 2);
        if (close < 0)
            return {};
        start = close + 1;
    }
}

Segment textSegment(const QString &text)
{
    Segment s;
    s.text = text;
    return s;
}

// The block a fence opened, or nothing while its body is blank (a fence
// whose body is still empty, or stays empty, leaves no trace).
std::optional<Segment> blockSegment(QStringView body, QStringView token, const QString &tag)
{
    if (isBlank(body))
        return std::nullopt;
    const bool isMath = token == u"$$" || tag.compare(u"math", Qt::CaseInsensitive) == 0
                        || tag.compare(u"latex", Qt::CaseInsensitive) == 0;
    Segment block;
    block.text = body.toString();
    block.isCode = true;
    block.isMath = isMath;
    block.language = isMath ? QStringLiteral("math") : tag;
    return block;
}

// A whole picture's mark-up: the picture, or, when its source is neither an
// embedded picture nor a web address, the mark-up as written.
Segment imageSegment(QStringView alt, QStringView source, QStringView markup)
{
    Segment image;
    image.isImage = true;
    image.alt = alt.toString();
    if (source.startsWith(u"data:image"))
        image.bytes = MessageBody::_decodeDataUri(source.toString());
    else if (source.startsWith(u"http://") || source.startsWith(u"https://"))
        image.url = source.toString();
    return image.bytes || image.url ? image : textSegment(markup.toString());
}

// Cuts `region` into text, whole pictures and a pending picture at its end,
// appending them to `out`. `afterWhole` hears where each whole picture ends:
// what stands before that never changes again.
void splitPictures(QStringView region, QList<Segment> &out, const std::function<void(qsizetype end)> &afterWhole = {})
{
    QString replaced;
    QStringView subject = region;
    if (!region.isValidUtf16()) {
        replaced = matchableSubject(region.toString());
        subject = replaced;
    }
    const auto appendTextUnlessBlank = [&](qsizetype begin, qsizetype end) {
        const QStringView slice = region.sliced(begin, end - begin);
        if (!isBlank(slice))
            out.append(textSegment(slice.toString()));
    };

    qsizetype position = 0;
    while (true) {
        const QRegularExpressionMatch m = firstImageMatch(imagePattern(), subject, position);
        if (!m.hasMatch())
            break;
        const qsizetype begin = m.capturedStart(0);
        const qsizetype end = m.capturedEnd(0);
        if (begin > position)
            appendTextUnlessBlank(position, begin);
        out.append(imageSegment(region.sliced(m.capturedStart(1), m.capturedLength(1)),
                                trimmedView(region.sliced(m.capturedStart(2), m.capturedLength(2))),
                                region.sliced(begin, end - begin)));
        position = end;
        if (afterWhole)
            afterWhole(end);
    }

    if (position < region.size()) {
        const QRegularExpressionMatch pending = firstImageMatch(pendingImagePattern(), subject, position);
        if (pending.hasMatch()) {
            appendTextUnlessBlank(position, pending.capturedStart(0));
            Segment placeholder;
            placeholder.isImage = true;
            placeholder.alt = region.sliced(pending.capturedStart(1), pending.capturedLength(1)).toString();
            out.append(placeholder);
        } else {
            appendTextUnlessBlank(position, region.size());
        }
    }
}

struct DecodedImageCache
{
    QHash<QString, QByteArray> bytesByUri;
    QList<QString> insertionOrder;
};

DecodedImageCache &decodedImageCache()
{
    static DecodedImageCache cache;
    return cache;
}

QString codePoint(char16_t c)
{
    return QStringLiteral("U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
}

// A strict base64 decoder: white space is ignored, percent escapes are
// resolved, missing padding is supplied; anything else that is not canonical
// base64 is refused with a description of the first fault. Positions count the
// payload's characters without its white space.
std::optional<QByteArray> decodeBase64(QStringView payload, QString *error)
{
    QString compact;
    compact.reserve(payload.size());
    for (const QChar c : payload) {
        if (!isWhiteSpace(c.unicode()))
            compact.append(c);
    }

    QByteArray sextets;
    sextets.reserve(compact.size());
    qsizetype padding = 0;
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const qsizetype at = i;
        char16_t c = compact.at(i).unicode();
        if (c == u'%') {
            const int high = i + 2 < compact.size() ? hexValue(compact.at(i + 1).unicode()) : -1;
            const int low = i + 2 < compact.size() ? hexValue(compact.at(i + 2).unicode()) : -1;
            if (high < 0 || low < 0) {
                *error = QStringLiteral("malformed percent escape at position %1").arg(at);
                return std::nullopt;
            }
            c = char16_t(high * 16 + low);
            i += 2;
        }
        if (c == u'=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0) {
            *error = QStringLiteral("invalid character %1 at position %2").arg(codePoint(c)).arg(at);
            return std::nullopt;
        }
        if (padding > 0) {
            *error = QStringLiteral("padding '=' before the end of the data at position %1").arg(at);
            return std::nullopt;
        }
        sextets.append(char(value));
    }

    const qsizetype length = sextets.size();
    if (padding > 0 && (length + padding) % 4 != 0) {
        *error = QStringLiteral("padded length %1 is not a multiple of four").arg(length + padding);
        return std::nullopt;
    }
    if (padding > 2) {
        *error = QStringLiteral("%1 padding characters, at most two are allowed").arg(padding);
        return std::nullopt;
    }
    if (length % 4 == 1) {
        *error = QStringLiteral("invalid length %1: one character cannot end the data").arg(length);
        return std::nullopt;
    }

    const auto s = [&sextets](qsizetype i) { return quint32(uchar(sextets.at(i))); };
    QByteArray bytes;
    bytes.reserve(length / 4 * 3 + 2);
    qsizetype i = 0;
    for (; i + 4 <= length; i += 4) {
        const quint32 v = s(i) << 18 | s(i + 1) << 12 | s(i + 2) << 6 | s(i + 3);
        bytes.append(char(v >> 16));
        bytes.append(char(v >> 8 & 0xFF));
        bytes.append(char(v & 0xFF));
    }
    // The bits of a last partial group beyond its final byte are dropped, as
    // lenient decoders do: pictures from some encoders carry them set.
    const qsizetype rest = length - i;
    if (rest == 2) {
        const quint32 v = s(i) << 6 | s(i + 1);
        bytes.append(char(v >> 4));
    } else if (rest == 3) {
        const quint32 v = s(i) << 12 | s(i + 1) << 6 | s(i + 2);
        bytes.append(char(v >> 10));
        bytes.append(char(v >> 2 & 0xFF));
    }
    return bytes;
}

} // namespace

QList<Segment> MessageBody::parse(const QString &text)
{
    const QString subject = matchableSubject(text);
    const QStringView view(subject);
    const qsizetype n = text.size();

    QList<Segment> result;
    // Collected text lines are always a run of whole lines, so they are kept as
    // one slice of the text [textBegin, textEnd); joined with "\n" they are
    // exactly that slice.
    qsizetype textBegin = -1;
    qsizetype textEnd = -1;
    const auto flushText = [&] {
        if (textBegin < 0)
            return;
        const QStringView joined = trimmedView(QStringView(text).sliced(textBegin, textEnd - textBegin));
        if (!joined.isEmpty())
            result.append(textSegment(joined.toString()));
        textBegin = textEnd = -1;
    };
    const auto lineEndFrom = [&](qsizetype from) {
        const qsizetype lf = subject.indexOf(u'\n', from);
        return lf < 0 ? n : lf;
    };

    qsizetype lineBegin = 0;
    while (true) {
        const qsizetype lineEnd = lineEndFrom(lineBegin);
        const QRegularExpressionMatch fence = fenceLinePattern().match(view.sliced(lineBegin, lineEnd - lineBegin));
        if (!fence.hasMatch()) {
            if (textBegin < 0)
                textBegin = lineBegin;
            textEnd = lineEnd;
            if (lineEnd == n)
                break;
            lineBegin = lineEnd + 1;
            continue;
        }

        const QString token = fence.captured(1);
        const QString tag = fence.captured(2);
        flushText();

        // The body runs from the line after the fence up to the closing line,
        // or to the end of the text when none has arrived yet.
        const qsizetype bodyBegin = lineEnd == n ? n : lineEnd + 1;
        qsizetype bodyEnd = n;
        qsizetype next = -1; // where the line after the closing line begins
        if (lineEnd < n) {
            qsizetype at = bodyBegin;
            while (true) {
                const qsizetype end = lineEndFrom(at);
                if (trimmedView(view.sliced(at, end - at)) == token) {
                    bodyEnd = at > bodyBegin ? at - 1 : bodyBegin;
                    next = end == n ? -1 : end + 1;
                    break;
                }
                if (end == n)
                    break;
                at = end + 1;
            }
        }

        const QStringView body = trimmedEndView(QStringView(text).sliced(bodyBegin, bodyEnd - bodyBegin));
        if (std::optional<Segment> block = blockSegment(body, token, tag))
            result.append(*block);
        if (next < 0)
            break;
        lineBegin = next;
    }
    flushText();

    if (result.isEmpty())
        result.append(textSegment(text));
    return result;
}

QList<Segment> MessageBody::_splitImages(const QString &text)
{
    QList<Segment> result;
    splitPictures(text, result);
    if (result.isEmpty())
        result.append(textSegment(text));
    return result;
}

std::optional<QByteArray> MessageBody::_decodeDataUri(const QString &uri)
{
    DecodedImageCache &cache = decodedImageCache();
    const auto hit = cache.bytesByUri.constFind(uri);
    if (hit != cache.bytesByUri.constEnd())
        return *hit;

    const qsizetype comma = uri.indexOf(u',');
    if (comma < 0)
        return std::nullopt;

    QString error;
    const std::optional<QByteArray> bytes = decodeBase64(QStringView(uri).sliced(comma + 1), &error);
    if (!bytes) {
        DebugLog::line(QStringLiteral("Image base64 decode error: ") + error);
        return std::nullopt;
    }

    if (cache.insertionOrder.size() >= decodedImageCacheCapacity)
        cache.bytesByUri.remove(cache.insertionOrder.takeFirst());
    cache.insertionOrder.append(uri);
    cache.bytesByUri.insert(uri, *bytes);
    return bytes; // shares its buffer with the cached copy
}

QList<Segment> MessageBody::displaySegments(const QString &content)
{
    QList<Segment> shown;
    for (const Segment &segment : parse(content)) {
        if (segment.isCode)
            shown.append(segment);
        else
            shown.append(_splitImages(segment.text));
    }
    return shown;
}

QStringView MessageBody::trimmed(QStringView text)
{
    return trimmedView(text);
}

void MessageBody::clearDecodedImageCache()
{
    DecodedImageCache &cache = decodedImageCache();
    cache.bytesByUri.clear();
    cache.insertionOrder.clear();
}

qsizetype MessageBody::decodedImageCacheSize()
{
    return decodedImageCache().insertionOrder.size();
}

bool MessageBody::decodedImageCacheContains(const QString &uri)
{
    return decodedImageCache().bytesByUri.contains(uri);
}

namespace {

struct Fence
{
    QString token;
    QString tag;
};

// The fence a finished or provisional line opens, if it is one.
std::optional<Fence> fenceOf(QStringView line)
{
    QString replaced;
    QStringView subject = line;
    if (!line.isValidUtf16()) {
        replaced = matchableSubject(line.toString());
        subject = replaced;
    }
    const QRegularExpressionMatch m = fenceLinePattern().match(subject);
    if (!m.hasMatch())
        return std::nullopt;
    return Fence{m.captured(1), m.captured(2)};
}

} // namespace

void MessageScanner::reset()
{
    *this = MessageScanner();
}

void MessageScanner::update(QStringView text)
{
    if (text.size() < _length)
        reset();
    const QStringView view = text;
    const qsizetype n = text.size();
    _segments.resize(_settled);

    // Finished lines: each is read once.
    while (true) {
        const qsizetype lf = view.indexOf(u'\n', _scanAt);
        if (lf < 0)
            break;
        const QStringView line = view.sliced(_scanAt, lf - _scanAt);
        if (!_inBlock) {
            if (std::optional<Fence> fence = fenceOf(line)) {
                if (_scanAt > _runBegin)
                    addRun(view, _scanAt - 1, true);
                _inBlock = true;
                _splitFrom = -1;
                _token = fence->token;
                _tag = fence->tag;
                _bodyBegin = lf + 1;
            }
        } else if (trimmedView(line) == _token) {
            settleBlock(view, _scanAt);
            _inBlock = false;
            _runBegin = lf + 1;
            _splitFrom = -1;
        }
        _scanAt = lf + 1;
    }

    // The last line, still open: whatever it makes is provisional.
    const QStringView last = view.sliced(_scanAt);
    if (_inBlock) {
        const qsizetype bodyEnd = trimmedView(last) == _token ? std::max(_bodyBegin, _scanAt - 1) : n;
        const QStringView body = trimmedEndView(view.sliced(_bodyBegin, bodyEnd - _bodyBegin));
        if (std::optional<Segment> block = blockSegment(body, _token, _tag))
            _segments.append(*block);
    } else if (fenceOf(last)) {
        // A fence with nothing under it yet leaves no trace.
        if (_scanAt > _runBegin)
            addRun(view, _scanAt - 1, false);
    } else {
        addRun(view, n, false);
    }

    // A copy, not a share: the text may be a message that is still growing,
    // and a second holder would make its next piece copy all of it.
    if (_segments.isEmpty())
        _segments.append(textSegment(view.toString()));
    _length = n;
}

void MessageScanner::settleBlock(QStringView text, qsizetype closingLine)
{
    const qsizetype bodyEnd = std::max(_bodyBegin, closingLine - 1);
    const QStringView body = trimmedEndView(text.sliced(_bodyBegin, bodyEnd - _bodyBegin));
    if (std::optional<Segment> block = blockSegment(body, _token, _tag))
        _segments.append(*block);
    _settled = int(_segments.size());
}

void MessageScanner::addRun(QStringView text, qsizetype runEnd, bool settle)
{
    // The run as one trimmed text, as the whole parse joins it.
    const QStringView run = trimmedView(text.sliced(_runBegin, runEnd - _runBegin));
    if (run.isEmpty()) {
        if (settle)
            _settled = int(_segments.size());
        return;
    }
    const qsizetype runStart = run.data() - text.data();
    const qsizetype end = runStart + run.size();
    const qsizetype from = std::min(end, _splitFrom >= 0 ? std::max(_splitFrom, runStart) : runStart);

    // Only the part after the last whole picture is looked at; a whole
    // picture and the text before it never change again.
    splitPictures(text.sliced(from, end - from), _segments, [this, from](qsizetype pictureEnd) {
        _splitFrom = from + pictureEnd;
        _settled = int(_segments.size());
    });
    if (settle) {
        _settled = int(_segments.size());
        _splitFrom = -1;
    }
}
