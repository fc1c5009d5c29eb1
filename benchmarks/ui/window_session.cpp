// Peak memory of the launcher window through a day's use: starts a private Xvfb, then the
// simulator's world (SDK and feed server, API, device) around the session probe, which
// installs and plays twice for `seconds` each, printing the resident memory at the first
// frame beside the peak (VmHWM) after each step. The world's API announces, when a game
// closes, a message with the largest picture an announcement may carry (4096 by 3906).
//
//   ui_window_session_bench [seconds]      (default 300: two five-minute sessions)
#include "startup_measure.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const std::string seconds = argc > 1 ? argv[1] : "300";
    pid_t xvfb = 0;
    int display = 0;
    if (!startup::startXvfb(xvfb, display)) {
        std::fprintf(stderr, "could not start Xvfb (install the xvfb package)\n");
        return 1;
    }
    char work[] = "/tmp/kestrelyn-session-bench-XXXXXX";
    if (!mkdtemp(work)) {
        startup::stopXvfb(xvfb);
        return 1;
    }
    // The announcement, in the database the world's API opens (operator commands).
    const std::string api = std::string(work) + "/api";
    const std::string database = "sqlite:" + api + "/events.db";
    const std::string picture = api + "/bench-picture.png";
    std::system(("mkdir -p '" + api + "'").c_str());
    QImage bands(4096, 3906, QImage::Format_RGB32);
    QPainter painter(&bands);
    for (int band = 0; band < 8; ++band)
        painter.fillRect(0, band * 3906 / 8, 4096, 3906 / 8 + 1, QColor::fromHsv(band * 40, 160, 200));
    painter.end();
    const std::string tool = KESTRELYN_API_TOOL_PATH;
    if (!bands.save(QString::fromStdString(picture))
        || std::system(("'" + tool + "' image add --database '" + database + "' '" + picture + "' >/dev/null").c_str()) != 0
        || std::system(("'" + tool + "' message add --database '" + database + "' --id bench --trigger game_closed"
                        " --title 'A new set is live' --text 'Jump in and try the new traits.' --image bench-picture.png"
                        " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "could not publish the announcement\n");
        startup::stopXvfb(xvfb);
        return 1;
    }
    std::printf("Xvfb on :%d, QT_QUICK_BACKEND=software, two sessions of %s s in the simulator's world (%s)\n",
                display, seconds.c_str(), work);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        setenv("KESTRELYN_TOOL_DIR", KESTRELYN_SIMULATOR_HOST_PATH, 0);
        execl(KESTRELYN_WORLD_PATH, KESTRELYN_WORLD_PATH, KESTRELYN_RELEASE_PATH, work, "--",
              KESTRELYN_SESSION_PROBE_PATH, seconds.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    startup::stopXvfb(xvfb);
    std::string remove = std::string("rm -rf '") + work + "'";
    if (std::system(remove.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", work);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s (goal: peak <= 100 MiB through both sessions)\n", ok ? "done" : "the probe failed");
    return ok ? 0 : 1;
}
