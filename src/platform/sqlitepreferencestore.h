#pragma once

#include "preferencestore.h"

#include <QString>
#include <QVariant>

// The preference store as a SQLite database with the table
// preferences(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value),
// kind being 'text', 'int' or 'bool' (booleans stored as 0/1), and the
// journal in a table of its own,
// journal(entry INTEGER PRIMARY KEY, kind TEXT, key TEXT, number INTEGER,
// value BLOB), which programs that know only the first table never see.
class SqlitePreferenceStore final : public PreferenceStore
{
public:
    explicit SqlitePreferenceStore(const QString &path);
    ~SqlitePreferenceStore() override;

    // $XDG_DATA_HOME/velmok/preferences.db, or ~/.local/share/velmok/ when the
    // variable is unset or empty.
    static QString defaultPath();
    // The folder of defaultPath(): the profile's data folder.
    static QString defaultFolder();

    QString path() const { return _path; }

    bool open() override;
    Stored<QString> getString(const QString &key) override;
    Stored<qint64> getInt(const QString &key) override;
    Stored<bool> getBool(const QString &key) override;
    bool setString(const QString &key, const QString &value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool setBool(const QString &key, bool value) override;
    bool remove(const QString &key) override;
    Stored<QString> kindOf(const QString &key) override;
    bool copy(const QString &from, const QString &to) override;
    Stored<QByteArray> getUtf8(const QString &key) override;
    bool setUtf8(const QString &key, const QByteArray &utf8) override;
    bool begin() override;
    bool commit() override;
    void rollback() override;
    bool appendJournal(const QString &kind, const QString &key, qint64 number, const QByteArray &utf8) override;
    Stored<QList<JournalEntry>> readJournal() override;
    bool clearJournal() override;
    bool removeSecret(const QString &key) override;
    std::unique_ptr<PreferenceStore> connectAgain() const override;
    bool checkpoint() override;
    QString lastError() const override { return _lastError; }
    QString location() const override { return _path; }

private:
    // With `asBytes`, a text value comes as its UTF-8 bytes.
    Stored<QVariant> read(const QString &key, const QString &kind, bool asBytes = false);
    bool write(const QString &key, const QString &kind, const QVariant &value);
    bool exec(const QString &statement);

    QString _path;
    QString _connection;
    bool _open = false;
    // Whether the file keeps text as UTF-8, so that bytes pass unconverted.
    bool _utf8File = false;
    // Inside begin() .. commit().
    bool _grouped = false;
    QString _lastError;
};
