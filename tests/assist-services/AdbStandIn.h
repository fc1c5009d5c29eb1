#pragma once

#include "DesktopHost.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An adb of the test's own, a shell script: it answers from files in its folder and records
// every call (one line of arguments, tab-separated, in calls.log). Stands in for the device
// where the simulated one does not answer these queries.
//   get-state                      "device"
//   shell dumpsys activity ...     the file `activities` (with a file `activities-hang`: never answers)
//   shell pidof <package>          the file `pidof`
//   forward tcp:0 ...              the file `forward`
//   shell "dumpsys SurfaceFlinger --list"     the file `layers`
//   shell "dumpsys SurfaceFlinger --latency …" frames ending now, `frame-interval` ns apart
//   shell su 0 killall audioserver  a line in journal.log; exits with the file `killall-status`
//   logcat ...                     follows device.log from its end
class AdbStandIn {
public:
    AdbStandIn();
    QString path() const;
    QString folder() const { return m_folder.path(); }
    void write(const QString &name, const QByteArray &contents);
    void appendDeviceLog(const QByteArray &lines);
    QList<QStringList> calls() const;
    QStringList journal() const;

private:
    QTemporaryDir m_folder;
};

// A desktop whose windows, frontmost application and uptime the test sets.
class FakeDesktop : public DesktopHost {
public:
    bool isInputTrusted(bool) override { return true; }
    void openSettings(const QString &) override {}
    QString inputAccessExplanation() const override { return {}; }
    std::optional<HostApplication> frontmostApplication() override;
    std::optional<QList<HostWindow>> onScreenWindows() override;
    bool isLeftMouseButtonDown() override { return false; }
    std::optional<HostPoint> mouseLocation() override { return std::nullopt; }
    double uptimeSeconds() override;
    std::optional<QString> keyLabel(std::uint16_t) override { return std::nullopt; }
    std::unique_ptr<HostEventTap> createEventTap(qint64, HostTapCallback) override { return nullptr; }

    void setWindows(const QList<HostWindow> &windows);
    void setFrontmost(std::optional<HostApplication> application);
    void setUptime(double seconds);

private:
    QMutex m_lock;
    QList<HostWindow> m_windows;
    std::optional<HostApplication> m_frontmost;
    double m_uptime = 100;
};
