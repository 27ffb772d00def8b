#include "messagesegments.h"

#include <QQmlEngine>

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

QList<MessageSegments::Row> MessageSegments::rowsFor(const QList<Segment> &segments)
{
    QList<Row> rows;
    rows.reserve(segments.size());
    const bool alone = segments.size() == 1;
    for (const Segment &segment : segments) {
        Row row;
        if (segment.isImage) {
            row.alt = segment.alt;
            if (segment.bytes)
                row.bytesKey = ImageRegistry::instance().acquire(*segment.bytes);
            else if (segment.url)
                row.url = *segment.url;
            row.kind = segment.bytes || segment.url ? QStringLiteral("image")
                                                    : QStringLiteral("pending");
        } else if (segment.isCode) {
            row.kind = segment.isMath ? QStringLiteral("math") : QStringLiteral("code");
            row.text = segment.text;
            row.language = segment.language;
            row.isMath = segment.isMath;
        } else {
            row.kind = QStringLiteral("text");
            // A message that is one text piece is shown exactly as written
            // (an all-blank message keeps its blanks).
            row.text = alone ? segment.text : trimmedText(segment.text);
        }
        rows.append(row);
    }
    return rows;
}

void MessageSegments::releaseRows(const QList<Row> &rows)
{
    for (const Row &row : rows) {
        if (!row.bytesKey.isEmpty())
            ImageRegistry::instance().release(row.bytesKey);
    }
}

void MessageSegments::setContent(const QString &content)
{
    if (_parsed && content == _content)
        return;
    _parsed = true;
    const QString previousPlain = plainText();
    _content = content;

    // The new rows take their pictures before the old rows let theirs go, so
    // a picture shown before and after stays registered throughout.
    QList<Row> next = rowsFor(MessageBody::displaySegments(content));
    QList<Row> previous = _rows;
    const int oldCount = int(previous.size());
    const int newCount = int(next.size());

    // Rows keep their delegates while their kind stays; a row whose kind
    // changes (a pending picture that arrived, a text that became a block)
    // and everything after it is replaced.
    int same = 0;
    while (same < oldCount && same < newCount && previous.at(same).kind == next.at(same).kind)
        ++same;

    for (int i = 0; i < same; ++i) {
        const Row &was = previous.at(i);
        const Row &now = next.at(i);
        if (was == now)
            continue;
        QList<int> roles;
        if (was.text != now.text)
            roles << TextRole;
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
        _rows[i] = now;
        emit dataChanged(index(i), index(i), roles);
    }
    if (same < oldCount) {
        beginRemoveRows({}, same, oldCount - 1);
        _rows.resize(same);
        endRemoveRows();
    }
    if (same < newCount) {
        beginInsertRows({}, same, newCount - 1);
        _rows.append(next.sliced(same));
        endInsertRows();
    }
    releaseRows(previous);

    const bool single = newCount == 1 && next.constFirst().kind == QLatin1String("text");
    emit contentChanged();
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
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MessageSegments::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows.at(index.row());
    switch (role) {
    case KindRole:
        return row.kind;
    case Qt::DisplayRole:
    case TextRole:
        return row.text;
    case LanguageRole:
        return row.language;
    case IsMathRole:
        return row.isMath;
    case AltRole:
        return row.alt;
    case SourceRole:
        return row.source();
    case BytesKeyRole:
        return row.bytesKey;
    case UrlRole:
        return row.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageSegments::roleNames() const
{
    return {
        {KindRole, "kind"},     {TextRole, "text"},       {LanguageRole, "language"},
        {IsMathRole, "isMath"}, {AltRole, "alt"},         {SourceRole, "source"},
        {BytesKeyRole, "bytesKey"}, {UrlRole, "url"},
    };
}

void MessageSegments::classBegin()
{
    // Whatever engine shows message pictures serves them.
    ImageRegistry::installProvider(qmlEngine(this));
}

void MessageSegments::componentComplete()
{
    // An empty message still shows its (empty) text.
    if (!_parsed)
        setContent(_content);
}
