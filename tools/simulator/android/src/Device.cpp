#include "Device.h"

#include "Files.h"

#include <algorithm>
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
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool tested = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    ::close(fd);
    return tested && probe.l_type != F_UNLCK;
}

pid_t Device::emulatorPid() const
{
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
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

std::string Device::serial() const
{
    const auto port = consolePort();
    return port ? "emulator-" + std::to_string(*port) : std::string();
}

std::vector<std::string> Device::installedFiles(std::string_view package) const
{
    std::vector<std::string> files;
    for (const auto &name : listDirectory(packageFolder(package)))
        if (name.size() > 4 && name.ends_with(".apk") && name.front() != '.')
            files.push_back(name);
    std::stable_partition(files.begin(), files.end(), [](const std::string &name) { return name == "base.apk"; });
    return files;
}

bool Device::hasMarker(std::string_view name) const { return exists(runFolder() + "/" + std::string(name)); }

void Device::setMarker(std::string_view name, std::string_view content) const
{
    makeDirectories(runFolder());
    writeFileAtomically(runFolder() + "/" + std::string(name), content);
}

void Device::clearRunState() const { removeTree(runFolder()); }

}
