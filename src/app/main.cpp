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
    // opens the store.
    LocalSingleInstance instance(SqlitePreferenceStore::defaultFolder());
    InstanceGate gate(&instance);
    if (!gate.begin()) {
        QObject::connect(&gate, &InstanceGate::handOverFinished, &app, &QCoreApplication::exit);
        return app.exec();
    }

    SqlitePreferenceStore preferences(SqlitePreferenceStore::defaultPath());
    KeychainSecureStore secure(QStringLiteral("velmok"));
    SystemClock clock;
    DesktopSystemInfo system;
    SystemClipboard clipboard;
    DesktopUrlLauncher urlLauncher;
    // Answered by the window's FileDialogHost.
    QuickFileDialogs fileDialogs(nullptr);
    QuickFileDialogs::setInstance(&fileDialogs);
    Platform platform;
    platform.preferences = &preferences;
    platform.secure = &secure;
    platform.clock = &clock;
    platform.system = &system;
    platform.clipboard = &clipboard;
    platform.urlLauncher = &urlLauncher;
    platform.fileDialogs = &fileDialogs;

    L10n l10n{nullptr};
    Theme theme(&system);
    ChatScreenState state(platform, DeploymentSettings::fromBuild(), &l10n);
    state.initialise();

    auto engine = AppSetup::load(&state, &l10n, &theme);
    if (!engine)
        return 1;
    gate.setWindow(AppSetup::window(*engine));
    return app.exec();
}
