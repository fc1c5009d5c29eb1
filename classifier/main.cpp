#include "Scenewright.h"
#include "TextNormalization.h"

#include <csignal>
#include <cstdlib>
#include <cerrno>

#include <unistd.h>

namespace {

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that goes away early must not kill us mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    scenewright::compileExpressions();

    scenewright::RunEnvironment environment;
    environment.debug = scenewright::debugRequested(std::getenv("SCENEWRIGHT_DEBUG"));

    const scenewright::RunResult result =
        scenewright::runScenewright(std::vector<std::string>(argv + 1, argv + argc), environment);
    writeAll(STDERR_FILENO, result.standardError);
    writeAll(STDOUT_FILENO, result.standardOutput);
    return result.exitCode;
}
