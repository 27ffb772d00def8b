#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "platform/desktopurllauncher.h"
#include "app/quickfiledialogs.h"
#include "support/fakes.h"

// The data table below carries this enum through addColumn and QFETCH, which work on metatypes.
Q_DECLARE_METATYPE(UrlLauncher::Mode)

class TstPlatformBridges : public QObject
{
    Q_OBJECT

private slots:
    void saveRequestsAreAnsweredByTheHost_data()
    {
        QTest::addColumn<QUrl>("answer");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("path");
        QTest::newRow("chosen") << QUrl::fromLocalFile(QStringLiteral("/tmp/x/p.png")) << true << "/tmp/x/p.png";
        QTest::newRow("cancelled") << QUrl() << false << QString();
    }

    void saveRequestsAreAnsweredByTheHost()
    {
        QFETCH(QUrl, answer);
        QFETCH(bool, chosen);
        QFETCH(QString, path);
        QuickFileDialogs dialogs(nullptr);
        dialogs.attachHost();
        QSignalSpy requests(&dialogs, &QuickFileDialogs::saveRequested);
        // The outer optional tells whether the callback ran, the inner one whether a path was
        // chosen. A cancel therefore sets the outer and leaves the inner empty.
        std::optional<std::optional<QString>> result;
        dialogs.saveFile(QStringLiteral("Save image"), QStringLiteral("velmok_image_1.png"), {QStringLiteral("png")},
                         [&](const std::optional<QString> &p) { result = p; });
        QCOMPARE(requests.count(), 1);
        const QList<QVariant> args = requests.first();
        QCOMPARE(args.at(1).toString(), QStringLiteral("Save image"));
        QCOMPARE(args.at(2).toUrl().fileName(), QStringLiteral("velmok_image_1.png"));
        QVERIFY(args.at(2).toUrl().isLocalFile());
        QCOMPARE(args.at(3).toStringList(), QStringList{QStringLiteral("PNG (*.png)")});
        QCOMPARE(dialogs.pendingCount(), 1);
        QVERIFY(!result.has_value());

        // Argument 0 of the signal is the request's id. The callback runs inside answer(), so the
        // result is checked at once, without waiting.
        dialogs.answer(args.at(0).toInt(), answer);
        QVERIFY(result.has_value());
        QCOMPARE(result->has_value(), chosen);
        if (chosen)
            QCOMPARE(**result, path);
        QCOMPARE(dialogs.pendingCount(), 0);
        // A second answer to the same request is ignored.
        dialogs.answer(args.at(0).toInt(), answer);
    }

    void openRequestsCarryTheirFilter()
    {
        QuickFileDialogs dialogs(nullptr);
        dialogs.attachHost();
        QSignalSpy requests(&dialogs, &QuickFileDialogs::openRequested);
        int answers = 0;
        dialogs.openFile({QStringLiteral("pdf"), QStringLiteral("docx")},
                         [&](const std::optional<QString> &) { ++answers; });
        QCOMPARE(requests.count(), 1);
        QVERIFY(requests.first().at(1).toUrl().isLocalFile());
        QCOMPARE(requests.first().at(2).toStringList(),
                 QStringList{QStringLiteral("PDF, DOCX (*.[pP][dD][fF] *.[dD][oO][cC][xX])")});
        dialogs.answer(requests.first().at(0).toInt() + 1, QUrl()); // another request
        QCOMPARE(answers, 0);
    }

    void filterPatternsMatchAnyLetterCase()
    {
        QCOMPARE(QuickFileDialogs::nameFilter({QStringLiteral("jpg"), QStringLiteral("mp3"), QStringLiteral("7z")},
                                              QuickFileDialogs::LetterCase::Any),
                 QStringLiteral("JPG, MP3, 7Z (*.[jJ][pP][gG] *.[mM][pP]3 *.7[zZ])"));
        const QString filter = QuickFileDialogs::nameFilter({QStringLiteral("pdf"), QStringLiteral("jpg")},
                                                            QuickFileDialogs::LetterCase::Any);
        const QString patterns = filter.sliced(filter.indexOf(QLatin1Char('(')) + 1).chopped(1);
        const struct
        {
            const char *name;
            bool listed;
        } files[] = {{"Report.pdf", true}, {"Report.Pdf", true}, {"SCAN.PDF", true}, {"IMG_0001.JPG", true},
                     {"photo.jpg", true},  {"notes.txt", false}, {"pdf", false},     {"a.pdfx", false}};
        for (const auto &file : files) {
            bool matched = false;
            for (const QString &pattern : patterns.split(QLatin1Char(' ')))
                matched = matched
                          || QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                                 .match(QString::fromLatin1(file.name))
                                 .hasMatch();
            QVERIFY2(matched == file.listed, file.name);
        }
    }

    void withoutAHostARequestEndsAsACancel()
    {
        CapturingLog log;
        QuickFileDialogs dialogs(nullptr);
        // A host that went away is no host; listening alone does not count.
        dialogs.attachHost();
        dialogs.detachHost();
        QSignalSpy requests(&dialogs, &QuickFileDialogs::saveRequested);
        std::optional<std::optional<QString>> result;
        dialogs.saveFile(QStringLiteral("t"), QStringLiteral("n.png"), {QStringLiteral("png")},
                         [&](const std::optional<QString> &p) { result = p; });
        QVERIFY(!result.has_value()); // never within the call
        // The cancel arrives through the event loop, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        QVERIFY(log.contains(QStringLiteral("File dialog unavailable")));
    }

    void inAppModesAreNotAvailableOnTheDesktop_data()
    {
        QTest::addColumn<UrlLauncher::Mode>("mode");
        QTest::newRow("in-app browser view") << UrlLauncher::Mode::InAppBrowserView;
        QTest::newRow("in-app web view") << UrlLauncher::Mode::InAppWebView;
    }

    void inAppModesAreNotAvailableOnTheDesktop()
    {
        QFETCH(UrlLauncher::Mode, mode);
        // The address used here is one that canOpen accepts in the next test, so the refusal comes
        // from the mode alone.
        DesktopUrlLauncher launcher;
        std::optional<UrlLauncher::Result> result;
        launcher.open(QUrl(QStringLiteral("https://example.com")), mode,
                      [&](const UrlLauncher::Result &r) { result = r; });
        QVERIFY(!result.has_value()); // answered later, like every platform call
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->ok, false);
        QCOMPARE(result->raised, false);
    }

    void canOpenNeedsASchemedAddress()
    {
        DesktopUrlLauncher launcher;
        QVERIFY(launcher.canOpen(QUrl(QStringLiteral("https://example.com"))));
        // Without a scheme, QUrl reads "example.com" as a relative path, not as a host.
        QVERIFY(!launcher.canOpen(QUrl(QStringLiteral("example.com"))));
        QVERIFY(!launcher.canOpen(QUrl()));
    }
};

QTEST_GUILESS_MAIN(TstPlatformBridges)
#include "tst_platformbridges.moc"
