#pragma once

#include "LauncherUpdateController.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LauncherModel;
class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace kestrelyn::ui {

// The window's QML engine, already reading the window's types on its loader thread. Made
// before the model, it lets the types be read while the model is made; the window then
// takes the engine over and finds its types read (or waits for the rest).
class LauncherWindowEngine {
public:
    LauncherWindowEngine();
    ~LauncherWindowEngine();
    LauncherWindowEngine(const LauncherWindowEngine &) = delete;
    LauncherWindowEngine &operator=(const LauncherWindowEngine &) = delete;

private:
    friend class LauncherWindow;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The asynchronous loads that started the reading.
    std::vector<std::unique_ptr<QQmlComponent>> m_reading;
};

// Hands the path chosen in the window's application chooser to the model's pending request.
class ChosenBundleRelay : public QObject {
    Q_OBJECT
public:
    ChosenBundleRelay(std::shared_ptr<std::function<void(const QUrl &)>> pending, QObject *parent);
public slots:
    void chosen(const QString &path);

private:
    std::shared_ptr<std::function<void(const QUrl &)>> m_pending;
};

struct LauncherWindowOptions {
    // The host is the development simulator: the footer says "Simulated device".
    bool simulatedDevice = false;
    // Where the iPad application chooser opens; the home folder when empty.
    QString applicationFolder;
    // The launcher's update checks; by default the build's web API and key and the
    // application's settings. A silent check starts after the window's first frame when
    // automatic checks are on.
    std::optional<LauncherUpdateController::Options> updates;
    // An engine made ahead; the window takes it over. Empty: the window makes its own.
    std::shared_ptr<LauncherWindowEngine> engine;
};

// The launcher's main window over `model`: loaded, centred on the primary screen, and
// shown by show(). The model must outlive it. Needs a QGuiApplication.
class LauncherWindow {
public:
    LauncherWindow(LauncherModel &model, const LauncherWindowOptions &options = {});
    ~LauncherWindow();

    QQuickWindow *window() const;
    QQmlApplicationEngine &engine() const { return *m_engine; }
    LauncherUpdateController &updateController() const { return *m_updateController; }
    void show();
    // The About window, opened over the main window.
    QQuickWindow *showAbout();

private:
    // The window's chooser answers the model's requests for an application bundle.
    void installApplicationChooser(LauncherModel &model);

    LauncherModel *m_model = nullptr;
    std::unique_ptr<LauncherUpdateController> m_updateController;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Shows the window over `model` and runs the application's event loop until the window
// closes or the user quits; the model is shut down before this returns (its sessions and
// simulator processes end with it). Returns the event loop's exit code, or 1 when the
// window could not be loaded.
int runLauncherWindow(LauncherModel &model, const LauncherWindowOptions &options = {});

} // namespace kestrelyn::ui
