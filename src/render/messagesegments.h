#pragma once

#include <memory>

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "render/messageparser.h"
#include "render/messagesource.h"

class FrameScheduler;
class ImageRegistry;

// What one message view shows, as a list model: the message's display list
// (text, code, math, image and pending-image pieces, in order). The text comes
// from `content`, or from the message `messageIndex` of `source`, which it
// follows as it grows. A text that grows is scanned from its last settled
// piece on, and only what changed is reported: while a reply streams in, the
// rows before the growing one stay untouched, so their delegates (and the
// pictures in them) are neither rebuilt nor reloaded. A row whose text changes
// says so with rowTextChanged() rather than through the model, so that the
// text views read it by reference (TextFeed) and QML never copies it.
//
// Growth of the followed message is taken in once per frame of the window
// that shows the view, whatever the number of pieces that came since the
// frame before, and at most kGrowthPerFrame characters of it per frame: the
// rest comes on the next frame, so frames keep coming while a fast server's
// reply piles up. Outside a window growth is taken in at once.
//
// Embedded pictures are held in the image registry for as long as a row shows
// them; their `source` is an "image://velmok/..." address.
class MessageSegments : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(MessageSource *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int messageIndex READ messageIndex WRITE setMessageIndex NOTIFY messageIndexChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // True when the whole display list is one text piece: the view then shows
    // that text alone, untrimmed.
    Q_PROPERTY(bool singleText READ singleText NOTIFY singleTextChanged)
    // That one text, as the parser gave it ("" otherwise).
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TextRole,
        LanguageRole,
        IsMathRole,
        AltRole,
        SourceRole,
        BytesKeyRole,
        UrlRole,
    };
    Q_ENUM(Role)

    // What a displayed piece is; the views pick their delegate by it.
    enum class Kind {
        Text,
        Code,
        Math,
        Image,   // a picture with bytes or an address
        Pending, // a picture still arriving
    };
    Q_ENUM(Kind)

    // One displayed piece, as the delegates see it.
    struct Row
    {
        Kind kind = Kind::Text;
        QString text; // text pieces trimmed (unless alone), block bodies as they are
        QString language;
        bool isMath = false;
        QString alt;
        QString bytesKey; // registry source of an embedded picture, else ""
        QString url;      // web address of a linked picture, else ""

        QString source() const { return bytesKey.isEmpty() ? url : bytesKey; }
        friend bool operator==(const Row &, const Row &) = default;
    };

    // Characters of growth one frame takes in (about what lays out in a few
    // milliseconds).
    static constexpr qsizetype kGrowthPerFrame = 40 * 1024;

    explicit MessageSegments(QObject *parent = nullptr);
    ~MessageSegments() override;

    QString content() const { return _content; }
    void setContent(const QString &content);
    MessageSource *source() const { return _source; }
    void setSource(MessageSource *source);
    int messageIndex() const { return _messageIndex; }
    void setMessageIndex(int messageIndex);
    int count() const { return int(_rows.size()); }
    bool singleText() const { return _singleText; }
    QString plainText() const { return _singleText ? _rows.constFirst().text : QString(); }
    const QList<Row> &rows() const { return _rows; }
    // The text of a row, by reference ("" for a row that is not there).
    const QString &rowText(int row) const;
    // The same for QML, when it is wanted once (a copy button).
    Q_INVOKABLE QString textAt(int row) const { return rowText(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    // The rows for `segments` (image rows register their pictures in
    // `images`: the caller releases them). Exposed for tests.
    static QList<Row> rowsFor(const QList<Segment> &segments, ImageRegistry &images);
    // The row for one segment; `alone` when it is the message's only one.
    static Row rowFor(const Segment &segment, bool alone, ImageRegistry &images);
    // Where the rows' pictures are registered: the registry of the view's
    // engine, or one of its own outside QML.
    ImageRegistry &images();
    // Where growth waits for its frame: the window's scheduler unless one
    // is given here (tests).
    void setFrameScheduler(FrameScheduler *scheduler);
    // How much growth one frame takes in (tests make it small).
    void setGrowthPerFrame(qsizetype characters) { _growthPerFrame = characters; }
    // Whether growth is waiting for a frame.
    bool growthPending() const;
    // The length of the text shown so far.
    qsizetype shownLength() const { return _shownLength; }

    // `text` without the white space at both ends, white space as the mark-up
    // understands it.
    static QString trimmedText(const QString &text);

signals:
    void contentChanged();
    void sourceChanged();
    void messageIndexChanged();
    // The text of `row` changed (it grew, as a rule).
    void rowTextChanged(int row);
    void countChanged();
    void singleTextChanged();
    void plainTextChanged();

private:
    void releaseRows(const QList<Row> &rows);
    // Shows `text`; `continues` when it is the text shown before with more
    // at its end.
    void show(QStringView text, bool continues);
    void followSource();
    void grew();
    // Takes in up to `limit` characters of the source's growth; true when
    // nothing is left.
    bool takeGrowth(qsizetype limit);
    FrameScheduler *scheduler();

    QString _content;
    QPointer<MessageSource> _source;
    std::shared_ptr<ImageRegistry> _images;
    int _messageIndex = -1;
    QList<QMetaObject::Connection> _sourceConnections;
    bool _complete = true;
    MessageScanner _scanner;
    bool _parsed = false;
    QList<Row> _rows;
    bool _singleText = false;
    qsizetype _shownLength = 0;
    QPointer<FrameScheduler> _scheduler;
    bool _schedulerGiven = false;
    qsizetype _growthPerFrame = kGrowthPerFrame;
};
