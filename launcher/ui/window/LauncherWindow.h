#pragma once

#include <QString>

#include <memory>

class LauncherModel;
class QQmlApplicationEngine;
class QQuickWindow;

namespace kestrelyn::ui {

struct LauncherWindowOptions {
    // The host is the development simulator: the footer says "Simulated device".
    bool simulatedDevice = false;
};

// The launcher's main window over `model`: loaded, centred on the primary screen, and
// shown by show(). The model must outlive it. Needs a QGuiApplication.
class LauncherWindow {
public:
    LauncherWindow(LauncherModel &model, const LauncherWindowOptions &options = {});
    ~LauncherWindow();

    QQuickWindow *window() const;
    QQmlApplicationEngine &engine() const { return *m_engine; }
    void show();
    // The About window, opened over the main window.
    QQuickWindow *showAbout();

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Shows the window over `model` and runs the application's event loop until the window
// closes or the user quits; the model is shut down before this returns (its sessions and
// simulator processes end with it). Returns the event loop's exit code, or 1 when the
// window could not be loaded.
int runLauncherWindow(LauncherModel &model, const LauncherWindowOptions &options = {});

} // namespace kestrelyn::ui
