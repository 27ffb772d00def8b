#pragma once

#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>

#include "chat/chatsearchcache.h"
#include "store/chatsession.h"

class HistoryModel;
class L10n;
class QThread;

// The drawer's rows: a copy of the chats sorted by `updatedAt`, newest
// first, keeping those that match the search query. The history's own list
// is never reordered here. The rows follow the history's changes: a chat
// that changed is moved to its place and told about with the roles that
// changed; a keystroke that narrows or widens the search removes or inserts
// rows instead of resetting the list.
//
// A keystroke reads the chats' signatures on the window's thread; the chats
// that may hold the query are read in full there only while they are few,
// otherwise on a thread of the model's own, and the rows keep the last
// query's chats until the answer is in.
class ChatListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        IsCurrentRole,
        SubtitleRole,
        SnippetRole,
    };
    Q_ENUM(Role)

    // `l10n` gives the subtitle's word and direction; it may be null where no
    // view asks for subtitles.
    ChatListModel(const HistoryModel &history, const L10n *l10n, QObject *parent = nullptr);
    ~ChatListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_rows.size()); }
    ChatSessionPtr chatAt(int row) const;

    // The search field's text without white space at its ends.
    void setQuery(const QString &query);

    // Lowers every chat's texts for searching on a thread of its own, so
    // that the first keystroke of a search costs what later ones do.
    void prepareSearch();
    // Whether that work has ended and its result was taken.
    bool searchPrepared() const { return _searchPrepared; }
    // Whether the rows are still those of an earlier query, while the chats
    // are read for the newest one.
    bool filtering() const { return _job != nullptr || _filterWhenDecoded; }
    // How many units of text a keystroke may read on the window's thread
    // (tests make it 0 so that every search goes to the model's thread).
    void setScanBudget(qsizetype units) { _scanBudget = units; }
    static constexpr qsizetype kScanBudget = 1 << 18;

    // "12 messages · 2024-03-05 09:07"; local time. In right-to-left text the
    // date and time are wrapped in a left-to-right isolate.
    static QString subtitle(qsizetype messageCount, const QString &messagesWord, qint64 updatedAtMs,
                            bool rightToLeft = false);
    // yyyy-MM-dd HH:mm in local time, independent of any locale.
    static QString formatMinute(qint64 msSinceEpoch);

signals:
    void countChanged();
    void searchPreparedChanged();
    void filteringChanged();

private:
    struct Row
    {
        ChatSessionPtr chat;
        // Computed when a view first asks for it.
        mutable std::optional<std::optional<QString>> snippet;
    };

    // Whether a chat matches the query the rows show.
    struct Verdict
    {
        std::weak_ptr<ChatSession> chat;
        bool matches = false;
    };
    using Verdicts = QHash<const ChatSession *, Verdict>;
    struct Job;

    std::vector<ChatSessionPtr> wantedRows();
    bool shown(const ChatSessionPtr &chat);
    // Decides every chat for `loweredQuery`: at once when that is cheap,
    // else on the model's thread.
    void filter(const QString &loweredQuery);
    void filtered(const std::shared_ptr<Job> &job);
    void show(const QString &loweredQuery, Verdicts verdicts);
    void cancelJob();
    // Removes, moves and inserts rows until they are `wanted`.
    void applyRows(const std::vector<ChatSessionPtr> &wanted);
    void refresh();
    // A chat's title, time or messages changed.
    void chatUpdated(const ChatSessionPtr &chat);
    void currentMoved();
    int rowOf(const QString &id) const;
    int rowOf(const ChatSession *chat) const;
    // The places in the wanted order (`orderOf`) of the rows that must move
    // for the rows to be in that order, ascending: all but one longest run of
    // rows that are in order already.
    std::vector<int> rowsOutOfOrder(const QHash<const ChatSession *, int> &orderOf) const;
    void allRowsChanged(const QList<int> &roles);

    // More moves than this at once, and the list is built again instead.
    static constexpr int kMostMoves = 16;

    const HistoryModel &_history;
    const L10n *_l10n;
    QString _currentId;
    std::vector<Row> _rows;
    // The query asked for, and the one the rows show with each chat's
    // verdict for it.
    QString _loweredQuery;
    QString _shownQuery;
    Verdicts _verdicts;
    mutable ChatSearchCache _cache;
    QThread *_indexer = nullptr;
    bool _searchPrepared = false;
    qsizetype _scanBudget = kScanBudget;
    std::shared_ptr<Job> _job;
    QThreadPool _pool;
    bool _filterWhenDecoded = false;
    bool _prepareWhenDecoded = false;
    bool _prepareAgain = false;
};
