/*
 * Keeps preferences in one SQLite table, where each row carries a kind tag beside its value. The
 * typed getters go through read(), which checks the tag, and the typed setters through write(),
 * which replaces tag and value together. Every access calls open() first, so the database is
 * opened on first use and a failed opening is tried again by the next access. Failures are
 * returned as false or as an absent value, with the text left in _lastError.
 */
#include "sqlitepreferencestore.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Gives each store a connection name of its own. Qt's connection names are global, and adding a
// second connection under a used name would replace the first.
QAtomicInt g_connectionCounter;

const QString kText = QStringLiteral("text");
const QString kInt = QStringLiteral("int");
const QString kBool = QStringLiteral("bool");
} // namespace

SqlitePreferenceStore::SqlitePreferenceStore(const QString &path)
    : _path(path)
    , _connection(QStringLiteral("velmok-prefs-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

SqlitePreferenceStore::~SqlitePreferenceStore()
{
    // The connection is registered by open(), so a store that was never used has nothing to
    // remove.
    if (QSqlDatabase::contains(_connection)) {
        {
            // The inner block ends this handle's life before removeDatabase(), which requires that
            // no QSqlDatabase object still uses the connection. Passing false keeps the lookup
            // from opening the database again.
            QSqlDatabase db = QSqlDatabase::database(_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(_connection);
    }
}

QString SqlitePreferenceStore::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable and an empty one both lead to the default under the home folder.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/velmok/preferences.db");
}

bool SqlitePreferenceStore::open()
{
    if (_open)
        return true;
    const QFileInfo info(_path);
    if (!QDir().mkpath(info.absolutePath())) {
        _lastError = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    // Limits the folder to its owner, also when it existed before this call.
    QFile::setPermissions(info.absolutePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    db.setDatabaseName(_path);
    if (!db.open()) {
        _lastError = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // WAL with FULL sync: every committed write survives a crash or power
    // loss, and a write cut short leaves the previous value in place.
    const char *setup[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "PRAGMA busy_timeout=5000",
        "CREATE TABLE IF NOT EXISTS preferences("
        "key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value)",
    };
    // Stops at the first statement that fails. _open is set only after the last one, so no query
    // ever runs on a database whose table is not there.
    for (const char *statement : setup) {
        if (!q.exec(QString::fromLatin1(statement))) {
            _lastError = q.lastError().text();
            return false;
        }
    }
    _open = true;
    return true;
}

std::optional<QVariant> SqlitePreferenceStore::read(const QString &key, const QString &kind)
{
    if (!open())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    q.prepare(QStringLiteral("SELECT kind, value FROM preferences WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return std::nullopt;
    }
    // A missing row, a row of another kind and a NULL value all count as absent. After setInt() on
    // a key, for example, getString() finds the tag "int" instead of "text" and returns nothing.
    if (!q.next() || q.value(0).toString() != kind || q.value(1).isNull())
        return std::nullopt;
    return q.value(1);
}

std::optional<QString> SqlitePreferenceStore::getString(const QString &key)
{
    const auto v = read(key, kText);
    if (!v)
        return std::nullopt;
    return v->toString();
}

std::optional<qint64> SqlitePreferenceStore::getInt(const QString &key)
{
    const auto v = read(key, kInt);
    if (!v)
        return std::nullopt;
    bool ok = false;
    // The column "value" has no declared type, so the conversion is checked rather than trusting
    // the tag alone.
    const qint64 n = v->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<bool> SqlitePreferenceStore::getBool(const QString &key)
{
    const auto v = read(key, kBool);
    if (!v)
        return std::nullopt;
    return v->toLongLong() != 0;
}

bool SqlitePreferenceStore::write(const QString &key, const QString &kind, const QVariant &value)
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    // A single statement inserts or overwrites, so a key changes kind and value in one step and
    // can never pair an old tag with a new value.
    q.prepare(QStringLiteral("INSERT INTO preferences(key, kind, value) VALUES(?, ?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, "
                             "value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(kind);
    q.addBindValue(value);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}

bool SqlitePreferenceStore::setString(const QString &key, const QString &value)
{
    // A null QString would be stored as SQL NULL; keep empty text as text.
    return write(key, kText, value.isNull() ? QString(QLatin1String("")) : value);
}

bool SqlitePreferenceStore::setInt(const QString &key, qint64 value)
{
    return write(key, kInt, value);
}

bool SqlitePreferenceStore::setBool(const QString &key, bool value)
{
    return write(key, kBool, qint64(value ? 1 : 0));
}

bool SqlitePreferenceStore::remove(const QString &key)
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    q.prepare(QStringLiteral("DELETE FROM preferences WHERE key = ?"));
    q.addBindValue(key);
    // Removing a key that does not exist succeeds too, as a DELETE that matches no row is no
    // error.
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}
