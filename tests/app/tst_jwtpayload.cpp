#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include "app/jwtpayload.h"
#include "support/fakes.h"

namespace {

QString encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString token(const QByteArray &payloadJson)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + encode(payloadJson) + QStringLiteral(".c2ln");
}

QString unescapeTsv(const QString &field)
{
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == u'\\' && i + 1 < field.size()) {
            const QChar next = field.at(++i);
            out += next == u't' ? QChar(u'\t') : next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
        } else {
            out += field.at(i);
        }
    }
    return out;
}

// The corpus writes an absent claim and an empty one alike.
QString shown(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

constexpr qint64 kNoExp = std::numeric_limits<qint64>::min();

std::optional<qint64> expiryMs(const JwtPayload &p)
{
    if (!p.expiresAt())
        return std::nullopt;
    return p.expiresAt()->toMSecsSinceEpoch();
}

} // namespace

class TstJwtPayload : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data()
    {
        QTest::addColumn<QString>("tok");
        QTest::addColumn<bool>("fails");  // one log line, empty payload
        QTest::addColumn<QString>("sub"); // "-" for absent
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("companyName");
        QTest::addColumn<QString>("company");
        QTest::addColumn<qint64>("expMs"); // kNoExp for absent

        const QString none = QStringLiteral("-");
        // clang-format off
        QTest::newRow("sub only") << token(R"({"sub":"u1"})") << false << QString::fromUtf8("u1") << QString::fromUtf8("u1") << none << none << none << kNoExp;
        QTest::newRow("username wins over sub")
            << token(R"({"sub":"u1","username":"ann","email":"a@b.c"})") << false << QString::fromUtf8("u1") << QString::fromUtf8("ann") << QString::fromUtf8("a@b.c") << none << none << kNoExp;
        QTest::newRow("null username falls back to sub")
            << token(R"({"sub":"u1","username":null})") << false << QString::fromUtf8("u1") << QString::fromUtf8("u1") << none << none << none << kNoExp;
        QTest::newRow("company only") << token(R"({"company":"ACME"})") << false << none << none << none << QString::fromUtf8("ACME") << QString::fromUtf8("ACME") << kNoExp;
        QTest::newRow("company_name only") << token(R"({"company_name":"Acme Ltd"})") << false << none << none << none << QString::fromUtf8("Acme Ltd") << QString::fromUtf8("Acme Ltd") << kNoExp;
        QTest::newRow("both company claims")
            << token(R"({"company_name":"N","company":"C"})") << false << none << none << none << QString::fromUtf8("N") << QString::fromUtf8("C") << kNoExp;
        QTest::newRow("exp integer") << token(R"({"exp":1700000000})") << false << none << none << none << none << none << qint64(1700000000000);
        QTest::newRow("exp fraction 1.5") << token(R"({"exp":1.5})") << false << none << none << none << none << none << qint64(1500);
        QTest::newRow("exp decimal kept exact") << token(R"({"exp":1.001})") << false << none << none << none << none << none << qint64(1001);
        QTest::newRow("exp exponent form") << token(R"({"exp":1.30081938e+09})") << false << none << none << none << none << none << qint64(1300819380000);
        QTest::newRow("exp negative cut towards zero") << token(R"({"exp":-1.0005})") << false << none << none << none << none << none << qint64(-1000);
        QTest::newRow("exp at the upper limit") << token(R"({"exp":8640000000000})") << false << none << none << none << none << none << qint64(8640000000000000);
        QTest::newRow("exp at the lower limit") << token(R"({"exp":-8640000000000})") << false << none << none << none << none << none << qint64(-8640000000000000);
        QTest::newRow("exp as string ignored") << token(R"({"exp":"1700000000"})") << false << none << none << none << none << none << kNoExp;
        QTest::newRow("exp as boolean ignored") << token(R"({"exp":true})") << false << none << none << none << none << none << kNoExp;
        QTest::newRow("claims of other types")
            << token(R"({"sub":12345,"email":true,"company":[1,"x",{"a":null}],"username":1.5})")
            << false << "12345" << "1.5" << "true" << R"([1,"x",{"a":null}])" << R"([1,"x",{"a":null}])" << kNoExp;
        QTest::newRow("two parts") << QStringLiteral("abc.") + encode(R"({"sub":"x"})") << false << none << none << none << none << none << kNoExp;
        QTest::newRow("four parts") << token(R"({"sub":"x"})") + QStringLiteral(".more") << false << none << none << none << none << none << kNoExp;
        QTest::newRow("exp just past the upper limit") << token(R"({"exp":8640000000000.001})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("exp huge") << token(R"({"exp":1e400})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("exp huge integer") << token(R"({"exp":123456789012345678901234567890})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("malformed UTF-8") << token("{\"sub\":\"Jos\xE9\"}") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("encoded surrogate") << token("{\"sub\":\"\xED\xA0\x80\"}") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("JSON array") << token("[1,2]") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("JSON string") << token("\"sub\"") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("not JSON") << token("secret-claim-text") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("bad base64 character") << QStringLiteral("a.eyJzdWIiOiJ4In0*.c") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("bad base64 length") << QStringLiteral("a.eyJzd.c") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("empty payload part") << QStringLiteral("..sig") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("deeply nested") << token(QByteArray(5000, '[') + QByteArray(5000, ']')) << true << none << none << none << none << none << kNoExp;
        QTest::newRow("deeply nested claim")
            << token("{\"sub\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}") << true << none << none << none << none << none << kNoExp;
        // The JSON reader stops at a NUL byte; the text after it still counts.
        QTest::newRow("NUL after the object") << token(QByteArray("{\"sub\":\"x\"}\0garbage!", 20)) << true << none << none << none << none << none << kNoExp;
        QTest::newRow("NUL after the object alone") << token(QByteArray("{\"sub\":\"x\"}\0", 12)) << true << none << none << none << none << none << kNoExp;
        QTest::newRow("NUL between members") << token(QByteArray("{\"sub\":\"x\",\0\"email\":\"e\"}", 24)) << true << none << none << none << none << none << kNoExp;
        // A number too large for a double is ignored; the other claims stay.
        QTest::newRow("overflowing claim") << token(R"({"sub":"x","big":1e400,"email":"e"})") << false << "x" << "x" << "e" << none << none << kNoExp;
        QTest::newRow("overflowing negative claim first") << token(R"({"big":-1E+400,"sub":"x"})") << false << "x" << "x" << none << none << none << kNoExp;
        QTest::newRow("overflowing long integer") << token("{\"big\":" + QByteArray(400, '9') + ",\"sub\":\"x\"}") << false << "x" << "x" << none << none << none << kNoExp;
        QTest::newRow("overflowing shown claim") << token(R"({"sub":1e400,"username":"u"})") << false << none << "u" << none << none << none << kNoExp;
        QTest::newRow("overflow inside a claim") << token(R"({"company":[2e999,{"a":-9e9999}],"sub":"x"})") << false << "x" << "x" << none << "[null,{\"a\":null}]" << "[null,{\"a\":null}]" << kNoExp;
        QTest::newRow("overflow beside a valid exp") << token(R"({"big":1e400,"exp":5})") << false << none << none << none << none << none << qint64(5000);
        QTest::newRow("a later exp wins over an overflowing one") << token(R"({"exp":1e400,"exp":5})") << false << none << none << none << none << none << qint64(5000);
        QTest::newRow("exp overflowing after another overflow") << token(R"({"big":1e400,"exp":-1e400})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("escaped exp overflowing") << token(R"({"big":1e400,"e\u0078p":1e400})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("nested exp overflowing") << token(R"({"a":{"exp":1e400},"sub":"x"})") << false << "x" << "x" << none << none << none << kNoExp;
        QTest::newRow("bad number after an overflow") << token(R"({"sub":"x","big":1e400e5})") << true << none << none << none << none << none << kNoExp;
        QTest::newRow("bad JSON after an overflow") << token(R"({"sub":"x","big":1e400,})") << true << none << none << none << none << none << kNoExp;
        // clang-format on
    }

    void decodes()
    {
        QFETCH(QString, tok);
        QFETCH(bool, fails);
        CapturingLog log;
        const JwtPayload p = JwtPayload::fromJwt(tok);
        const auto field = [](const QString &expected) {
            return expected == QStringLiteral("-") ? std::optional<QString>() : std::optional<QString>(expected);
        };
        QFETCH(QString, sub);
        QFETCH(QString, username);
        QFETCH(QString, email);
        QFETCH(QString, companyName);
        QFETCH(QString, company);
        QFETCH(qint64, expMs);
        QCOMPARE(p.sub(), field(sub));
        QCOMPARE(p.username(), field(username));
        QCOMPARE(p.email(), field(email));
        QCOMPARE(p.companyName(), field(companyName));
        QCOMPARE(p.company(), field(company));
        QCOMPARE(expiryMs(p), expMs == kNoExp ? std::optional<qint64>() : std::optional<qint64>(expMs));
        if (p.expiresAt())
            QCOMPARE(p.expiresAt()->timeSpec(), Qt::UTC);
        if (fails) {
            QVERIFY(p.isEmpty());
            QCOMPARE(log.lines.size(), 1);
            QVERIFY(log.lines.first().startsWith(QStringLiteral("Error parsing JWT: ")));
            // Nothing of the token reaches the log.
            const QStringList parts = tok.split(u'.');
            for (const QString &part : parts) {
                if (part.size() >= 3)
                    QVERIFY2(!log.lines.first().contains(part), qPrintable(log.lines.first()));
            }
            QVERIFY(!log.lines.first().contains(QStringLiteral("secret")));
            QVERIFY(!log.lines.first().contains(QStringLiteral("Jos")));
        } else {
            QVERIFY(log.lines.isEmpty());
        }
    }

    void paddingAndAlphabet()
    {
        // "???" encodes with "/" in the standard alphabet and "_" in base64url.
        const QByteArray json = R"({"sub":"???>>>>"})";
        const QString url = encode(json);
        const QString standard = QString::fromLatin1(json.toBase64());
        QVERIFY(url.contains(u'_') || url.contains(u'-'));
        QVERIFY(standard.contains(u'/') || standard.contains(u'+'));
        QVERIFY(standard.endsWith(u'='));
        CapturingLog log;
        const JwtPayload plain = JwtPayload::fromJwt(QStringLiteral("h.") + url + QStringLiteral(".s"));
        QCOMPARE(plain.sub(), std::optional<QString>(QStringLiteral(R"(???>>>>)")));
        QCOMPARE(JwtPayload::fromJwt(QStringLiteral("h.") + standard + QStringLiteral(".s")), plain);
        QString padded = url;
        while (padded.size() % 4)
            padded += u'=';
        QVERIFY(padded != url);
        QCOMPARE(JwtPayload::fromJwt(QStringLiteral("h.") + padded + QStringLiteral(".s")), plain);
        QVERIFY(log.lines.isEmpty());
    }

    void expiryIsStrict()
    {
        const JwtPayload p = JwtPayload::fromJwt(token(R"({"exp":1700000000.25})"));
        const qint64 at = 1700000000250;
        QVERIFY(!p.isExpired(at - 1));
        QVERIFY(!p.isExpired(at));
        QVERIFY(p.isExpired(at + 1));
        QVERIFY(!JwtPayload::fromJwt(token(R"({"sub":"x"})")).isExpired(std::numeric_limits<qint64>::max()));
    }

    void largeTokensStayFast()
    {
        // A 100 KB claim decodes; 100 KB of rubbish fails with one short line.
        const QByteArray big(100 * 1024, 'a');
        QElapsedTimer timer;
        timer.start();
        const JwtPayload p = JwtPayload::fromJwt(token("{\"sub\":\"" + big + "\"}"));
        QCOMPARE(p.sub()->size(), big.size());
        CapturingLog log;
        const JwtPayload rubbish =
            JwtPayload::fromJwt(QStringLiteral("a.") + QString(100 * 1024, u'!') + QStringLiteral(".b"));
        QVERIFY(rubbish.isEmpty());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().size() < 200);
        QString controls = token(R"({"sub":"x"})");
        controls.insert(controls.indexOf(u'.') + 3, QStringLiteral("\n\t\x01"));
        QVERIFY(JwtPayload::fromJwt(controls).isEmpty());
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void replaysTheCorpus()
    {
        QFile file(QStringLiteral(VELMOK_CORPUS_DIR "/jwt/tokens.tsv"));
        if (!file.open(QIODevice::ReadOnly))
            QSKIP("the shared corpus is not available");
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 1);
        const QStringList header = lines.first().split(u'\t');
        QCOMPARE(header.mid(0, 9),
                 (QStringList{QStringLiteral("token"), QStringLiteral("sub"), QStringLiteral("username"),
                              QStringLiteral("email"), QStringLiteral("company_name"), QStringLiteral("company"),
                              QStringLiteral("exp_ms"), QStringLiteral("source"), QStringLiteral("decode")}));
        int ok = 0, failed = 0;
        for (const QString &line : lines.mid(1)) {
            const QStringList c = line.split(u'\t');
            QVERIFY2(c.size() >= 9, qPrintable(line.left(60)));
            const QString tok = c.at(0);
            CapturingLog log;
            const JwtPayload p = JwtPayload::fromJwt(tok);
            const QByteArray where = c.at(7).toUtf8();
            if (c.at(8) == QStringLiteral("FAIL")) {
                ++failed;
                QVERIFY2(p.isEmpty(), where.constData());
                // Only a token of three parts gets as far as a log line.
                QCOMPARE(log.lines.size(), tok.count(u'.') == 2 ? 1 : 0);
                continue;
            }
            ++ok;
            QCOMPARE(c.at(8), QStringLiteral("OK"));
            QVERIFY2(log.lines.isEmpty(), where.constData());
            QCOMPARE(shown(p.sub()), unescapeTsv(c.at(1)));
            QCOMPARE(shown(p.username()), unescapeTsv(c.at(2)));
            QCOMPARE(shown(p.email()), unescapeTsv(c.at(3)));
            QCOMPARE(shown(p.companyName()), unescapeTsv(c.at(4)));
            QCOMPARE(shown(p.company()), unescapeTsv(c.at(5)));
            const QString exp = c.at(6);
            if (exp.isEmpty())
                QVERIFY2(!p.expiresAt(), where.constData());
            else
                QCOMPARE(expiryMs(p), std::optional<qint64>(exp.toLongLong()));
        }
        QVERIFY(ok > 0 && failed > 0);
    }
};

QTEST_GUILESS_MAIN(TstJwtPayload)
#include "tst_jwtpayload.moc"
