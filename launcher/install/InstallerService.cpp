#include "InstallerService.h"

#include "KestrelynIdentity.h"
#include "LauncherError.h"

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

void InstallerService::pause() { m_downloads.pauseRunning(); }

void InstallerService::resume() { m_downloads.continueRunning(); }

void InstallerService::cancel() { m_downloads.stop(); }

bool InstallerService::isCancelled() const { return m_downloads.isStopped(); }

bool InstallerService::isPaused() const { return m_downloads.isPaused(); }

void InstallerService::throwIfCancelled() const
{
    if (isCancelled())
        throw LauncherError::cancelled();
}
