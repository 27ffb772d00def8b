#include <chrono>

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "localization/l10n.h"
#include "net/networkclient.h"
#include "render/imageregistry.h"
#include "render/renderactions.h"
#include "support/fakes.h"
#include "support/renderfakes.h"
#include "support/testpeer.h"

using namespace std::chrono_literals;
using Mode = UrlLauncher::Mode;
using Answer = FakeUrlLauncher::Answer;
// Makes the enum known to Qt's meta-type system, because the launch table keeps a QList<Answer> in
// a test data column. It has to stay at global scope, outside the anonymous namespace, since the
// macro specialises a Qt template.
Q_DECLARE_METATYPE(FakeUrlLauncher::Answer)

namespace {

// Builds raw bytes from numbers and fills up with 0x01 until padTo is reached. The eight PNG
// signature values with padTo 40 get 32 filler bytes; a padTo below the list's length adds nothing
// and cuts nothing.
QByteArray bytesOf(std::initializer_list<int> values, int padTo = 0)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    while (bytes.size() < padTo)
        bytes.append('\x01');
    return bytes;
}

// Same padding for readable signatures. The text is read up to its first zero byte, so a literal
// passed here cannot contain one.
QByteArray ascii(const char *text, int padTo = 0)
{
    QByteArray bytes(text);
    while (bytes.size() < padTo)
        bytes.append('\x01');
    return bytes;
}

// Everything one RenderActions needs, with fakes, and spies on its signals.
struct Rig
{
    // The fakes are declared before the actions because Platform receives plain pointers to them.
    // Members are destroyed in reverse order, so the spies go first, then the actions, and the
    // fakes last.
    FakeClock clock;
    FakeClipboard clipboard;
    FakeUrlLauncher launcher;
    FakeFileDialogs dialogs;
    L10n l10n{nullptr};
    NetworkClient network;
    // Shared with the actions, so a picture a test acquires here can be found by saveImageToDisk
    // under its source name.
    std::shared_ptr<ImageRegistry> images = std::make_shared<ImageRegistry>();
    // Not passed to RenderActions, yet its lines hold what the actions logged; tests compare them
    // in full or look for single entries.
    CapturingLog log;
    std::unique_ptr<RenderActions> actions;
    std::unique_ptr<QSignalSpy> snacks;
    std::unique_ptr<QSignalSpy> saves;
    std::unique_ptr<QSignalSpy> failures;

    // Passing false for withDialogs or withLauncher leaves that Platform pointer null, which
    // stands for a platform lacking the service. The spies are attached before the constructor
    // returns, so even a signal emitted directly inside a later call is recorded.
    explicit Rig(RenderTimeLimits limits = {}, bool withDialogs = true, bool withLauncher = true)
    {
        Platform platform;
        platform.clock = &clock;
        platform.clipboard = &clipboard;
        platform.fileDialogs = withDialogs ? &dialogs : nullptr;
        platform.urlLauncher = withLauncher ? &launcher : nullptr;
        actions = std::make_unique<RenderActions>(platform, &l10n, network, images, limits);
        snacks = std::make_unique<QSignalSpy>(actions.get(), &RenderActions::snackRequested);
        saves = std::make_unique<QSignalSpy>(actions.get(), &RenderActions::imageSaveFinished);
        failures = std::make_unique<QSignalSpy>(actions.get(), &RenderActions::linkOpenFailed);
    }

    // Waits until the rig has seen count finished saves in total, not count further ones, and
    // gives up after 10 seconds. Cancelled and failed saves also count, as the tests below rely on
    // the same signal for them.
    bool waitForSave(int count = 1)
    {
        return QTest::qWaitFor([&] { return saves->count() >= count; }, 10000);
    }
    // Argument 0 of snackRequested is the text and argument 2 the error flag. With no snack yet
    // this returns an empty string instead of reading past the end of the spy.
    QString lastSnack() const { return snacks->isEmpty() ? QString() : snacks->last().at(0).toString(); }
    // Also false when there was no snack at all, so a false result means something only next to a
    // check of the text or the count.
    bool lastSnackIsError() const { return !snacks->isEmpty() && snacks->last().at(2).toBool(); }
};

// A file that cannot be opened reads as empty, the same as an empty file. Comparing with non-empty
// bytes therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstRenderActions : public QObject
{
    Q_OBJECT

private slots:
    // --- copying ----------------------------------------------------------------

    void copyPutsTheTextOnTheClipboardAndSaysSo()
    {
        Rig rig;
        // The leading spaces and the final line break are deliberate: copied code must reach the
        // clipboard untrimmed.
        rig.actions->_copyToClipboard(QStringLiteral("  int x = 1;\n"));
        QCOMPARE(rig.clipboard.content, QStringLiteral("  int x = 1;\n"));
        QCOMPARE(rig.snacks->count(), 1);
        QCOMPARE(rig.lastSnack(), QStringLiteral("Text copied to clipboard"));
        QCOMPARE(rig.lastSnackIsError(), false);
    }

    void quietCopySaysNothing()
    {
        Rig rig;
        rig.actions->copyQuietly(QStringLiteral("URL:\nhttps://a.example"));
        QCOMPARE(rig.clipboard.content, QStringLiteral("URL:\nhttps://a.example"));
        QCOMPARE(rig.snacks->count(), 0);
    }

    // --- opening a link ------------------------------------------------------------

    void launchModesAreTriedInOrder_data()
    {
        // One answer per launch mode, in the order of the modes. The tried column equals the
        // number of answers, because a row stops either at the mode that opens or at the fourth
        // and last one.
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("tried");
        QTest::addColumn<bool>("reported");

        QTest::newRow("external opens") << QList<Answer>{Answer::Opened} << 1 << false;
        QTest::newRow("platform default opens") << QList<Answer>{Answer::Refused, Answer::Opened} << 2 << false;
        QTest::newRow("in-app browser opens after an error")
            << QList<Answer>{Answer::Raises, Answer::Refused, Answer::Opened} << 3 << false;
        QTest::newRow("in-app web view opens")
            << QList<Answer>{Answer::Refused, Answer::Refused, Answer::Refused, Answer::Opened} << 4 << false;
        QTest::newRow("all refuse") << QList<Answer>{Answer::Refused, Answer::Refused, Answer::Refused, Answer::Refused}
                                    << 4 << true;
        QTest::newRow("all raise") << QList<Answer>{Answer::Raises, Answer::Raises, Answer::Raises, Answer::Raises} << 4
                                   << true;
    }

    void launchModesAreTriedInOrder()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(int, tried);
        QFETCH(bool, reported);
        // Ties answers.at(i) to a mode. In the row that opens after an error, ExternalApplication
        // raises, PlatformDefault refuses and InAppBrowserView opens, giving three calls and no
        // report.
        static const QList<Mode> order = {Mode::ExternalApplication, Mode::PlatformDefault, Mode::InAppBrowserView,
                                          Mode::InAppWebView};
        Rig rig;
        for (int i = 0; i < answers.size(); ++i)
            rig.launcher.answers.insert(order.at(i), answers.at(i));
        rig.actions->_openUrl(QStringLiteral("https://example.com/a"));
        QTRY_COMPARE(rig.launcher.calls.size(), tried);
        // The outcome comes with the last answer; give it that turn.
        QTRY_COMPARE(rig.failures->count(), reported ? 1 : 0);
        // One more turn of the event loop, after which the call count is compared again; an
        // attempt made after a mode had already opened the link would show up here.
        QTest::qWait(0);
        QCOMPARE(rig.launcher.calls.size(), tried);
        QCOMPARE(rig.launcher.modes(), order.first(tried));
        QCOMPARE(rig.launcher.calls.first().url, QUrl(QStringLiteral("https://example.com/a")));
        // A link that cannot be opened is announced through linkOpenFailed alone, so no snack may
        // appear even in the rows where all modes fail.
        QCOMPARE(rig.snacks->count(), 0);
    }

    void allModesRefusingGivesTheFullReport()
    {
        Rig rig;
        // No answers are set, so the fake falls back to refusing in all four modes.
        rig.actions->_openUrl(QStringLiteral("https://example.com/x?y=1"));
        QTRY_COMPARE(rig.failures->count(), 1);
        // The report has a URL paragraph followed by one paragraph per mode in the order tried,
        // separated by blank lines. Other tests split or search this text, so a change of layout
        // affects them too.
        QCOMPARE(rig.failures->first().at(0).toString(), QStringLiteral("URL:\nhttps://example.com/x?y=1\n\n"
                                                                        "externalApplication -> returned false\n\n"
                                                                        "platformDefault -> returned false\n\n"
                                                                        "inAppBrowserView -> returned false\n\n"
                                                                        "inAppWebView -> returned false"));
        QCOMPARE(
            rig.log.lines,
            QStringList(
                {QStringLiteral("URL launch: mode externalApplication returned false for https://example.com/x?y=1"),
                 QStringLiteral("URL launch: mode platformDefault returned false for https://example.com/x?y=1"),
                 QStringLiteral("URL launch: mode inAppBrowserView returned false for https://example.com/x?y=1"),
                 QStringLiteral("URL launch: mode inAppWebView returned false for https://example.com/x?y=1")}));
    }

    void errorsAreReportedWithTheirTypeAndLogged()
    {
        Rig rig;
        // Two kinds of failure are mixed with two plain refusals: Raises comes back as a
        // PlatformException, while Throws surfaces as a std::runtime_error. Neither may end the
        // sequence early.
        rig.launcher.answers.insert(Mode::PlatformDefault, Answer::Raises);
        rig.launcher.answers.insert(Mode::InAppWebView, Answer::Throws);
        rig.actions->_openUrl(QStringLiteral("https://example.com"));
        QTRY_COMPARE(rig.failures->count(), 1);
        // Part 0 is the URL paragraph and parts 1 to 4 are the modes, so platformDefault is found
        // at 2 and inAppWebView at 4.
        const QStringList lines = rig.failures->first().at(0).toString().split(QStringLiteral("\n\n"));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(2), QStringLiteral("platformDefault -> PlatformException: no handler for this address"));
        QCOMPARE(lines.at(4), QStringLiteral("inAppWebView -> std::runtime_error: launcher exploded"));
        // The log line carries the message without the type name that the report puts in front of
        // it.
        QVERIFY(rig.log.lines.contains(
            QStringLiteral("URL launch error in mode platformDefault: no handler for this address")));
        QVERIFY(rig.log.lines.contains(QStringLiteral("URL launch error in mode inAppWebView: launcher exploded")));
    }

    void addressesAreOpenedAsTheLinkSays_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QUrl>("opened");
        QTest::newRow("www gets https") << QStringLiteral("www.example.com/p")
                                        << QStringLiteral("https://www.example.com/p")
                                        << QUrl(QStringLiteral("https://www.example.com/p"));
        QTest::newRow("capital scheme kept")
            << QStringLiteral("HTTP://Example.COM/Q") << QStringLiteral("HTTP://Example.COM/Q")
            << QUrl(QStringLiteral("http://example.com/Q"));
        QTest::newRow("plain http") << QStringLiteral("http://a.example/") << QStringLiteral("http://a.example/")
                                    << QUrl(QStringLiteral("http://a.example/"));
    }

    void addressesAreOpenedAsTheLinkSays()
    {
        QFETCH(QString, link);
        QFETCH(QString, reported);
        QFETCH(QUrl, opened);
        Rig rig;
        rig.actions->_openUrl(link);
        // The default refusals lead to a report, which makes both the opened address and the
        // reported text visible in one run.
        QTRY_COMPARE(rig.failures->count(), 1);
        QCOMPARE(rig.launcher.calls.first().url, opened);
        QVERIFY(rig.failures->first().at(0).toString().startsWith(QStringLiteral("URL:\n") + reported
                                                                  + QStringLiteral("\n\n")));
    }

    void anUnparsableAddressIsIgnored()
    {
        Rig rig;
        // The port is far above 65535, so QUrl treats the address as invalid. The link is dropped
        // without a launch, a report or a snack.
        rig.actions->_openUrl(QStringLiteral("http://example.com:99999999/"));
        QTest::qWait(0);
        QVERIFY(rig.launcher.calls.isEmpty());
        QCOMPARE(rig.failures->count(), 0);
        QCOMPARE(rig.snacks->count(), 0);
    }

    void aViewThatWentAwayGetsNoReport()
    {
        Rig rig;
        // Created on the heap so that it can be deleted while the attempt is still under way.
        auto *view = new QObject;
        QPointer<QObject> guard(view);
        rig.actions->_openUrl(QStringLiteral("https://example.com"), view);
        QTRY_COMPARE(rig.launcher.calls.size(), 1);
        // The first mode has been called but the other three are still to come, so the view
        // disappears in the middle of the sequence.
        delete view;
        // Losing the view stops the report but not the launching: the remaining modes are tried as
        // usual.
        QTRY_COMPARE(rig.launcher.calls.size(), 4);
        QTest::qWait(0);
        QCOMPARE(rig.failures->count(), 0);
        QCOMPARE(rig.log.lines.size(), 4); // the attempts are still logged
    }

    void aViewStillThereGetsTheReport()
    {
        Rig rig;
        QObject view;
        rig.actions->_openUrl(QStringLiteral("https://example.com"), &view);
        QTRY_COMPARE(rig.failures->count(), 1);
        // The second argument hands back the view given to _openUrl, so a receiver can tell whose
        // link failed.
        QCOMPARE(rig.failures->first().at(1).value<QObject *>(), &view);
    }

    void withoutALauncherEveryModeFails()
    {
        Rig rig({}, true, false);
        rig.actions->_openUrl(QStringLiteral("https://example.com"));
        // Compared without waiting: with no launcher to answer, the four failures and the report
        // are complete before _openUrl returns.
        QCOMPARE(rig.failures->count(), 1);
        QCOMPARE(rig.failures->first().at(0).toString().count(QStringLiteral("StateError: no URL launcher")), 4);
    }

    void aLauncherThatNeverAnswersKeepsTheAttemptOpen()
    {
        Rig rig;
        rig.launcher.answers.insert(Mode::ExternalApplication, Answer::Silent);
        rig.actions->_openUrl(QStringLiteral("https://example.com"));
        // Leaves time for a second attempt or a report to show up. The next mode is started by an
        // answer, so a silent launcher must leave exactly one call and no failure.
        QTest::qWait(20);
        QCOMPARE(rig.launcher.calls.size(), 1);
        QCOMPARE(rig.failures->count(), 0);
    }

    // --- saving a picture -------------------------------------------------------------

    void embeddedPicturesAreProposedByTheirSignature_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::newRow("png") << bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 40) << "png";
        // One byte short of the PNG signature. The result is png either way, because that is also
        // the extension for unknown data; the row covers input shorter than the signature.
        QTest::newRow("png of 7 bytes: last rule") << bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}) << "png";
        QTest::newRow("jpeg") << bytesOf({0xFF, 0xD8, 0xFF, 0xE0}, 30) << "jpg";
        QTest::newRow("jpeg of 3 bytes") << bytesOf({0xFF, 0xD8, 0xFF}) << "jpg";
        // JPEG needs three bytes, so FF D8 alone falls through to png, whereas the row above with
        // FF D8 FF gives jpg.
        QTest::newRow("jpeg of 2 bytes: last rule") << bytesOf({0xFF, 0xD8}) << "png";
        QTest::newRow("gif") << ascii("GIF89a", 20) << "gif";
        // WEBP is expected at offset 8, after RIFF and four size bytes, so twelve bytes are
        // needed. The size bytes here are arbitrary but not zero, since ascii would stop at a
        // zero. The next row ends at eleven bytes and becomes png.
        QTest::newRow("webp") << ascii("RIFF\x10\x20\x30\x40WEBPVP8 ") << "webp";
        QTest::newRow("riff of 11 bytes: last rule") << ascii("RIFF\x10\x20\x30\x40WEB") << "png";
        // The padding equals the length of the text and adds nothing: two bytes are enough for
        // bmp.
        QTest::newRow("bmp") << ascii("BM", 2) << "bmp";
        QTest::newRow("unknown") << ascii("hello world") << "png";
    }

    void embeddedPicturesAreProposedByTheirSignature()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QTemporaryDir dir;
        Rig rig;
        const QString path = dir.filePath(QStringLiteral("picked.") + extension);
        rig.dialogs.answer = path;
        // Through the registry, as the views call it.
        const QString source = rig.images->acquire(bytes);
        rig.actions->saveImageToDisk(source, QString());
        rig.images->release(source);
        QVERIFY(rig.waitForSave());

        const QString proposed = QStringLiteral("velmok_image_1700000000000.") + extension;
        QCOMPARE(rig.dialogs.saveRequests.size(), 1);
        QCOMPARE(rig.dialogs.saveRequests.first().title, QStringLiteral("Save image"));
        QCOMPARE(rig.dialogs.saveRequests.first().suggestedName, proposed);
        QCOMPARE(rig.dialogs.saveRequests.first().extensions, QStringList{extension});
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(rig.lastSnack(), QStringLiteral("Image saved: ") + L10n::isolate(proposed));
        QCOMPARE(rig.lastSnackIsError(), false);
    }

    void theNoticeNamesTheProposedFileAndTheFileIsReplaced()
    {
        QTemporaryDir dir;
        Rig rig;
        rig.clock.now = 42;
        const QString path = dir.filePath(QStringLiteral("my holiday.png"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(1000, 'x'));
        }
        rig.dialogs.answer = path;
        const QByteArray bytes = ascii("GIF87a-picture");
        rig.actions->saveImage(bytes, std::nullopt);
        QVERIFY(rig.waitForSave());
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(rig.lastSnack(),
                 QStringLiteral("Image saved: ") + L10n::isolate(QStringLiteral("velmok_image_42.gif")));
    }

    void cancellingSavesNothingAndSaysNothing()
    {
        QTemporaryDir dir;
        Rig rig;
        // An empty optional is the fake's way of saying that the user closed the dialog without
        // choosing.
        rig.dialogs.answer = std::nullopt;
        rig.actions->saveImage(ascii("GIF89a", 10), std::nullopt);
        // Cancelling still emits imageSaveFinished, so whoever waits for the save is released; the
        // missing snack and log line are what tell it from a failure.
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.dialogs.saveRequests.size(), 1);
        QCOMPARE(rig.snacks->count(), 0);
        QVERIFY(rig.log.lines.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void failuresEndInOneRedNotice_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Separates bytes that are present but empty from bytes that were not given. Both end as
        // missing image data when there is no address to download from.
        QTest::addColumn<bool>("withBytes");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("description");
        QTest::newRow("zero bytes") << QByteArray() << true << QString() << "no image data";
        QTest::newRow("neither") << QByteArray() << false << QString() << "no image data";
        QTest::newRow("not a web address") << QByteArray() << false << QStringLiteral("ftp://a.example/p.png")
                                           << "invalid image address: ftp://a.example/p.png";
        QTest::newRow("no host") << QByteArray() << false << QStringLiteral("http://")
                                 << "invalid image address: http://";
    }

    void failuresEndInOneRedNotice()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, withBytes);
        QFETCH(QString, url);
        QFETCH(QString, description);
        Rig rig;
        rig.actions->saveImage(withBytes ? std::optional<QByteArray>(bytes) : std::nullopt,
                               url.isEmpty() ? std::nullopt : std::optional<QString>(url));
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.snacks->count(), 1);
        QCOMPARE(rig.lastSnack(), QStringLiteral("Failed to save chat: ") + L10n::isolate(description));
        QCOMPARE(rig.lastSnackIsError(), true);
        QCOMPARE(rig.log.lines, QStringList{QStringLiteral("Image save error: ") + description});
        QVERIFY(rig.dialogs.saveRequests.isEmpty());
    }

    void anUnknownEmbeddedSourceHasNoData()
    {
        Rig rig;
        rig.actions->saveImageToDisk(QStringLiteral("image://velmok/0000"), QString());
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.lastSnack(),
                 QStringLiteral("Failed to save chat: ") + L10n::isolate(QStringLiteral("no image data")));
    }

    void aFailedWriteIsReported()
    {
        QTemporaryDir dir;
        Rig rig;
        const QString path = dir.filePath(QStringLiteral("missing/folder/p.png"));
        rig.dialogs.answer = path;
        rig.actions->saveImage(ascii("GIF89a", 10), std::nullopt);
        QVERIFY(rig.waitForSave());
        QVERIFY(rig.lastSnack().startsWith(QStringLiteral("Failed to save chat: \u2068cannot write ") + path));
        QVERIFY(rig.lastSnackIsError());
        QVERIFY(rig.log.lines.first().startsWith(QStringLiteral("Image save error: cannot write ")));
    }

    void withoutFileDialogsTheSaveFails()
    {
        Rig rig({}, false);
        rig.actions->saveImage(ascii("GIF89a", 10), std::nullopt);
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.lastSnack(),
                 QStringLiteral("Failed to save chat: ") + L10n::isolate(QStringLiteral("no file dialog available")));
    }

    void aWebPictureIsDownloadedAgainAndSaved()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        const QByteArray body = bytesOf({0xFF, 0xD8, 0xFF, 0xDB}, 5000);
        peer.enqueue({TestPeer::Step::head(
                          200, {{"Content-Type", "image/jpeg"}, {"Content-Length", QByteArray::number(body.size())}}),
                      TestPeer::Step::send(body.first(100)), TestPeer::Step::wait(20),
                      TestPeer::Step::send(body.sliced(100))});
        QTemporaryDir dir;
        Rig rig;
        rig.dialogs.answer = dir.filePath(QStringLiteral("p.jpg"));
        rig.actions->saveImageToDisk(QString(), peer.url(QStringLiteral("/pics/cat.jpg")).toString());
        QVERIFY(rig.waitForSave());
        QCOMPARE(peer.requests().size(), 1);
        QCOMPARE(peer.requests().first().method, QByteArray("GET"));
        QCOMPARE(peer.requests().first().target, QByteArray("/pics/cat.jpg"));
        QCOMPARE(rig.dialogs.saveRequests.first().suggestedName, QStringLiteral("velmok_image_1700000000000.jpg"));
        QCOMPARE(readFile(*rig.dialogs.answer), body);
        QCOMPARE(rig.lastSnack(),
                 QStringLiteral("Image saved: ") + L10n::isolate(QStringLiteral("velmok_image_1700000000000.jpg")));
    }

    void aStatusOtherThan200FailsTheSave_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        // 204 and 201 are success codes in HTTP, yet the save takes nothing but 200.
        QTest::newRow("204") << 204;
        QTest::newRow("201") << 201;
    }

    void aStatusOtherThan200FailsTheSave()
    {
        QFETCH(int, status);
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(TestPeer::jsonReply(status, status == 204 ? QByteArray() : QByteArray("{\"x\":1}")));
        Rig rig;
        rig.actions->saveImageToDisk(QString(), peer.url(QStringLiteral("/p.png")).toString());
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.lastSnack(), QStringLiteral("Failed to save chat: ")
                                      + L10n::isolate(QStringLiteral("HTTP ") + QString::number(status)));
        QVERIFY(rig.lastSnackIsError());
        QCOMPARE(rig.log.lines, QStringList{QStringLiteral("Image save error: HTTP ") + QString::number(status)});
        QVERIFY(rig.dialogs.saveRequests.isEmpty());
    }

    void anEmptyDownloadHasNoImageData()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue({TestPeer::Step::head(200, {{"Content-Length", "0"}})});
        Rig rig;
        rig.actions->saveImageToDisk(QString(), peer.url(QStringLiteral("/empty")).toString());
        QVERIFY(rig.waitForSave());
        QCOMPARE(rig.lastSnack(),
                 QStringLiteral("Failed to save chat: ") + L10n::isolate(QStringLiteral("no image data")));
    }

    void aDownloadThatTakesTooLongFails()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        // The head arrives, the body never does.
        peer.enqueue({TestPeer::Step::head(200, {{"Content-Length", "1000"}}), TestPeer::Step::send("GIF89a"),
                      TestPeer::Step::hold()});
        RenderTimeLimits limits;
        limits.imageDownload = 300ms;
        Rig rig(limits);
        QElapsedTimer timer;
        timer.start();
        rig.actions->saveImageToDisk(QString(), peer.url(QStringLiteral("/slow.gif")).toString());
        QVERIFY(rig.waitForSave());
        // A coarse timer may fire up to 5% early.
        QVERIFY(timer.elapsed() >= 285);
        QCOMPARE(rig.lastSnack(), QStringLiteral("Failed to save chat: ")
                                      + L10n::isolate(QStringLiteral("image download timed out after 300 ms")));
        QVERIFY(rig.dialogs.saveRequests.isEmpty());
    }

    void aRefusedConnectionIsReported()
    {
        // A listening peer supplies the port number and is destroyed at the end of the inner
        // scope. Nothing listens there afterwards, so the connection is refused.
        quint16 port = 0;
        {
            TestPeer closed;
            QVERIFY(closed.listen());
            port = closed.port();
        }
        Rig rig;
        rig.actions->saveImageToDisk(QString(), QStringLiteral("http://127.0.0.1:%1/p.png").arg(port));
        QVERIFY(rig.waitForSave());
        QVERIFY(rig.lastSnack().startsWith(QStringLiteral("Failed to save chat: ")));
        // Only the prefix and the word refused are compared, in any case, leaving the rest of the
        // wording to the network layer.
        QVERIFY(rig.lastSnack().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
        QVERIFY(rig.lastSnackIsError());
    }

    void savesRunSideBySide()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        const QByteArray slow = ascii("GIF89a-slow", 64);
        const QByteArray fast = ascii("BM-fast", 64);
        QTemporaryDir dir;
        Rig rig;
        // Both saves are given the same path. That does no harm, as the test looks at the dialog
        // requests and not at the file.
        rig.dialogs.answer = dir.filePath(QStringLiteral("out"));
        // The pause of 300 ms before the body keeps the first save busy long enough for the second
        // to overtake it.
        peer.enqueue({TestPeer::Step::head(200, {{"Content-Length", QByteArray::number(slow.size())}}),
                      TestPeer::Step::wait(300), TestPeer::Step::send(slow)});
        rig.actions->saveImageToDisk(QString(), peer.url(QStringLiteral("/slow")).toString());
        // The peer must have received the first request before the second save starts; otherwise
        // the two might not overlap.
        QTRY_COMPARE(peer.requests().size(), 1);
        rig.actions->saveImage(fast, std::nullopt);
        QVERIFY(rig.waitForSave(1));
        // The save started second is done while the download is still pending, so bmp is the first
        // dialog request and gif follows as the second.
        QCOMPARE(rig.dialogs.saveRequests.size(), 1);
        QCOMPARE(rig.dialogs.saveRequests.at(0).extensions, QStringList{QStringLiteral("bmp")});
        QVERIFY(rig.waitForSave(2));
        // The path /slow has no extension and the reply names no content type, so gif can only
        // come from the downloaded bytes.
        QCOMPARE(rig.dialogs.saveRequests.at(1).extensions, QStringList{QStringLiteral("gif")});
        QCOMPARE(rig.snacks->count(), 2);
    }
};

// Runs with a QCoreApplication and no window system, which is enough because the clipboard,
// launcher and dialogs are fakes. The moc include below is needed as the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(TstRenderActions)
#include "tst_renderactions.moc"
