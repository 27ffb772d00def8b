#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>

// What reading one key found: a value, nothing, or an error. It reads like a
// std::optional (absent and failed both hold no value); callers that must not
// take a failed read for an absent key ask failed().
template <typename T> class Stored : public std::optional<T>
{
public:
    Stored() = default;
    Stored(T value)
        : std::optional<T>(std::move(value))
    {
    }
    static Stored error()
    {
        Stored read;
        read._failed = true;
        return read;
    }
    bool failed() const { return _failed; }

private:
    bool _failed = false;
};

// A persistent key-value store of texts, integers and booleans. Reading a key
// that holds a value of another kind counts as absent. Every write is durable
// and atomic on its own: a crash leaves the key at its old or its new value.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    // Opens the store; false when it cannot be used (see lastError()).
    virtual bool open() = 0;

    // A read that fails (the store cannot be opened, the query fails) reports
    // it, with the description in lastError().
    virtual Stored<QString> getString(const QString &key) = 0;
    virtual Stored<qint64> getInt(const QString &key) = 0;
    virtual Stored<bool> getBool(const QString &key) = 0;

    // Each returns false on failure, with the description in lastError().
    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool remove(const QString &key) = 0;

    // The kind a key's row is stored as ("text", "int", "bool", or whatever
    // another program wrote), whether or not its value could be read; absent
    // when the key has no row.
    virtual Stored<QString> kindOf(const QString &key) = 0;
    // Copies the row under `from`, kind and value exactly as stored, to `to`
    // (replacing what `to` held). True and nothing written when `from` has
    // no row.
    virtual bool copy(const QString &from, const QString &to) = 0;

    // A text value as UTF-8 bytes. Stores that can avoid the UTF-16 copy on
    // the way (the chats are tens of megabytes) override these two.
    virtual Stored<QByteArray> getUtf8(const QString &key)
    {
        const Stored<QString> text = getString(key);
        if (text.failed())
            return Stored<QByteArray>::error();
        if (!text)
            return {};
        return text->toUtf8();
    }
    virtual bool setUtf8(const QString &key, const QByteArray &utf8) { return setString(key, QString::fromUtf8(utf8)); }

    // --- grouped writes ------------------------------------------------------
    // The writes between begin() and commit() land together or not at all: a
    // crash in between leaves none of them. Groups do not nest.
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;

    // --- the journal ---------------------------------------------------------
    // An ordered log of small entries kept beside the keys, so that a change
    // to a large value can be stored as the change alone and folded into the
    // value later. Each entry gets the next order number as it is added.
    struct JournalEntry
    {
        qint64 order = 0;
        QString kind;
        QString key;
        qint64 number = 0;
        QByteArray value;
    };
    virtual bool appendJournal(const QString &kind, const QString &key, qint64 number, const QByteArray &utf8) = 0;
    // Every entry, oldest first.
    virtual Stored<QList<JournalEntry>> readJournal() = 0;
    virtual bool clearJournal() = 0;

    // Removes a key whose value is a secret and leaves no copy of it in the
    // store's files (freed space overwritten, the log emptied).
    virtual bool removeSecret(const QString &key) = 0;

    // A second connection to the same store, to be used on one other thread
    // only; null when the store cannot be shared, and is then used from the
    // thread that made it alone.
    virtual std::unique_ptr<PreferenceStore> connectAgain() const { return nullptr; }
    // Moves every committed write into the main file and empties the
    // write-ahead log, so that a removed value leaves no copy on disk.
    virtual bool checkpoint() = 0;

    virtual QString lastError() const = 0;
    // Where the store lives, as the user would look for it (a file's path);
    // empty when it has no place of its own.
    virtual QString location() const { return {}; }
};
