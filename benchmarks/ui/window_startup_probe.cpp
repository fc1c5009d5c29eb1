// The launcher window as the application opens it (ApplicationStart's session services, a
// model over a fresh home folder and the development bundle's resources), or with --minimal
// an empty Qt Quick window from the same build, or with --minimal-qml the same empty window
// written in QML (what any QML window pays for the engine). Prints "first-frame <ms since
// main>" once the first frame is on screen, then "phase <name> <ms since main>" for each
// step of the start-up before it, and quits.
#include "ApplicationStart.h"
#include "FontDatabaseWarmUp.h"
#include "LauncherModel.h"
#include "LauncherWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {
// When each step of the start-up ended, printed after the first frame so printing costs it nothing.
std::vector<std::pair<const char *, double>> phases;

void phaseEnded(const char *name, const QElapsedTimer &clock) { phases.emplace_back(name, clock.nsecsElapsed() / 1e6); }

void reportFirstFrame(QQuickWindow *window, const QElapsedTimer &clock)
{
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&clock] {
        std::printf("first-frame %.1f\n", clock.nsecsElapsed() / 1e6);
        for (const auto &[name, ms] : phases)
            std::printf("phase %s %.1f\n", name, ms);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
}
}

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    // A first start on a fresh machine: the user defaults, data and caches in a new home.
    QTemporaryDir home;
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(variable, home.path().toLocal8Bit());
    qunsetenv("KESTRELYN_DATA_ROOT");
    QGuiApplication app(argc, argv);
    phaseEnded("application", clock);
    if (app.arguments().contains(QStringLiteral("--minimal"))) {
        QQuickWindow window;
        window.resize(1180, 800);
        reportFirstFrame(&window, clock);
        window.show();
        phaseEnded("shown", clock);
        return app.exec();
    }
    if (app.arguments().contains(QStringLiteral("--minimal-qml"))) {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 1180; height: 800 }");
        auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window)
            return 1;
        phaseEnded("window", clock);
        reportFirstFrame(window, clock);
        window->show();
        phaseEnded("shown", clock);
        return app.exec();
    }

    const kestrelyn::ui::FontDatabaseWarmUp fonts;
    auto engine = std::make_shared<kestrelyn::ui::LauncherWindowEngine>();
    phaseEnded("engine", clock);
    ApplicationStart::nameTheApplication();
    LauncherModelEnvironment environment;
    environment.resources = QStringLiteral(KESTRELYN_BUNDLE_RESOURCES_PATH);
    ApplicationStart::addSessionServices(environment);
    phaseEnded("services", clock);
    LauncherModel model(std::move(environment));
    phaseEnded("model", clock);
    kestrelyn::ui::LauncherWindowOptions options;
    options.simulatedDevice = true;
    options.engine = std::move(engine);
    kestrelyn::ui::LauncherWindow window(model, options);
    if (!window.window())
        return 1;
    phaseEnded("window", clock);
    reportFirstFrame(window.window(), clock);
    window.show();
    phaseEnded("shown", clock);
    const int code = app.exec();
    model.shutdown();
    return code;
}
