#include "sqlitepreferencestore.h"

#include <mutex>

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QAtomicInt g_connectionCounter;
std::mutex g_setupMutex;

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
    if (QSqlDatabase::contains(_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(_connection);
    }
}

QString SqlitePreferenceStore::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/velmok");
}

QString SqlitePreferenceStore::defaultPath()
{
    return defaultFolder() + QStringLiteral("/preferences.db");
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
    QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A connection left by an open that failed half-way is used again.
    QSqlDatabase db = QSqlDatabase::contains(_connection)
                          ? QSqlDatabase::database(_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    db.setDatabaseName(_path);
    // Two connections of this program setting up a new file at once (the
    // store thread's and the window's) would both try to switch it to WAL;
    // SQLite answers the loser "database is locked" at once instead of
    // waiting. One at a time, the second finds the file set up.
    const std::lock_guard setupLock(g_setupMutex);
    if (!db.isOpen() && !db.open()) {
        _lastError = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // WAL with FULL sync: every committed write survives a crash or power
    // loss, and a write cut short leaves the previous value in place.
    // The wait for a lock comes first: switching to WAL takes one, and another
    // process (a second instance, a backup tool) may hold it for a moment.
    // Freed space is not overwritten as a rule: that would write every page
    // a large history lets go once more, as zeros. Only removing a secret
    // asks for it (see removeSecret()); it is set off here in case this
    // SQLite was built with it on.
    const char *setup[] = {
        "PRAGMA busy_timeout=5000",
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "PRAGMA secure_delete=OFF",
        "CREATE TABLE IF NOT EXISTS preferences("
        "key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value)",
        "CREATE TABLE IF NOT EXISTS journal(entry INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
        "key TEXT NOT NULL, number INTEGER NOT NULL, value BLOB NOT NULL)",
        // The journal holds changes to the chats' key as it stood. Whoever
        // writes that key anew (a fold, a whole save, or an older version of
        // this program that knows nothing of the journal) makes those changes
        // stale, so the database itself drops them in the same statement:
        // they can never be applied over chats they were not made to.
        "CREATE TRIGGER IF NOT EXISTS journal_stale_after_insert AFTER INSERT ON preferences "
        "WHEN NEW.key = 'chat_sessions' BEGIN DELETE FROM journal; END",
        "CREATE TRIGGER IF NOT EXISTS journal_stale_after_update AFTER UPDATE ON preferences "
        "WHEN NEW.key = 'chat_sessions' BEGIN DELETE FROM journal; END",
    };
    for (const char *statement : setup) {
        if (!q.exec(QString::fromLatin1(statement))) {
            _lastError = q.lastError().text();
            return false;
        }
    }
    _utf8File =
        q.exec(QStringLiteral("PRAGMA encoding")) && q.next() && q.value(0).toString() == QStringLiteral("UTF-8");
    _open = true;
    return true;
}

Stored<QVariant> SqlitePreferenceStore::read(const QString &key, const QString &kind, bool asBytes)
{
    if (!open())
        return Stored<QVariant>::error();
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    q.setForwardOnly(true);
    q.prepare(asBytes ? QStringLiteral("SELECT kind, CAST(value AS BLOB) FROM preferences WHERE key = ?")
                      : QStringLiteral("SELECT kind, value FROM preferences WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return Stored<QVariant>::error();
    }
    if (!q.next()) {
        // next() is also false when stepping failed (a busy or damaged file).
        if (q.lastError().isValid()) {
            _lastError = q.lastError().text();
            return Stored<QVariant>::error();
        }
        return {};
    }
    if (q.value(0).toString() != kind || q.value(1).isNull())
        return {};
    return q.value(1);
}

namespace {

template <typename T, typename Convert> Stored<T> convert(const Stored<QVariant> &read, Convert toValue)
{
    if (read.failed())
        return Stored<T>::error();
    if (!read)
        return {};
    return toValue(*read);
}

} // namespace

Stored<QString> SqlitePreferenceStore::getString(const QString &key)
{
    return convert<QString>(read(key, kText), [](const QVariant &v) { return v.toString(); });
}

Stored<qint64> SqlitePreferenceStore::getInt(const QString &key)
{
    const Stored<QVariant> v = read(key, kInt);
    bool ok = true;
    const Stored<qint64> n = convert<qint64>(v, [&ok](const QVariant &value) { return value.toLongLong(&ok); });
    // An int entry holding something that is not a number counts as absent.
    return ok ? n : Stored<qint64>();
}

Stored<bool> SqlitePreferenceStore::getBool(const QString &key)
{
    return convert<bool>(read(key, kBool), [](const QVariant &v) { return v.toLongLong() != 0; });
}

bool SqlitePreferenceStore::write(const QString &key, const QString &kind, const QVariant &value)
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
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
    if (value.isNull())
        return write(key, kText, QString(QLatin1String("")));
    // SQLite reads a U+FEFF at the start of bound UTF-16 text as a
    // byte-order mark and drops it. A mark of our own in front is the one it
    // drops, so the text stays.
    if (value.startsWith(QChar(0xFEFF)))
        return write(key, kText, QChar(0xFEFF) + value);
    return write(key, kText, value);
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
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}

Stored<QString> SqlitePreferenceStore::kindOf(const QString &key)
{
    if (!open())
        return Stored<QString>::error();
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT kind FROM preferences WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return Stored<QString>::error();
    }
    if (!q.next()) {
        if (q.lastError().isValid()) {
            _lastError = q.lastError().text();
            return Stored<QString>::error();
        }
        return {};
    }
    return q.value(0).toString();
}

bool SqlitePreferenceStore::copy(const QString &from, const QString &to)
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    // One statement: the value goes from row to row inside the database,
    // whatever its size or type, and never through this program's memory.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO preferences(key, kind, value) "
                             "SELECT ?, kind, value FROM preferences WHERE key = ?"));
    q.addBindValue(to);
    q.addBindValue(from);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}

// Text goes in and out as a blob cast to text: SQLite takes the bytes as
// they are in a UTF-8 file, where binding or reading a QString would convert
// every character twice. The stored value is text either way.
Stored<QByteArray> SqlitePreferenceStore::getUtf8(const QString &key)
{
    if (!open())
        return Stored<QByteArray>::error();
    if (!_utf8File)
        return PreferenceStore::getUtf8(key);
    const Stored<QVariant> value = read(key, kText, true);
    if (value.failed())
        return Stored<QByteArray>::error();
    if (!value)
        return {};
    QByteArray bytes = value->toByteArray();
    // An empty text reads back as an empty blob, which Qt gives as null.
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

bool SqlitePreferenceStore::setUtf8(const QString &key, const QByteArray &utf8)
{
    if (!open())
        return false;
    if (!_utf8File)
        return PreferenceStore::setUtf8(key, utf8);
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    // The old value goes first, in the same transaction: its pages are then
    // free for the new one. Replacing it in place would take new pages for
    // the new value before letting the old ones go, so the file would keep
    // room for two copies of a large value for good.
    const auto fail = [this, &q] {
        _lastError = q.lastError().text();
        QSqlQuery(QSqlDatabase::database(_connection, false)).exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // Inside a group of writes, the group is the transaction, and whoever
    // began it ends it.
    const bool own = !_grouped;
    if (own && !q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        _lastError = q.lastError().text();
        return false;
    }
    const auto failed = [&] {
        if (own)
            return fail();
        _lastError = q.lastError().text();
        return false;
    };
    q.prepare(QStringLiteral("DELETE FROM preferences WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec())
        return failed();
    q.prepare(QStringLiteral("INSERT INTO preferences(key, kind, value) VALUES(?, ?, CAST(? AS TEXT))"));
    q.addBindValue(key);
    q.addBindValue(kText);
    q.addBindValue(utf8.isNull() ? QByteArray("") : utf8);
    if (!q.exec() || (own && !q.exec(QStringLiteral("COMMIT"))))
        return failed();
    return true;
}

bool SqlitePreferenceStore::exec(const QString &statement)
{
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    if (!q.exec(statement)) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}

bool SqlitePreferenceStore::begin()
{
    if (!open())
        return false;
    // IMMEDIATE takes the write lock at once (waiting for it as long as
    // busy_timeout allows), so the group never fails half-way for a lock.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    _grouped = true;
    return true;
}

bool SqlitePreferenceStore::commit()
{
    if (!_grouped) {
        _lastError = QStringLiteral("no group of writes to commit");
        return false;
    }
    if (!exec(QStringLiteral("COMMIT"))) {
        const QString error = _lastError;
        rollback();
        _lastError = error;
        return false;
    }
    _grouped = false;
    return true;
}

void SqlitePreferenceStore::rollback()
{
    if (!_grouped)
        return;
    // Fails harmlessly when SQLite already rolled back by itself.
    QSqlQuery(QSqlDatabase::database(_connection, false)).exec(QStringLiteral("ROLLBACK"));
    _grouped = false;
}

bool SqlitePreferenceStore::appendJournal(const QString &kind, const QString &key, qint64 number,
                                          const QByteArray &utf8)
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    // The entry column takes the next number by itself: one past the
    // largest there.
    q.prepare(QStringLiteral("INSERT INTO journal(kind, key, number, value) VALUES(?, ?, ?, ?)"));
    q.addBindValue(kind);
    // A null text would be bound as SQL NULL, and a leading U+FEFF would be
    // dropped as a byte-order mark (see setString()).
    if (key.isNull())
        q.addBindValue(QString(QLatin1String("")));
    else
        q.addBindValue(key.startsWith(QChar(0xFEFF)) ? QChar(0xFEFF) + key : key);
    q.addBindValue(number);
    q.addBindValue(utf8.isNull() ? QByteArray("") : utf8);
    if (!q.exec()) {
        _lastError = q.lastError().text();
        return false;
    }
    return true;
}

Stored<QList<PreferenceStore::JournalEntry>> SqlitePreferenceStore::readJournal()
{
    using Entries = QList<JournalEntry>;
    if (!open())
        return Stored<Entries>::error();
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT entry, kind, key, number, value FROM journal ORDER BY entry"))) {
        _lastError = q.lastError().text();
        return Stored<Entries>::error();
    }
    Entries entries;
    while (q.next()) {
        JournalEntry entry;
        entry.order = q.value(0).toLongLong();
        entry.kind = q.value(1).toString();
        entry.key = q.value(2).toString();
        entry.number = q.value(3).toLongLong();
        entry.value = q.value(4).toByteArray();
        entries.append(std::move(entry));
    }
    if (q.lastError().isValid()) {
        _lastError = q.lastError().text();
        return Stored<Entries>::error();
    }
    return entries;
}

bool SqlitePreferenceStore::clearJournal()
{
    return open() && exec(QStringLiteral("DELETE FROM journal"));
}

bool SqlitePreferenceStore::removeSecret(const QString &key)
{
    if (!open())
        return false;
    // Overwriting what the delete frees clears the row's own place; but
    // earlier writes, made without it, may have left copies of the row in
    // space they freed (a page split, a page let go). Rebuilding the file
    // leaves none of those, and the checkpoint empties the log, whose
    // older frames hold the pages as they were.
    if (!exec(QStringLiteral("PRAGMA secure_delete=ON")))
        return false;
    const bool removed = remove(key);
    const bool rebuilt = removed && exec(QStringLiteral("VACUUM"));
    const QString error = _lastError;
    exec(QStringLiteral("PRAGMA secure_delete=OFF"));
    _lastError = error;
    return rebuilt && checkpoint();
}

std::unique_ptr<PreferenceStore> SqlitePreferenceStore::connectAgain() const
{
    return std::make_unique<SqlitePreferenceStore>(_path);
}

bool SqlitePreferenceStore::checkpoint()
{
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(_connection, false));
    // The first column is 1 when another connection kept the checkpoint from
    // finishing (SQLITE_BUSY); the log then still holds old frames.
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !q.next()) {
        _lastError = q.lastError().text();
        return false;
    }
    if (q.value(0).toInt() != 0) {
        _lastError = QStringLiteral("checkpoint blocked by another connection");
        return false;
    }
    return true;
}
