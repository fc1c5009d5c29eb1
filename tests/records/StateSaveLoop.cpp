// Alternates between two install states, saving each atomically, until killed.
#include "InstallState.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: state_save_loop <state file>\n");
        return 2;
    }
    InstallState small = InstallState::fresh();
    small.stage = InstallStage::downloading;
    InstallState large = InstallState::fresh();
    large.stage = InstallStage::ready;
    // 400 values of 64 characters make this state at least 25,600 characters long, so the two
    // saves differ greatly in size.
    for (int i = 0; i < 400; ++i)
        large.installedComponents.insert(QStringLiteral("component-%1").arg(i), QString(64, QLatin1Char('v')));
    large.games.insert("global", {QStringLiteral("16.4.2"), 1604020, QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b'))});
    const QString file = QString::fromLocal8Bit(argv[1]);
    SystemServices::saveState(small, file);
    std::printf("ready\n"); // the file exists from here on
    // Output to a pipe is block-buffered and the loop below never returns, so without the flush a
    // waiting reader would not see the line.
    std::fflush(stdout);
    // Odd rounds save the large state, so the first one replaces the small file written above.
    for (unsigned i = 1;; ++i)
        SystemServices::saveState(i % 2 ? large : small, file);
}
