/*
 * Runs a service executable as a child process on a loopback port and offers one-off commands
 * against the same database. start() sends the service's output to a log file and learns the port
 * by searching that file, so the log is both the diagnostic record and the channel for the port.
 * stop() ends the child and shows the end of the log if it went badly. command() starts a process
 * of its own and does not need the service to run.
 */
#include "SimulatedApi.h"

#include "FileOperations.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

SimulatedApi::SimulatedApi(QString executable, QString workDirectory, QString database, QString publicURL)
    : m_executable(std::move(executable)), m_work(std::move(workDirectory)), m_database(std::move(database)),
      m_publicURL(std::move(publicURL))
{
    FileOperations::createDirectory(m_work);
}

SimulatedApi::~SimulatedApi() { stop(); }

void SimulatedApi::start()
{
    stop();
    // A log left from an earlier run could still hold its "listening on" line, and the search
    // below would then pick up the old port.
    FileOperations::removeItem(logFile());
    const int log = ::open(logFile().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw SystemError(QStringLiteral("Cannot create ") + logFile());
    auto launch = ProcessSpec::command(m_executable, QStringList{"serve", "--listen", "127.0.0.1:0", "--database", m_database,
                                                                 "--public-url", m_publicURL} +
                                                         m_extra);
    launch.standardOutput = ChildOutput::toFd(log);
    launch.standardError = ChildOutput::sameAsStdout();
    m_process = std::make_unique<ChildProcess>();
    m_process->start(launch);
    ::close(log);
    // Port 0 lets the kernel choose; the service prints the one it got.
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Up to 3000 tries, 10 ms apart, give the service about 30 seconds. An early exit or a timeout
    // leads to the exception below, which carries the log.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        const auto match = listening.match(QString::fromUtf8(FileOperations::readAll(logFile())));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return;
        }
        if (!m_process->isRunning())
            break;
        QThread::msleep(10);
    }
    const QString output = QString::fromUtf8(FileOperations::readAll(logFile()));
    stop();
    throw SystemError(QStringLiteral("kestrelyn-api did not start: ") + output);
}

void SimulatedApi::stop()
{
    // The service gets ten seconds after SIGTERM before it is killed. Only the last 8192 bytes of
    // its log are printed.
    if (m_process && m_process->isRunning()) {
        m_process->signal(SIGTERM);
        const auto status = m_process->waitFor(std::chrono::seconds(10));
        if (!status)
            m_process->kill();
        // A clean stop exits 0; anything else (a sanitizer's report, a crash) is worth seeing.
        if (!status || !status->succeeded())
            std::fprintf(stderr, "kestrelyn-api did not stop cleanly; its output:\n%s\n",
                         FileOperations::readAll(logFile()).right(8192).constData());
    }
    m_process.reset();
}

bool SimulatedApi::isRunning() { return m_process && m_process->isRunning(); }

QString SimulatedApi::command(const QStringList &arguments) const
{
    // The option goes after the first two words, so "user add x" becomes "user add --database DB
    // x". qMin keeps the positions within shorter lists: "check" becomes "check --database DB".
    QStringList full = arguments;
    full.insert(qMin<qsizetype>(2, full.size()), QStringLiteral("--database"));
    full.insert(qMin<qsizetype>(3, full.size()), m_database);
    return SystemServices::run(m_executable, full);
}
