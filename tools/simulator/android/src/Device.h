#pragma once

#include "Home.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sim {

// The simulated device inside a home:
//   device/emulator.lock   write-locked (open-file-description lock) by the running emulator
//                          for its whole life; the kernel drops the lock when it dies
//   device/run/<marker>    pid, port, adb-ready, booted, rooted: believed only while the lock is held
//   device/run/props/<name>  system properties set with -prop or setprop since the boot
//   device/run/apps/<package>  the pid of the package's running process
//   device/data, device/sdcard  the device's /data and /sdcard (see DeviceShell.h)
//   device/data/app/~~sim==/<name>-1==  copies of the installed APKs (base.apk, split_<split>.apk)
class Device {
public:
    explicit Device(const Home &home) : m_folder(home.file("device")) {}

    std::string folder() const { return m_folder; }
    std::string lockFile() const { return m_folder + "/emulator.lock"; }
    std::string runFolder() const { return m_folder + "/run"; }
    std::string dataFolder() const { return m_folder + "/data"; }
    std::string sdcardFolder() const { return m_folder + "/sdcard"; }
    std::string packagesFolder() const { return dataFolder() + "/app/~~sim=="; }
    std::string packageFolder(std::string_view name) const { return packagesFolder() + "/" + std::string(name) + "-1=="; }
    // The device path of an installed package's file, as `pm path` prints it.
    static std::string devicePackagePath(std::string_view package, std::string_view file);
    // The host path behind a path on the device's /sdcard or /data; empty for anything else
    // (the rest of the device is read-only) or a path that climbs out with "..".
    std::string hostPath(std::string_view devicePath) const;
    // Erases /data and /sdcard, as -wipe-data does.
    void wipeUserData() const;

    // System properties set on this boot; empty when unset.
    std::string property(std::string_view name) const;
    void setProperty(std::string_view name, std::string_view value) const;

    // The running process of a package, or 0 (checked against /proc, not just recorded).
    pid_t appProcess(std::string_view package) const;
    void setAppProcess(std::string_view package, pid_t pid) const;
    void clearAppProcess(std::string_view package) const;
    // Packages with a recorded process.
    std::vector<std::string> appsWithProcesses() const;

    // Whether an emulator holds the lock. A killed emulator loses it with its death,
    // so the markers it left behind are never believed.
    bool isEmulatorRunning() const;
    // The running emulator's process id, or 0.
    pid_t emulatorPid() const;
    // The console port of the running emulator.
    std::optional<int> consolePort() const;
    // "emulator-<port>" of the running emulator, or empty.
    std::string serial() const;

    // The stored files of an installed package, base.apk first; empty when not installed.
    std::vector<std::string> installedFiles(std::string_view package) const;

    bool hasMarker(std::string_view name) const;
    void setMarker(std::string_view name, std::string_view content = {}) const;
    void clearRunState() const;

    // Running and answering adb.
    bool isOnline() const { return isEmulatorRunning() && hasMarker("adb-ready"); }
    bool isBooted() const { return isOnline() && hasMarker("booted"); }
    bool isRooted() const { return isOnline() && hasMarker("rooted"); }

private:
    std::string m_folder;
};

}
