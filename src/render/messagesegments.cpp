#include "messagesegments.h"

#include <QQmlEngine>

#include "render/framescheduler.h"
#include "render/imageregistry.h"

MessageSegments::MessageSegments(QObject *parent)
    : QAbstractListModel(parent)
{
}

MessageSegments::~MessageSegments()
{
    releaseRows(_rows);
}

QString MessageSegments::trimmedText(const QString &text)
{
    const QStringView kept = MessageBody::trimmed(text);
    // Untouched text keeps sharing its buffer.
    return kept.size() == text.size() ? text : kept.toString();
}

ImageRegistry &MessageSegments::images()
{
    if (!_images)
        _images = ImageRegistry::of(qmlEngine(this));
    // With no registry found for the engine, the model keeps one of its own, so acquiring and
    // releasing still meet in the same object.
    if (!_images)
        _images = std::make_shared<ImageRegistry>();
    return *_images;
}

MessageSegments::Row MessageSegments::rowFor(const Segment &segment, bool alone, ImageRegistry &images)
{
    Row row;
    if (segment.isImage) {
        row.alt = segment.alt;
        if (segment.bytes)
            row.bytesKey = images.acquire(*segment.bytes);
        else if (segment.url)
            row.url = *segment.url;
        row.kind = segment.bytes || segment.url ? Kind::Image : Kind::Pending;
    } else if (segment.isCode) {
        row.kind = segment.isMath ? Kind::Math : Kind::Code;
        row.text = segment.text;
        row.language = segment.language;
        row.isMath = segment.isMath;
    } else {
        row.kind = Kind::Text;
        // A message that is one text piece is shown exactly as written
        // (an all-blank message keeps its blanks).
        row.text = alone ? segment.text : trimmedText(segment.text);
    }
    return row;
}

QList<MessageSegments::Row> MessageSegments::rowsFor(const QList<Segment> &segments, ImageRegistry &images)
{
    QList<Row> rows;
    rows.reserve(segments.size());
    const bool alone = segments.size() == 1;
    for (const Segment &segment : segments)
        rows.append(rowFor(segment, alone, images));
    return rows;
}

void MessageSegments::releaseRows(const QList<Row> &rows)
{
    for (const Row &row : rows) {
        if (!row.bytesKey.isEmpty())
            images().release(row.bytesKey);
    }
}

const QString &MessageSegments::rowText(int row) const
{
    // A static empty string lets the function return a reference for a row out of range too.
    static const QString none;
    return row >= 0 && row < _rows.size() ? _rows.at(row).text : none;
}

void MessageSegments::setContent(const QString &content)
{
    if (_parsed && content == _content)
        return;
    // Compared before _content is overwritten. Going from "Hel" to "Hello" continues the scan;
    // going from "Help" to "Hello" starts it again.
    const bool continues = _parsed && content.startsWith(_content);
    _content = content;
    emit contentChanged();
    // With a source set, the content is remembered but not shown; followSource() shows it once the
    // source is cleared.
    if (_complete && !_source)
        show(_content, continues);
}

void MessageSegments::setSource(MessageSource *source)
{
    if (source == _source)
        return;
    _source = source;
    emit sourceChanged();
    followSource();
}

void MessageSegments::setMessageIndex(int messageIndex)
{
    if (messageIndex == _messageIndex)
        return;
    _messageIndex = messageIndex;
    emit messageIndexChanged();
    followSource();
}

void MessageSegments::setFrameScheduler(FrameScheduler *scheduler)
{
    if (_scheduler)
        _scheduler->cancel(this);
    _scheduler = scheduler;
    _schedulerGiven = scheduler != nullptr;
}

FrameScheduler *MessageSegments::scheduler()
{
    // The window is known only once the view is in one.
    if (!_schedulerGiven && !_scheduler)
        _scheduler = FrameScheduler::near(this);
    return _scheduler;
}

bool MessageSegments::growthPending() const
{
    return _scheduler && _scheduler->isPending(this);
}

void MessageSegments::grew()
{
    FrameScheduler *frames = scheduler();
    if (!frames) {
        takeGrowth(-1);
        return;
    }
    frames->request(this, [this] { return takeGrowth(_growthPerFrame); });
}

bool MessageSegments::takeGrowth(qsizetype limit)
{
    if (!_source)
        return true;
    const QString &text = _source->messageText(_messageIndex);
    if (text.size() < _shownLength) {
        show(text, false);
        return true;
    }
    qsizetype end = text.size();
    if (limit >= 0 && end - _shownLength > limit) {
        end = _shownLength + limit;
        // A character written as two code units is taken in whole.
        if (text.at(end - 1).isHighSurrogate())
            ++end;
    }
    if (end == _shownLength)
        return true;
    // A view of the part taken in: the text is not copied.
    show(QStringView(text).first(end), true);
    return end == text.size();
}

void MessageSegments::followSource()
{
    if (_scheduler)
        _scheduler->cancel(this);
    for (const QMetaObject::Connection &c : std::as_const(_sourceConnections))
        disconnect(c);
    _sourceConnections.clear();
    if (!_source) {
        if (_complete)
            show(_content, false);
        return;
    }
    MessageSource *source = _source;
    const auto fromSource = [this](bool continues) {
        if (_source)
            show(_source->messageText(_messageIndex), continues);
    };
    _sourceConnections << connect(source, &MessageSource::messageGrew, this, [this](int i) {
        if (i == _messageIndex && _complete)
            grew();
    });
    _sourceConnections << connect(source, &QAbstractItemModel::modelReset, this, [this, fromSource] {
        if (_scheduler)
            _scheduler->cancel(this);
        fromSource(false);
    });
    if (_complete)
        fromSource(false);
}

void MessageSegments::show(QStringView text, bool continues)
{
    _parsed = true;
    _shownLength = text.size();
    const QString previousPlain = _singleText ? _rows.constFirst().text : QString();
    // Rows of segments settled before stay as they are.
    const int keep = continues ? std::min(_scanner.settled(), int(_rows.size())) : 0;
    if (!continues)
        _scanner.reset();
    _scanner.update(text);
    const QList<Segment> &segments = _scanner.segments();
    const bool alone = segments.size() == 1;

    // The new rows take their pictures before the old rows let theirs go, so
    // a picture shown before and after stays registered throughout.
    QList<Row> next;
    next.reserve(segments.size() - keep);
    for (qsizetype i = keep; i < segments.size(); ++i)
        next.append(rowFor(segments.at(i), alone, images()));
    const QList<Row> previous = _rows.sliced(keep);
    const int oldCount = int(_rows.size());
    const int newCount = keep + int(next.size());

    // Rows keep their delegates while their kind stays; a row whose kind
    // changes (a pending picture that arrived, a text that became a block)
    // and everything after it is replaced.
    int same = keep;
    while (same < oldCount && same < newCount && _rows.at(same).kind == next.at(same - keep).kind)
        ++same;

    for (int i = keep; i < same; ++i) {
        const Row &now = next.at(i - keep);
        Row &was = _rows[i];
        if (was == now)
            continue;
        const bool textChanged = was.text != now.text;
        QList<int> roles;
        if (was.language != now.language)
            roles << LanguageRole;
        if (was.isMath != now.isMath)
            roles << IsMathRole;
        if (was.alt != now.alt)
            roles << AltRole;
        if (was.source() != now.source())
            roles << SourceRole;
        if (was.bytesKey != now.bytesKey)
            roles << BytesKeyRole;
        if (was.url != now.url)
            roles << UrlRole;
        was = now;
        if (!roles.isEmpty())
            emit dataChanged(index(i), index(i), roles);
        if (textChanged)
            emit rowTextChanged(i);
    }
    if (same < oldCount) {
        beginRemoveRows({}, same, oldCount - 1);
        _rows.resize(same);
        endRemoveRows();
    }
    if (same < newCount) {
        beginInsertRows({}, same, newCount - 1);
        _rows.append(next.sliced(same - keep));
        endInsertRows();
    }
    releaseRows(previous);

    const bool single = newCount == 1 && _rows.constFirst().kind == Kind::Text;
    if (oldCount != newCount)
        emit countChanged();
    if (single != _singleText) {
        _singleText = single;
        emit singleTextChanged();
    }
    if (plainText() != previousPlain)
        emit plainTextChanged();
}

int MessageSegments::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MessageSegments::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows.at(index.row());
    switch (role) {
    case KindRole: return int(row.kind);
    case Qt::DisplayRole:
    case TextRole: return row.text;
    case LanguageRole: return row.language;
    case IsMathRole: return row.isMath;
    case AltRole: return row.alt;
    case SourceRole: return row.source();
    case BytesKeyRole: return row.bytesKey;
    case UrlRole: return row.url;
    default: return {};
    }
}

QHash<int, QByteArray> MessageSegments::roleNames() const
{
    return {
        {KindRole, "kind"}, {TextRole, "text"},     {LanguageRole, "language"}, {IsMathRole, "isMath"},
        {AltRole, "alt"},   {SourceRole, "source"}, {BytesKeyRole, "bytesKey"}, {UrlRole, "url"},
    };
}

void MessageSegments::classBegin()
{
    _complete = false;
    // The pictures are registered where this view's engine serves them from.
    _images = ImageRegistry::of(qmlEngine(this));
}

void MessageSegments::componentComplete()
{
    // Set first, because followSource() shows nothing while it is false.
    _complete = true;
    // An empty message still shows its (empty) text.
    followSource();
}
