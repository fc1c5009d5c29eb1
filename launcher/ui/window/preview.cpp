// Opens the launcher window over a model of the real machine (the data root comes from
// KESTRELYN_DATA_ROOT when set), for trying the interface on its own.
#include "KestrelynIdentity.h"
#include "LauncherModel.h"
#include "LauncherWindow.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(KestrelynIdentity::appName());
    QGuiApplication::setOrganizationName(KestrelynIdentity::userDefaultsDomain());
    try {
        LauncherModel model;
        kestrelyn::ui::LauncherWindowOptions options;
#if !(defined(Q_OS_MACOS) && defined(Q_PROCESSOR_ARM))
        options.simulatedDevice = true;
#endif
        return kestrelyn::ui::runLauncherWindow(model, options);
    } catch (const LauncherStartupError &error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
}
