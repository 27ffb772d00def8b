// The real secure store, on a Secret Service provider (gnome-keyring in the
// test command's private D-Bus session).
#include <QtTest>

#include "platform/keychainsecurestore.h"

namespace {
bool keychainExpected()
{
    return qEnvironmentVariableIntValue("VELMOK_REQUIRE_KEYCHAIN") == 1;
}
} // namespace

class TstKeychain : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        if (!keychainExpected() && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run through the project's test command");
    }

    void writeReadRemove()
    {
        KeychainSecureStore store(QStringLiteral("velmok-test"));
        const QString secret = QStringLiteral("eyJ.секрет.☕");
        std::optional<bool> wrote;
        store.write(QStringLiteral("jwt_token"), secret, [&](bool ok, const QString &error) {
            QVERIFY2(ok, qPrintable(error));
            wrote = ok;
        });
        QTRY_VERIFY_WITH_TIMEOUT(wrote.has_value(), 10000);
        QVERIFY(*wrote);

        std::optional<SecureStore::ReadResult> read;
        store.read(QStringLiteral("jwt_token"), [&](const SecureStore::ReadResult &r) { read = r; });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 10000);
        QVERIFY2(read->ok, qPrintable(read->error));
        QCOMPARE(read->value, secret);

        std::optional<bool> removed;
        store.remove(QStringLiteral("jwt_token"), [&](bool ok, const QString &) { removed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 10000);
        QVERIFY(*removed);

        read.reset();
        store.read(QStringLiteral("jwt_token"), [&](const SecureStore::ReadResult &r) { read = r; });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 10000);
        QVERIFY(read->ok);
        QVERIFY(!read->value);

        // Removing what is not there still leaves the wanted state.
        removed.reset();
        store.remove(QStringLiteral("jwt_token"), [&](bool ok, const QString &) { removed = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 10000);
        QVERIFY(*removed);
    }

    void aLateAnswerIsDroppedAfterTheTimeLimit()
    {
        // A limit far shorter than any D-Bus round trip: the time-out answers
        // first, and the keychain's own answer must not call back again.
        KeychainSecureStore store(QStringLiteral("velmok-test"), 0);
        int calls = 0;
        SecureStore::ReadResult last;
        store.read(QStringLiteral("jwt_token"), [&](const SecureStore::ReadResult &r) {
            ++calls;
            last = r;
        });
        QTRY_COMPARE(calls, 1);
        QVERIFY(!last.ok);
        QVERIFY(last.error.contains(QStringLiteral("in time")));
        QTest::qWait(500);
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TstKeychain)
#include "tst_keychain.moc"
