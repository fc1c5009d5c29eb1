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
// Planning round: stage 4-6, shop open with one card of each cost, board 3/4.
Screen englishBattlePlanning(int width = 2560, int height = 1440);
// Combat round in Russian: stage 3-2 and the cyan combat bar across the top.
Screen russianBattleCombat(int width = 3840, int height = 2160);

} // namespace gamescreens
