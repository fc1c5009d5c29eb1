/*
 * Maps the simulated device onto a folder tree: state is kept in small files, and each query reads
 * them afresh, so separate processes see the same device. Facts about the running emulator are
 * gated by its lock file, since files of a dead emulator may still lie there. App processes are
 * recorded by package and checked against /proc before they are believed.
 */
#include "Device.h"

#include "Files.h"

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

bool Device::isEmulatorRunning() const
{
    const int fd = ::open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only tests the lock: a probe never competes with an emulator taking it.
    struct flock probe {};
    // The kernel overwrites this request with a conflicting lock, or sets F_UNLCK when there is
    // none. Open-file-description locks conflict even within one process, so the emulator can ask
    // this about itself, and closing the probe's descriptor does not release the real lock.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool tested = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    ::close(fd);
    return tested && probe.l_type != F_UNLCK;
}

pid_t Device::emulatorPid() const
{
    // The pid file can outlive its emulator, so the lock is tested before the file is read.
    if (!isEmulatorRunning())
        return 0;
    const auto text = readFile(runFolder() + "/pid");
    return text ? static_cast<pid_t>(std::atol(text->c_str())) : 0;
}

std::optional<int> Device::consolePort() const
{
    if (!isEmulatorRunning())
        return std::nullopt;
    const auto text = readFile(runFolder() + "/port");
    if (!text)
        return std::nullopt;
    const int port = std::atoi(text->c_str());
    // atoi gives 0 for text that is not a number, which counts as no port here.
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

std::string Device::serial() const
{
    const auto port = consolePort();
    return port ? "emulator-" + std::to_string(*port) : std::string();
}

std::string Device::devicePackagePath(std::string_view package, std::string_view file)
{
    return "/data/app/~~sim==/" + std::string(package) + "-1==/" + std::string(file);
}

std::string Device::hostPath(std::string_view devicePath) const
{
    static constexpr std::pair<std::string_view, std::string_view> roots[] = {
        {"/sdcard", "sdcard"}, {"/storage/emulated/0", "sdcard"}, {"/data", "data"}};
    for (const auto &[root, folder] : roots) {
        // The prefix must end at a path boundary: "/data/app" matches "/data", while "/database"
        // does not.
        if (!devicePath.starts_with(root) || (devicePath.size() > root.size() && devicePath[root.size()] != '/'))
            continue;
        const std::string_view rest = devicePath.substr(root.size());
        // Steps from slash to slash and compares whole components. "/a/../b" yields "a" and then
        // "..", which is refused, but a file named "..b" is allowed.
        for (size_t at = 0; at < rest.size();) {
            const size_t end = std::min(rest.find('/', at + 1), rest.size());
            const std::string_view part = rest.substr(at + 1, end - at - 1);
            if (part == "..")
                return {};
            at = end;
        }
        return m_folder + "/" + std::string(folder) + std::string(rest);
    }
    return {};
}

void Device::wipeUserData() const
{
    // Both trees go first and the standard folders are then made again, so the device is left with
    // empty storage that can be written to.
    removeTree(dataFolder());
    removeTree(sdcardFolder());
    makeDirectories(dataFolder() + "/local/tmp");
    makeDirectories(sdcardFolder() + "/Android/data");
}

std::string Device::property(std::string_view name) const
{
    // The name becomes a file name, so a slash or a leading dot, which could lead out of the props
    // folder, reads as unset.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.')
        return {};
    return readFile(runFolder() + "/props/" + std::string(name)).value_or("");
}

void Device::setProperty(std::string_view name, std::string_view value) const
{
    makeDirectories(runFolder() + "/props");
    writeFileAtomically(runFolder() + "/props/" + std::string(name), value);
}

pid_t Device::appProcess(std::string_view package) const
{
    const auto text = readFile(runFolder() + "/apps/" + std::string(package));
    const pid_t pid = text ? static_cast<pid_t>(std::atol(text->c_str())) : 0;
    if (pid <= 0)
        return 0;
    // The recorded pid counts only while that process still is the package's.
    const auto commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!commandLine || commandLine->substr(0, commandLine->find('\0')) != package)
        return 0;
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // In "42 (a) b) S 1" the program name itself holds a parenthesis, so the last one is searched
    // for; the state letter stands two characters after it. Z marks a zombie, which counts as not
    // running.
    const size_t close = stat ? stat->rfind(')') : std::string::npos;
    return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] != 'Z' ? pid : 0;
}

void Device::setAppProcess(std::string_view package, pid_t pid) const
{
    makeDirectories(runFolder() + "/apps");
    writeFileAtomically(runFolder() + "/apps/" + std::string(package), std::to_string(pid));
}

void Device::clearAppProcess(std::string_view package) const { removeTree(runFolder() + "/apps/" + std::string(package)); }

std::vector<std::string> Device::appsWithProcesses() const
{
    std::vector<std::string> apps;
    for (const auto &name : listDirectory(runFolder() + "/apps"))
        if (!name.empty() && name.front() != '.')
            apps.push_back(name);
    return apps;
}

std::vector<std::string> Device::installedFiles(std::string_view package) const
{
    std::vector<std::string> files;
    for (const auto &name : listDirectory(packageFolder(package)))
        if (name.size() > 4 && name.ends_with(".apk") && name.front() != '.')
            files.push_back(name);
    // Moves base.apk to the front and leaves the split files in their listed order.
    std::stable_partition(files.begin(), files.end(), [](const std::string &name) { return name == "base.apk"; });
    return files;
}

bool Device::hasMarker(std::string_view name) const { return exists(runFolder() + "/" + std::string(name)); }

void Device::setMarker(std::string_view name, std::string_view content) const
{
    makeDirectories(runFolder());
    writeFileAtomically(runFolder() + "/" + std::string(name), content);
}

// Drops markers, properties and app records together; the data, sdcard and lock file lie outside
// this folder and stay.
void Device::clearRunState() const { removeTree(runFolder()); }

}
