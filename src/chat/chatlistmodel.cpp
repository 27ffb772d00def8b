#include "chatlistmodel.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QDateTime>
#include <QSet>
#include <QThread>

#include "app/chatscreenstate.h"
#include "localization/l10n.h"

ChatListModel::ChatListModel(ChatScreenState &state, QObject *parent)
    : QAbstractListModel(parent)
    , _state(state)
{
}

ChatListModel::~ChatListModel()
{
    if (_indexer) {
        _indexer->requestInterruption();
        _indexer->wait();
        delete _indexer;
    }
}

void ChatListModel::prepareSearch()
{
    if (_indexer || _searchPrepared)
        return;
    std::shared_ptr<ChatSearchCache::Prepared> prepared = ChatSearchCache::prepare(_state.sessions());
    _indexer = QThread::create([prepared] {
        QThread *self = QThread::currentThread();
        ChatSearchCache::build(*prepared, [self] { return self->isInterruptionRequested(); });
    });
    _indexer->setObjectName(QStringLiteral("velmok-search"));
    connect(_indexer, &QThread::finished, this, [this, prepared] {
        _cache.adopt(*prepared);
        std::exchange(_indexer, nullptr)->deleteLater();
        _searchPrepared = true;
        emit searchPreparedChanged();
    });
    _indexer->start(QThread::LowPriority);
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

ChatSessionPtr ChatListModel::chatAt(int row) const
{
    if (row < 0 || row >= int(_rows.size()))
        return nullptr;
    return _rows[size_t(row)].chat;
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    const ChatSession &chat = *row.chat;
    switch (role) {
    case IdRole:
        return chat.id;
    case Qt::DisplayRole:
    case TitleRole:
        return chat.title;
    case IsCurrentRole:
        return chat.id == _state.currentSessionId();
    case SubtitleRole:
        return subtitle(chat.messages.size(), _state.l10n()->tr(QStringLiteral("messages_word")),
                        chat.updatedAt, _state.l10n()->isRtl());
    case SnippetRole:
        if (_loweredQuery.isEmpty())
            return QString();
        if (!row.snippet)
            row.snippet = _cache.snippet(row.chat, _loweredQuery);
        return row.snippet->value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {TitleRole, "title"},
        {IsCurrentRole, "isCurrent"},
        {SubtitleRole, "subtitle"},
        {SnippetRole, "snippet"},
    };
}

QString ChatListModel::formatMinute(qint64 msSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString ChatListModel::subtitle(qsizetype messageCount, const QString &messagesWord, qint64 updatedAtMs,
                                bool rightToLeft)
{
    QString when = formatMinute(updatedAtMs);
    // After an Arabic word the digits count as Arabic numbers, which the
    // hyphens do not join: the date would read as day-month-year. A
    // left-to-right isolate keeps date and time in their own order.
    if (rightToLeft)
        when = QChar(0x2066) + when + QChar(0x2069);
    return QString::number(messageCount) + QLatin1Char(' ') + messagesWord + QStringLiteral(" \u00B7 ") + when;
}

std::vector<ChatSessionPtr> ChatListModel::wantedRows()
{
    const ChatSessionList &sessions = _state.sessions();
    std::vector<ChatSessionPtr> rows(sessions.cbegin(), sessions.cend());
    std::stable_sort(rows.begin(), rows.end(), [](const ChatSessionPtr &a, const ChatSessionPtr &b) {
        return a->updatedAt > b->updatedAt;
    });
    _cache.prune(sessions);
    if (!_loweredQuery.isEmpty()) {
        std::erase_if(rows, [this](const ChatSessionPtr &chat) {
            return !_cache.matches(chat, _loweredQuery);
        });
    }
    return rows;
}

void ChatListModel::refresh()
{
    const QString query = _state.searchQuery();
    const QString lowered = query.isEmpty() ? QString() : ChatSearch::lowerQuery(query);
    if (lowered != _loweredQuery)
        _loweredQuery = lowered;
    applyRows(wantedRows());
}

void ChatListModel::applyRows(const std::vector<ChatSessionPtr> &wanted)
{
    const int before = count();

    // Rows that are no longer wanted go first, in runs from the end.
    QSet<const ChatSession *> wantedSet;
    wantedSet.reserve(qsizetype(wanted.size()));
    for (const ChatSessionPtr &chat : wanted)
        wantedSet.insert(chat.get());
    for (int end = int(_rows.size()); end > 0;) {
        if (wantedSet.contains(_rows[size_t(end - 1)].chat.get())) {
            --end;
            continue;
        }
        int start = end - 1;
        while (start > 0 && !wantedSet.contains(_rows[size_t(start - 1)].chat.get()))
            --start;
        beginRemoveRows({}, start, end - 1);
        _rows.erase(_rows.begin() + start, _rows.begin() + end);
        endRemoveRows();
        end = start;
    }

    // What is left must appear in the wanted order; a reordering (a chat
    // moved to the top) resets the list.
    size_t w = 0;
    bool inOrder = true;
    for (const Row &row : _rows) {
        while (w < wanted.size() && wanted[w] != row.chat)
            ++w;
        if (w == wanted.size()) {
            inOrder = false;
            break;
        }
        ++w;
    }
    if (!inOrder) {
        beginResetModel();
        _rows.clear();
        for (const ChatSessionPtr &chat : wanted)
            _rows.push_back({chat, std::nullopt});
        endResetModel();
    } else {
        // Insert the missing rows, in runs.
        size_t r = 0;
        for (size_t i = 0; i < wanted.size();) {
            if (r < _rows.size() && _rows[r].chat == wanted[i]) {
                ++r;
                ++i;
                continue;
            }
            size_t j = i;
            while (j < wanted.size() && !(r < _rows.size() && _rows[r].chat == wanted[j]))
                ++j;
            std::vector<Row> run;
            run.reserve(j - i);
            for (size_t k = i; k < j; ++k)
                run.push_back({wanted[k], std::nullopt});
            beginInsertRows({}, int(r), int(r + run.size()) - 1);
            _rows.insert(_rows.begin() + qsizetype(r), std::make_move_iterator(run.begin()),
                         std::make_move_iterator(run.end()));
            endInsertRows();
            r += j - i;
            i = j;
        }
        // Titles, counts, times, the current mark and snippets may all have
        // changed in the rows that stayed.
        for (Row &row : _rows)
            row.snippet.reset();
        if (!_rows.empty())
            emit dataChanged(index(0), index(int(_rows.size()) - 1));
    }
    if (count() != before)
        emit countChanged();
}
