/*
 * Feeds hand-made recognised lines to the classifier and compares the results with fixed
 * expectations, so the rules are exercised without an image or a recognition engine, and the first
 * mismatch makes the whole check false.
 */
#include "Scenewright.h"

namespace scenewright {

namespace {

OCRLine syntheticLine(const std::string& text, const std::string& compact, NormalizedRect box)
{
    return OCRLine{text, text, compact, 1.0f, box};
}

} // namespace

bool classifierSelfTest()
{
    const std::vector<OCRLine> battleHUD{
        syntheticLine("4-6", "46", {0.48, 0.91, 0.04, 0.03}),
        syntheticLine("КУПИТЬ ОПЫТ", "КУПИТЬОПЫТ", {0.02, 0.03, 0.12, 0.03}),
        syntheticLine("ОБНОВИТЬ", "ОБНОВИТЬ", {0.8, 0.1, 0.1, 0.04}),
    };
    const OCRLine timeBonus = syntheticLine("TIME BONUS +12", "TIMEBONUS12", {0.4, 0.7, 0.2, 0.04});
    const std::vector<OCRLine> postCombat{timeBonus};
    // Adding FIGHT to the same time bonus line has to turn the expected phase from post_combat
    // into planning.
    const std::vector<OCRLine> fightReady{timeBonus, syntheticLine("FIGHT", "FIGHT", {0.8, 0.1, 0.1, 0.04})};
    // The leading 47 is noise: only the counter at the end of the line counts, giving 3 and 4.
    const std::vector<OCRLine> board{syntheticLine("473/4", "4734", {0.45, 0.64, 0.1, 0.04})};

    const Classification battle = classify(battleHUD);
    Classification anyBattle;
    anyBattle.state = ScreenState::battle;

    return battle.state == ScreenState::battle && battle.stage == "4-6"
        && battlePhase(battle, battleHUD, 0, 0, referenceWidth, referenceHeight) == "planning"
        && battlePhase(anyBattle, postCombat, 0, 0, referenceWidth, referenceHeight) == "post_combat"
        && battlePhase(anyBattle, fightReady, 0, 0, referenceWidth, referenceHeight) == "planning"
        && boardOccupancy(board) == BoardOccupancy{3, 4};
}

} // namespace scenewright
