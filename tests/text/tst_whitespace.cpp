/*
 * Checks the text helpers against fixed expectations: trimming by table rows, the white space test
 * against the regular expression class for the units of the Basic Multilingual Plane, and the hex,
 * base64 and surrogate helpers by single values. The tests share no state and run without a GUI
 * application.
 */
#include <QRegularExpression>
#include <QtTest>

#include "text/codes.h"
#include "text/whitespace.h"

namespace {
// Unit for unit: fromUtf16 would take a leading U+FEFF for a byte order mark.
QString u(const char16_t *text)
{
    return QStringView(text).toString();
}
} // namespace

class TstWhiteSpace : public QObject
{
    Q_OBJECT
private slots:
    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");

        QTest::newRow("ascii white space") << QStringLiteral(" \t\n\v\f\r x y \r\n") << QStringLiteral("x y");
        QTest::newRow("no-break and ideographic space") << u(u"\u00A0\u3000x\u2007") << QStringLiteral("x");
        QTest::newRow("line and paragraph separators") << u(u"\u2028x\u2029") << QStringLiteral("x");
        QTest::newRow("byte order mark") << u(u"\uFEFFx\uFEFF") << QStringLiteral("x");
        QTest::newRow("zero width space is not white space") << u(u"\u200Bx") << u(u"\u200Bx");
        QTest::newRow("next line is not white space") << u(u"\u0085x") << u(u"\u0085x");
        // A null and an empty QString compare equal, so this row accepts either as the result.
        QTest::newRow("only white space") << QStringLiteral(" \n\t ") << QString();
        QTest::newRow("inner white space stays") << QStringLiteral("a \n b") << QStringLiteral("a \n b");
    }

    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(trimWhiteSpace(text), trimmed);
    }

    // The patterns' class and the trimming rule are one set, unit for unit.
    void thePatternClassIsTheSameSet()
    {
        // The members are written to stand between brackets, so the class is assembled here and
        // checked for validity first; an invalid pattern would match nothing.
        const QRegularExpression inClass(QLatin1Char('[') + QLatin1String(kWhiteSpaceClassMembers) + QLatin1Char(']'));
        QVERIFY(inClass.isValid());
        // The counter is wider than a UTF-16 unit on purpose: a char16_t would wrap from 0xFFFF to
        // 0 and the loop would never end.
        for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
            if (unit >= 0xD800 && unit <= 0xDFFF)
                continue; // a lone surrogate is no subject for PCRE2
            const QString one{QChar(char16_t(unit))};
            if (inClass.match(one).hasMatch() != isWhiteSpace(char16_t(unit)))
                QFAIL(qPrintable(QStringLiteral("U+%1 differs").arg(uint(unit), 4, 16, QLatin1Char('0'))));
        }
    }

    void digitsAndLoneSurrogates()
    {
        QCOMPARE(hexValue(u'0'), 0);
        QCOMPARE(hexValue(u'f'), 15);
        QCOMPARE(hexValue(u'F'), 15);
        QCOMPARE(hexValue(u'g'), -1);
        QCOMPARE(base64Value(u'A'), 0);
        // Upper case letters take 0 to 25, lower case 26 to 51 and digits 52 to 61, so '9' is the
        // last digit value.
        QCOMPARE(base64Value(u'9'), 61);
        QCOMPARE(base64Value(u'+'), base64Value(u'-'));
        QCOMPARE(base64Value(u'/'), base64Value(u'_'));
        QCOMPARE(base64Value(u'='), -1);
        // A lone surrogate becomes U+FFFD at its own offset; a pair stays.
        QCOMPARE(matchableSubject(u(u"a\U0001F600b")), u(u"a\U0001F600b"));
        QString lone = QStringLiteral("ab");
        // The high half of a pair goes between the two letters, at offset 1, with no low half
        // after it.
        lone.insert(1, QChar(char16_t(0xD83D)));
        QCOMPARE(matchableSubject(lone), u(u"a\uFFFDb"));
    }
};

QTEST_GUILESS_MAIN(TstWhiteSpace)
#include "tst_whitespace.moc"
