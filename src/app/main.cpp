#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appsetup.h"
#include "app/chatscreenstate.h"
#include "app/instancegate.h"
#include "localization/l10n.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktopsysteminfo.h"
#include "platform/desktopurllauncher.h"
#include "platform/keychainsecurestore.h"
#include "platform/localsingleinstance.h"
#include "platform/quitsignals.h"
#include "platform/sqlitepreferencestore.h"
#include "app/quickfiledialogs.h"
#include "app/theme.h"
#include "velmok_build_config.h"

Q_IMPORT_QML_PLUGIN(VelmokPlugin)

namespace {

// Everything a run with the window holds, made once this start holds the
// profile and ended in reverse order: the window first, then the screen
// state, whose history stores what is left.
struct WindowRun
{
    SqlitePreferenceStore preferences{SqlitePreferenceStore::defaultPath()};
    KeychainSecureStore secure{QStringLiteral("velmok")};
    SystemClock clock;
    DesktopSystemInfo system;
    SystemClipboard clipboard;
    DesktopUrlLauncher urlLauncher;
    // Answered by the window's FileDialogHost.
    QuickFileDialogs fileDialogs{nullptr};
    L10n l10n{nullptr};
    Theme theme{&system};
    Platform platform;
    std::unique_ptr<ChatScreenState> state;
    std::unique_ptr<QQmlApplicationEngine> engine;

    bool start(InstanceGate &gate)
    {
        QuickFileDialogs::setInstance(&fileDialogs);
        platform.preferences = &preferences;
        platform.secure = &secure;
        platform.clock = &clock;
        platform.system = &system;
        platform.clipboard = &clipboard;
        platform.urlLauncher = &urlLauncher;
        platform.fileDialogs = &fileDialogs;
        state = std::make_unique<ChatScreenState>(platform, DeploymentSettings::fromBuild(), &l10n);
        state->initialise();
        engine = AppSetup::load(state.get(), &l10n, &theme);
        if (!engine)
            return false;
        gate.setWindow(AppSetup::window(*engine));
        return true;
    }

    ~WindowRun()
    {
        engine.reset();
        state.reset();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmok AI"));
    // The installed .desktop file's name: Wayland compositors match the window's app id against it.
    app.setDesktopFileName(QStringLiteral(VELMOK_APP_ID));
    AppSetup::configure(app);
    quitOnTerminationSignals(app);

    // A second window on the profile would overwrite the first one's chats:
    // a later start shows the running program's window and ends, before it
    // opens the store. A start that finds the running program ending waits
    // for it and then runs the window itself.
    LocalSingleInstance instance(SqlitePreferenceStore::defaultFolder());
    InstanceGate gate(&instance);
    // Storing what is left may take a while at the end: later starts stop
    // asking this program for its window meanwhile.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::stopAnswering);
    std::unique_ptr<WindowRun> run;
    if (!gate.begin()) {
        QObject::connect(&gate, &InstanceGate::handOverFinished, &app, &QCoreApplication::exit);
        QObject::connect(&gate, &InstanceGate::claimedAfterAll, &app, [&run, &gate, &app] {
            run = std::make_unique<WindowRun>();
            if (!run->start(gate))
                app.exit(1);
        });
        return app.exec();
    }
    run = std::make_unique<WindowRun>();
    if (!run->start(gate))
        return 1;
    return app.exec();
}
