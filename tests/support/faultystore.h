#pragma once

#include <QSet>
#include <QString>

#include "platform/preferencestore.h"

// The real preference store, with chosen operations failing the way a busy,
// damaged or unreachable database file makes them fail.
class FaultyPreferenceStore final : public PreferenceStore
{
public:
    explicit FaultyPreferenceStore(PreferenceStore &real)
        : _real(real)
    {
    }

    bool failOpen = false;
    bool failAllReads = false;
    // Every write fails as on a file the program may not write.
    bool failWrites = false;
    // A group of writes is rolled back at its commit, as when the disk
    // fails at the last moment.
    bool failCommit = false;
    QSet<QString> failReads;
    // Affects removal only: a key listed here can still be read and written.
    QSet<QString> failRemoves;

    // Everything works again.
    void heal()
    {
        failOpen = false;
        failAllReads = false;
        failWrites = false;
        failCommit = false;
        failReads.clear();
        failRemoves.clear();
    }

    bool open() override
    {
        if (failOpen)
            return fail("unable to open database file");
        return pass(_real.open());
    }
    Stored<QString> getString(const QString &key) override { return read(key, &PreferenceStore::getString); }
    Stored<qint64> getInt(const QString &key) override { return read(key, &PreferenceStore::getInt); }
    Stored<bool> getBool(const QString &key) override { return read(key, &PreferenceStore::getBool); }
    bool setString(const QString &key, const QString &value) override
    {
        return writable() ? pass(_real.setString(key, value)) : false;
    }
    bool setInt(const QString &key, qint64 value) override
    {
        return writable() ? pass(_real.setInt(key, value)) : false;
    }
    bool setBool(const QString &key, bool value) override
    {
        return writable() ? pass(_real.setBool(key, value)) : false;
    }
    bool remove(const QString &key) override
    {
        if (failOpen || failWrites || failRemoves.contains(key))
            return fail("disk I/O error");
        return pass(_real.remove(key));
    }
    Stored<QString> kindOf(const QString &key) override { return read(key, &PreferenceStore::kindOf); }
    bool copy(const QString &from, const QString &to) override
    {
        return writable() ? pass(_real.copy(from, to)) : false;
    }
    bool begin() override { return writable() ? pass(_real.begin()) : false; }
    bool commit() override
    {
        if (failCommit) {
            _real.rollback();
            return fail("disk I/O error");
        }
        return writable() ? pass(_real.commit()) : false;
    }
    void rollback() override { _real.rollback(); }
    bool appendJournal(const QString &kind, const QString &key, qint64 number, const QByteArray &utf8) override
    {
        return writable() ? pass(_real.appendJournal(kind, key, number, utf8)) : false;
    }
    Stored<QList<JournalEntry>> readJournal() override
    {
        if (failOpen || failAllReads) {
            fail("database is locked");
            return Stored<QList<JournalEntry>>::error();
        }
        _error.clear();
        return _real.readJournal();
    }
    bool clearJournal() override { return writable() ? pass(_real.clearJournal()) : false; }
    bool removeSecret(const QString &key) override
    {
        if (failOpen || failWrites || failRemoves.contains(key))
            return fail("disk I/O error");
        return pass(_real.removeSecret(key));
    }
    bool checkpoint() override { return pass(_real.checkpoint()); }
    QString location() const override { return _real.location(); }
    QString lastError() const override { return _error.isEmpty() ? _real.lastError() : _error; }

private:
    bool writable()
    {
        if (failOpen)
            return fail("unable to open database file");
        if (failWrites)
            return fail("attempt to write a readonly database");
        return true;
    }
    template <typename T> Stored<T> read(const QString &key, Stored<T> (PreferenceStore::*get)(const QString &))
    {
        if (failOpen || failAllReads || failReads.contains(key)) {
            fail("database is locked");
            return Stored<T>::error();
        }
        _error.clear();
        return (_real.*get)(key);
    }
    bool fail(const char *error)
    {
        _error = QString::fromLatin1(error);
        return false;
    }
    bool pass(bool ok)
    {
        _error.clear();
        return ok;
    }

    PreferenceStore &_real;
    QString _error;
};
