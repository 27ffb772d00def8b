#include <QPointer>
#include <QTextDocument>
#include <QtTest>

#include "render/framescheduler.h"
#include "render/messagesegments.h"
#include "render/textfeed.h"

namespace {

// One message that tests grow by hand.
class OneMessage final : public MessageSource
{
public:
    QString text;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    const QString &messageText(int messageIndex) const override
    {
        static const QString none;
        return messageIndex == 0 ? text : none;
    }
    void grow(const QString &piece)
    {
        text.append(piece);
        emit messageGrew(0);
    }
};

// What a view of the whole text shows: kind, text, alt and address of each row.
QStringList described(const MessageSegments &segments)
{
    QStringList out;
    for (const MessageSegments::Row &row : segments.rows())
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(int(row.kind))
                   .arg(row.text, row.language, row.alt, row.url + (row.bytesKey.isEmpty() ? "" : "<bytes>"));
    return out;
}

// The text cut into pieces: every `size` characters, or (size 0) at each
// of the given positions.
QStringList cut(const QString &text, int size, const QList<int> &at = {})
{
    QStringList pieces;
    if (size > 0) {
        for (qsizetype i = 0; i < text.size(); i += size)
            pieces << text.mid(i, size);
        return pieces;
    }
    qsizetype from = 0;
    for (int p : at) {
        pieces << text.mid(from, p - from);
        from = p;
    }
    pieces << text.mid(from);
    return pieces;
}

const QString kPicture = QStringLiteral(
    "![a "
    "dot](data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==)");

} // namespace

class TstFrameGrowth : public QObject
{
    Q_OBJECT
private slots:
    // However often a client asks before a frame, its work runs once, and
    // what a task leaves runs on the next frame.
    void aClientsWorkRunsOncePerFrame()
    {
        FrameScheduler frames;
        QSignalSpy wanted(&frames, &FrameScheduler::frameWanted);
        QObject client;
        int runs = 0;
        int left = 2;
        for (int i = 0; i < 5; ++i)
            frames.request(&client, [&] {
                ++runs;
                return --left < 0;
            });
        QCOMPARE(wanted.size(), 1);
        QVERIFY(frames.isPending(&client));
        frames.runFrame();
        QCOMPARE(runs, 1);
        QVERIFY(frames.isPending(&client));
        frames.runFrame();
        frames.runFrame();
        QCOMPARE(runs, 3);
        QVERIFY(!frames.isPending(&client));
        frames.runFrame();
        QCOMPARE(runs, 3);
    }

    // Past the budget the rest waits for the next frame, in its order; a
    // request made while a frame runs belongs to the next one; a client that
    // is gone has its work dropped.
    void theBudgetPassesWorkOnInOrder()
    {
        FrameScheduler frames;
        frames.setBudgetMs(0);
        QObject a, b;
        auto *c = new QObject;
        QStringList ran;
        frames.request(&a, [&] {
            ran << "a";
            frames.request(&a, [&] {
                ran << "a again";
                return true;
            });
            return true;
        });
        frames.request(&b, [&] {
            ran << "b";
            return true;
        });
        frames.request(c, [&] {
            ran << "c";
            return true;
        });
        delete c;
        frames.runFrame();
        QCOMPARE(ran, QStringList{"a"});
        frames.runFrame();
        QCOMPARE(ran, (QStringList{"a", "b"}));
        frames.runFrame();
        QCOMPARE(ran, (QStringList{"a", "b", "a again"}));
        QCOMPARE(frames.pendingCount(), 0);
        frames.setBudgetMs(1000);
        frames.request(&a, [&] { return ran.append("x"), true; });
        frames.request(&b, [&] { return ran.append("y"), true; });
        frames.runFrame();
        QCOMPARE(ran.mid(3), (QStringList{"x", "y"}));
    }

    // A reply grown piece by piece and taken in once per frame, a few
    // characters a frame, ends exactly as the same text shown whole, in its
    // rows and in the text views' documents, wherever the pieces end.
    void theTextEndsAsGivenWhateverTheSplits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<int>("piecesPerFrame");
        QTest::addColumn<int>("growthPerFrame");
        const QString code = QStringLiteral("Before.\n\n```cpp\nint main() {\n\treturn 0;\n}\n```\n\nAfter the code.");
        const QString link = QStringLiteral("See https://a.example/path?q=1, or www.b.example.\nDone");
        const QString picture = QStringLiteral("A picture:\n\n") + kPicture + QStringLiteral("\n\nand text after it.");
        const QString rtl = QStringLiteral("مرحبا بالعالم\nhello\r\nשלום עולם 😀 done");
        const QString mixed = code + QStringLiteral("\n\n") + link + QStringLiteral("\n\n") + picture
                              + QStringLiteral("\n\n$$x^2$$\n\n") + rtl;
        struct Text
        {
            const char *name;
            QString text;
        };
        for (const Text &t : {Text{"code", code}, Text{"link", link}, Text{"picture", picture}, Text{"rtl", rtl},
                              Text{"mixed", mixed}}) {
            QTest::addRow("%s, a character a piece", t.name) << t.text << cut(t.text, 1) << 1 << 1000;
            QTest::addRow("%s, three a piece, five pieces a frame", t.name) << t.text << cut(t.text, 3) << 5 << 1000;
            QTest::addRow("%s, seven a piece, two characters a frame", t.name) << t.text << cut(t.text, 7) << 1 << 2;
            QTest::addRow("%s, all before one frame", t.name) << t.text << cut(t.text, 4) << 100000 << 1000;
            QTest::addRow("%s, all before a frame, 5 a frame", t.name) << t.text << cut(t.text, 11) << 100000 << 5;
        }
        // Cuts inside the fence, the address and the picture's mark-up.
        const qsizetype fence = code.indexOf(u'`');
        QTest::addRow("cut inside the fences")
            << code << cut(code, 0, {int(fence) + 1, int(fence) + 2, int(code.lastIndexOf(u'`'))}) << 1 << 1000;
        const qsizetype address = link.indexOf(QStringLiteral("://"));
        QTest::addRow("cut inside the address")
            << link << cut(link, 0, {int(address), int(address) + 1, int(address) + 3, int(link.indexOf(u','))}) << 1
            << 1000;
        const qsizetype mark = picture.indexOf(QStringLiteral("]("));
        QTest::addRow("cut inside the picture")
            << picture << cut(picture, 0, {int(mark), int(mark) + 1, int(mark) + 20, int(picture.lastIndexOf(u')'))})
            << 1 << 1000;
        const qsizetype emoji = rtl.indexOf(QStringLiteral("😀"));
        QTest::addRow("a budget that ends inside a surrogate pair")
            << rtl << cut(rtl, 0, {int(emoji) + 1}) << 100 << int(emoji) + 1;
    }

    void theTextEndsAsGivenWhateverTheSplits()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QFETCH(int, piecesPerFrame);
        QFETCH(int, growthPerFrame);
        QCOMPARE(pieces.join(QString()), text);

        FrameScheduler frames;
        OneMessage source;
        MessageSegments segments;
        segments.setFrameScheduler(&frames);
        segments.setGrowthPerFrame(growthPerFrame);
        segments.setSource(&source);
        segments.setMessageIndex(0);
        // A text view for every row, made as rows come, as the delegates are.
        std::vector<std::unique_ptr<QTextDocument>> documents;
        std::vector<std::unique_ptr<TextFeed>> feeds;
        const auto viewRows = [&] {
            for (int row = int(feeds.size()); row < segments.count(); ++row) {
                auto document = std::make_unique<QTextDocument>();
                auto feed = std::make_unique<TextFeed>();
                feed->setSegments(&segments);
                feed->setRow(row);
                feed->setWidthLimit(1e6);
                feed->setTextDocument(document.get());
                documents.push_back(std::move(document));
                feeds.push_back(std::move(feed));
            }
        };
        connect(&segments, &QAbstractItemModel::rowsInserted, this, viewRows);
        connect(&segments, &QAbstractItemModel::rowsRemoved, this, [&] {
            feeds.resize(size_t(segments.count()));
            documents.resize(size_t(segments.count()));
        });

        int frameCount = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            source.grow(pieces.at(i));
            if ((i + 1) % piecesPerFrame == 0) {
                frames.runFrame();
                ++frameCount;
                // Every frame shows a beginning of the text, never more.
                QVERIFY(segments.shownLength() <= source.text.size());
            }
        }
        for (int i = 0; i < text.size() + 2 && frames.pendingCount() > 0; ++i)
            frames.runFrame();
        QVERIFY(!segments.growthPending());
        QCOMPARE(segments.shownLength(), text.size());

        MessageSegments whole;
        whole.setContent(text);
        QCOMPARE(described(segments), described(whole));
        viewRows();
        for (int row = 0; row < segments.count(); ++row) {
            QString expected = segments.rowText(row);
            expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            expected.replace(u'\r', u'\n');
            QCOMPARE(documents.at(size_t(row))->toPlainText(), expected);
        }
        Q_UNUSED(frameCount);
    }

    // Made from QML, a feed writes its document once, after all its
    // properties are set, not once for each of them.
    void aFeedMadeFromQmlWritesItsDocumentOnce()
    {
        OneMessage source;
        source.text = QStringLiteral("```\nint x;\n```\n\nsee https://a.example");
        MessageSegments segments;
        segments.setSource(&source);
        segments.setMessageIndex(0);
        QCOMPARE(segments.count(), 2);
        QTextDocument document;
        TextFeed feed;
        feed.classBegin();
        feed.setTextDocument(&document);
        feed.setSegments(&segments);
        feed.setRow(0);
        feed.setFont(QFont(QStringLiteral("Monospace"), 14));
        feed.setWidthLimit(1e6);
        feed.setFindLinks(false);
        feed.setParagraphDirections(false);
        feed.setLineHeight(20);
        feed.setLinkColor(Qt::red);
        QCOMPARE(feed.writes(), 0);
        feed.componentComplete();
        QCOMPARE(feed.writes(), 1);
        QCOMPARE(document.toPlainText(), QStringLiteral("int x;"));
        QVERIFY(feed.naturalWidth() > 0);
    }

    // Without a window nor a scheduler, growth is taken in at once.
    void outsideAWindowGrowthIsTakenInAtOnce()
    {
        OneMessage source;
        MessageSegments segments;
        segments.setSource(&source);
        segments.setMessageIndex(0);
        source.grow(QStringLiteral("one "));
        source.grow(QStringLiteral("two"));
        QCOMPARE(segments.plainText(), QStringLiteral("one two"));
        QVERIFY(!segments.growthPending());
    }

    // A code box's natural width is its widest line, as a fresh document
    // measures it, however its text grew; a wrapping view's is its widest
    // paragraph up to the limit.
    void theNaturalWidthIsTheWidestLine_data()
    {
        QTest::addColumn<bool>("wraps");
        QTest::addColumn<QStringList>("pieces");
        QTest::addRow("code, growing lines") << false << QStringList{"int a;\n", "  long", "er line;\n", "x\n", "\tz"};
        QTest::addRow("code, the widest line shrinks away")
            << false << QStringList{"a very very long first line", "\nshort"};
        QTest::addRow("prose with a link") << true << QStringList{"see https://a.example/", "x and\n", "more"};
        QTest::addRow("prose, right to left") << true << QStringList{"مرحبا", " بالعالم\n", "hi"};
    }

    void theNaturalWidthIsTheWidestLine()
    {
        QFETCH(bool, wraps);
        QFETCH(QStringList, pieces);
        QTextDocument document;
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        document.setDefaultTextOption(option);
        TextFeed feed;
        feed.setWidthLimit(1e6);
        feed.setFindLinks(wraps);
        feed.setTextDocument(&document);
        QString text;
        for (const QString &piece : pieces) {
            text += piece;
            feed.setText(text);
        }
        // The same text laid out unwrapped from scratch.
        QTextDocument fresh;
        QTextOption unwrapped = option;
        unwrapped.setWrapMode(QTextOption::NoWrap);
        fresh.setDefaultTextOption(unwrapped);
        fresh.setDefaultFont(document.defaultFont());
        fresh.setDocumentMargin(document.documentMargin());
        TextFeed reference;
        reference.setFindLinks(wraps);
        reference.setTextDocument(&fresh);
        reference.setText(text);
        fresh.setTextWidth(-1);
        QVERIFY2(qAbs(feed.naturalWidth() - fresh.idealWidth()) <= 1.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(feed.naturalWidth()).arg(fresh.idealWidth())));
    }
};

QTEST_MAIN(TstFrameGrowth)
#include "tst_framegrowth.moc"
