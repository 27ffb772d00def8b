// Checks the Material 3 colour code against a fixture produced once by an
// independent implementation (tools/m3-fixture/generate.mjs). Colours must
// match exactly; HCT coordinates to within floating-point noise.

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "colorscheme.h"

#ifndef VELMOK_TEST_DATA_DIR
#error "VELMOK_TEST_DATA_DIR must be defined as the path of tests/data"
#endif

namespace {

// fixtureCoversEveryRole spells this name out again in its failure message, so change both
// together.
const char kFixtureName[] = "m3_scheme_673ab7.json";
// Seed of the schemes at the top level of the fixture. The rows use this constant rather than the
// stored seed, and fixtureCoversEveryRole checks that the two agree.
constexpr quint32 kSeed = 0xFF673AB7u;

// HCT coordinates come from long chains of pow/atan2; different maths
// libraries agree to far better than this, while real mistakes are far larger.
constexpr double kCoordinateTolerance = 1e-9;

// Reads the file once, on first use, and keeps the parsed root for the whole run. A missing file,
// malformed JSON and a root that is not an object all give an empty object, which
// fixtureCoversEveryRole reports.
const QJsonObject &fixture()
{
    static const QJsonObject root = [] {
        QFile file(QStringLiteral(VELMOK_TEST_DATA_DIR "/") + QLatin1String(kFixtureName));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return root;
}

// "#AARRGGBB" -> 0xAARRGGBB; 0 (transparent, never produced) when malformed.
quint32 parseArgb(const QJsonValue &value)
{
    // A missing key or a value that is not a string becomes an empty string here and fails the
    // length check.
    const QString text = value.toString();
    if (text.size() != 9 || !text.startsWith(QLatin1Char('#')))
        return 0;
    bool ok = false;
    const quint32 argb = text.mid(1).toUInt(&ok, 16);
    return ok ? argb : 0;
}

// Colours are compared as text so that a failure prints readable hex. Padding to eight digits
// keeps leading zeros: 0x00000001 gives "#00000001".
QString hex(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

// The result points into the table behind roleFields(), which must outlive the caller's use of it.
// An unknown name gives null.
const ColorScheme::RoleField *findRole(const QString &name)
{
    for (const auto &field : ColorScheme::roleFields()) {
        if (name == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

// One row per role of the light and dark scheme stored in `object`.
void addSchemeRows(const QJsonObject &object, quint32 seed, const QString &label)
{
    // The calling data function must already have declared the columns seed, dark, role and
    // expected, in this order and with these types.
    for (const bool dark : {false, true}) {
        const QJsonObject roles = object.value(dark ? QLatin1String("dark") : QLatin1String("light")).toObject();
        // The rows follow the fixture, so a role known only to the code gets no row here;
        // fixtureCoversEveryRole catches that case. A role known only to the fixture fails in
        // compareSchemeRow.
        for (auto it = roles.begin(); it != roles.end(); ++it) {
            const QString row = QStringLiteral("%1 %2 %3")
                                    .arg(label, dark ? QStringLiteral("dark") : QStringLiteral("light"), it.key());
            QTest::newRow(qPrintable(row)) << seed << dark << it.key() << parseArgb(it.value());
        }
    }
}

// A failed check returns from this helper only, not from the test slot, so the slots that call it
// do nothing afterwards.
void compareSchemeRow()
{
    QFETCH(quint32, seed);
    QFETCH(bool, dark);
    QFETCH(QString, role);
    QFETCH(quint32, expected);

    const ColorScheme::RoleField *field = findRole(role);
    // Stops here on an unknown role, before the null pointer would be used below.
    QVERIFY2(field, qPrintable(QStringLiteral("unknown role %1").arg(role)));
    const ColorScheme scheme = ColorScheme::fromSeed(seed, dark);
    // The table stores a pointer to member for each role, which picks that role's colour out of
    // the scheme.
    QCOMPARE(hex(scheme.*(field->member)), hex(expected));
}

} // namespace

// QtTest calls each slot once per row of the matching _data slot. Slots run in the order of
// declaration, so the fixture check comes first and a missing file is named before the other tests
// stumble over it.
class TstColorScheme : public QObject
{
    Q_OBJECT

private slots:
    void fixtureCoversEveryRole();
    void seedScheme_data();
    void seedScheme();
    void otherSeedSchemes_data();
    void otherSeedSchemes();
    void argbToHct_data();
    void argbToHct();
    void hctToArgb_data();
    void hctToArgb();
    void tonalPalette_data();
    void tonalPalette();
};

void TstColorScheme::fixtureCoversEveryRole()
{
    const QJsonObject &root = fixture();
    QVERIFY2(!root.isEmpty(), "fixture " VELMOK_TEST_DATA_DIR "/m3_scheme_673ab7.json missing or unreadable");
    QCOMPARE(parseArgb(root.value(QLatin1String("seed"))), kSeed);
    for (const char *mode : {"light", "dark"}) {
        const QJsonObject roles = root.value(QLatin1String(mode)).toObject();
        // Equal sizes, together with every field name being found below, rule out extra roles in
        // the fixture as long as the field names are distinct.
        QCOMPARE(roles.size(), qsizetype(ColorScheme::roleFields().size()));
        for (const auto &field : ColorScheme::roleFields()) {
            QVERIFY2(roles.contains(QLatin1String(field.name)), field.name);
            // parseArgb answers 0 for malformed text, so this catches a bad entry apart from a
            // wrong colour.
            QVERIFY2(parseArgb(roles.value(QLatin1String(field.name))) != 0, field.name);
        }
    }
}

void TstColorScheme::seedScheme_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<quint32>("expected");
    addSchemeRows(fixture(), kSeed, hex(kSeed));
}

void TstColorScheme::seedScheme()
{
    compareSchemeRow();
}

void TstColorScheme::otherSeedSchemes_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<quint32>("expected");
    const QJsonArray schemes = fixture().value(QLatin1String("extraSchemes")).toArray();
    for (const QJsonValue &value : schemes) {
        const QJsonObject object = value.toObject();
        const quint32 seed = parseArgb(object.value(QLatin1String("seed")));
        // Each entry has the shape of the fixture's root, with its own light and dark objects, so
        // the same helper serves both.
        addSchemeRows(object, seed, hex(seed));
    }
}

void TstColorScheme::otherSeedSchemes()
{
    compareSchemeRow();
}

void TstColorScheme::argbToHct_data()
{
    QTest::addColumn<quint32>("argb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::addColumn<quint32>("roundTrip");
    const QJsonArray rows = fixture().value(QLatin1String("hct")).toArray();
    // With an empty list argbToHct would have no row to fetch from.
    QVERIFY(!rows.isEmpty());
    for (const QJsonValue &value : rows) {
        const QJsonObject o = value.toObject();
        const quint32 argb = parseArgb(o.value(QLatin1String("argb")));
        QTest::newRow(qPrintable(hex(argb)))
            << argb << o.value(QLatin1String("hue")).toDouble() << o.value(QLatin1String("chroma")).toDouble()
            << o.value(QLatin1String("tone")).toDouble() << parseArgb(o.value(QLatin1String("roundTrip")));
    }
}

void TstColorScheme::argbToHct()
{
    QFETCH(quint32, argb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    QFETCH(quint32, roundTrip);

    const ColorScheme::Hct hct = ColorScheme::argbToHct(argb);
    // Seventeen significant digits tell any two doubles apart, so even a tiny deviation is visible
    // in the message. A NaN fails as well, since its comparison is false. Hues are compared as
    // plain numbers, without wrapping at 360.
    QVERIFY2(qAbs(hct.hue - hue) < kCoordinateTolerance, qPrintable(QString::number(hct.hue, 'g', 17)));
    QVERIFY2(qAbs(hct.chroma - chroma) < kCoordinateTolerance, qPrintable(QString::number(hct.chroma, 'g', 17)));
    QVERIFY2(qAbs(hct.tone - tone) < kCoordinateTolerance, qPrintable(QString::number(hct.tone, 'g', 17)));
    // Converts the computed coordinates back, not the stored ones. The expected colour has its own
    // column, so the fixture need not claim that it equals the input.
    QCOMPARE(hex(ColorScheme::hctToArgb(hct)), hex(roundTrip));
}

void TstColorScheme::hctToArgb_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::addColumn<quint32>("expected");
    const QJsonArray rows = fixture().value(QLatin1String("solver")).toArray();
    QVERIFY(!rows.isEmpty());
    for (const QJsonValue &value : rows) {
        const QJsonObject o = value.toObject();
        const double h = o.value(QLatin1String("hue")).toDouble();
        const double c = o.value(QLatin1String("chroma")).toDouble();
        const double t = o.value(QLatin1String("tone")).toDouble();
        QTest::newRow(qPrintable(QStringLiteral("H%1 C%2 T%3").arg(h).arg(c).arg(t)))
            << h << c << t << parseArgb(o.value(QLatin1String("argb")));
    }
}

void TstColorScheme::hctToArgb()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    QFETCH(quint32, expected);
    // Uses the overload with three numbers; argbToHct covers the one that takes an Hct.
    QCOMPARE(hex(ColorScheme::hctToArgb(hue, chroma, tone)), hex(expected));
}

void TstColorScheme::tonalPalette_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<double>("tone");
    QTest::addColumn<quint32>("expected");
    const QJsonArray palettes = fixture().value(QLatin1String("palettes")).toArray();
    QVERIFY(!palettes.isEmpty());
    for (const QJsonValue &value : palettes) {
        const QJsonObject o = value.toObject();
        // A palette is given either by a seed colour or by hue and chroma.
        const quint32 seed = o.contains(QLatin1String("seed")) ? parseArgb(o.value(QLatin1String("seed"))) : 0;
        // A palette given by seed may leave out hue and chroma; they then read as 0 and
        // tonalPalette ignores them.
        const double h = o.value(QLatin1String("hue")).toDouble();
        const double c = o.value(QLatin1String("chroma")).toDouble();
        const QString label = seed ? hex(seed) : QStringLiteral("H%1 C%2").arg(h).arg(c);
        const QJsonObject tones = o.value(QLatin1String("tones")).toObject();
        for (auto it = tones.begin(); it != tones.end(); ++it) {
            // The keys of the object are the tones as text, so "40" becomes the tone 40.0.
            QTest::newRow(qPrintable(QStringLiteral("%1 T%2").arg(label, it.key())))
                << h << c << seed << it.key().toDouble() << parseArgb(it.value());
        }
    }
}

void TstColorScheme::tonalPalette()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(quint32, seed);
    QFETCH(double, tone);
    QFETCH(quint32, expected);

    // Seed 0 means that hue and chroma apply, so fully transparent black cannot be tested as a
    // seed.
    const ColorScheme::TonalPalette palette =
        seed ? ColorScheme::TonalPalette::fromArgb(seed) : ColorScheme::TonalPalette(hue, chroma);
    QCOMPARE(hex(palette.tone(tone)), hex(expected));
}

// Runs without an application object, so nothing tested here may depend on an event loop.
QTEST_APPLESS_MAIN(TstColorScheme)

#include "tst_colorscheme.moc"
