/*
 * Controls the installer from outside its queue through a lock-guarded record of the running child
 * process and the cancelled and paused flags. A child is registered with setActiveProcess(), and
 * pause(), resume() and cancel() then signal it directly. Cancelling also leaves a flag behind,
 * and work that calls throwIfCancelled() ends at its next call with a cancellation error.
 */
#include "InstallerService.h"

#include "KestrelynIdentity.h"
#include "LauncherError.h"

#include <QFileInfo>

#include <csignal>

InstallerService::InstallerService(LauncherPaths paths, ReleaseManifest manifest, InstallerHost host, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_manifest(std::move(manifest)), m_host(std::move(host)),
      m_discards(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".installer.discards")),
      m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".installer"))
{
}

InstallerService::~InstallerService()
{
    cancel(); // a pending download or boot ends at its next check
}

namespace {
bool isCurl(const ChildProcess &process) { return QFileInfo(process.executable()).fileName() == QLatin1String("curl"); }
}

void InstallerService::pause()
{
    std::lock_guard lock(m_lock);
    // A child other than curl is left running, and m_paused prevents a second SIGSTOP. With no
    // download running the call does nothing.
    if (m_activeProcess && m_activeProcess->isRunning() && isCurl(*m_activeProcess) && !m_paused) {
        m_activeProcess->signal(SIGSTOP);
        m_paused = true;
    }
}

void InstallerService::resume()
{
    std::lock_guard lock(m_lock);
    if (m_activeProcess && m_activeProcess->isRunning() && m_paused) {
        m_activeProcess->signal(SIGCONT);
        m_paused = false;
    }
}

void InstallerService::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    if (m_activeProcess && m_activeProcess->isRunning() && isCurl(*m_activeProcess)) {
        m_activeProcess->signal(SIGCONT); // a stopped download must be able to die
        m_activeProcess->signal(SIGTERM);
    }
}

bool InstallerService::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

bool InstallerService::isPaused() const
{
    std::lock_guard lock(m_lock);
    return m_paused;
}

void InstallerService::throwIfCancelled() const
{
    if (isCancelled())
        throw LauncherError::cancelled();
}

void InstallerService::setActiveProcess(const std::shared_ptr<ChildProcess> &process)
{
    std::lock_guard lock(m_lock);
    m_activeProcess = process;
}

void InstallerService::clearActiveProcess(const std::shared_ptr<ChildProcess> &process)
{
    std::lock_guard lock(m_lock);
    // A late clear for an earlier process must not remove its successor, hence the comparison. The
    // pause flag goes with the child, because the next one starts unpaused.
    if (m_activeProcess == process) {
        m_activeProcess.reset();
        m_paused = false;
    }
}
