/*
 * Finds running application bundles by walking /proc, opens new ones with an external tool, and
 * follows each reported process through a pidfd until it ends. Both lookup and opening scan for
 * matching processes and then pass through watch(), which confirms a process and keeps one shared
 * object for it. Opening does its slow part on a work queue and hands the result back before the
 * table of watched processes is touched. When a pidfd turns readable, its notifier removes the
 * entry and calls the termination observers.
 */
#include "WorkspaceApplicationLaunching.h"

#include "LauncherError.h"
#include "UniqueFd.h"
#include "WorkQueue.h"
#include "WorkspaceToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct ClosesDirectory {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// How long an opened application may take to appear in the process table.
constexpr std::chrono::seconds appearanceDeadline{10};
// Pause between two scans of /proc; with the deadline above this allows at most about 500 scans
// per launch.
constexpr std::chrono::milliseconds appearancePoll{20};

// Returns -1 when the process is already gone or the kernel refuses, which watch() catches through
// isValid().
int pidfdOpen(qint32 pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
bool pidfdSignal(int pidfd, int signalNumber) { return ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0) == 0; }

QString resolved(const QString &path)
{
    // realpath allocates the buffer with malloc, hence the free deleter. It fails for a path that
    // does not exist, and then the path is only tidied as text, with symbolic links left in place.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    return real ? QFile::decodeName(real.get()) : QDir::cleanPath(path);
}

// A process that runs a bundle's main executable.
struct ProcessIdentity {
    qint32 pid = 0;
    QString bundlePath; // resolved
    QString bundleIdentifier;
};

// The bundle and executable name of a path that is a bundle's main executable:
// <X.app>/Contents/MacOS/<name>, or <X.app>/<name> in a flat bundle.
std::optional<std::pair<QString, QString>> bundleOfExecutable(const QString &path)
{
    // "/opt/Foo.app/Contents/MacOS/Foo" splits into six parts, the first one empty because of the
    // leading slash. The part at n - 4 is "Foo.app", and joining the first n - 3 parts gives
    // "/opt/Foo.app". The smallest matches are five parts for the nested layout and three for the
    // flat one.
    const QStringList parts = path.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    const auto isApp = [](const QString &name) { return name.toLower().endsWith(QLatin1String(".app")); };
    if (n >= 5 && parts[n - 2] == QLatin1String("MacOS") && parts[n - 3] == QLatin1String("Contents") && isApp(parts[n - 4]))
        return std::pair(parts.mid(0, n - 3).join(QLatin1Char('/')), parts[n - 1]);
    if (n >= 3 && isApp(parts[n - 2]))
        return std::pair(parts.mid(0, n - 1).join(QLatin1Char('/')), parts[n - 1]);
    return std::nullopt;
}

QByteArray readProcFile(qint32 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

// Tries the exe link first and then the first command line argument, which still leads to the
// bundle when the link names an interpreter or loader instead. A process that has exited yields
// neither and so has no identity.
std::optional<ProcessIdentity> identify(qint32 pid, const WorkspaceBundleInfoReader &readInfo)
{
    QStringList executables;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty())
        executables.append(exe);
    const QByteArray commandLine = readProcFile(pid, "cmdline");
    const QString argv0 = QFile::decodeName(commandLine.left(commandLine.indexOf('\0')));
    // A relative name would depend on the working directory of that process, so only absolute ones
    // are considered.
    if (argv0.startsWith(QLatin1Char('/')))
        executables.append(argv0);
    for (const QString &executable : executables) {
        const auto bundle = bundleOfExecutable(executable);
        if (!bundle)
            continue;
        const std::optional<WorkspaceBundleInfo> info = readInfo(bundle->first);
        // Lying inside a bundle is not enough: the bundle's info must name this very executable,
        // so a helper program next to the main one is not taken for the application.
        if (info && info->executableName == bundle->second && !info->bundleIdentifier.isEmpty())
            return ProcessIdentity{pid, resolved(bundle->first), info->bundleIdentifier};
    }
    return std::nullopt;
}

// Every process of the table that runs a bundle accepted by `wanted`, by process id.
QList<ProcessIdentity> scanProcesses(const WorkspaceBundleInfoReader &readInfo,
                                     const std::function<bool(const ProcessIdentity &)> &wanted)
{
    QList<ProcessIdentity> found;
    std::unique_ptr<DIR, ClosesDirectory> proc(::opendir("/proc"));
    if (!proc)
        return found;
    QList<qint32> pids;
    while (const dirent *entry = ::readdir(proc.get())) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" stop strtol at a letter, leaving *end non-zero, so only fully
        // numeric names pass.
        if (end && *end == '\0' && pid > 0)
            pids.append(qint32(pid));
    }
    // Callers get ascending process ids, and openApplication relies on that order when several
    // processes match.
    std::sort(pids.begin(), pids.end());
    for (qint32 pid : pids)
        if (auto identity = identify(pid, readInfo); identity && wanted(*identity))
            found.append(*identity);
    return found;
}

// Handle to one process. Signals go through the pidfd, so they can't reach another process that
// later received the same id.
class ProcessApplication final : public WorkspaceRunningApplication {
public:
    ProcessApplication(ProcessIdentity identity, UniqueFd pidfd, WorkspaceActivator activator)
        : m_identity(std::move(identity)), m_pidfd(std::move(pidfd)), m_activator(std::move(activator))
    {
    }

    qint32 processIdentifier() const override { return m_identity.pid; }
    std::optional<QString> bundleIdentifier() const override { return m_identity.bundleIdentifier; }
    std::optional<QUrl> bundleURL() const override { return QUrl::fromLocalFile(m_identity.bundlePath); }
    const QString &bundlePath() const { return m_identity.bundlePath; }
    int pidfd() const { return m_pidfd.get(); }

    bool isTerminated() const override
    {
        if (!m_terminated) {
            pollfd ready{m_pidfd.get(), POLLIN, 0};
            // The zero timeout makes this a check without waiting. Once true, the answer is kept
            // and the descriptor is not polled again; a failed poll counts as still running and is
            // repeated on the next call.
            m_terminated = ::poll(&ready, 1, 0) > 0; // a pidfd turns readable when its process ends
        }
        return m_terminated;
    }
    void markTerminated() { m_terminated = true; }

    // The options argument is ignored. Without an activator this succeeds for any process still
    // running.
    bool activate(quint32) override { return !isTerminated() && (!m_activator || m_activator(m_identity.pid)); }
    // True means the signal was sent, not that the process has ended; the end is seen through the
    // pidfd.
    bool terminate() override { return !isTerminated() && pidfdSignal(m_pidfd.get(), SIGTERM); }
    bool forceTerminate() override { return !isTerminated() && pidfdSignal(m_pidfd.get(), SIGKILL); }

private:
    ProcessIdentity m_identity;
    UniqueFd m_pidfd;
    WorkspaceActivator m_activator;
    mutable bool m_terminated = false;
};

// Being a QObject lets it own the socket notifiers, serve as the context of their connections and
// be tracked by the QPointer in openApplication.
class ProcessTableWorkspace final : public QObject, public WorkspaceApplicationLaunching {
public:
    ProcessTableWorkspace(const ToolPaths &tools, WorkspaceBundleInfoReader bundleInfo, WorkspaceActivator activator)
        : m_open(tools.open), m_bundleInfo(std::move(bundleInfo)), m_activator(std::move(activator)),
          m_queue(QStringLiteral("com.kestrelyn.launcher.workspace"))
    {
    }

    QList<WorkspaceApplication> runningApplications(const QString &bundleIdentifier) override
    {
        QList<WorkspaceApplication> applications;
        const auto matching = scanProcesses(m_bundleInfo, [&](const ProcessIdentity &identity) {
            return identity.bundleIdentifier == bundleIdentifier;
        });
        // A process that ended or changed since the scan makes watch() return null and is left
        // out.
        for (const ProcessIdentity &identity : matching)
            if (WorkspaceApplication application = watch(identity))
                applications.append(application);
        return applications;
    }

    void openApplication(const QUrl &bundle, bool activates, std::function<void(WorkspaceOpenOutcome)> completion) override
    {
        // Identities carry resolved paths and are compared as plain strings, so the requested path
        // has to be resolved in the same way.
        const QString bundlePath = resolved(bundle.toLocalFile());
        QStringList arguments;
        if (!activates)
            arguments.append(QStringLiteral("-g"));
        arguments.append(bundlePath);
        // The queued work receives copies of what it needs, so it does not read members of this
        // object.
        QPointer<ProcessTableWorkspace> self(this);
        const QString open = m_open;
        const WorkspaceBundleInfoReader readInfo = m_bundleInfo;
        m_queue.async([self, open, arguments, bundlePath, readInfo, completion = std::move(completion)]() mutable {
            const auto runningHere = [&] {
                return scanProcesses(readInfo, [&](const ProcessIdentity &identity) { return identity.bundlePath == bundlePath; });
            };
            // Has to be taken before the tool runs, or the new process could not be told from
            // those already there.
            QSet<qint32> before;
            for (const ProcessIdentity &identity : runningHere())
                before.insert(identity.pid);

            std::optional<ProcessIdentity> opened;
            QString error;
            try {
                const WorkspaceToolResult result = WorkspaceToolRun::run(open, arguments);
                if (!result.succeeded()) {
                    // The tool's own output, standard error first, becomes the message; the exit
                    // status is used only when it printed nothing but white space.
                    QStringDecoder decoder(QStringDecoder::Utf8);
                    error = QString(decoder.decode(result.standardError + result.standardOutput)).trimmed();
                    if (error.isEmpty())
                        error = QStringLiteral("Command open exited with status %1").arg(result.exitCode);
                }
            } catch (const std::exception &failure) {
                error = errorDescription(failure);
            }
            // The new process, or the one already there when open only brought it forward.
            const auto until = std::chrono::steady_clock::now() + appearanceDeadline;
            // A non-empty error skips the wait entirely. With 40 in `before` and a scan giving 40,
            // 95 and 97, the last assignment wins and 97 is reported.
            while (error.isEmpty() && !opened) {
                const QList<ProcessIdentity> now = runningHere();
                for (const ProcessIdentity &identity : now)
                    if (!before.contains(identity.pid))
                        opened = identity;
                // Checked after the scan, so at least one scan takes place. A process that was
                // there before is accepted only now, since until the deadline a new one may still
                // appear; of several, the lowest id is taken.
                if (!opened && std::chrono::steady_clock::now() >= until) {
                    if (!now.isEmpty())
                        opened = now.first();
                    break;
                }
                if (!opened)
                    std::this_thread::sleep_for(appearancePoll);
            }
            deliverTo(self, [self, opened, error, completion] {
                WorkspaceOpenOutcome outcome;
                // The process may have ended since the scan, so watch() can still return null; the
                // completion then gets an error text, the general one if the tool reported
                // nothing.
                outcome.application = opened ? self->watch(*opened) : nullptr;
                if (!outcome.application)
                    outcome.errorDescription =
                        error.isEmpty() ? QStringLiteral("macOS did not return the launched application") : error;
                completion(outcome);
            });
        });
    }

    ObserverToken observeTerminations(TerminationHandler handler) override
    {
        // The address of the allocation is the key in m_observers; the number stored in it has no
        // meaning.
        auto token = std::make_shared<int>(0);
        m_observers.emplace(token.get(), std::move(handler));
        return token;
    }

    void removeTerminationObserver(const ObserverToken &token) override { m_observers.erase(token.get()); }

private:
    // The shared pointer keeps the pidfd open for as long as the notifier listens to it.
    struct Watched {
        std::shared_ptr<ProcessApplication> application;
        QSocketNotifier *notifier = nullptr;
    };

    // The one application object of a process, followed until it ends. Its pidfd is
    // opened before the process is identified again, so a reused process id can never
    // stand for it.
    WorkspaceApplication watch(const ProcessIdentity &identity)
    {
        // Repeated lookups return the same object while the process runs. An entry with another
        // bundle path or an ended process is replaced further down.
        if (auto known = m_watched.find(identity.pid); known != m_watched.end()) {
            if (known->second.application->bundlePath() == identity.bundlePath && !known->second.application->isTerminated())
                return known->second.application;
        }
        UniqueFd pidfd(pidfdOpen(identity.pid));
        if (!pidfd.isValid())
            return nullptr;
        // If process 500 exits after the scan and its id goes to a shell, the pidfd refers to the
        // shell, and this second look finds no matching bundle.
        const std::optional<ProcessIdentity> confirmed = identify(identity.pid, m_bundleInfo);
        if (!confirmed || confirmed->bundlePath != identity.bundlePath || confirmed->bundleIdentifier != identity.bundleIdentifier)
            return nullptr;
        auto application = std::make_shared<ProcessApplication>(*confirmed, std::move(pidfd), m_activator);
        // Must come after identify(): a process still running here held its id during that whole
        // check, so the confirmed identity belongs to the pidfd.
        if (application->isTerminated())
            return nullptr;
        // Drops an older entry under the same id first; otherwise its notifier would stay active
        // and its signal would end the new entry.
        forget(identity.pid);
        auto *notifier = new QSocketNotifier(qintptr(application->pidfd()), QSocketNotifier::Read, this);
        const qint32 pid = identity.pid;
        connect(notifier, &QSocketNotifier::activated, this, [this, pid] { ended(pid); });
        m_watched[pid] = Watched{application, notifier};
        return application;
    }

    void forget(qint32 pid)
    {
        auto entry = m_watched.find(pid);
        if (entry == m_watched.end())
            return;
        // The pidfd stays readable after the exit, so the notifier is silenced at once. Its
        // deletion is deferred because this can run inside its own activated signal. Both come
        // before the erase, which may release the last reference to the descriptor's owner.
        entry->second.notifier->setEnabled(false);
        entry->second.notifier->deleteLater();
        m_watched.erase(entry);
    }

    void ended(qint32 pid)
    {
        auto entry = m_watched.find(pid);
        if (entry == m_watched.end())
            return;
        // This reference keeps the object alive for the handlers after forget() erases the entry.
        const std::shared_ptr<ProcessApplication> application = entry->second.application;
        // Marking and forgetting come before the handlers, so they see a terminated application
        // and can call back into the workspace without meeting the old entry.
        application->markTerminated();
        forget(pid);
        // A handler may remove observers, including those not yet called.
        QList<void *> tokens;
        for (const auto &observer : m_observers)
            tokens.append(observer.first);
        for (void *token : tokens) {
            // Looked up again for each token, so a handler removed by an earlier one is skipped,
            // and one added meanwhile is not called in this round.
            auto observer = m_observers.find(token);
            if (observer != m_observers.end()) {
                // A copy, so the handler can remove itself while it is running.
                const TerminationHandler handler = observer->second;
                handler(application);
            }
        }
    }

    QString m_open;
    WorkspaceBundleInfoReader m_bundleInfo;
    WorkspaceActivator m_activator;
    std::map<qint32, Watched> m_watched;
    std::map<void *, TerminationHandler> m_observers;
    // Declared last and therefore destroyed first, while the other members still exist.
    WorkQueue m_queue;
};
}

// Each call creates a separate workspace, with watched processes and observers of its own.
std::shared_ptr<WorkspaceApplicationLaunching> makeSystemWorkspaceApplicationLauncher(const ToolPaths &tools,
                                                                                     WorkspaceBundleInfoReader bundleInfo,
                                                                                     WorkspaceActivator activator)
{
    return std::make_shared<ProcessTableWorkspace>(tools, std::move(bundleInfo), std::move(activator));
}
