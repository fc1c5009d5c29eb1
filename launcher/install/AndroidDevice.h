#pragma once

#include <QString>

// The one emulated device every part of the launcher talks to.
namespace AndroidDevice {
inline const QString deviceName = QStringLiteral("Tft");
inline const QString emulatorID = QStringLiteral("TFT-Tft");
inline const QString consolePort = QStringLiteral("5582");
inline const QString serial = QStringLiteral("emulator-5582");
inline const QString adbServerPort = QStringLiteral("5038");
inline const QString gameActivity = QStringLiteral("com.epicgames.unreal.GameActivity");
}
