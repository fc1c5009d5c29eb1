/*
 * Chooses the executable that serves for each host tool. Both functions start from the defaults in
 * the struct, and fromEnvironment passes a folder on to overriddenBy only in development builds.
 */
#include "ToolPaths.h"

#include "KestrelynBuildSettings.h"

#include <QFileInfo>

ToolPaths ToolPaths::fromEnvironment()
{
    // A release build runs the system's tools only: the variable must not swap in curl or codesign.
    if (!KESTRELYN_DEVELOPMENT_BUILD)
        return ToolPaths{};
    const QString directory = qEnvironmentVariable("KESTRELYN_TOOL_DIR");
    return directory.isEmpty() ? ToolPaths{} : overriddenBy(directory);
}

ToolPaths ToolPaths::overriddenBy(const QString &directory)
{
    ToolPaths tools;
    for (QString *path : {&tools.curl, &tools.unzip, &tools.zip, &tools.mv, &tools.codesign, &tools.uname,
                          &tools.sysctl, &tools.swVers, &tools.lipo, &tools.ps,
                          &tools.open}) {
        // The default's file name is looked up in the folder: /usr/bin/sw_vers with /t tries
        // /t/sw_vers. A tool missing or not executable there keeps its system path.
        QFileInfo replacement(directory + QLatin1Char('/') + QFileInfo(*path).fileName());
        if (replacement.isFile() && replacement.isExecutable())
            *path = replacement.absoluteFilePath();
    }
    return tools;
}
