/*
 * Prints a labelled report on the data root, release manifest, install state and host check, and
 * folds the results into the exit code. An unresolved data root ends the report at once, because
 * the later steps take their paths from it. A manifest or host check that throws is printed as its
 * error and the report carries on, so one run can show both problems.
 */
#include "Doctor.h"

#include "HostFacts.h"
#include "InstallState.h"
#include "LauncherBuildInfo.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "ReleaseFiles.h"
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
        line(out, "Data root", errorDescription(error));
        out.flush();
        return 1;
    }
    bool passed = true;
    line(out, "Data root", paths->root());
    line(out, "Bundle resources", paths->bundleResources());

    // Stays in force when the manifest fails to load, so the host check below still has a figure
    // to test against.
    qint64 minimumFreeBytes = ReleaseManifest::minimumAllowedFreeBytes;
    try {
        minimumFreeBytes = SystemServices::loadManifest(paths->manifest()).minimumFreeBytes;
        line(out, "Release manifest", LauncherL10n::text("valid"));
    } catch (const std::exception &error) {
        passed = false;
        line(out, "Release manifest", errorDescription(error));
    }

    // The stage is reported for information and has no effect on the exit code.
    const InstallState state = SystemServices::loadState(paths->stateFile());
    line(out, "Install state", LauncherL10n::format("stage %@", {state.stage.rawValue()}));

    try {
        SystemServices::checkHost(minimumFreeBytes, paths->root(), host);
        line(out, "Host preflight", LauncherL10n::text("passed"));
    } catch (const std::exception &error) {
        passed = false;
        line(out, "Host preflight", errorDescription(error));
    }
    out.flush();
    return passed ? 0 : 1;
}
