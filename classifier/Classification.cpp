/*
 * Turns the text lines recognised on a game screen into a screen state, the reason that decided it
 * and the lines that support it. classify tests an ordered list of phrase rules through one
 * EvidenceMatcher and returns at the first that holds, so a later rule may rely on the earlier
 * ones having failed. battlePhase takes that result with the same lines and the cyan pixel counts
 * to tell planning from combat, while observedStage and boardOccupancy read their counters from
 * the lines alone. Box positions are fractions of the screen with y growing upwards, so 0.9 lies
 * near the top.
 */
#include "Classification.h"

#include "Constants.h"
#include "EvidenceMatcher.h"
#include "TextNormalization.h"

#include <cmath>

namespace scenewright {

namespace {

using Phrases = std::vector<std::string>;

const Phrases patchingList{"PATCHING", "INSTALLING PATCH", "APPLYING PATCH", "ЗАГРУЗКА", "УСТАНОВКА", "ПРИМЕНЕНИЕ ОБНОВЛЕНИЯ"};
// All of these must be present, unlike the patching, connection and login lists, where one phrase
// is enough.
const Phrases loginErrorList{"LOGIN SERVICE ERROR", "SERVICE ERROR HAS OCCURRED DURING", "LOGIN PLEASE TRY RECONNECTING",
                             "LOGOUT", "RECONNECT"};
const Phrases connectionList{"RECONNECT", "TRY AGAIN", "INTERNET CONNECTION", "CHECK YOUR CONNECTION",
                             "CONNECTION LOST", "CONNECTION FAILED", "DISCONNECTED", "UNABLE TO CONNECT"};
const Phrases loginList{"LOG IN", "SIGN IN", "LOGIN", "RIOT ACCOUNT", "ВОЙТИ", "ВХОД", "УЧЕТНАЯ ЗАПИСЬ RIOT",
                        "УЧЁТНАЯ ЗАПИСЬ RIOT"};
const Phrases modeList{"NORMAL", "DOUBLE UP", "RANKED", "TOCKER'S TRIALS"};
const Phrases navList{"PASS", "TREASURE REALMS", "LOADOUTS", "PATCH NOTES", "ПРОПУСК", "ЦАРСТВА СОКРОВИЩ", "СБОРКИ",
                      "ОПИСАНИЕ ОБНОВЛЕНИЯ"};
const Phrases trialEndedList{"TOCKER'S TRIALS", "RECONNECT FAILURE", "GAME ENDED UNEXPECTEDLY", "PRESS START TO PLAY A NEW GAME"};

// Takes the first list by value, so a shared constant passed in is copied and stays unchanged.
Phrases concat(Phrases a, const Phrases& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Leaves the stage empty; the trial_choice and battle results, which carry one, are built directly
// in classify.
Classification decided(ScreenState state, std::string reason, std::vector<std::string> evidence)
{
    return Classification{state, std::nullopt, std::move(reason), std::move(evidence)};
}

// A lone "ERROR" in the top-right corner beside a "+" is the game's error badge, not an error screen.
bool hasCornerErrorMark(const std::vector<OCRLine>& lines)
{
    const OCRLine* errorLine = nullptr;
    for (const auto& line : lines) {
        if (line.compact == "ERROR" && line.boundingBox.minX() >= 0.68 && line.boundingBox.midY() >= 0.9) {
            errorLine = &line;
            break;
        }
    }
    if (!errorLine)
        return false;
    // The plus may stand before or after ERROR in the list, so this search starts again from the
    // first line.
    for (const auto& line : lines) {
        if (line.normalized == "+" && line.boundingBox.minX() >= 0.75 && line.boundingBox.midY() >= 0.9)
            return true;
    }
    return false;
}

// The line pointer refers into the vector given to findStageLine and is valid only while that
// vector lives unchanged.
struct StageLine {
    const OCRLine* line;
    std::string stage;
};

std::optional<StageLine> findStageLine(const std::vector<OCRLine>& lines)
{
    for (const auto& line : lines) {
        if (line.boundingBox.midY() < 0.88)
            continue;
        if (auto stage = stageCounter(line.normalized))
            return StageLine{&line, std::move(*stage)};
    }
    return std::nullopt;
}

// Compares whole lines, not parts of them: "FIGHT" matches a line that holds just that word, but
// not "TEAMFIGHT", which EvidenceMatcher::has would accept.
bool lineEqualsAny(const std::vector<OCRLine>& lines, const Phrases& words)
{
    Phrases compacts;
    for (const auto& word : words)
        compacts.push_back(compactPhrase(word));
    for (const auto& line : lines) {
        for (const auto& c : compacts) {
            if (line.compact == c)
                return true;
        }
    }
    return false;
}

} // namespace

// The switch has no default, so compilers can warn when a new state lacks a name; the final return
// covers values outside the enumeration. The views point at string literals and stay valid for the
// whole run.
std::string_view rawValue(ScreenState state)
{
    switch (state) {
    case ScreenState::patch_available: return "patch_available";
    case ScreenState::patch_ready: return "patch_ready";
    case ScreenState::patching: return "patching";
    case ScreenState::cosmetic_notice: return "cosmetic_notice";
    case ScreenState::lobby: return "lobby";
    case ScreenState::mode_select: return "mode_select";
    case ScreenState::trials_lobby: return "trials_lobby";
    case ScreenState::match_found: return "match_found";
    case ScreenState::match_accepted: return "match_accepted";
    case ScreenState::trial_ended: return "trial_ended";
    case ScreenState::settings: return "settings";
    case ScreenState::surrender_confirm: return "surrender_confirm";
    case ScreenState::trial_results: return "trial_results";
    case ScreenState::login_service_error: return "login_service_error";
    case ScreenState::battle: return "battle";
    case ScreenState::trial_choice: return "trial_choice";
    case ScreenState::disconnected: return "disconnected";
    case ScreenState::login: return "login";
    case ScreenState::error: return "error";
    case ScreenState::unknown: return "unknown";
    }
    return "unknown";
}

// Looks for the counter whatever the screen state is, whereas classify fills in a stage only for
// trial_choice and battle.
std::optional<std::string> observedStage(const std::vector<OCRLine>& lines)
{
    if (auto found = findStageLine(lines))
        return std::move(found->stage);
    return std::nullopt;
}

Classification classify(const std::vector<OCRLine>& lines)
{
    const EvidenceMatcher m(lines);
    const auto has = [&m](std::string_view p) { return m.has(p); };
    // At most four supporting lines, in screen line order rather than phrase order. The list can
    // be empty although the rule held, because has also finds phrases that run across lines and
    // matchedText does not.
    const auto evidence = [&m](const Phrases& list) { return m.matchedText(list, 4); };

    if ((has("NEW PATCH AVAILABLE") && has("WOULD YOU LIKE TO DOWNLOAD")) || (has("ДОСТУПНО ОБНОВЛЕНИЕ") && has("СКАЧАТЬ")))
        return decided(ScreenState::patch_available, "patch_download_confirmation",
                       evidence({"NEW PATCH AVAILABLE", "WOULD YOU LIKE TO DOWNLOAD", "ДОСТУПНО ОБНОВЛЕНИЕ", "СКАЧАТЬ"}));
    // Must precede the patching rule: "START PATCHING" contains "PATCHING", so a patch still
    // waiting to be started would otherwise count as running.
    if (has("START PATCHING") && has("TEAMFIGHT"))
        return decided(ScreenState::patch_ready, "patch_ready", evidence({"START PATCHING", "TEAMFIGHT"}));
    if (m.hasAny(patchingList) && has("TEAMFIGHT"))
        return decided(ScreenState::patching, "patch_in_progress", evidence(concat(patchingList, {"TEAMFIGHT"})));
    // Must precede the error rule, where "UNAVAILABLE" alone is enough.
    if (has("UNAVAILABLE COSMETIC") && has("REPLACED WITH DEFAULT COSMETICS"))
        return decided(ScreenState::cosmetic_notice, "default_cosmetics_notice",
                       evidence({"UNAVAILABLE COSMETIC", "REPLACED WITH DEFAULT COSMETICS"}));
    // Tested before the settings rule, since the confirmation also shows SETTINGS and SURRENDER
    // and would pass as the plain overlay if RESTORE DEFAULTS were still readable.
    if (has("SETTINGS") && has("SURRENDER GAME") && has("DO YOU WANT TO SURRENDER THIS GAME"))
        return decided(ScreenState::surrender_confirm, "surrender_confirmation",
                       evidence({"SETTINGS", "SURRENDER GAME", "DO YOU WANT TO SURRENDER THIS GAME"}));
    if (has("SETTINGS") && m.hasAny({"SURRENDER", "LEAVE GAME"}) && has("RESTORE DEFAULTS"))
        return decided(ScreenState::settings, "trial_settings_overlay",
                       evidence({"SETTINGS", "SURRENDER", "LEAVE GAME", "RESTORE DEFAULTS"}));
    if (has("TOCKER'S TRIALS") && has("PLAY AGAIN"))
        return decided(ScreenState::trial_results, "trial_results_screen", evidence({"TOCKER'S TRIALS", "PLAY AGAIN"}));
    // The full set of phrases marks the error that can be retried. Any other service error falls
    // to the next rule, so swapping the two would make this one unreachable.
    if (m.hasAll(loginErrorList))
        return decided(ScreenState::login_service_error, "retryable_login_service_error", evidence(loginErrorList));
    if (m.hasAny({"LOGIN SERVICE ERROR", "SERVICE ERROR"}))
        return decided(ScreenState::error, "service_error_marker", evidence({"LOGIN SERVICE ERROR", "SERVICE ERROR"}));
    // Must come before the connection rule, because "RECONNECT FAILURE" contains "RECONNECT" and
    // would be reported as disconnected.
    if (m.hasAll(trialEndedList))
        return decided(ScreenState::trial_ended, "ended_trial_acknowledgement", evidence(trialEndedList));
    if (m.hasAny(connectionList))
        return decided(ScreenState::disconnected, "connection_reject_marker", evidence(connectionList));
    // ERROR counts only without the corner badge; each of the other phrases decides by itself.
    // "DECLINED READY CHECK" has to be caught here, before "READY CHECK" can give match_found.
    if (m.hasAny({"FAILED", "UNAVAILABLE", "DECLINED READY CHECK", "RETURNED TO THE LOBBY"})
        || (has("ERROR") && !hasCornerErrorMark(lines)))
        return decided(ScreenState::error, "error_reject_marker",
                       evidence({"ERROR", "FAILED", "UNAVAILABLE", "DECLINED READY CHECK", "RETURNED TO THE LOBBY"}));
    // Same state as the next rule but a more specific reason; "SIGN IN" is also in loginList, so
    // this one has to be tried first.
    if (has("SIGN IN") && has("TEAMFIGHT") && has("TACTICS"))
        return decided(ScreenState::login, "sign_in_splash", evidence({"TEAMFIGHT", "TACTICS", "SIGN IN"}));
    if (m.hasAny(loginList) || (has("USERNAME") && has("PASSWORD")))
        return decided(ScreenState::login, "login_reject_marker", evidence(concat(loginList, {"USERNAME", "PASSWORD"})));
    // Goes first because "MATCH ACCEPTED" also contains "ACCEPT", one half of the match_found
    // rule.
    if (m.hasAny({"MATCH ACCEPTED"}))
        return decided(ScreenState::match_accepted, "match_accepted_marker", evidence({"MATCH ACCEPTED"}));
    // "READY CHECK" is in both lists and so satisfies the rule alone, while "MATCH FOUND" still
    // needs "ACCEPT" beside it.
    if (m.hasAny({"MATCH FOUND", "READY CHECK"}) && m.hasAny({"ACCEPT", "READY CHECK"}))
        return decided(ScreenState::match_found, "match_found_marker", evidence({"MATCH FOUND", "READY CHECK", "ACCEPT"}));

    // Tried before battle, so a choice shown while battle markers remain visible is still a
    // trial_choice.
    if (const auto stageLine = findStageLine(lines); stageLine && has("CHOOSE ONE")) {
        // EVOLVE outranks DESCRIPTION when both are present.
        std::string reason = has("EVOLVE") ? "trial_evolution_choice"
            : has("DESCRIPTION")           ? "trial_reward_choice"
                                           : "trial_option_choice";
        // The stage line leads the evidence, followed by up to three phrase lines, or up to two in
        // the battle rule below.
        std::vector<std::string> support{stageLine->line->text};
        for (auto& text : m.matchedText({"CHOOSE ONE", "DESCRIPTION", "EVOLVE"}, 3))
            support.push_back(std::move(text));
        return Classification{ScreenState::trial_choice, stageLine->stage, std::move(reason), std::move(support)};
    }
    if (const auto stageLine = findStageLine(lines); stageLine && m.hasAny(battleHUDMarkers())) {
        std::vector<std::string> support{stageLine->line->text};
        for (auto& text : m.matchedText(battleHUDMarkers(), 2))
            support.push_back(std::move(text));
        return Classification{ScreenState::battle, stageLine->stage, "top_stage_and_battle_hud", std::move(support)};
    }

    // Two mode names need PLAY beside them; three are enough alone. NORMAL and RANKED without PLAY
    // fall through, but with DOUBLE UP added they give mode_select.
    const std::size_t modes = m.countPresent(modeList);
    if (modes >= 2 && (has("PLAY") || modes >= 3))
        return decided(ScreenState::mode_select, "mode_cards", evidence(concat(modeList, {"PLAY"})));
    // One mode name is not enough for the rule above, so a screen naming only Tocker's Trials
    // arrives here.
    if (has("TOCKER'S TRIALS") && has("START"))
        return decided(ScreenState::trials_lobby, "trials_start", evidence({"TOCKER'S TRIALS", "START"}));
    // Phrases match inside longer words, as "PASS" does in "PASSWORD", so PLAY must be backed by
    // two navigation entries.
    if (m.hasAny({"PLAY", "ИГРАТЬ"}) && m.countPresent(navList) >= 2)
        return decided(ScreenState::lobby, "home_navigation", evidence(concat(navList, {"PLAY", "ИГРАТЬ"})));
    return decided(ScreenState::unknown, "insufficient_evidence", {});
}

// Signs are tried from strongest to weakest: the word for combat, the cyan measurements, the
// planning words, then the time bonus. The width and height must be those of the image the cyan
// pixels were counted in.
std::optional<std::string> battlePhase(const Classification& classification, const std::vector<OCRLine>& lines,
                                       int combatCyanPixels, int combatCyanLongestRun, int imageWidth, int imageHeight)
{
    if (classification.state == ScreenState::trial_choice)
        return "planning";
    if (classification.state != ScreenState::battle)
        return std::nullopt;
    if (lineEqualsAny(lines, {"COMBAT", "БОЙ"}))
        return "combat";

    // Run lengths scale with the width and the pixel count with the area. At 2560x1440 the limits
    // are 80, 40 and 400; at 3840x2160 both factors are 1.5, giving 120, 60 and 900.
    const double sx = imageWidth / static_cast<double>(referenceWidth);
    const double sy = imageHeight / static_cast<double>(referenceHeight);
    const long longRun = std::lround(sx * referenceCombatCyanRunThreshold);
    const long shortRun = std::lround(sx * 40);
    const long minimumPixels = std::lround(sx * 400 * sy);
    // A long run decides alone; a run of half that length also needs enough cyan pixels in total.
    if (combatCyanLongestRun >= longRun || (combatCyanLongestRun >= shortRun && combatCyanPixels >= minimumPixels))
        return "combat";

    // Checked after the cyan test, so a visible REROLL does not turn a measured combat into
    // planning.
    if (lineEqualsAny(lines, {"PLANNING", "PREPARE", "FIGHT", "REROLL", "ПЛАНИРОВАНИЕ", "ПОДГОТОВКА", "ОБНОВИТЬ"}))
        return "planning";
    if (EvidenceMatcher(lines).has("TIME BONUS"))
        return "post_combat";
    return std::nullopt;
}

// Only lines centred in a small window around the middle of the screen are read. A counter with 3
// units of 5 is accepted; 0 of 3, 4 of 3 or 6 of 6 is passed over and the search goes on with the
// next line.
std::optional<BoardOccupancy> boardOccupancy(const std::vector<OCRLine>& lines)
{
    for (const auto& line : lines) {
        const double midX = line.boundingBox.midX();
        const double midY = line.boundingBox.midY();
        if (midX < 0.42 || midX > 0.58 || midY < 0.58 || midY > 0.74)
            continue;
        const auto counter = occupancyCounter(line.normalized);
        if (!counter)
            continue;
        const auto [units, capacity] = *counter;
        if (units >= 1 && capacity >= units && capacity <= 5)
            return BoardOccupancy{units, capacity};
    }
    return std::nullopt;
}

} // namespace scenewright
