#pragma once

#include "Device.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace sim {

// A refused install; what() is the package manager's reason, e.g.
// "INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install ... without first uninstalling."
struct InstallFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Installs the APKs at `paths` (host files) on the device, as the package manager commits a
// session: each must be a zip whose AndroidManifest.xml names `package="..."`; the one
// without `split="..."` is the base (stored as base.apk), the others split_<split>.apk.
// `inherit` (a partial install, -p) keeps the package's files it does not replace. The new
// files are staged beside the packages and swapped in, so a refused or failed install
// leaves the previous version as it was. Returns the package name.
std::string installPackages(const Device &device, std::span<const std::string> paths, bool replace,
                            const std::optional<std::string> &inherit);

}
