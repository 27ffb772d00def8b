/*
 * Forwards preference calls to a real store unless a test has switched on a failure for them.
 * Tests set the public switches directly, at any moment, and each call checks them afresh. Refused
 * calls never reach the real store, so its data stays as it was and can be read again after
 * heal().
 */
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

    // Fails reads, writes and removals too, not just open().
    bool failOpen = false;
    bool failAllReads = false;
    QSet<QString> failReads;
    // Affects removal only: a key listed here can still be read and written.
    QSet<QString> failRemoves;

    // Everything works again.
    void heal()
    {
        failOpen = false;
        failAllReads = false;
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
        return !failOpen ? pass(_real.setString(key, value)) : fail("unable to open database file");
    }
    bool setInt(const QString &key, qint64 value) override
    {
        return !failOpen ? pass(_real.setInt(key, value)) : fail("unable to open database file");
    }
    bool setBool(const QString &key, bool value) override
    {
        return !failOpen ? pass(_real.setBool(key, value)) : fail("unable to open database file");
    }
    bool remove(const QString &key) override
    {
        if (failOpen || failRemoves.contains(key))
            return fail("disk I/O error");
        return pass(_real.remove(key));
    }
    bool checkpoint() override { return pass(_real.checkpoint()); }
    // An injected message takes precedence; otherwise the real store's own error shows through.
    QString lastError() const override { return _error.isEmpty() ? _real.lastError() : _error; }

private:
    // The member pointer selects the typed getter, so all three share one failure check.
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
        // Clears the injected message even when ok is false, so that lastError() reports the real
        // failure.
        _error.clear();
        return ok;
    }

    PreferenceStore &_real;
    QString _error;
};
