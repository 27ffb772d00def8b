#pragma once

#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "chat/chatsearchcache.h"
#include "store/chatsession.h"

class ChatScreenState;
class QThread;

// The drawer's rows: a copy of the chats sorted by `updatedAt`, newest
// first, keeping those that match the search query. The state's own list is
// never reordered here. A keystroke that narrows or widens the search
// removes or inserts rows instead of resetting the list.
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

    explicit ChatListModel(ChatScreenState &state, QObject *parent = nullptr);
    ~ChatListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_rows.size()); }
    ChatSessionPtr chatAt(int row) const;

    // Reads the state again (chats, current chat, query, language).
    void refresh();

    // Lowers every chat's texts for searching on a thread of its own, so
    // that the first keystroke of a search costs what later ones do.
    void prepareSearch();
    // Whether that work has ended and its result was taken.
    bool searchPrepared() const { return _searchPrepared; }

    // "12 messages · 2024-03-05 09:07"; local time. In right-to-left text the
    // date and time are wrapped in a left-to-right isolate.
    static QString subtitle(qsizetype messageCount, const QString &messagesWord, qint64 updatedAtMs,
                            bool rightToLeft = false);
    // yyyy-MM-dd HH:mm in local time, independent of any locale.
    static QString formatMinute(qint64 msSinceEpoch);

signals:
    void countChanged();
    void searchPreparedChanged();

private:
    struct Row
    {
        ChatSessionPtr chat;
        // Computed when a view first asks for it.
        mutable std::optional<std::optional<QString>> snippet;
    };

    std::vector<ChatSessionPtr> wantedRows();
    void applyRows(const std::vector<ChatSessionPtr> &wanted);

    ChatScreenState &_state;
    std::vector<Row> _rows;
    QString _loweredQuery;
    mutable ChatSearchCache _cache;
    QThread *_indexer = nullptr;
    bool _searchPrepared = false;
};
