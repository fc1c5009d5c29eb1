#pragma once

#include "ChildProcess.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// The one emulated device every part of the launcher talks to.
namespace AndroidDevice {
inline const QString deviceName = QStringLiteral("Tft");
inline const QString emulatorID = QStringLiteral("TFT-Tft");
inline const QString consolePort = QStringLiteral("5582");
// adb names an emulator after its console port.
inline const QString serial = QStringLiteral("emulator-") + consolePort;
inline const QString adbServerPort = QStringLiteral("5038");
// The game's activity (the pure rules read it too), and the SurfaceFlinger layer of its surface:
// "SurfaceView[<package>/com.epicgames.unreal.GameActivity](BLAST)".
inline constexpr std::string_view gameActivity = "com.epicgames.unreal.GameActivity";
QString gameLayer(const QString &package);

// Every adb call's environment: the launcher's own server, and no mDNS auto-connect (it would
// attach devices on the network to that server).
QMap<QString, QString> adbEnvironment();
}

// The adb command lines the launcher sends, one builder per command, each returning the exact
// argument list; the parser of an answer sits beside its command.
namespace Adb {
// Prefixes: the launcher's server ("-P <port>"), the device ("-s <serial>"), or both.
QStringList server(const QStringList &call);
// `serial` names another device (one the caller was given).
QStringList serial(const QStringList &call, const QString &serial = AndroidDevice::serial);
QStringList device(const QStringList &call);

// The calls that follow the prefixes.
QStringList startServer();
QStringList getState();
// "device" once adbd answers; adb prints the state on a line of its own.
bool isDeviceState(const QString &output);
QStringList root();
QStringList emuKill();
QStringList installMultiple(const QStringList &apkPaths);
// A shell command given as words (adb joins them with spaces on the device) or as one script.
QStringList shell(const QStringList &words);
QStringList shellScript(const QString &script);
// Standard output from newest entries only (-T 1), in the brief format, with the filter expressions.
QStringList logcat(const QStringList &filters);

// "forward tcp:0 <remote>": adb picks a free local port and prints it.
QStringList forwardAnyPort(const QString &remote);
// The port "forward tcp:0" printed: digits alone, 1 to 65535; nothing otherwise.
std::optional<quint16> forwardedPort(const QString &output);
QStringList forwardRemove(quint16 port);
bool isForwardRemoval(const QStringList &call);

// dumpsys, as shell scripts or words.
namespace Dumpsys {
QStringList activityActivities();
// The one line naming the activity in front (the rest of the dump is not read).
QStringList topResumedActivity();
QStringList surfaceFlingerList();
// `quotedLayer` is already quoted for the device's shell.
QStringList surfaceFlingerLatency(const QString &quotedLayer);
inline const QString timeStatsEnable = QStringLiteral("dumpsys SurfaceFlinger --timestats -clear -enable");
inline const QString timeStatsDump = QStringLiteral("dumpsys SurfaceFlinger --timestats -dump");
inline const QString timeStatsDisable = QStringLiteral("dumpsys SurfaceFlinger --timestats -disable");
}

// `arguments` run by `adb` with the adb environment; the streams are the caller's to set.
ProcessSpec command(const QString &adb, const QStringList &arguments);
}
