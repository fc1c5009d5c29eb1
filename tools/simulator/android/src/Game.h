#pragma once

#include "Device.h"
#include "Home.h"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sim {

// The game: a real process started by `am start`, named by its package (so pidof and
// /proc/<pid>/cmdline find it), which writes an Unreal-style log under the device's
// /sdcard/Android/data/<package>/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log, resumes its
// activity after config/game-start-seconds (default 0.2), and ends with the emulator.
// Tests cue it through config/game-cue: "exit" ends it normally, "crash" aborts it.
inline constexpr std::string_view gameActivity = "com.epicgames.unreal.GameActivity";
// The first-run sign-in page, a WebView activity of the same package. The game shows
// whichever of its two activities config/game-activity names (gameplay by default) and
// follows changes to that file while it runs.
inline constexpr std::string_view signInActivity = "com.riotgames.platformui.mobilefre.MobileFREWebViewActivity";

// The log file's path on the device.
std::string gameLogPath(std::string_view package);
// The host file behind the device's log buffer (logcat).
std::string logcatBuffer(const Device &device);

struct GameState {
    pid_t pid = 0;
    bool resumed = false;
    std::string activity{gameActivity}; // the activity in front of the game's task
};
GameState gameState(const Device &device, std::string_view package);

// Starts the game detached from the caller (its own session, standard streams on /dev/null).
void startGame(const Home &home, const Device &device, std::string_view package);
bool waitForResumedGame(const Device &device, std::string_view package, std::chrono::milliseconds timeout);
// Kills the package's process, as force-stop does, and waits briefly for it to go.
void stopApp(const Device &device, std::string_view package);

// Set in the game's environment by startGame; the executable then runs gameMain.
inline constexpr char gameEnvironmentVariable[] = "KESTRELYN_SIMULATED_GAME";
int gameMain(const std::string &package);

}
