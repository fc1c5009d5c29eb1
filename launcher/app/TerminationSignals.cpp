/*
 * Turns SIGINT and SIGTERM into a Qt signal: the handler writes the signal number as one byte into
 * a socket pair, and a notifier on the other end has drain() read it back from the event loop. The
 * descriptors and the previous handlers are file-wide, so the code serves one live instance at a
 * time.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int pipeEnds[2] = {-1, -1};
struct sigaction previousInterrupt, previousTerminate;

void forward(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction action = {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The old handlers return before the descriptors close, otherwise a late signal would write to
    // a closed one.
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    // The socket is non-blocking, so read() fails once it is empty and ends the loop.
    while (::read(pipeEnds[1], &byte, 1) == 1) {
        ++m_count;
        emit received(byte);
    }
}
