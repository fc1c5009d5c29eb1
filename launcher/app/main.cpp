#include "ActiveSessionAssistance.h"
#include "CommandLine.h"
#include "KestrelynIdentity.h"
#include "LauncherModel.h"
#include "LauncherWindow.h"
#include "TelemetrySessionMeasurement.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

namespace {
void nameTheApplication()
{
    QCoreApplication::setApplicationName(KestrelynIdentity::appName());
    // The user defaults live in the application's own domain.
    QCoreApplication::setOrganizationName(KestrelynIdentity::userDefaultsDomain());
}
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A command runs without a window (and without a display).
    if (isCommandLine(arguments)) {
        QCoreApplication app(argc, argv);
        nameTheApplication();
        return runCommandLine(QCoreApplication::arguments().mid(1));
    }

    QGuiApplication app(argc, argv);
    nameTheApplication();
    try {
        LauncherModelEnvironment environment;
        environment.assistance = ActiveSessionAssistance::forLauncher(ActiveSessionAssistance::Badge::shown);
        environment.measurement = TelemetrySessionMeasurement::forLauncher();
        LauncherModel model(std::move(environment));
        kestrelyn::ui::LauncherWindowOptions options;
#if !(defined(Q_OS_MACOS) && defined(Q_PROCESSOR_ARM))
        options.simulatedDevice = true; // anywhere but an Apple Silicon Mac, the simulator answers
#endif
        return kestrelyn::ui::runLauncherWindow(model, options);
    } catch (const LauncherStartupError &error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
}
