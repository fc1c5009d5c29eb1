#include "Doctor.h"

#include "HostFacts.h"
#include "InstallState.h"
#include "LauncherBuildInfo.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "SystemServices.h"

#include <optional>

namespace {
void line(QTextStream &out, const char *key, const QString &value)
{
    out << LauncherL10n::text(QString::fromLatin1(key)) << ": " << value << '\n';
}
}

int runDoctor(QTextStream &out, const HostFacts &host)
{
    out << "Kestrelyn " << LauncherBuildInfo::display() << '\n';
    std::optional<LauncherPaths> paths;
    try {
        paths = LauncherPaths::resolve();
    } catch (const std::exception &error) {
        line(out, "doctor.data_root", errorDescription(error));
        out.flush();
        return 1;
    }
    bool passed = true;
    line(out, "doctor.data_root", paths->root());
    line(out, "doctor.bundle_resources", paths->bundleResources());

    qint64 minimumFreeBytes = ReleaseManifest::minimumAllowedFreeBytes;
    try {
        minimumFreeBytes = SystemServices::loadManifest(paths->manifest()).minimumFreeBytes;
        line(out, "doctor.release_manifest", LauncherL10n::text("doctor.valid"));
    } catch (const std::exception &error) {
        passed = false;
        line(out, "doctor.release_manifest", errorDescription(error));
    }

    const InstallState state = SystemServices::loadState(paths->stateFile());
    line(out, "doctor.install_state", LauncherL10n::format("doctor.stage", {state.stage.rawValue()}));

    try {
        SystemServices::checkHost(minimumFreeBytes, paths->root(), host);
        line(out, "doctor.host_preflight", LauncherL10n::text("doctor.passed"));
    } catch (const std::exception &error) {
        passed = false;
        line(out, "doctor.host_preflight", errorDescription(error));
    }
    out.flush();
    return passed ? 0 : 1;
}
