#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "app/theme.h"

// Every colour that carries text or meaning, against every surface the
// interface draws it on, stays readable in both themes: 4.5:1 for text
// (WCAG AA), 3:1 for icons and large text.
class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void contrast_data();
    void contrast();
    void theJumpButtonStandsOutOnEverythingBelowIt_data();
    void theJumpButtonStandsOutOnEverythingBelowIt();
    void interfaceTakesItsColoursFromTheTheme();
    void everyRoleIsAPropertyOfTheColours();
};

namespace {

constexpr double kText = 4.5;
constexpr double kIcon = 3.0;

// A Theme property by name, or else a colour role of the scheme; a
// translucent colour is measured over white, where it is least dark.
QColor colour(const Theme &theme, const char *name)
{
    QColor c = theme.property(name).value<QColor>();
    if (!c.isValid())
        c = theme.colors()->property(name).value<QColor>();
    if (!c.isValid())
        qFatal("no colour named %s", name);
    if (c.alpha() < 255) {
        const double a = c.alphaF();
        c = QColor::fromRgbF(float(c.redF() * a + (1 - a)), float(c.greenF() * a + (1 - a)),
                             float(c.blueF() * a + (1 - a)));
    }
    return c;
}

double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Use
{
    const char *what;
    const char *foreground;
    std::initializer_list<const char *> backgrounds;
    double ratio;
};

// Where each colour is drawn. The surfaces: the page (surface), the app bar
// (surfaceContainer), the drawer (surfaceContainerLow), the assistant's
// bubble, the input row and the picture boxes (card), dialogs and menus
// (dialogSurface), the current chat's row (currentRow).
const Use kUses[] = {
    {"body text",
     "onSurface",
     {"surface", "surfaceContainer", "surfaceContainerLow", "card", "dialogSurface", "currentRow"},
     kText},
    {"secondary text",
     "onSurfaceVariant",
     {"surface", "surfaceContainerLow", "card", "dialogSurface", "currentRow"},
     kText},
    {"hints in empty fields", "hint", {"surface", "surfaceContainerLow", "dialogSurface"}, kText},
    {"grey labels and notices", "grey", {"surface", "surfaceContainerLow", "card", "dialogSurface"}, kText},
    {"grey icons (streaming off, uploads off)", "grey", {"surfaceContainer"}, kIcon},
    {"links in replies and dialogs", "link", {"card", "dialogSurface", "surface"}, kText},
    {"failure texts, delete entries", "red", {"dialogSurface", "surfaceContainerLow", "card"}, kText},
    {"token valid, streaming on", "green", {"dialogSurface"}, kText},
    {"streaming icon", "green", {"surfaceContainer"}, kIcon},
    {"deep purple headings", "deepPurpleInk", {"dialogSurface"}, kText},
    {"input row icons", "deepPurpleInk", {"card"}, kIcon},
    {"primary labels, snippets, text buttons",
     "primary",
     {"surfaceContainerLow", "dialogSurface", "currentRow", "surface"},
     kText},
    {"filled buttons", "onPrimary", {"primary"}, kText},
    {"destructive filled buttons", "onError", {"error"}, kText},
    {"failure notices", "onRedAccent", {"redAccent"}, kText},
    {"notices", "inverseOnSurface", {"inverseSurface"}, kText},
    {"the user's text", "onDeepPurple", {"deepPurple"}, kText},
    {"links in the user's bubble", "linkOnDeepPurple", {"deepPurple"}, kText},
    {"code", "codeText", {"codeSurface"}, kText},
    {"code labels and line numbers", "codeMuted", {"codeSurface"}, kText},
    {"the picture viewer's controls", "onViewer", {"viewerBackdrop", "viewerControls"}, kText},
    {"the jump button's chevron", "onJump", {"jumpSurface"}, kIcon},
};

} // namespace

void TestTheme::contrast_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("foreground");
    QTest::addColumn<QByteArray>("background");
    QTest::addColumn<double>("ratio");
    for (const bool dark : {false, true}) {
        for (const Use &use : kUses) {
            for (const char *background : use.backgrounds) {
                QTest::addRow("%s: %s: %s on %s", dark ? "dark" : "light", use.what, use.foreground, background)
                    << dark << QByteArray(use.foreground) << QByteArray(background) << use.ratio;
            }
        }
    }
}

void TestTheme::contrast()
{
    QFETCH(bool, dark);
    QFETCH(QByteArray, foreground);
    QFETCH(QByteArray, background);
    QFETCH(double, ratio);
    Theme theme(nullptr);
    theme.setDarkOverride(dark);
    const QColor fg = colour(theme, foreground.constData());
    const QColor bg = colour(theme, background.constData());
    const double measured = contrastRatio(fg, bg);
    if (measured < ratio) {
        QFAIL(qPrintable(QStringLiteral("%1 on %2 is %3:1, below %4:1")
                             .arg(fg.name(), bg.name())
                             .arg(measured, 0, 'f', 2)
                             .arg(ratio)));
    }
}

// The jump button floats over the page and over both kinds of bubble. Its
// edge must show on each (3:1, as for any control's boundary): where its
// fill is too close to what lies below, its outline has to carry the edge.
void TestTheme::theJumpButtonStandsOutOnEverythingBelowIt_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("below");
    for (const bool dark : {false, true}) {
        for (const char *below : {"surface", "card", "deepPurple"})
            QTest::addRow("%s: over %s", dark ? "dark" : "light", below) << dark << QByteArray(below);
    }
}

void TestTheme::theJumpButtonStandsOutOnEverythingBelowIt()
{
    QFETCH(bool, dark);
    QFETCH(QByteArray, below);
    Theme theme(nullptr);
    theme.setDarkOverride(dark);
    const QColor under = colour(theme, below.constData());
    const double fill = contrastRatio(colour(theme, "jumpSurface"), under);
    const double outline = contrastRatio(colour(theme, "jumpOutline"), under);
    QVERIFY2(std::max(fill, outline) >= kIcon,
             qPrintable(QStringLiteral("fill %1:1, outline %2:1").arg(fill, 0, 'f', 2).arg(outline, 0, 'f', 2)));
}

// The table above covers the interface only while every colour comes from
// the theme: a colour written into a view would escape it.
void TestTheme::interfaceTakesItsColoursFromTheTheme()
{
    const QString sources = QStringLiteral(VELMOK_TEST_DATA_DIR "/../../src");
    static const QRegularExpression literal(
        QStringLiteral("\"(#[0-9A-Fa-f]{3,8}|white|black|red|green|blue|grey|gray)\""));
    QStringList found;
    int files = 0;
    QDirIterator it(sources, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++files;
        int line = 0;
        for (const QByteArray &text : file.readAll().split('\n')) {
            ++line;
            const QRegularExpressionMatch match = literal.match(QString::fromUtf8(text));
            if (match.hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(it.fileName()).arg(line).arg(match.captured(1));
        }
    }
    QVERIFY2(files > 10, "the interface's QML files were not found");
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// Views bind to `Theme.c.<role>`; each role of the scheme must be there under
// its name, with the current theme's value, and follow a theme change.
void TestTheme::everyRoleIsAPropertyOfTheColours()
{
    Theme theme(nullptr);
    theme.setDarkOverride(false);
    QSignalSpy changed(theme.colors(), &ThemeColors::changed);
    for (const bool dark : {false, true}) {
        theme.setDarkOverride(dark);
        const ColorScheme scheme = ColorScheme::fromSeed(Theme::kSeed, dark);
        for (const auto &field : ColorScheme::roleFields()) {
            const QVariant value = theme.colors()->property(field.name);
            QVERIFY2(value.isValid(), field.name);
            QCOMPARE(value.value<QColor>(), QColor::fromRgba(scheme.*field.member));
        }
    }
    QCOMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
