#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "render/codefont.h"
#include "render/textfeed.h"

namespace {

// One run of the document: its text and, for a link, its anchor target.
struct Run
{
    QString text;
    QString href;
    bool underlined = false;
    // An invalid colour means that the format sets none; likewise a weight of 0 below means no
    // weight was set.
    QColor color;
    int weight = 0;

    friend bool operator==(const Run &, const Run &) = default;
};

// The document's runs with neighbouring runs of one format merged, so that two
// documents that look alike compare equal however they were written.
QList<Run> runsOf(const QTextDocument &document)
{
    QList<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A block break is not part of any fragment, so it is added by hand. It joins a preceding
        // plain run but gets a run of its own after a link, so that the link's text stays exact.
        // Unformatted "\n\nx\n" becomes the single run "\n\nx\n".
        if (block != document.begin()) {
            if (!runs.isEmpty() && runs.last().href.isEmpty())
                runs.last().text += QLatin1Char('\n');
            else
                runs.append({QStringLiteral("\n"), {}, false, {}, 0});
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Colour and weight are read only when the property exists, because an unset
            // foreground would otherwise read as black and look like a colour that was chosen.
            Run run{fragment.text(), format.anchorHref(), format.fontUnderline(),
                    format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(),
                    format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : 0};
            if (!runs.isEmpty() && runs.last().href == run.href && runs.last().underlined == run.underlined
                && runs.last().color == run.color && runs.last().weight == run.weight)
                runs.last().text += run.text;
            else
                runs.append(run);
        }
    }
    return runs;
}

// The document a fresh feed writes for `text`.
QList<Run> freshRuns(const QString &text, bool links = true)
{
    QTextDocument document;
    TextFeed feed;
    // Options and text are set before the document is attached, while the tests attach it first.
    // Comparing the two therefore also shows that the order of these calls makes no difference.
    feed.setFindLinks(links);
    feed.setText(text);
    feed.setTextDocument(&document);
    return runsOf(document);
}

} // namespace

class TstTextFeed : public QObject
{
    Q_OBJECT

private slots:
    void textGoesInAsCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // clang-format off
        QTest::newRow("tags") << "<b>bold</b> <img src=\"https://t.example/p.gif\">"
                              << "<b>bold</b> <img src=\"https://t.example/p.gif\">";
        QTest::newRow("entities") << "&amp; &nbsp; &lt;" << "&amp; &nbsp; &lt;";
        // A CR LF pair counts as one break and a lone CR as one too, so this text has three breaks
        // and four lines.
        QTest::newRow("line breaks made uniform") << "a\r\nb\rc\nd" << "a\nb\nc\nd";
        QTest::newRow("leading and trailing breaks") << "\n\nx\n" << "\n\nx\n";
        QTest::newRow("spaces and tabs") << "  a\t\tb  " << "  a\t\tb  ";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unicode") << QStringLiteral("مرحبا 😀 https://a.example") << QStringLiteral("مرحبا 😀 https://a.example");
        // clang-format on
    }

    void textGoesInAsCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        feed.setText(text);
        QCOMPARE(document.toPlainText(), plain);
        // QTextDocument counts the end of the last block as a character, so an empty document has
        // 1 and "a\nb\nc\nd", with 7 characters, has 8. Text lost or added in writing would shift
        // this.
        QCOMPARE(document.characterCount(), plain.size() + 1);
    }

    void linksBecomeNumberedAnchors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("anchored"); // the text of each anchor, in order
        QTest::newRow("none") << "just words" << QStringList{} << QStringList{};
        QTest::newRow("full stop stays plain")
            << "See https://a.example/x." << QStringList{"https://a.example/x"} << QStringList{"https://a.example/x"};
        // An address without a scheme is listed as written, and the closing bracket and full stop
        // after the second one stay plain text.
        QTest::newRow("two in order") << "www.one.example and (http://two.example/p)."
                                      << QStringList{"www.one.example", "http://two.example/p"}
                                      << QStringList{"www.one.example", "http://two.example/p"};
        // The quote ends the address, so what follows it is plain text and cannot become part of
        // the link.
        QTest::newRow("quote ends the address")
            << "\"https://a.example/\"onmouseover=x" << QStringList{"https://a.example/"}
            << QStringList{"https://a.example/"};
    }

    void linksBecomeNumberedAnchors()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QFETCH(QStringList, anchored);
        QTextDocument document;
        TextFeed feed;
        feed.setLinkColor(QColor(0xB3, 0xE5, 0xFC));
        feed.setTextDocument(&document);
        feed.setText(text);
        QCOMPARE(feed.links(), links);
        QStringList seen;
        for (const Run &run : runsOf(document)) {
            if (run.href.isEmpty()) {
                QVERIFY(!run.underlined);
                QVERIFY(!run.color.isValid());
                continue;
            }
            // The href holds the index of the link in links(), not its address: the first anchor
            // has "0", the second "1".
            QCOMPARE(run.href, QString::number(seen.size()));
            QVERIFY(run.underlined);
            QCOMPARE(run.color, QColor(0xB3, 0xE5, 0xFC));
            QCOMPARE(run.weight, int(QFont::Medium));
            seen.append(run.text);
        }
        QCOMPARE(seen, anchored);
        for (int i = 0; i < links.size(); ++i)
            QCOMPARE(feed.linkAt(QString::number(i)), links.at(i));
        // linkAt returns an empty string for an index one past the end, and below for text that is
        // not a number, so an href that the feed did not write leads to no address.
        QCOMPARE(feed.linkAt(QString::number(links.size())), QString());
        QCOMPARE(feed.linkAt(QStringLiteral("https://evil.example")), QString());
    }

    // The keyboard's stops on the links stand where the links are drawn,
    // also on a later line and after the text grew.
    void linkPositionsAreWhereTheLinksStand()
    {
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        feed.setText(QStringLiteral("See www.one.example and\nthen (http://two.example/p)."));
        feed.setText(feed.text() + QStringLiteral(" More: https://three.example"));
        const QStringList links = feed.links();
        QCOMPARE(links.size(), 3);
        const QString shown = document.toPlainText();
        for (int i = 0; i < links.size(); ++i) {
            const int start = feed.linkStart(i);
            const int end = feed.linkEnd(i);
            QVERIFY2(start >= 0 && end > start, qPrintable(links.at(i)));
            QCOMPARE(shown.mid(start, end - start), links.at(i));
        }
        QCOMPARE(feed.linkStart(3), -1);
        QCOMPARE(feed.linkEnd(-1), -1);
    }

    void growingTextRewritesOnlyItsEnd()
    {
        const QString full =
            QStringLiteral("Intro line with www.example.com. and more\n\nA link http://a.example/path?q=1) done.\n"
                           "Trailing words https://b.example/x.y, end");
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        // Adds up the characters written over all steps. The text has 124 characters, so the limit
        // is 992, whereas rewriting everything each time would cost 1 + 2 + ... + 124 = 7750.
        qsizetype rewrittenTotal = 0;
        for (qsizetype n = 1; n <= full.size(); ++n) {
            feed.setText(full.first(n));
            rewrittenTotal += feed.lastRewritten();
            // Written piece by piece, the document is the one written at once.
            QCOMPARE(runsOf(document), freshRuns(full.first(n)));
        }
        QCOMPARE(document.toPlainText(), full);
        // Each step rewrote about one character, plus the links while they grew.
        QVERIFY2(rewrittenTotal < full.size() * 8, qPrintable(QString::number(rewrittenTotal)));
    }

    // A piece that arrives after a bare scheme can make the text already
    // shown into a link that ends where the piece begins, or before it.
    void aLinkMadeByTheNextPieceIsDrawn_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("link");
        QTest::newRow("https then full stop")
            << QStringLiteral("see https://") << QStringLiteral(".") << QStringLiteral("https://");
        QTest::newRow("http then comma") << QStringLiteral("http://") << QStringLiteral(", ok")
                                         << QStringLiteral("http://");
        QTest::newRow("www then bang") << QStringLiteral("go www.") << QStringLiteral("!") << QStringLiteral("www");
        QTest::newRow("www then full stop")
            << QStringLiteral("a\nwww.") << QStringLiteral(".") << QStringLiteral("www");
        QTest::newRow("in parentheses") << QStringLiteral("(https://") << QStringLiteral(").")
                                        << QStringLiteral("https://");
        QTest::newRow("after a link") << QStringLiteral("www.a.example www.") << QStringLiteral("?")
                                      << QStringLiteral("www");
    }
    void aLinkMadeByTheNextPieceIsDrawn()
    {
        QFETCH(QString, shown);
        QFETCH(QString, piece);
        QFETCH(QString, link);
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        feed.setText(shown);
        feed.setText(shown + piece);
        QVERIFY(!feed.links().isEmpty());
        QCOMPARE(feed.links().last(), link);
        QCOMPARE(runsOf(document), freshRuns(shown + piece));
    }

    void anyChangeGivesTheSameDocumentAsAFreshOne()
    {
        QRandomGenerator random(20240611);
        static const QStringList pieces = {
            QStringLiteral("word "),
            QStringLiteral("https://a.example/"),
            QStringLiteral("www.b.example"),
            QStringLiteral("http://"),
            QStringLiteral("www."),
            QStringLiteral(","),
            QStringLiteral(". "),
            QStringLiteral(")"),
            QStringLiteral("\n"),
            QStringLiteral("\r\n"),
            QStringLiteral("<b>"),
            QStringLiteral("\""),
            QStringLiteral("x"),
            QStringLiteral(" "),
        };
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        QString text;
        for (int round = 0; round < 400; ++round) {
            switch (random.bounded(4)) {
            case 0: // cut somewhere
                text.truncate(random.bounded(int(text.size()) + 1));
                break;
            case 1: // change a character in the middle
                if (!text.isEmpty())
                    text[random.bounded(int(text.size()))] = QLatin1Char(random.bounded(2) ? ' ' : 'q');
                break;
            default: // grow
                text += pieces.at(random.bounded(int(pieces.size())));
            }
            feed.setText(text);
            QCOMPARE(runsOf(document), freshRuns(text));
        }
    }

    void codeLinesGetTheirHeightAndNoLinks()
    {
        QTextDocument document;
        TextFeed feed;
        feed.setFindLinks(false);
        feed.setLineHeight(14 * 1.45);
        feed.setTextDocument(&document);
        feed.setText(QStringLiteral("see https://a.example\n"));
        // Extends the first text past its final break, so the blocks added by an update must get
        // the line height as well as those from the first write.
        feed.setText(QStringLiteral("see https://a.example\n  second\n\nfourth"));
        QVERIFY(feed.links().isEmpty());
        int blocks = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            ++blocks;
            QCOMPARE(block.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
            QCOMPARE(block.blockFormat().lineHeight(), 14 * 1.45);
        }
        // The empty line between second and fourth is a block of its own and needs the height too,
        // or the spacing of the code would be uneven.
        QCOMPARE(blocks, 4);
        for (const Run &run : runsOf(document))
            QVERIFY(run.href.isEmpty());
    }

    void theCodeFontHasItsFallbacks_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("code") << 14;
        QTest::newRow("math") << 15;
    }

    void theCodeFontHasItsFallbacks()
    {
        QFETCH(int, pixelSize);
        CodeFont font;
        font.setPixelSize(pixelSize);
        QCOMPARE(font.font().pixelSize(), pixelSize);
        QCOMPARE(font.font().families(), QStringList({"monospace", "Menlo", "Consolas", "Courier New", "monospace"}));
        // The height is a fraction and is not rounded to whole pixels: 14 gives 20.3 and 15 gives
        // 21.75.
        QCOMPARE(font.lineHeight(), pixelSize * 1.45);
    }

    void theUndoHistoryStaysEmpty()
    {
        QTextDocument document;
        TextFeed feed;
        feed.setTextDocument(&document);
        // Starts with an empty text and grows it by one character up to 49. QTextDocument records
        // edits for undo by default, so without measures in the feed these updates would pile up
        // as history.
        for (int i = 0; i < 50; ++i)
            feed.setText(QString(i, QLatin1Char('a')));
        QVERIFY(!document.isUndoAvailable());
    }

    // A view takes its width from the feed: a text surely wider than the
    // limit says so before it goes in, so that the view's document lays it
    // out once, at that width; a narrower one is measured once it is in.
    void aWideTextSaysItsWidthBeforeItGoesIn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("early");
        QTest::addColumn<bool>("filled");
        const QString sentence = QStringLiteral("Some prose about a step, explained with a few more words. ");
        QTest::newRow("one long paragraph") << sentence.repeated(20) << true << true;
        QTest::newRow("a long paragraph after short ones")
            << QStringLiteral("Hi\n\n") + sentence.repeated(20) << true << true;
        QTest::newRow("short paragraphs") << QStringLiteral("Hi\nthere\nA short line.") << false << false;
    }

    void aWideTextSaysItsWidthBeforeItGoesIn()
    {
        QFETCH(QString, text);
        QFETCH(bool, early);
        QFETCH(bool, filled);
        const qreal limit = 300.5;
        QTextDocument document;
        TextFeed feed;
        feed.setWidthLimit(limit);
        feed.setTextDocument(&document);
        QList<bool> emptyAtChange;
        connect(&feed, &TextFeed::naturalWidthChanged, &feed, [&] { emptyAtChange.append(document.isEmpty()); });
        feed.setText(text);
        QVERIFY(!emptyAtChange.isEmpty());
        QCOMPARE(emptyAtChange.first(), early);
        QCOMPARE(feed.naturalWidth() == limit, filled);
        QVERIFY(feed.naturalWidth() > 0 && feed.naturalWidth() <= limit);
    }
};

// Unlike a guiless test, this one starts a GUI application, which fonts and text documents depend
// on.
QTEST_MAIN(TstTextFeed)
#include "tst_textfeed.moc"
