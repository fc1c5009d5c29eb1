#pragma once

#include <QString>

// Absolute paths of the host tools the launcher runs. Services take a copy, so
// tests (and the simulator) can point any of them elsewhere.
struct ToolPaths {
    QString curl = QStringLiteral("/usr/bin/curl");
    QString unzip = QStringLiteral("/usr/bin/unzip");
    QString zip = QStringLiteral("/usr/bin/zip");
    QString mv = QStringLiteral("/bin/mv");
    QString codesign = QStringLiteral("/usr/bin/codesign");
    QString uname = QStringLiteral("/usr/bin/uname");
    QString sysctl = QStringLiteral("/usr/sbin/sysctl");
    QString swVers = QStringLiteral("/usr/bin/sw_vers");
    QString lipo = QStringLiteral("/usr/bin/lipo");
    QString ps = QStringLiteral("/bin/ps");
    QString open = QStringLiteral("/usr/bin/open");

    // The defaults, with every tool found in the folder named by KESTRELYN_TOOL_DIR
    // (when set) taking the place of the system's; in development builds only.
    static ToolPaths fromEnvironment();
    // The defaults with each tool present in `directory` replacing the system's.
    static ToolPaths overriddenBy(const QString &directory);
};
