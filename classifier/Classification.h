#pragma once

#include "OCRLine.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scenewright {

enum class ScreenState {
    patch_available,
    patch_ready,
    patching,
    cosmetic_notice,
    lobby,
    mode_select,
    trials_lobby,
    match_found,
    match_accepted,
    trial_ended,
    settings,
    surrender_confirm,
    trial_results,
    login_service_error,
    battle,
    trial_choice,
    disconnected,
    login,
    error,
    unknown,
};

std::string_view rawValue(ScreenState state);

struct Classification {
    ScreenState state = ScreenState::unknown;
    std::optional<std::string> stage;
    std::string reason;
    std::vector<std::string> evidence;

    bool operator==(const Classification&) const = default;
};

struct BoardOccupancy {
    int units = 0;
    int capacity = 0;
    bool operator==(const BoardOccupancy&) const = default;
};

// The first rule that holds decides the screen; nothing holding gives unknown.
Classification classify(const std::vector<OCRLine>& lines);

// The stage counter of the first line in the top 12 % of the screen that holds one.
std::optional<std::string> observedStage(const std::vector<OCRLine>& lines);

// "planning", "combat", "post_combat" or nothing, for battle and trial-choice screens.
std::optional<std::string> battlePhase(const Classification& classification, const std::vector<OCRLine>& lines,
                                       int combatCyanPixels, int combatCyanLongestRun, int imageWidth, int imageHeight);

// Units over capacity from the counter above the middle of the board.
std::optional<BoardOccupancy> boardOccupancy(const std::vector<OCRLine>& lines);

} // namespace scenewright
