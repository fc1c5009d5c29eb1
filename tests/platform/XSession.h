#pragma once

#include "ChildProcess.h"
#include "DesktopHost.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

// A private X display for input tests: Xvfb on a display number it picks itself, with
// openbox managing the windows, both stopped when the session ends.
class XSession {
public:
    // `screenSize` as Xvfb takes it ("1280x800"); the emulator window of a 3840x2160 skin
    // (1920x1080 inside its frame) needs about 2048x1280.
    explicit XSession(const QString &screenSize = QStringLiteral("1280x800"));
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool ready() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }
    QMap<QString, QString> environment() const { return {{QStringLiteral("DISPLAY"), m_display}}; }
    // Runs xdotool on this display (XTest input: keys travel the path a person's keys do).
    void xdotool(const QStringList &arguments) const;
    // The managed window whose _NET_WM_PID is `pid`; 0 when there is none.
    uint32_t windowOfPID(qint64 pid) const;
    uint32_t activeWindow() const;
    // Asks the window manager to activate the window and waits until it is active.
    void activate(uint32_t window) const;

private:
    QString m_display;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_windowManager;
};

// For a test process whose Qt application uses the xcb plugin: Qt's xcb plugin reaches strndup
// in libxkbcommon-x11 with a key name that ends at its length, not at a NUL, and ASan's strict
// string checks read on past it. With them on, the process starts again (from main, before
// anything else) without that one check; everything else stays as the caller set it.
void restartForQtsXcbPlugin(char **argv);

// A fixture whose suite shares one session: starting Xvfb and openbox costs a second. `Base`
// is the fixture it extends; each test's SetUp checks `session->ready()` itself.
template <class Base = testing::Test>
class SharedXSession : public Base {
protected:
    static void SetUpTestSuite()
    {
        Base::SetUpTestSuite();
        session = new XSession;
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
        Base::TearDownTestSuite();
    }

    static inline XSession *session = nullptr;
};

// Tests of the desktop host on the suite's display, each with a folder of its own.
class X11DesktopTest : public SharedXSession<> {
protected:
    void SetUp() override;
    // A file in the test's folder, for what a window records.
    QString record(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::shared_ptr<DesktopHost> host;
};

// The simulated emulator's window on a session's display, recording what it receives.
class EmulatorWindow {
public:
    // `pid` is the process id the window announces; 0 announces its own.
    EmulatorWindow(const XSession &session, const QString &recordFile, qint64 pid = 0,
                   const QStringList &extraArguments = {});
    ~EmulatorWindow();
    // The pid the window carries in _NET_WM_PID.
    qint64 pid() const { return m_pid; }
    qint64 processID() const { return m_process->pid(); }
    QStringList recorded() const;
    // Waits until the window is mapped, managed and active.
    bool waitUntilActive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void activate() const;

private:
    const XSession &m_session;
    QString m_recordFile;
    qint64 m_pid = 0;
    std::unique_ptr<ChildProcess> m_process;
};

QString emulatorWindowExecutable();

// Keeps the machine busy while it lives: one shell spinning on each of `count` children, so
// input tests also run the way a loaded machine schedules them.
class CpuBurner {
public:
    explicit CpuBurner(int count = 2);
    ~CpuBurner();
    CpuBurner(const CpuBurner &) = delete;
    CpuBurner &operator=(const CpuBurner &) = delete;

private:
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

// The key presses a window recorded, without releases or the modifier state: "press 40 4"
// gives "press 40" when `withState` is false.
QStringList recordedPresses(const QStringList &recorded, bool withState = true);
