#pragma once

#include "Device.h"
#include "Home.h"
#include "Presents.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

// The game's window title, which names its surface: config/game-window-title, else
// "<package>/com.epicgames.unreal.GameActivity" as Android titles an activity's window.
std::string gameWindowTitle(const Home &home, std::string_view package);

// The system property that switches the Vulkan buffer-view cache layer on; set at the
// game's start, the game creates its Vulkan instance with that layer (see GameVulkan.h).
inline constexpr std::string_view viewCacheProperty = "debug.kestrelyn.vk_view_cache";

class GameVulkan;

// What the game does frame by frame while its activity is resumed:
// - presents one frame every 1/rate seconds (config/game-fps, default 60), recording the
//   time of each in the surface's present ring (Presents.h); the schedule is a fixed grid,
//   so a late wake-up shortens the next frame instead of slowing the rate, and a stall of
//   more than a quarter second drops the missed frames, as a hitch does;
// - writes the log lines of the scene it is in (config/game-scene, default "lobby"): when
//   the scene changes and every second, as the client's lobby flow and the match's
//   phase changes do.
class GameFrames {
public:
    using LogLine = std::function<void(std::string_view text)>;
    GameFrames(const Home &home, const Device &device, const std::string &package, LogLine log);
    ~GameFrames();
    GameFrames(const GameFrames &) = delete;
    GameFrames &operator=(const GameFrames &) = delete;

    // How long the game loop may sleep before the next call of update, at most `longest`.
    int pollMilliseconds(int longest) const;
    // Presents the frame that is due, if any, and writes the scene's lines.
    void update(bool resumed);

    static double framesPerSecond(const Home &home);

private:
    void writeScene(std::uint64_t now);

    const Home m_home;
    const LogLine m_log;
    PresentWriter m_presents;
    std::unique_ptr<GameVulkan> m_vulkan;
    std::uint64_t m_period = 0;     // nanoseconds per frame
    std::uint64_t m_nextFrame = 0;  // 0: not presenting
    std::string m_scene;
    std::uint64_t m_sceneReadAt = 0;
    std::uint64_t m_sceneWrittenAt = 0;
    unsigned m_phaseLines = 0;
};

}
