/*
 * Runs the simulated game's per-frame work: presents on a steady schedule and the periodic log
 * lines of the current scene. The loop sleeps for pollMilliseconds and then calls update; both
 * rely on m_nextFrame, the monotonic nanosecond time of the next due frame. Each update presents
 * at most one frame, then lets writeScene reread its config file on a slower timer. Frame rate and
 * window title are read once, in the constructor.
 */
#include "GameFrames.h"

#include "Files.h"
#include "Game.h"
#include "GameVulkan.h"
#include "Tool.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

constexpr std::uint64_t millisecond = 1000000;
constexpr std::uint64_t stallLimit = 250 * millisecond;
constexpr std::uint64_t sceneCheckInterval = 250 * millisecond;
constexpr std::uint64_t sceneRepeatInterval = 1000 * millisecond;

// The lobby flow's state as the client logs it: JSON fragments from its gameflow session.
struct SceneLine {
    std::string_view scene;
    std::string_view line;
};
constexpr SceneLine sceneLines[] = {
    {"lobby", R"(LogRiotGameflow: Display: Gameflow session: {"gameflowPhase":"LOBBY","queueId":1100,"isCustomGame":false})"},
    {"matchmaking", R"(LogRiotLobby: Display: Matchmaking search: {"phaseName":"MATCHMAKING","estimatedQueueTime":42.5})"},
    {"afk_check", R"(LogRiotLobby: Display: Ready check: {"phaseName":"AFK_CHECK","timer":10})"},
    {"champion_select", R"(LogRiotLobby: Display: Lobby phase: {"phaseName":"CHAMPION_SELECT"})"},
    {"in_progress", R"(LogRiotGameflow: Display: Game session: {"gameState": "IN_PROGRESS","mapId":22})"},
};

// In a match the runtime performance subsystem logs each phase change of the round.
constexpr std::string_view matchPhases[] = {"PlanningDeparture", "CombatDeparture"};

}

std::string gameWindowTitle(const Home &home, std::string_view package)
{
    const auto title = readFile(home.file("config/game-window-title"));
    return title && !title->empty() ? *title : std::string(package) + "/" + std::string(gameActivity);
}

double GameFrames::framesPerSecond(const Home &home)
{
    const auto content = readFile(home.file("config/game-fps"));
    if (!content)
        return 60;
    const std::string text = trimmed(*content);
    char *end = nullptr;
    errno = 0;
    const double rate = std::strtod(text.c_str(), &end);
    // An empty text needs its own test because strtod also leaves end at the terminator there;
    // trailing text such as "60fps" is caught by *end.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(rate) || rate <= 0 || rate > 1000)
        throw ToolError("simulator: config/game-fps must be a number of frames per second up to 1000, not '" + text + "'");
    return rate;
}

GameFrames::GameFrames(const Home &home, const Device &device, const std::string &package, LogLine log)
    : m_home(home)
    , m_log(std::move(log))
    , m_presents(device, package, gameWindowTitle(home, package))
    , m_period(std::uint64_t(std::llround(1e9 / framesPerSecond(home))))
{
    if (device.property(viewCacheProperty) == "1")
        m_vulkan = GameVulkan::create(device, m_log);
}

// Defined here because the header only forward-declares GameVulkan, and unique_ptr needs the
// complete type to delete it.
GameFrames::~GameFrames() = default;

int GameFrames::pollMilliseconds(int longest) const
{
    if (m_nextFrame == 0)
        return longest;
    const std::uint64_t now = monotonicNow();
    if (now >= m_nextFrame)
        return 0;
    // Rounded up so that the loop does not wake before the frame is due: with 16.2 ms left it
    // sleeps 17, where 16 would find nothing to present.
    const std::uint64_t wait = (m_nextFrame - now + millisecond - 1) / millisecond;
    return int(std::min<std::uint64_t>(wait, std::uint64_t(longest)));
}

void GameFrames::update(bool resumed)
{
    const std::uint64_t now = monotonicNow();
    if (!resumed) {
        m_nextFrame = 0;
        return;
    }
    // Falling more than 250 ms behind restarts the grid at now, as a resume does. A smaller delay
    // keeps it: at 60 fps, waking 20 ms late leaves the next frame about 3 ms overdue, so
    // pollMilliseconds returns 0 and the following update catches up.
    if (m_nextFrame == 0 || now > m_nextFrame + stallLimit)
        m_nextFrame = now;
    if (now >= m_nextFrame) {
        m_presents.present(now);
        m_nextFrame += m_period;
    }
    writeScene(now);
}

void GameFrames::writeScene(std::uint64_t now)
{
    if (m_sceneReadAt != 0 && now - m_sceneReadAt < sceneCheckInterval)
        return;
    m_sceneReadAt = now;
    const std::string scene = trimmed(readFile(m_home.file("config/game-scene")).value_or("lobby"));
    // A changed scene is logged at the check that finds it. An unknown name logs nothing but is
    // still remembered.
    if (scene == m_scene && now - m_sceneWrittenAt < sceneRepeatInterval)
        return;
    m_scene = scene;
    m_sceneWrittenAt = now;
    if (scene == "match") {
        const std::string_view phase = matchPhases[m_phaseLines++ % std::size(matchPhases)];
        m_log("LogTFTRuntimePerformance: Display: TFTRuntimePerformanceSubsystem: Scheduled phase garbage collection for Phase[ETFTPhaseType::" +
              std::string(phase) + "]");
        return;
    }
    for (const auto &known : sceneLines)
        if (known.scene == scene)
            m_log(known.line);
}

}
