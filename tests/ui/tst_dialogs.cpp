// The settings dialogs under Qt Quick Test (the cases are
// tests/ui/dialogs/tst_*.qml). The app's own QML module is linked in; two
// test-only singletons give the cases what they need: DialogFixture, a whole
// screen state on the real store, and TestPlatform, the language and theme
// the dialogs are shown in.
#include <memory>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "app/appsetup.h"
#include "localization/l10n.h"
#include "app/theme.h"
#include "support/dialogfixture.h"
#include "support/fakes.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

class TestPlatform : public QObject
{
    Q_OBJECT

public:
    TestPlatform()
    {
        theme = std::make_unique<Theme>(&system);
        theme->setDarkOverride(false);
    }

    // A fresh look for every test function: English, light.
    Q_INVOKABLE void reset()
    {
        l10n.setCurrent(QStringLiteral("en"));
        theme->setDarkOverride(false);
    }
    Q_INVOKABLE void setLanguage(const QString &code) { l10n.setCurrent(code); }
    Q_INVOKABLE void setDark(bool dark) { theme->setDarkOverride(dark); }

    FakeSystemInfo system;
    L10n l10n{nullptr};
    std::unique_ptr<Theme> theme;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        AppSetup::configure(*qGuiApp);
        _platform = std::make_unique<TestPlatform>();
        _fixture = std::make_unique<DialogFixture>(&_platform->l10n);
        L10n::setInstance(&_platform->l10n);
        Theme::setInstance(_platform->theme.get());
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Every test file gets an engine of its own; the types are global.
        static bool registered = false;
        if (!registered) {
            qmlRegisterSingletonInstance("VelmokTest", 1, 0, "TestPlatform", _platform.get());
            qmlRegisterSingletonInstance("VelmokTest", 1, 0, "DialogFixture", _fixture.get());
            registered = true;
        }
    }

    void cleanupTestCase()
    {
        _fixture.reset();
        _platform.reset();
    }

private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<DialogFixture> _fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_dialogs, Setup)
#include "tst_dialogs.moc"
