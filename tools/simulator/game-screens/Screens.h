#pragma once

#include "ScreenRenderer.h"

#include <QStringList>

namespace gamescreens {

// The home screen with sixteen labels; the benchmark's reference screenshot.
Screen englishLobby(int width = 2560, int height = 1440);
// The labels of englishLobby, in drawing order.
QStringList englishLobbyLabels();

Screen russianLobby(int width = 2560, int height = 1440);
Screen russianPatchAvailable(int width = 3840, int height = 2160);
Screen englishMatchFound(int width = 3840, int height = 2160);
// Planning round: stage 4-6 (or `stage`), shop open with one card of each cost, board 3/4.
Screen englishBattlePlanning(int width = 2560, int height = 1440, const QString& stage = QStringLiteral("4-6"));
// Combat round in Russian: stage 3-2 and the cyan combat bar across the top.
Screen russianBattleCombat(int width = 3840, int height = 2160);

// The lobby while the player queues: a "FINDING MATCH" banner over the home screen.
Screen englishLobbyFindingMatch(int width = 2560, int height = 1440);
// The loading screen between the ready check and the first round.
Screen englishLoading(int width = 2560, int height = 1440);
// The first-run sign-in page: its two fields and the sign-in button.
Screen englishSignIn(int width = 2560, int height = 1440);

// What the simulated game shows: the sign-in page while that activity is in front, else the
// scene its log names ("lobby", "matchmaking", "afk_check", "champion_select", "in_progress",
// "match"); nothing (an empty screen) for "none" or anything else.
Screen simulatedGameScreen(const QString& scene, bool signInPage, int width, int height);

} // namespace gamescreens
