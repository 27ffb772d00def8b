#include <QtTest>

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
        QTest::newRow("only white space") << QStringLiteral(" \n\t ") << QString();
        QTest::newRow("inner white space stays") << QStringLiteral("a \n b") << QStringLiteral("a \n b");
    }

    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(trimWhiteSpace(text), trimmed);
    }
};

QTEST_GUILESS_MAIN(TstWhiteSpace)
#include "tst_whitespace.moc"
