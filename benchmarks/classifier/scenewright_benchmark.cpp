// Times whole normal-mode runs of scenewright on a rendered 2560x1440 home screen and
// checks how many of its sixteen labels the recogniser read. Prints its figures.
//   scenewright_benchmark [runs] [path-to-scenewright]
#include "EvidenceMatcher.h"
#include "Screens.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; runOnce() copies the variables from it.
extern char** environ;

namespace {

// exitCode stays -1 when the program could not be started or was ended by a signal, so main()
// treats both as failures.
struct Run {
    double seconds = 0;
    double cpuSeconds = 0; // user + system time of the run itself
    long peakKilobytes = 0;
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program on one image, waits for it and collects its times, memory and output. Both
// output files in `folder` are truncated by each run, so runs must not overlap in the same folder.
Run runOnce(const std::string& program, const std::string& image, const std::filesystem::path& folder)
{
    const auto outPath = folder / "stdout";
    const auto errPath = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files, not pipes: the child cannot block on a full pipe, and the parent can
    // simply wait for it to end.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Turns on the listing that recognisedTexts() reads from standard error. An inherited value is
    // dropped in the loop, so the child sees the variable just once.
    std::vector<std::string> envStrings{"SCENEWRIGHT_DEBUG=1"};
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("SCENEWRIGHT_DEBUG=", 0) != 0)
            envStrings.emplace_back(*e);
    }
    // Pointers are taken only after envStrings is complete, since a growing vector moves its
    // strings and would leave them dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = image;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` has to be a path to the executable.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child; the loop repeats the call when a signal
    // interrupts it.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Covers process start to exit; reading the output files back comes later and is not counted.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKilobytes = usage.ru_maxrss;
    // Seconds and microseconds are summed separately: 0.70 s user and 0.25 s system give 0.95 s.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.standardOutput = slurp(outPath);
    run.standardError = slurp(errPath);
    return run;
}

// Texts of the debug listing's lines ("ocr confidence=... text=<text>").
std::vector<std::string> recognisedTexts(const std::string& listing)
{
    std::vector<std::string> texts;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(" text=");
        // The text starts after the six characters of " text=", so "ocr confidence=0.9 text=Play"
        // yields "Play". Other lines are ignored.
        if (line.rfind("ocr confidence=", 0) == 0 && at != std::string::npos)
            texts.push_back(line.substr(at + 6));
    }
    return texts;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A count that is not a number, zero or negative becomes one run, so `results` is never empty
    // below.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string program = argc > 2 ? argv[2] : SCENEWRIGHT_EXECUTABLE;

    // The process id keeps benchmarks running at the same time out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("scenewright-benchmark-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string image = (folder / "lobby-2560x1440.png").string();
    {
        const QByteArray png = gamescreens::encodePng(gamescreens::renderScreen(gamescreens::englishLobby()));
        // The temporary stream is closed at the end of this statement, so the image is fully
        // written before the first run reads it.
        std::ofstream(image, std::ios::binary).write(png.constData(), png.size());
    }

    runOnce(program, image, folder); // warm the page cache and the model files
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i)
        results.push_back(runOnce(program, image, folder));
    // Each Run already holds its output as strings, so the folder can go before the results are
    // checked, even if a failure ends the program.
    std::filesystem::remove_all(folder);

    std::vector<double> seconds, cpu;
    long peak = 0;
    for (const auto& r : results) {
        if (r.exitCode != 0) {
            std::fprintf(stderr, "scenewright failed (exit %d): %s", r.exitCode, r.standardError.c_str());
            return 1;
        }
        seconds.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        peak = std::max(peak, r.peakKilobytes);
    }
    // Sorts the caller's vector in place, which the report relies on: seconds.front() and
    // seconds.back() are the minimum and maximum only after this call. An even count averages the
    // middle two.
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double wallMedian = median(seconds);
    const double cpuMedian = median(cpu);
    // Stays 0 where /proc/loadavg cannot be read.
    double load = 0;
    if (std::ifstream loadavg("/proc/loadavg"); loadavg)
        loadavg >> load;

    // A label counts as read when its folded letters and digits appear in one recognised line.
    const auto texts = recognisedTexts(results.front().standardError);
    int read = 0;
    std::string missing;
    const QStringList labels = gamescreens::englishLobbyLabels();
    for (const QString& label : labels) {
        const std::string wanted = scenewright::compactPhrase(label.toStdString());
        const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return scenewright::compactPhrase(t).find(wanted) != std::string::npos;
        });
        if (found)
            ++read;
        else
            missing += " \"" + label.toStdString() + "\"";
    }

    std::printf("scenewright normal mode, 2560x1440 home screen, %d runs on %ld cores\n", runs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  wall time: median %.3f s, min %.3f s, max %.3f s (target: median <= 1.000 s)\n", wallMedian,
                seconds.front(), seconds.back());
    std::printf("  cpu time (user + system): median %.3f s; machine load average at the end %.2f\n", cpuMedian, load);
    // ru_maxrss is in kilobytes on Linux, hence the division by 1024.
    std::printf("  peak memory: %.1f MiB (largest resident set of any run)\n", peak / 1024.0);
    std::printf("  labels read: %d of %lld (target: at least 15)%s%s\n", read, static_cast<long long>(labels.size()),
                missing.empty() ? "" : "; missing:", missing.c_str());
    std::printf("  result: %s", results.front().standardOutput.c_str());
    return 0;
}
