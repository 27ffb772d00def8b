#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include "render/spokentext.h"

using namespace Qt::StringLiterals;

namespace {

// A one-pixel PNG, as a model might embed it.
const QString pixel =
    u"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="_s;

} // namespace

class TestSpokenText : public QObject
{
    Q_OBJECT

private slots:
    void spokenText_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("spoken");

        QTest::newRow("plain text as shown") << u"  Hello there  "_s << u"Hello there"_s;
        QTest::newRow("blanks alone stay") << u"   "_s << u"   "_s;
        QTest::newRow("a link stays as shown") << u"See https://example.org."_s << u"See https://example.org."_s;
        QTest::newRow("code block: label and code") << u"Here:\n\n```python\nprint('hi')\n    x = 1\n```\n\nDone."_s
                                                    << u"Here:\npython\nprint('hi')\n    x = 1\nDone."_s;
        QTest::newRow("a block without tag is code") << u"```\nls -l\n```"_s << u"code\nls -l"_s;
        QTest::newRow("display math") << u"$$\nE = mc^2\n$$"_s << u"math\nE = mc^2"_s;
        QTest::newRow("tag keeps its case") << u"```JSON\n{}\n```"_s << u"JSON\n{}"_s;
        QTest::newRow("embedded picture by its alt")
            << u"A box:\n\n![red box](%1)\n\nEnd."_s.arg(pixel) << u"A box:\nred box\nEnd."_s;
        QTest::newRow("picture without alt is the word") << u"![](%1)"_s.arg(pixel) << u"Picture"_s;
        QTest::newRow("web picture") << u"Look ![a cat](https://example.org/cat.png)"_s << u"Look\na cat"_s;
        QTest::newRow("a picture still arriving") << u"Soon ![](data:image/png;base64,iVBOR"_s << u"Soon\nPicture"_s;
        QTest::newRow("image mark-up inside code stays code") << u"```md\n![x](y.png)\n```"_s << u"md\n![x](y.png)"_s;
        QTest::newRow("empty message") << QString() << QString();
    }

    void spokenText()
    {
        QFETCH(QString, content);
        QFETCH(QString, spoken);
        QCOMPARE(SpokenText::ofContent(content, u"Picture"_s), spoken);
    }

    void noBase64ReachesTheSpokenText()
    {
        const QString spoken = SpokenText::ofContent(u"![](%1)"_s.arg(pixel), u"Bild"_s);
        QCOMPARE(spoken, u"Bild"_s);
        QVERIFY(!spoken.contains(u"base64"_s));
    }

    void followsContentAndWord()
    {
        SpokenText spoken;
        QSignalSpy changed(&spoken, &SpokenText::textChanged);
        spoken.setPictureWord(u"Picture"_s);
        spoken.setContent(u"Hi ![](https://example.org/a.png)"_s);
        QCOMPARE(spoken.text(), u"Hi\nPicture"_s);
        QCOMPARE(changed.count(), 1);
        // Another language names the picture in its own word.
        spoken.setPictureWord(u"صورة"_s);
        QCOMPARE(spoken.text(), u"Hi\nصورة"_s);
        QCOMPARE(changed.count(), 2);
        // The same content again says nothing new.
        spoken.setContent(u"Hi ![](https://example.org/a.png)"_s);
        QCOMPARE(changed.count(), 2);
    }

    void aLongMessageIsReadOnAWorkerAndTheLatestChangeWins()
    {
        SpokenText spoken;
        spoken.setInlineLimit(16);
        spoken.setPictureWord(u"Picture"_s);
        const QString first = u"Here:\n\n```python\nprint('hi')\n```\n\nDone."_s;
        spoken.setContent(first);
        // Read on the worker: nothing changes before the event loop runs.
        QCOMPARE(spoken.text(), QString());
        QTRY_COMPARE(spoken.text(), u"Here:\npython\nprint('hi')\nDone."_s);

        // A short message that follows a long one at once is read here, and
        // the long one's reading, done later, does not replace it.
        spoken.setContent(u"A box: ![red box](https://example.org/box.png) and more"_s);
        spoken.setContent(u"Short"_s);
        QCOMPARE(spoken.text(), u"Short"_s);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(spoken.text(), u"Short"_s);

        // Destroyed while its reading is under way: the worker ends on its own.
        {
            SpokenText gone;
            gone.setInlineLimit(16);
            gone.setContent(first + first);
        }
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(TestSpokenText)
#include "tst_spokentext.moc"
