#include "ApplicationStart.h"
#include "CommandLine.h"
#include "FontDatabaseWarmUp.h"
#include "LauncherModel.h"
#include "LauncherWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A command runs without a display, unless it shows a window of its own (play's badge).
    if (isCommandLine(arguments)) {
        const auto run = [] {
            ApplicationStart::nameTheApplication();
            return runCommandLine(QCoreApplication::arguments().mid(1));
        };
        if (commandShowsWindows(arguments)) {
            QGuiApplication app(argc, argv);
            return run();
        }
        QCoreApplication app(argc, argv);
        return run();
    }

    QGuiApplication app(argc, argv);
    // The fonts and the window's types are read on threads of their own while the model is made.
    const kestrelyn::ui::FontDatabaseWarmUp fonts;
    auto engine = std::make_shared<kestrelyn::ui::LauncherWindowEngine>();
    ApplicationStart::nameTheApplication();
    try {
        LauncherModelEnvironment environment;
        ApplicationStart::addSessionServices(environment);
        LauncherModel model(std::move(environment));
        kestrelyn::ui::LauncherWindowOptions options;
        options.engine = std::move(engine);
#if !(defined(Q_OS_MACOS) && defined(Q_PROCESSOR_ARM))
        options.simulatedDevice = true; // anywhere but an Apple Silicon Mac, the simulator answers
#endif
        return kestrelyn::ui::runLauncherWindow(model, options);
    } catch (const LauncherStartupError &error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
}
