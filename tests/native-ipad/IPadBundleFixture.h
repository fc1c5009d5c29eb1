#pragma once

#include "ToolPaths.h"

#include <QString>
#include <QVariantMap>

// Builds iPad application bundles on disk from the simulator's real Mach-O executables,
// with an Info.plist written by libplist and a signature from the codesign stand-in.
namespace ipadfixture {

// The simulator's tool folder: open, lipo (llvm-lipo) and codesign.
QString toolFolder();
// The tool table with the simulator's tools in place of the Mac's.
ToolPaths tools();
// A Mach-O executable of the simulator: "arm64", "x86_64" or "universal".
QString machO(const QString &slice);

// Info.plist values of a valid iPad game: identifier, executable "Game", APPL, families [1, 2].
QVariantMap validInfo();

struct Bundle {
    QString name = QStringLiteral("Game.app");
    QVariantMap info = validInfo();
    // "arm64", "x86_64", "universal", "script" (a shell script), or "none".
    QString executable = QStringLiteral("arm64");
    bool flat = false;        // Info.plist and the executable at the top, as on iOS
    bool binaryPlist = false; // binary instead of XML
    bool sign = true;
    bool receipt = false; // Contents/_MASReceipt/receipt
};

// Writes the bundle into `folder` and returns its path.
QString make(const QString &folder, const Bundle &bundle);
// The Info.plist bytes for `values` (XML or binary).
QByteArray propertyList(const QVariantMap &values, bool binary);
// The path of the bundle's main executable.
QString executablePath(const QString &bundlePath, const Bundle &bundle);
}
