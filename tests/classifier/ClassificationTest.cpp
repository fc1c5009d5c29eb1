/*
 * Feeds synthetic OCR lines to classify, observedStage, boardOccupancy and battlePhase and checks
 * their answers without decoding an image. The large tables run through parameterized tests: a row
 * holds the input and the expected result, and the test body turns the row's marker for no result
 * into std::nullopt before comparing. Coordinates are fractions of the screen with y growing
 * upwards, so a high y is near the top edge. Several rows differ from a matching one by a single
 * line or a tiny shift, which pins the point where a rule stops applying.
 */
#include "Classification.h"
#include "Constants.h"
#include "SyntheticLines.h"

#include <gtest/gtest.h>

using namespace scenewright;
using namespace scenewright::testing;
using Strings = std::vector<std::string>;

namespace {
struct RuleCase {
    // Becomes the last part of the test name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<OCRLine> lines;
    ScreenState state;
    const char* reason;
    // Compared as a whole vector, so order, repeats and original spelling count. The
    // trial_option_choice row expects its first line twice, because that line supplies both the
    // stage counter and CHOOSE ONE.
    Strings evidence;
    const char* stage = ""; // empty: none
};
} // namespace

namespace {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as RuleCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, DecideStateReasonEvidenceAndStage)
{
    const auto& c = GetParam();
    const Classification result = classify(c.lines);
    // Both sides go through rawValue so that a mismatch prints state names instead of numbers.
    EXPECT_EQ(rawValue(result.state), rawValue(c.state));
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.evidence, c.evidence);
    // Reads the first character, so stage may be empty but must not be null.
    if (*c.stage)
        EXPECT_EQ(result.stage, std::optional<std::string>(c.stage));
    else
        EXPECT_EQ(result.stage, std::nullopt);
}

// A lone ERROR in the top-right corner beside a "+" badge.
std::vector<OCRLine> cornerErrorBadge(double plusX = 0.8)
{
    // By default the plus sign starts at 0.8, to the right of ERROR, which ends at 0.7 + 0.05 =
    // 0.75, and the pair is ignored as a badge. At 0.74 it starts inside that span and ERROR
    // counts as an error again.
    return {line("ERROR", 0.7, 0.92, 0.05, 0.03), line("+", plusX, 0.92, 0.01, 0.03)};
}

// Appends to its own copy of the first list. The order matters to callers, because the first top
// line with a stage counter is the one reported.
std::vector<OCRLine> with(std::vector<OCRLine> a, const std::vector<OCRLine>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using S = ScreenState;

INSTANTIATE_TEST_SUITE_P(
    Triggers, Rules,
    ::testing::Values(
        RuleCase{"patch_available", lines({"NEW PATCH AVAILABLE", "Would you like to download it now?"}), S::patch_available,
                 "patch_download_confirmation", {"NEW PATCH AVAILABLE", "Would you like to download it now?"}},
        RuleCase{"patch_available_ru", lines({"Доступно обновление", "Скачать"}), S::patch_available,
                 "patch_download_confirmation", {"Доступно обновление", "Скачать"}},
        RuleCase{"patch_ready", lines({"TEAMFIGHT TACTICS", "START PATCHING"}), S::patch_ready, "patch_ready",
                 {"TEAMFIGHT TACTICS", "START PATCHING"}},
        RuleCase{"patching", lines({"TEAMFIGHT TACTICS", "Installing patch 45%"}), S::patching, "patch_in_progress",
                 {"TEAMFIGHT TACTICS", "Installing patch 45%"}},
        RuleCase{"patching_ru", lines({"Загрузка...", "TEAMFIGHT"}), S::patching, "patch_in_progress",
                 {"Загрузка...", "TEAMFIGHT"}},
        RuleCase{"cosmetic_notice", lines({"UNAVAILABLE COSMETIC", "It was replaced with default cosmetics."}),
                 S::cosmetic_notice, "default_cosmetics_notice",
                 {"UNAVAILABLE COSMETIC", "It was replaced with default cosmetics."}},
        RuleCase{"surrender_confirm", lines({"SETTINGS", "SURRENDER GAME", "Do you want to surrender this game?"}),
                 S::surrender_confirm, "surrender_confirmation",
                 {"SETTINGS", "SURRENDER GAME", "Do you want to surrender this game?"}},
        RuleCase{"settings", lines({"SETTINGS", "LEAVE GAME", "RESTORE DEFAULTS"}), S::settings, "trial_settings_overlay",
                 {"SETTINGS", "LEAVE GAME", "RESTORE DEFAULTS"}},
        RuleCase{"trial_results", lines({"TOCKER\u2019S TRIALS", "PLAY AGAIN"}), S::trial_results, "trial_results_screen",
                 {"TOCKER\u2019S TRIALS", "PLAY AGAIN"}},
        RuleCase{"login_service_error",
                 lines({"LOGIN SERVICE ERROR", "A service error has occurred during", "login. Please try reconnecting.",
                        "LOGOUT", "RECONNECT"}),
                 S::login_service_error, "retryable_login_service_error",
                 {"LOGIN SERVICE ERROR", "A service error has occurred during", "login. Please try reconnecting.", "LOGOUT"}},
        RuleCase{"service_error", lines({"SERVICE ERROR"}), S::error, "service_error_marker", {"SERVICE ERROR"}},
        RuleCase{"trial_ended",
                 lines({"TOCKER'S TRIALS", "RECONNECT FAILURE", "The game ended unexpectedly.",
                        "Press START to play a new game."}),
                 S::trial_ended, "ended_trial_acknowledgement",
                 {"TOCKER'S TRIALS", "RECONNECT FAILURE", "The game ended unexpectedly.", "Press START to play a new game."}},
        RuleCase{"disconnected", lines({"CONNECTION LOST", "TRY AGAIN"}), S::disconnected, "connection_reject_marker",
                 {"CONNECTION LOST", "TRY AGAIN"}},
        RuleCase{"error_failed", lines({"MATCHMAKING FAILED"}), S::error, "error_reject_marker", {"MATCHMAKING FAILED"}},
        RuleCase{"error_lone_middle", {line("ERROR", 0.45, 0.5)}, S::error, "error_reject_marker", {"ERROR"}},
        RuleCase{"sign_in_splash", lines({"SIGN IN", "TEAMFIGHT TACTICS"}), S::login, "sign_in_splash",
                 {"SIGN IN", "TEAMFIGHT TACTICS"}},
        RuleCase{"login_fields", lines({"USERNAME", "PASSWORD"}), S::login, "login_reject_marker", {"USERNAME", "PASSWORD"}},
        RuleCase{"login_ru", lines({"Войти"}), S::login, "login_reject_marker", {"Войти"}},
        RuleCase{"match_accepted", lines({"MATCH ACCEPTED"}), S::match_accepted, "match_accepted_marker",
                 {"MATCH ACCEPTED"}},
        RuleCase{"match_found", lines({"MATCH FOUND", "ACCEPT", "DECLINE"}), S::match_found, "match_found_marker",
                 {"MATCH FOUND", "ACCEPT"}},
        RuleCase{"ready_check_alone", lines({"READY CHECK"}), S::match_found, "match_found_marker", {"READY CHECK"}},
        RuleCase{"trial_evolution_choice", with({topLine("4-6")}, lines({"CHOOSE ONE", "EVOLVE"})), S::trial_choice,
                 "trial_evolution_choice", {"4-6", "CHOOSE ONE", "EVOLVE"}, "4-6"},
        RuleCase{"trial_reward_choice", with({topLine("2 \u2013 1")}, lines({"CHOOSE ONE", "Description"})),
                 S::trial_choice, "trial_reward_choice", {"2 \u2013 1", "CHOOSE ONE", "Description"}, "2-1"},
        RuleCase{"trial_option_choice", with({topLine("STAGE 5-3 CHOOSE ONE")}, lines({"Gold"})), S::trial_choice,
                 "trial_option_choice", {"STAGE 5-3 CHOOSE ONE", "STAGE 5-3 CHOOSE ONE"}, "5-3"},
        RuleCase{"battle", with({topLine("4-6")}, lines({"BUY XP", "SCORE 12", "DAMAGE DEALT"})), S::battle,
                 "top_stage_and_battle_hud", {"4-6", "BUY XP", "SCORE 12"}, "4-6"},
        RuleCase{"battle_ru", with({topLine("3-2")}, lines({"Купить опыт"})), S::battle, "top_stage_and_battle_hud",
                 {"3-2", "Купить опыт"}, "3-2"},
        RuleCase{"battle_first_stage_line_wins", with({topLine("GOLD 12"), topLine("2-19"), topLine("3-1")}, lines({"SCORE"})),
                 S::battle, "top_stage_and_battle_hud", {"2-19", "SCORE"}, "2-19"},
        RuleCase{"mode_select_with_play", lines({"NORMAL", "RANKED", "PLAY"}), S::mode_select, "mode_cards",
                 {"NORMAL", "RANKED", "PLAY"}},
        RuleCase{"mode_select_three_modes", lines({"NORMAL", "DOUBLE UP", "TOCKER'S TRIALS"}), S::mode_select, "mode_cards",
                 {"NORMAL", "DOUBLE UP", "TOCKER'S TRIALS"}},
        RuleCase{"trials_lobby", lines({"TOCKER'S TRIALS", "START"}), S::trials_lobby, "trials_start",
                 {"TOCKER'S TRIALS", "START"}},
        RuleCase{"lobby", lines({"PASS", "LOADOUTS", "PLAY"}), S::lobby, "home_navigation", {"PASS", "LOADOUTS", "PLAY"}},
        RuleCase{"lobby_ru", lines({"ИГРАТЬ", "Пропуск", "Сборки"}), S::lobby, "home_navigation",
                 {"ИГРАТЬ", "Пропуск", "Сборки"}},
        RuleCase{"lobby_despite_corner_error_badge", with(cornerErrorBadge(), lines({"PLAY", "PASS", "LOADOUTS"})), S::lobby,
                 "home_navigation", {"PLAY", "PASS", "LOADOUTS"}},
        RuleCase{"nothing", {}, S::unknown, "insufficient_evidence", {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NearMisses, Rules,
    ::testing::Values(
        RuleCase{"patch_available_without_question", lines({"NEW PATCH AVAILABLE"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"patching_without_teamfight", lines({"Загрузка"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"cosmetic_without_default_falls_to_error", lines({"UNAVAILABLE COSMETIC"}), S::error,
                 "error_reject_marker", {"UNAVAILABLE COSMETIC"}},
        RuleCase{"settings_without_restore_defaults", lines({"SETTINGS", "SURRENDER"}), S::unknown,
                 "insufficient_evidence", {}},
        RuleCase{"login_service_error_alone_is_rule_nine", lines({"LOGIN SERVICE ERROR"}), S::error,
                 "service_error_marker", {"LOGIN SERVICE ERROR"}},
        RuleCase{"trial_ended_missing_one_phrase_is_disconnected",
                 lines({"TOCKER'S TRIALS", "RECONNECT FAILURE", "The game ended unexpectedly."}), S::disconnected,
                 "connection_reject_marker", {"RECONNECT FAILURE"}},
        RuleCase{"corner_error_without_plus", {line("ERROR", 0.7, 0.92, 0.05, 0.03)}, S::error, "error_reject_marker",
                 {"ERROR"}},
        RuleCase{"corner_error_with_plus_too_far_left", cornerErrorBadge(0.74), S::error, "error_reject_marker", {"ERROR"}},
        RuleCase{"corner_error_badge_alone", cornerErrorBadge(), S::unknown, "insufficient_evidence", {}},
        RuleCase{"sign_in_without_tactics", lines({"SIGN IN", "TEAMFIGHT"}), S::login, "login_reject_marker", {"SIGN IN"}},
        RuleCase{"username_alone", lines({"USERNAME"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"match_found_without_accept", lines({"MATCH FOUND"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"choose_one_without_stage_line", lines({"4-6", "CHOOSE ONE"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"stage_below_top_band_with_hud", with({line("4-6", 0.45, 0.85, 0.05, 0.03)}, lines({"BUY XP"})), S::unknown,
                 "insufficient_evidence", {}},
        RuleCase{"top_line_without_counter", with({topLine("12-3")}, lines({"BUY XP"})), S::unknown, "insufficient_evidence",
                 {}},
        RuleCase{"stage_line_without_hud", with({topLine("4-6")}, lines({"GOLD"})), S::unknown, "insufficient_evidence", {}},
        RuleCase{"two_modes_without_play", lines({"NORMAL", "RANKED"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"play_with_one_navigation_entry", lines({"PLAY", "PASS"}), S::unknown, "insufficient_evidence", {}},
        RuleCase{"navigation_without_play", lines({"PASS", "LOADOUTS", "PATCH NOTES"}), S::unknown,
                 "insufficient_evidence", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The instantiated tests are named Triggers/Rules and NearMisses/Rules, so this plain TEST forms a
// separate suite and does not derive from the fixture.
TEST(Rules, EarlierRuleWinsWhenSeveralHold)
{
    // Rule order: a patch prompt beats a lobby behind it, match accepted beats match found.
    EXPECT_EQ(classify(lines({"NEW PATCH AVAILABLE", "WOULD YOU LIKE TO DOWNLOAD", "PLAY", "PASS", "LOADOUTS"})).state,
              ScreenState::patch_available);
    // MATCH ACCEPTED also contains ACCEPT, so these lines supply both phrases of the match_found
    // row and only the order of the rules decides.
    EXPECT_EQ(classify(lines({"MATCH FOUND", "MATCH ACCEPTED"})).state, ScreenState::match_accepted);
    // A stage counter with HUD text would be a battle, yet the connection rule comes first, so a
    // RECONNECT prompt over a running game is not missed.
    EXPECT_EQ(classify(with({topLine("4-6")}, lines({"BUY XP", "RECONNECT"}))).state, ScreenState::disconnected);
}

TEST(ObservedStage, IgnoresTheStateAndLowLines)
{
    // The first counter is skipped because it sits at mid-screen and GOLD because it holds no
    // counter, so the search has to go on to the third line.
    EXPECT_EQ(observedStage({line("4-6", 0.4, 0.5), topLine("GOLD"), topLine("3-5")}), std::optional<std::string>("3-5"));
    // The middle is 0.86 + 0.03 / 2 = 0.875, just under the 0.88 limit.
    EXPECT_EQ(observedStage({line("4-6", 0.4, 0.86, 0.05, 0.03)}), std::nullopt);
    // Middle y at exactly 0.88 still counts.
    EXPECT_EQ(observedStage({line("4-6", 0.4, 0.88, 0.05, 0)}), std::optional<std::string>("4-6"));
}

namespace {
struct BoardCase {
    std::vector<OCRLine> lines;
    int units; // -1: none
    // Not looked at when units is negative, so those rows carry 0.
    int capacity;
};
} // namespace

// The rows have no name function, so GoogleTest numbers them by position and inserting a row
// renames those after it.
class BoardOccupancyRule : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardOccupancyRule, ReadsTheCounterAboveTheBoard)
{
    const auto& c = GetParam();
    const auto result = boardOccupancy(c.lines);
    if (c.units < 0)
        EXPECT_EQ(result, std::nullopt);
    else
        EXPECT_EQ(result, (BoardOccupancy{c.units, c.capacity}));
}

// The defaults put the middle at x 0.45 + 0.05 = 0.50 and y 0.64 + 0.02 = 0.66, the centre of the
// accepted area, so only the digits decide.
OCRLine boardLine(const std::string& text, double x = 0.45, double y = 0.64)
{
    return line(text, x, y, 0.1, 0.04);
}

// Extra digits at the front are dropped, so 473/4 reads as 3 of 4. A count of 0, a capacity of 6
// and more units than capacity are refused, and a refused line does not end the search: 0/4
// followed by 2/3 gives 2 of 3. The edge cases have zero width and height, which makes x and y the
// middle itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardOccupancyRule,
    ::testing::Values(BoardCase{{boardLine("3/4")}, 3, 4}, BoardCase{{boardLine("473/4")}, 3, 4},
                      BoardCase{{boardLine("5 / 5")}, 5, 5}, BoardCase{{boardLine("0/4")}, -1, 0},
                      BoardCase{{boardLine("5/6")}, -1, 0}, BoardCase{{boardLine("2/1")}, -1, 0},
                      BoardCase{{boardLine("0/4"), boardLine("2/3")}, 2, 3},
                      // Middle x 0.42 and 0.58, middle y 0.58 and 0.74 are inside; just beyond is not.
                      BoardCase{{line("1/2", 0.42, 0.58, 0, 0)}, 1, 2}, BoardCase{{line("1/2", 0.58, 0.74, 0, 0)}, 1, 2},
                      BoardCase{{line("1/2", 0.4199, 0.6, 0, 0)}, -1, 0},
                      BoardCase{{line("1/2", 0.5, 0.7401, 0, 0)}, -1, 0}, BoardCase{{line("1/2", 0.5, 0.5799, 0, 0)}, -1, 0},
                      BoardCase{{}, -1, 0}));

namespace {
struct PhaseCase {
    const char* name;
    ScreenState state;
    std::vector<OCRLine> lines;
    // Matters only when the run is too short to decide alone: a run of 40 at width 2560 needs 400
    // pixels, and 399 give no phase. A run of 39 is refused even with 50000.
    int pixels;
    // A run that is long enough means combat whatever the pixel total, so the
    // cyan_bar_beats_phase_words row can pass 0 pixels with a run of 80.
    int longestRun;
    // The limits grow with the image. From 2560 to 3840 the width is 1.5 times larger, so the run
    // limits go from 80 to 120 and from 40 to 60, while the pixel limit, an area, goes from 400 to
    // 900, which is 2.25 times.
    int width;
    int height;
    const char* phase; // empty: none
};
} // namespace

namespace {
void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class BattlePhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(BattlePhase, FollowsBannerCyanBarAndPhaseWords)
{
    const auto& c = GetParam();
    // Only the state is filled in, so the expected phases cannot depend on a particular reason,
    // evidence or stage.
    Classification classification;
    classification.state = c.state;
    const auto phase = battlePhase(classification, c.lines, c.pixels, c.longestRun, c.width, c.height);
    if (*c.phase)
        EXPECT_EQ(phase, std::optional<std::string>(c.phase));
    else
        EXPECT_EQ(phase, std::nullopt);
}

const std::vector<OCRLine> noLines;

// The rows also fix the order of the checks. The state comes first: a lobby gets no phase even
// with COMBAT text and a run of 500, and trial_choice is planning despite the same run. In battle
// the cyan bar beats FIGHT, and FIGHT beats TIME BONUS. COMBAT and FIGHT must fill a line of their
// own, since COMBAT ROUND and FIGHT NOW give nothing, whereas TIME BONUS may be part of a longer
// line or be split over two.
INSTANTIATE_TEST_SUITE_P(
    Cases, BattlePhase,
    ::testing::Values(
        PhaseCase{"lobby_has_none", S::lobby, lines({"COMBAT"}), 0, 500, 2560, 1440, ""},
        PhaseCase{"trial_choice_plans", S::trial_choice, noLines, 0, 500, 2560, 1440, "planning"},
        PhaseCase{"combat_banner", S::battle, lines({"Combat"}), 0, 0, 2560, 1440, "combat"},
        PhaseCase{"combat_banner_ru", S::battle, lines({"БОЙ"}), 0, 0, 2560, 1440, "combat"},
        PhaseCase{"combat_inside_longer_line_is_not_a_banner", S::battle, lines({"COMBAT ROUND"}), 0, 0, 2560, 1440, ""},
        PhaseCase{"run_80_at_2560", S::battle, noLines, 80, 80, 2560, 1440, "combat"},
        PhaseCase{"run_79_at_2560", S::battle, noLines, 79, 79, 2560, 1440, ""},
        PhaseCase{"run_40_and_400_pixels_at_2560", S::battle, noLines, 400, 40, 2560, 1440, "combat"},
        PhaseCase{"run_40_and_399_pixels_at_2560", S::battle, noLines, 399, 40, 2560, 1440, ""},
        PhaseCase{"run_39_many_pixels_at_2560", S::battle, noLines, 50000, 39, 2560, 1440, ""},
        PhaseCase{"run_120_at_3840", S::battle, noLines, 120, 120, 3840, 2160, "combat"},
        PhaseCase{"run_119_at_3840", S::battle, noLines, 119, 119, 3840, 2160, ""},
        PhaseCase{"run_60_and_900_pixels_at_3840", S::battle, noLines, 900, 60, 3840, 2160, "combat"},
        PhaseCase{"run_60_and_899_pixels_at_3840", S::battle, noLines, 899, 60, 3840, 2160, ""},
        PhaseCase{"run_59_many_pixels_at_3840", S::battle, noLines, 50000, 59, 3840, 2160, ""},
        PhaseCase{"run_80_is_not_enough_at_3840", S::battle, noLines, 80, 80, 3840, 2160, ""},
        PhaseCase{"fight_button_plans", S::battle, lines({"FIGHT"}), 0, 0, 2560, 1440, "planning"},
        PhaseCase{"fight_inside_longer_line_does_not", S::battle, lines({"FIGHT NOW"}), 0, 0, 2560, 1440, ""},
        PhaseCase{"reroll_plans", S::battle, lines({"Reroll"}), 0, 0, 2560, 1440, "planning"},
        PhaseCase{"russian_preparation_plans", S::battle, lines({"ПОДГОТОВКА"}), 0, 0, 2560, 1440, "planning"},
        PhaseCase{"cyan_bar_beats_phase_words", S::battle, lines({"FIGHT"}), 0, 80, 2560, 1440, "combat"},
        PhaseCase{"time_bonus_after_combat", S::battle, lines({"TIME BONUS +12"}), 0, 0, 2560, 1440, "post_combat"},
        PhaseCase{"phase_word_beats_time_bonus", S::battle, lines({"TIME BONUS +12", "FIGHT"}), 0, 0, 2560, 1440,
                  "planning"},
        PhaseCase{"time_bonus_across_lines", S::battle, lines({"TIME", "BONUS"}), 0, 0, 2560, 1440, "post_combat"}),
    [](const auto& info) { return std::string(info.param.name); });

// The strings are written out because the Rules tests compare one rawValue with another and would
// not notice a renamed state.
TEST(StateNames, AreTheOutputStrings)
{
    EXPECT_EQ(rawValue(ScreenState::patch_available), "patch_available");
    EXPECT_EQ(rawValue(ScreenState::login_service_error), "login_service_error");
    EXPECT_EQ(rawValue(ScreenState::trial_choice), "trial_choice");
    EXPECT_EQ(rawValue(ScreenState::unknown), "unknown");
}
