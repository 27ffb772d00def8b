/*
 * Checks the two producers of message HTML: LinkMarkup, which escapes plain text and turns web
 * addresses into numbered anchors, and CodeMarkup, which wraps a code body in lines of fixed
 * height. Where a test is driven by a table, its _data slot fills the rows and the test fetches
 * them by column name, so names and types must agree on both sides. Markup objects are local to
 * one test call, so no state passes from row to row.
 */
#include <QtTest>

#include "render/codemarkup.h"
#include "render/linkmarkup.h"

class TstMarkup : public QObject
{
    Q_OBJECT

private slots:
    void escapingLeavesNoMarkup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("tags") << "<b>bold</b>" << "&lt;b&gt;bold&lt;/b&gt;";
        QTest::newRow("image tag") << "<img src=\"http://t.example/p.gif\">"
                                   << "&lt;img src=&quot;http://t.example/p.gif&quot;&gt;";
        // The ampersand is escaped even where it already starts an entity, so the reader sees the
        // characters that were typed and not what they would stand for.
        QTest::newRow("entities stay literal") << "&amp; &nbsp;" << "&amp;amp; &amp;nbsp;";
        QTest::newRow("quotes") << "it's \"x\"" << "it&#39;s &quot;x&quot;";
        QTest::newRow("crlf is one break") << "a\r\nb" << "a\nb";
        QTest::newRow("lone cr is a break") << "a\rb" << "a\nb";
        QTest::newRow("unicode kept") << QStringLiteral("مرحبا 😀") << QStringLiteral("مرحبا 😀");
    }

    void escapingLeavesNoMarkup()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(LinkMarkup::escaped(text), escaped);
    }

    void linksBecomeNumberedAnchors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("body");
        // %1 is the anchor's number, put in with arg(). The colour is the lowercase hex form of
        // the QColor(0x21, 0x96, 0xF3) set in the test, so the two must change together.
        const QString a = QStringLiteral("<a href=\"%1\" style=\"color:#2196f3;font-weight:500;text-decoration:underline\">");
        // The test returns before it compares body when there are no links, so that column stays
        // empty here.
        QTest::newRow("none") << "just words" << QStringList{} << QString();
        QTest::newRow("full stop after a link")
            << "See https://a.example/x." << QStringList{"https://a.example/x"}
            << QStringLiteral("See ") + a.arg(0) + QStringLiteral("https://a.example/x</a>.");
        // The closing parenthesis and the full stop stay outside the second anchor, and the
        // address without a scheme is listed as written.
        QTest::newRow("two links in order")
            << "www.one.example and (http://two.example/p)." << QStringList{"www.one.example", "http://two.example/p"}
            << a.arg(0) + QStringLiteral("www.one.example</a> and (") + a.arg(1)
                   + QStringLiteral("http://two.example/p</a>).");
        // The href holds the number alone. The address shows up as escaped text, so "&" is "&amp;"
        // in the body but stays "&" in links().
        QTest::newRow("markup around a link is escaped")
            << "<https://a.example/?q=1&r=2>" << QStringList{"https://a.example/?q=1&r=2"}
            << QStringLiteral("&lt;") + a.arg(0) + QStringLiteral("https://a.example/?q=1&amp;r=2</a>&gt;");
        // The quote belongs to the text after the link: it is escaped, and onmouseover=x lands
        // behind the closing tag as plain text.
        QTest::newRow("quote ends the address")
            << "\"https://a.example/\"onmouseover=x" << QStringList{"https://a.example/"}
            << QStringLiteral("&quot;") + a.arg(0) + QStringLiteral("https://a.example/</a>&quot;onmouseover=x");
    }

    void linksBecomeNumberedAnchors()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QFETCH(QString, body);
        LinkMarkup markup;
        markup.setLinkColor(QColor(0x21, 0x96, 0xF3));
        markup.setText(text);
        QCOMPARE(markup.links(), links);
        QCOMPARE(markup.hasLinks(), !links.isEmpty());
        if (links.isEmpty()) {
            QCOMPARE(markup.html(), QString());
            return;
        }
        QCOMPARE(markup.html(), QStringLiteral("<span style=\"white-space:pre-wrap\">") + body
                                    + QStringLiteral("</span>"));
        // An href is an index in decimal, and linkAt() maps it back to the address. One past the
        // last index and a string that is no number both give an empty string.
        for (int i = 0; i < links.size(); ++i)
            QCOMPARE(markup.linkAt(QString::number(i)), links.at(i));
        QCOMPARE(markup.linkAt(QString::number(links.size())), QString());
        QCOMPARE(markup.linkAt(QStringLiteral("https://evil.example")), QString());
    }

    void theLinkColourFollowsTheStyle()
    {
        LinkMarkup markup;
        markup.setText(QStringLiteral("http://a.example"));
        // Attached after setText(), so it counts just the signals of the colour changes.
        QSignalSpy changed(&markup, &LinkMarkup::markupChanged);
        markup.setLinkColor(QColor(0xB3, 0xE5, 0xFC));
        QCOMPARE(changed.count(), 1);
        QVERIFY(markup.html().contains(QStringLiteral("color:#b3e5fc")));
        // The same colour again must not emit, so the count stays at 1.
        markup.setLinkColor(QColor(0xB3, 0xE5, 0xFC));
        QCOMPARE(changed.count(), 1);
    }

    void codeKeepsItsLinesAndSpaces_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<QString>("html");
        // The line height is 1.45 times the pixel size: 14 gives 20.3 and 15 gives 21.75.
        QTest::newRow("code") << "if (a < b)\n    return;" << 14
                              << "<div style=\"line-height:20.3px\"><span style=\"white-space:pre\">"
                                 "if (a &lt; b)\n    return;</span></div>";
        QTest::newRow("math, larger") << "\\frac{1}{2}" << 15
                                      << "<div style=\"line-height:21.75px\"><span style=\"white-space:pre\">"
                                         "\\frac{1}{2}</span></div>";
    }

    void codeKeepsItsLinesAndSpaces()
    {
        QFETCH(QString, code);
        QFETCH(int, pixelSize);
        QFETCH(QString, html);
        CodeMarkup markup;
        markup.setPixelSize(pixelSize);
        markup.setCode(code);
        QCOMPARE(markup.html(), html);
        QCOMPARE(markup.lineHeight(), pixelSize * 1.45);
        const QFont font = markup.font();
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(font.families(), QStringList({"monospace", "Menlo", "Consolas", "Courier New", "monospace"}));
    }
};

QTEST_GUILESS_MAIN(TstMarkup)
#include "tst_markup.moc"
