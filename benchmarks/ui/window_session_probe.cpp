// The launcher window as the application opens it, driven through a whole day's use inside
// the simulator's world: the first frame, the consent notice answered, an installation, and
// two game sessions of `seconds` each, stopped from the window's model, with the settings
// sheet and the About window opened and closed before each. Prints the process's
// resident memory ("rss") and its peak so far ("hwm", VmHWM) at each step, in MiB, and the
// largest resident size seen while each session ran (sampled every second).
//
//   ui_window_session_probe <seconds>     (run inside simulator-world; see window_session.cpp)
#include "ApplicationStart.h"
#include "FontDatabaseWarmUp.h"
#include "LauncherModel.h"
#include "LauncherWindow.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void report(const char *step)
{
    std::printf("%-28s rss %6.1f MiB  hwm %6.1f MiB\n", step, statusMiB("VmRSS"), statusMiB("VmHWM"));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    // A first start on a fresh machine: the user defaults, data and caches in a new home.
    QTemporaryDir home;
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(variable, home.path().toLocal8Bit());
    qputenv("KESTRELYN_DATA_ROOT", home.filePath(QStringLiteral("data")).toLocal8Bit());
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

    const kestrelyn::ui::FontDatabaseWarmUp fonts;
    auto engine = std::make_shared<kestrelyn::ui::LauncherWindowEngine>();
    ApplicationStart::nameTheApplication();
    LauncherModelEnvironment environment;
    environment.resources = QStringLiteral(KESTRELYN_BUNDLE_RESOURCES_PATH);
    ApplicationStart::addSessionServices(environment);
    LauncherModel model(std::move(environment));
    kestrelyn::ui::LauncherWindowOptions options;
    options.simulatedDevice = true;
    options.engine = std::move(engine);
    kestrelyn::ui::LauncherWindow window(model, options);
    if (!window.window())
        return 1;

    int sessionsLeft = 2;
    double sessionPeak = 0;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] { sessionPeak = std::max(sessionPeak, statusMiB("VmRSS")); });
    const auto fail = [&](const QString &why) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(why), qPrintable(model.detail()));
        QCoreApplication::exit(1);
    };
    std::function<void()> play = [&] {
        if (model.isCheckingGameUpdate()) { // the ready view asks the feed first
            QTimer::singleShot(500, play);
            return;
        }
        sessionPeak = 0;
        model.play();
        if (model.mode() != LauncherModel::Mode::launching)
            fail(QStringLiteral("the session did not start"));
    };
    QObject::connect(&model, &LauncherModel::modeChanged, [&] {
        switch (model.mode()) {
        case LauncherModel::Mode::ready:
            if (sampler.isActive()) { // a session ended
                sampler.stop();
                std::printf("session %d: largest rss while playing %.1f MiB\n", 2 - sessionsLeft, sessionPeak);
                report("after the session");
            } else {
                report("installed, ready");
            }
            if (sessionsLeft-- > 0) {
                // Between sessions a person opens the settings and the About window now and then.
                QObject *view = window.window()->property("view").value<QObject *>();
                for (int round = 0; round < 5; ++round) {
                    view->setProperty("showSettings", true);
                    QCoreApplication::processEvents();
                    view->setProperty("showSettings", false);
                    if (QQuickWindow *about = window.showAbout())
                        about->close();
                    QCoreApplication::processEvents();
                }
                report("settings and About 5 times");
                QTimer::singleShot(1000, play);
            }
            else
                QCoreApplication::exit(0);
            break;
        case LauncherModel::Mode::playing:
            report("playing");
            sampler.start();
            QTimer::singleShot(seconds * 1000, &model, [&] { model.stopGame(); });
            break;
        case LauncherModel::Mode::failed:
            fail(QStringLiteral("failed"));
            break;
        default:
            break;
        }
    });
    QObject::connect(&model, &LauncherModel::announcementChanged, [&] {
        if (model.announcement()) {
            const QSize picture = model.announcement()->image.size();
            std::printf("announcement with a picture of %d x %d\n", picture.width(), picture.height());
            QTimer::singleShot(1000, [] { report("announcement shown"); }); // its picture on screen
        }
        else
            report("announcement dismissed");
    });
    QObject::connect(window.window(), &QQuickWindow::frameSwapped, window.window(), [&] {
        report("first frame");
        // As a person does on a first start: answer the notice, accept the agreement, install.
        model.completeTelemetryNotice(false);
        model.setLicenseAccepted(true);
        model.install();
    }, Qt::SingleShotConnection);
    window.show();
    const int code = app.exec();
    model.shutdown();
    report("end");
    return code;
}
