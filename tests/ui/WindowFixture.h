#pragma once

// The launcher window over a real model with the simulator behind it: the fixture the
// window suites share (offscreen, and on a private X display).
#include "LauncherModel.h"
#include "LauncherWindow.h"
#include "ModelFixture.h"
#include "TestSupport.h"
#include "quicktesting.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace windowtest {

using namespace testsupport;
using namespace std::chrono_literals;
using kestrelyn::ui::LauncherWindow;
using kestrelyn::ui::testing::findItem;
using kestrelyn::ui::testing::sceneRect;
using Mode = LauncherModel::Mode;

class WindowTest : public ModelTest {
protected:
    static void SetUpTestSuite()
    {
        kestrelyn::ui::testing::ensureApplication();
        ModelTest::SetUpTestSuite();
        // The bundle's hero picture, as the built application carries it.
        QFile::copy(buildDir() + "/Kestrelyn.app/Contents/Resources/KestrelynHero.png",
                    shared->resources + "/KestrelynHero.png");
    }

    void SetUp() override
    {
        ModelTest::SetUp();
        writeRuntimeScript();
        model = createModel();
        openWindow();
    }

    virtual std::unique_ptr<LauncherModel> createModel() { return makeModel(); }

    // The simulated device's footer, the test's application folder, and update checks that
    // go nowhere (a closed port: the silent check at start fails and shows nothing).
    virtual kestrelyn::ui::LauncherWindowOptions windowOptions()
    {
        LauncherUpdateController::Options updates;
        updates.apiBaseURL = QUrl("http://127.0.0.1:9/kestrelyn/api/");
        updates.publicKeyBase64 = LauncherUpdateController::Options::standard().publicKeyBase64;
        updates.currentVersion = "1.4.0";
        updates.settings = defaults.get();
        updates.openURL = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        return {.simulatedDevice = true, .applicationFolder = applicationFolder, .updates = updates, .engine = {}};
    }

    void TearDown() override
    {
        launcher.reset();
        EXPECT_EQ(scriptErrors.errors(), QStringList()) << "the window's scripts failed";
        if (model && model->isGameRunning()) {
            model->stopGame();
            waitUntil([&] { return !model->isGameRunning(); }, 20s);
        }
        model.reset();
        ModelTest::TearDown();
    }

    void openWindow()
    {
        // As the application does: the window's engine made ahead, its types read meanwhile.
        kestrelyn::ui::LauncherWindowOptions options = windowOptions();
        options.engine = std::make_shared<kestrelyn::ui::LauncherWindowEngine>();
        launcher = std::make_unique<LauncherWindow>(*model, options);
        ASSERT_NE(launcher->window(), nullptr);
        launcher->show();
        launcher->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher->window()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(launcher->window()));
    }

    QQuickWindow *window() const { return launcher->window(); }
    QQuickItem *item(const QString &name) const { return findItem(window()->contentItem(), name); }

    // The item's text or enabled state, found anew each time (views come and go with the mode).
    bool isEnabled(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isEnabled();
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    // The item exists (its view or sheet is loaded) and is visible.
    bool isShown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    bool waitForItem(const QString &name, std::chrono::milliseconds timeout = 20s)
    {
        return waitUntil([&] { QQuickItem *found = item(name); return found && found->isVisible(); }, timeout);
    }
    bool waitForMode(Mode mode, std::chrono::milliseconds timeout = 120s)
    {
        return waitUntil([&] { return model->mode() == mode; }, timeout);
    }

    // Saves what the window shows as a test artefact and prints its path.
    void screenshot(QQuickWindow *target, const QString &name)
    {
        QTest::qWait(50); // let a changed view reach the screen
        const QImage image = target->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString dir = qEnvironmentVariable("KESTRELYN_TEST_BUILD_DIR", buildDir()) + "/test-artifacts/ui";
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/window-" + name + ".png";
        ASSERT_TRUE(image.save(path));
        std::printf("window screenshot: %s\n", qPrintable(path));
    }
    void screenshot(const QString &name) { screenshot(window(), name); }

    std::unique_ptr<LauncherModel> model;
    // Made before the window, so it hears everything the window's scripts report.
    kestrelyn::ui::testing::ScriptErrorWatch scriptErrors;
    std::unique_ptr<LauncherWindow> launcher;
    QString applicationFolder;
};

// Hands the model announcements as the telemetry service would deliver them (the service's
// own checks of the web API's answers are the telemetry suite's); nothing else is measured.
class AnnouncingMeasurement final : public InactiveSessionMeasurement {
public:
    void observeAnnouncements(std::function<void(const LauncherAnnouncement &)> handler) override
    {
        m_handler = std::move(handler);
    }
    void deliver(const LauncherAnnouncement &announcement) { m_handler(announcement); }
    // Each request for an announcement, and whether a window was on screen when it came.
    void requestAnnouncement(LauncherMessageTrigger trigger) override
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        requests.append({trigger, std::any_of(windows.begin(), windows.end(), [](QWindow *w) { return w->isExposed(); })});
    }
    struct Request {
        LauncherMessageTrigger trigger;
        bool windowOnScreen;
    };
    QList<Request> requests;

private:
    std::function<void(const LauncherAnnouncement &)> m_handler;
};

class AnnouncementWindowTest : public WindowTest {
protected:
    std::unique_ptr<LauncherModel> createModel() override
    {
        auto owned = std::make_unique<AnnouncingMeasurement>();
        measurement = owned.get();
        auto made = makeModel(std::nullopt, std::move(owned));
        requestsWhenModelWasMade = measurement->requests.size();
        return made;
    }
    AnnouncingMeasurement *measurement = nullptr;
    qsizetype requestsWhenModelWasMade = -1;
};

} // namespace windowtest
