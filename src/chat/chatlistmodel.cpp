#include "chatlistmodel.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include <QDateTime>
#include <QSet>
#include <QThread>

#include "localization/l10n.h"
#include "store/historymodel.h"

// One search read on the model's thread.
struct ChatListModel::Job
{
    QString query;
    // Decided on the window's thread when the job began. A chat that
    // changes meanwhile is taken out and decided again when the job ends.
    Verdicts decided;
    struct Item
    {
        std::weak_ptr<ChatSession> chat;
        quint64 revision = 0;
        // Share their texts with the chat until either side changes.
        ChatSession copy;
        bool needsEntry = false;
        bool matches = false;
        std::unique_ptr<ChatSearchCache::Entry> entry;
    };
    // Read on the model's thread only, until the job ends.
    std::vector<Item> items;
    std::atomic<bool> cancelled{false};
};

ChatListModel::ChatListModel(const HistoryModel &history, const L10n *l10n, QObject *parent)
    : QAbstractListModel(parent)
    , _history(history)
    , _l10n(l10n)
    , _currentId(history.currentId())
{
    connect(&history, &HistoryModel::chatsChanged, this, &ChatListModel::refresh);
    connect(&history, &HistoryModel::currentChanged, this, &ChatListModel::currentMoved);
    connect(&history, &HistoryModel::chatChanged, this, &ChatListModel::chatUpdated);
    // A message added or the messages cleared change a row's count, and may
    // make the chat match the search or not.
    connect(&history, &HistoryModel::messageAppended, this, [this](const ChatSessionPtr &chat) { chatUpdated(chat); });
    connect(&history, &HistoryModel::messagesReset, this, &ChatListModel::chatUpdated);
    // A growing reply changes what the chat holds, not its row.
    connect(&history, &HistoryModel::messageGrew, this,
            [this](const ChatSessionPtr &chat) { _cache.invalidate(chat); });
    // Chats read at start-up get their messages a few at a time; a search
    // waits for all of them.
    connect(&history, &HistoryModel::chatsDecoded, this, [this](const ChatSessionList &chats) {
        for (const ChatSessionPtr &chat : chats)
            _cache.invalidate(chat);
    });
    connect(&history, &HistoryModel::allChatsDecoded, this, [this] {
        if (std::exchange(_prepareWhenDecoded, false))
            prepareSearch();
        if (std::exchange(_filterWhenDecoded, false) && !_loweredQuery.isEmpty())
            filter(_loweredQuery);
        emit filteringChanged();
    });
    if (l10n)
        connect(l10n, &L10n::currentChanged, this, [this] { allRowsChanged({SubtitleRole}); });
    _pool.setMaxThreadCount(1);
    _pool.setObjectName(QStringLiteral("velmok-search"));
    refresh();
}

ChatListModel::~ChatListModel()
{
    cancelJob();
    _pool.waitForDone();
    if (_indexer) {
        _indexer->requestInterruption();
        _indexer->wait();
        delete _indexer;
    }
}

void ChatListModel::prepareSearch()
{
    // Prepares the chats that have no entry yet; asked again meanwhile, it
    // runs again once this run ends.
    if (_indexer) {
        _prepareAgain = true;
        return;
    }
    if (!_history.allDecoded()) {
        _prepareWhenDecoded = true;
        return;
    }
    std::shared_ptr<ChatSearchCache::Prepared> prepared = _cache.prepare(_history.sessions());
    _indexer = QThread::create([prepared] {
        QThread *self = QThread::currentThread();
        ChatSearchCache::build(*prepared, [self] { return self->isInterruptionRequested(); });
    });
    _indexer->setObjectName(QStringLiteral("velmok-search-prepare"));
    connect(_indexer, &QThread::finished, this, [this, prepared] {
        _cache.adopt(*prepared);
        std::exchange(_indexer, nullptr)->deleteLater();
        if (std::exchange(_prepareAgain, false)) {
            prepareSearch();
            return;
        }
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
    case IdRole: return chat.id;
    case Qt::DisplayRole:
    case TitleRole: return chat.title;
    case IsCurrentRole: return chat.id == _history.currentId();
    case SubtitleRole:
        if (!_l10n)
            return {};
        return subtitle(chat.messageCount(), _l10n->tr(QStringLiteral("messages_word")), chat.updatedAt,
                        _l10n->isRtl());
    case SnippetRole:
        if (_shownQuery.isEmpty())
            return QString();
        if (!row.snippet)
            row.snippet = _cache.snippet(row.chat, _shownQuery);
        return row.snippet->value_or(QString());
    default: return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {
        {IdRole, "id"},           {TitleRole, "title"}, {IsCurrentRole, "isCurrent"}, {SubtitleRole, "subtitle"},
        {SnippetRole, "snippet"},
    };
}

QString ChatListModel::formatMinute(qint64 msSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    // Plain %1 markers, unlike %L1, give the same digits in any locale. Width 2 with a zero fill
    // turns hour 9 into 09.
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

bool ChatListModel::shown(const ChatSessionPtr &chat)
{
    if (_shownQuery.isEmpty())
        return true;
    // Listed until its messages are in; the search runs again then.
    if (!chat->decoded())
        return true;
    auto found = _verdicts.find(chat.get());
    if (found == _verdicts.end() || found->chat.lock() != chat)
        found = _verdicts.insert(chat.get(), {chat, _cache.matches(chat, _shownQuery)});
    return found->matches;
}

std::vector<ChatSessionPtr> ChatListModel::wantedRows()
{
    const ChatSessionList &sessions = _history.sessions();
    std::vector<ChatSessionPtr> rows(sessions.cbegin(), sessions.cend());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatSessionPtr &a, const ChatSessionPtr &b) { return a->updatedAt > b->updatedAt; });
    if (!_shownQuery.isEmpty())
        std::erase_if(rows, [this](const ChatSessionPtr &chat) { return !shown(chat); });
    return rows;
}

void ChatListModel::refresh()
{
    // Chats read while a search was shown are searched once decoded.
    if (!_shownQuery.isEmpty() && !_history.allDecoded() && !std::exchange(_filterWhenDecoded, true))
        emit filteringChanged();
    _cache.prune(_history.sessions());
    for (auto it = _verdicts.begin(); it != _verdicts.end();) {
        if (it->chat.expired())
            it = _verdicts.erase(it);
        else
            ++it;
    }
    applyRows(wantedRows());
}

void ChatListModel::cancelJob()
{
    if (!_job)
        return;
    _job->cancelled = true;
    _job.reset();
    emit filteringChanged();
}

void ChatListModel::setQuery(const QString &query)
{
    const QString lowered = query.isEmpty() ? QString() : ChatSearch::lowerQuery(query);
    if (lowered == _loweredQuery)
        return;
    _loweredQuery = lowered;
    cancelJob();
    if (lowered.isEmpty()) {
        const bool waited = std::exchange(_filterWhenDecoded, false);
        show(QString(), {});
        if (waited)
            emit filteringChanged();
        return;
    }
    // Chats whose messages are not decoded yet cannot be searched: the
    // search waits for them, showing what it showed.
    if (!_history.allDecoded()) {
        if (!std::exchange(_filterWhenDecoded, true))
            emit filteringChanged();
        return;
    }
    filter(lowered);
}

void ChatListModel::filter(const QString &loweredQuery)
{
    // A longer query can only keep chats the shorter one kept.
    const bool narrowing = !_shownQuery.isEmpty() && loweredQuery.contains(_shownQuery);
    auto job = std::make_shared<Job>();
    job->query = loweredQuery;
    const ChatSessionList &sessions = _history.sessions();
    job->decided.reserve(sessions.size());
    QList<std::pair<ChatSessionPtr, ChatSearchCache::Look>> toRead;
    qsizetype units = 0;
    for (const ChatSessionPtr &chat : sessions) {
        if (narrowing) {
            const auto was = _verdicts.constFind(chat.get());
            if (was != _verdicts.cend() && !was->matches && was->chat.lock() == chat) {
                job->decided.insert(chat.get(), {chat, false});
                continue;
            }
        }
        const ChatSearchCache::Look look = _cache.look(chat);
        if (look.entry && !look.entry->signature.mayContain(loweredQuery)) {
            job->decided.insert(chat.get(), {chat, false});
            continue;
        }
        toRead.append({chat, look});
        // Counted only while the count can still stay within the budget.
        if (units <= _scanBudget)
            units += look.entry ? look.entry->units : ChatSearchCache::unitsOf(*chat);
    }
    if (units <= _scanBudget) {
        for (const auto &[chat, look] : std::as_const(toRead))
            job->decided.insert(chat.get(), {chat, _cache.matches(chat, loweredQuery)});
        show(loweredQuery, std::move(job->decided));
        return;
    }
    job->items.reserve(size_t(toRead.size()));
    for (const auto &[chat, look] : std::as_const(toRead)) {
        Job::Item &item = job->items.emplace_back();
        item.chat = chat;
        item.revision = look.revision;
        // Only what is searched.
        item.copy.title = chat->title;
        item.copy.messages = chat->messages;
        item.needsEntry = !look.entry;
    }
    _job = job;
    emit filteringChanged();
    _pool.start([this, job] {
        for (Job::Item &item : job->items) {
            if (job->cancelled)
                return;
            if (item.needsEntry) {
                item.entry = std::make_unique<ChatSearchCache::Entry>(ChatSearchCache::entryOf(item.copy));
                item.matches = item.entry->signature.mayContain(job->query) && ChatSearch::holds(item.copy, job->query);
            } else {
                item.matches = ChatSearch::holds(item.copy, job->query);
            }
            // The texts are let go on this thread.
            item.copy = ChatSession();
        }
        // The model waits for this thread before it goes, so it is there to
        // take the answer.
        QMetaObject::invokeMethod(
            this, [this, job] { filtered(job); }, Qt::QueuedConnection);
    });
}

void ChatListModel::filtered(const std::shared_ptr<Job> &job)
{
    if (job != _job || job->cancelled)
        return;
    Verdicts verdicts = std::move(job->decided);
    for (Job::Item &item : job->items) {
        const ChatSessionPtr chat = item.chat.lock();
        if (!chat)
            continue;
        // A chat that changed while it was read is read again here.
        if (_cache.revision(chat) != item.revision)
            continue;
        verdicts.insert(chat.get(), {chat, item.matches});
        if (item.entry)
            _cache.adopt(chat, item.revision, std::move(*item.entry));
    }
    _job.reset();
    show(job->query, std::move(verdicts));
    emit filteringChanged();
}

void ChatListModel::show(const QString &loweredQuery, Verdicts verdicts)
{
    _shownQuery = loweredQuery;
    _verdicts = std::move(verdicts);
    applyRows(wantedRows());
    allRowsChanged({SnippetRole});
}

void ChatListModel::chatUpdated(const ChatSessionPtr &chat)
{
    _cache.invalidate(chat);
    _verdicts.remove(chat.get());
    if (_job)
        _job->decided.remove(chat.get());
    applyRows(wantedRows());
    const int row = rowOf(chat->id);
    if (row < 0)
        return;
    _rows[size_t(row)].snippet.reset();
    emit dataChanged(index(row), index(row), {TitleRole, SubtitleRole, SnippetRole});
}

void ChatListModel::currentMoved()
{
    // The old row loses the mark and the new one gains it. Either can be missing, for instance
    // while the search hides it.
    const QString was = std::exchange(_currentId, _history.currentId());
    for (const QString &id : {was, _currentId}) {
        const int row = rowOf(id);
        if (row >= 0)
            emit dataChanged(index(row), index(row), {IsCurrentRole});
    }
}

int ChatListModel::rowOf(const ChatSession *chat) const
{
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].chat.get() == chat)
            return int(i);
    }
    return -1;
}

// Rows at places 1, 2, 0 (the third chat became the newest) have the longest run 1, 2, so only
// target 0 is returned. A full reversal of n rows keeps one row and returns n - 1 targets. Every
// row's chat must be in `orderOf`, since a missing key would read as place 0.
std::vector<int> ChatListModel::rowsOutOfOrder(const QHash<const ChatSession *, int> &orderOf) const
{
    // Patience sorting over the rows' places in the wanted order: the rows
    // of one longest increasing run keep their places.
    const size_t n = _rows.size();
    std::vector<int> place(n);
    for (size_t k = 0; k < n; ++k)
        place[k] = orderOf.value(_rows[k].chat.get());
    std::vector<int> tails;         // row ending the best run of each length
    std::vector<int> before(n, -1); // the row before it in its run
    for (size_t k = 0; k < n; ++k) {
        // `tails` stays sorted by place, which the binary search needs. A row takes over the first
        // tail whose place is not smaller than its own; a lower tail leaves later rows more room
        // to extend the run.
        const auto at = std::lower_bound(tails.begin(), tails.end(), place[k],
                                         [&place](int row, int value) { return place[size_t(row)] < value; });
        if (at != tails.begin())
            before[k] = *(at - 1);
        if (at == tails.end())
            tails.push_back(int(k));
        else
            *at = int(k);
    }
    std::vector<char> stays(n, 0);
    // Walks back from the end of the longest run. The -1 before its first row ends the loop, and
    // an empty list never enters it.
    for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = before[size_t(k)])
        stays[size_t(k)] = 1;
    std::vector<int> targets;
    for (size_t k = 0; k < n; ++k) {
        if (!stays[k])
            targets.push_back(place[k]);
    }
    // Gathered in row order so far, but applyRows has to place them from the top down.
    std::sort(targets.begin(), targets.end());
    return targets;
}

int ChatListModel::rowOf(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].chat->id == id)
            return int(i);
    }
    return -1;
}

void ChatListModel::allRowsChanged(const QList<int> &roles)
{
    // Dropped whatever the roles are; a snippet still needed is looked up again on demand.
    for (Row &row : _rows)
        row.snippet.reset();
    if (!_rows.empty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1), roles);
}

// The stages depend on their order. After the removals every row is wanted, and after the moves
// the rows stand in wanted order with gaps, which lets the last loop walk both lists in one pass.
// Each change to `_rows` sits between its begin and end calls, as Qt's models require, and
// countChanged comes once, when the rows are complete.
void ChatListModel::applyRows(const std::vector<ChatSessionPtr> &wanted)
{
    const int before = count();

    // Rows that are no longer wanted go first, in runs from the end.
    QSet<const ChatSession *> wantedSet;
    wantedSet.reserve(qsizetype(wanted.size()));
    for (const ChatSessionPtr &chat : wanted)
        wantedSet.insert(chat.get());
    // Going from the end keeps the indexes of the rows still to be checked valid. With rows A B C
    // D, where B and C are unwanted, D is passed, rows 1 to 2 go in one call, and A is checked
    // last.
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

    // What is left is put in the wanted order. The rows that keep their
    // order among themselves (a longest increasing run) stay; the others are
    // moved one by one, so a chat that moved to the top is one moved row.
    // Many moves at once (another order altogether) build the list again.
    QSet<const ChatSession *> kept;
    kept.reserve(qsizetype(_rows.size()));
    for (const Row &row : _rows)
        kept.insert(row.chat.get());
    QHash<const ChatSession *, int> orderOf;
    orderOf.reserve(qsizetype(_rows.size()));
    // Only chats that have a row get a number, so places run from 0 without gaps: rows B, C and
    // wanted A, C, B give C place 0 and B place 1.
    for (const ChatSessionPtr &chat : wanted) {
        if (kept.contains(chat.get()))
            orderOf.insert(chat.get(), int(orderOf.size()));
    }
    std::vector<const ChatSession *> order(orderOf.size());
    for (auto it = orderOf.cbegin(); it != orderOf.cend(); ++it)
        order[size_t(it.value())] = it.key();
    const std::vector<int> movers = rowsOutOfOrder(orderOf);
    // The reset also puts in the missing rows, so the insert stage is skipped. Stored snippets are
    // lost and looked up again when asked for.
    if (int(movers.size()) > kMostMoves) {
        beginResetModel();
        _rows.clear();
        for (const ChatSessionPtr &chat : wanted)
            _rows.push_back({chat, std::nullopt});
        endResetModel();
        if (count() != before)
            emit countChanged();
        return;
    }
    // Ascending targets make this work: the chat one place before is either a row that stays or
    // one moved in an earlier round. Row numbers are looked up anew each time, because every move
    // shifts them.
    for (const int target : movers) {
        const int from = rowOf(order[size_t(target)]);
        // Right after the chat that comes before it (placed already).
        const int to = target == 0 ? 0 : rowOf(order[size_t(target) - 1]) + 1;
        // `to` counts positions with the row still in the list, so both values leave it where it
        // is, and beginMoveRows refuses such a move.
        if (to == from || to == from + 1)
            continue;
        beginMoveRows({}, from, from, {}, to);
        Row moving = std::move(_rows[size_t(from)]);
        _rows.erase(_rows.begin() + from);
        // Once the row is erased, those after it have moved up by one: from 0 and to 3 inserts at
        // 2.
        _rows.insert(_rows.begin() + (to > from ? to - 1 : to), std::move(moving));
        endMoveRows();
    }

    // The missing rows go in, in runs.
    size_t r = 0;
    // `r` is the next old row, `i` the next wanted chat. With row B and wanted A, B, C, the first
    // run puts A in at 0 and `r` becomes 1, where B matches. Then `r` is 2, past the end, so C
    // goes in at 2.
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
    if (count() != before)
        emit countChanged();
}
