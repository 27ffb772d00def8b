#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

// One piece of a message as the chat screen lays it out. The kind follows from
// the flags and the optional fields:
//   text            no flag set
//   code block      isCode
//   math block      isCode and isMath (language "math")
//   embedded image  isImage with bytes
//   web image       isImage with url
//   pending image   isImage with neither (its mark-up has not fully arrived)
struct Segment
{
    QString text; // the text, or the body of a code or math block; "" for images
    bool isCode = false;
    QString language; // tag after the opening fence, case kept; "" when there is none
    bool isMath = false;
    bool isImage = false;
    QString alt; // alt text of an image exactly as written
    std::optional<QByteArray> bytes;
    std::optional<QString> url;

    friend bool operator==(const Segment &, const Segment &) = default;
};

// Cuts a message's raw text into segments. Only fenced blocks ("```", ":::",
// "$$") and markdown images are interpreted; everything else stays text, and the
// link view finds addresses in the text later.
//
// Every prefix of a streaming reply gives a usable list: an unclosed block runs
// to the end, and an image whose mark-up is unfinished becomes a pending image.
//
// The decoded-image cache is shared by every message and is not locked: call
// from the GUI thread only.
class MessageBody
{
public:
    MessageBody() = delete;

    static constexpr qsizetype decodedImageCacheCapacity = 24;

    // The whole message cut into text, code-block and math-block segments.
    static QList<Segment> parse(const QString &text);

    // The text of one text segment cut into text, image and pending-image
    // segments.
    static QList<Segment> _splitImages(const QString &text);

    // The picture carried by a base64 data URI, or nothing when it cannot be
    // decoded (then one debug log line says why). Results are cached: a hit
    // returns the very buffer returned before, so the image view can treat it as
    // the same picture.
    static std::optional<QByteArray> _decodeDataUri(const QString &uri);

    // What the message view shows: `parse`, then every text segment replaced by
    // `_splitImages` of its text. Image mark-up inside blocks stays code.
    static QList<Segment> displaySegments(const QString &content);

    // `text` without the white space the mark-up is defined over at either end
    // (ECMAScript's set, which differs from QChar::isSpace).
    static QStringView trimmed(QStringView text);

    // For tests: forget every decoded image, and look into the cache.
    static void clearDecodedImageCache();
    static qsizetype decodedImageCacheSize();
    static bool decodedImageCacheContains(const QString &uri);
};

// The display segments of a message that grows at its end, kept current
// piece by piece: what `MessageBody::displaySegments` gives for the whole
// text, but each update looks only at what follows the last settled segment.
// Lines already read are not read again; a text run is split into pictures
// from its last whole picture on; the patterns see only that tail.
//
// Segments before `settled()` never change again: later text can neither
// reopen a closed block nor undo a whole picture.
class MessageScanner
{
public:
    // Brings the segments up to `text`, which must begin with the text of
    // the previous update (call reset() first otherwise; a shorter text
    // starts the scan again by itself).
    void update(QStringView text);
    void reset();

    const QList<Segment> &segments() const { return _segments; }
    int settled() const { return _settled; }

private:
    void settleBlock(QStringView text, qsizetype closingLine);
    // Adds the segments of the text run [_runBegin, runEnd), or of its part
    // after its last whole picture; whole pictures found there settle.
    void addRun(QStringView text, qsizetype runEnd, bool settle);

    QList<Segment> _segments;
    int _settled = 0;
    qsizetype _length = 0; // how much text the segments stand for
    bool _inBlock = false;
    qsizetype _scanAt = 0;     // start of the first line not known to be finished
    qsizetype _runBegin = 0;   // text mode: where the run's lines begin
    qsizetype _splitFrom = -1; // text mode: end of the run's last whole picture
    QString _token;            // block mode: the fence that closes it
    QString _tag;
    qsizetype _bodyBegin = 0;
};
