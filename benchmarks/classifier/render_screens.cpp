// Writes the test screens as PNG files into a folder, to look at or to feed scenewright by hand.
#include "Screens.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is constructed, which is when Qt picks its platform
    // plugin. With "offscreen" no display is needed; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: scenewright_render_screens <folder>\n");
        return 64;
    }
    using namespace gamescreens;
    // Each name becomes the file name, with ".png" added, so names must be unique or a later
    // screen would overwrite an earlier one.
    const struct { const char* name; Screen screen; } screens[] = {
        {"english-lobby-2560", englishLobby()},
        {"english-lobby-3840", englishLobby(3840, 2160)},
        {"russian-lobby-2560", russianLobby()},
        {"russian-patch-3840", russianPatchAvailable()},
        {"english-match-found-3840", englishMatchFound()},
        {"english-battle-2560", englishBattlePlanning()},
        {"russian-battle-3840", russianBattleCombat()},
        {"simulated-lobby-1920", simulatedGameScreen("lobby", false, 1920, 1080)},
        {"simulated-matchmaking-1920", simulatedGameScreen("matchmaking", false, 1920, 1080)},
        {"simulated-afk-check-1920", simulatedGameScreen("afk_check", false, 1920, 1080)},
        {"simulated-champion-select-1920", simulatedGameScreen("champion_select", false, 1920, 1080)},
        {"simulated-in-progress-1920", simulatedGameScreen("in_progress", false, 1920, 1080)},
        {"simulated-match-1920", simulatedGameScreen("match", false, 1920, 1080)},
        {"simulated-sign-in-1920", simulatedGameScreen("lobby", true, 1920, 1080)},
    };
    // The result is not checked here: if the folder cannot be made, opening the first file fails
    // and is reported below.
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    for (const auto& s : screens) {
        QFile file(QDir(QString::fromLocal8Bit(argv[1])).filePath(QString::fromLatin1(s.name) + ".png"));
        // The first failure ends the run with exit code 1; files written before it stay in the
        // folder.
        if (!file.open(QIODevice::WriteOnly) || file.write(encodePng(renderScreen(s.screen))) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
