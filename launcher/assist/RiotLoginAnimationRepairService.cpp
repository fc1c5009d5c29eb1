/*
 * Polls the device through adb on a work queue and, while the sign-in activity is on top, runs the
 * DevTools repair on the game's process until it succeeds once. Starting and stopping only raise a
 * generation number under a mutex; a loop holding an older number returns at the top of its next
 * pass. What a loop has repaired and last logged lives in its own locals, so a new start begins
 * with neither. Most failures just mean another try after the pause, but a cancelled repair or
 * pause ends the loop.
 */
#include "RiotLoginAnimationRepairService.h"

#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <optional>

namespace {

// Turns an exception into false, so the polling conditions can be chained with &&. On failure
// `output` keeps what it held before.
bool succeeds(const std::function<QString()> &call, QString *output)
{
    try {
        *output = call();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The first line naming the top resumed activity decides; later ones are not looked at. Without
// such a line the page counts as not in front.
bool signInPageInFront(const QString &activities, const QString &packageName)
{
    const QString activity = packageName + QStringLiteral("/com.riotgames.platformui.mobilefre.MobileFREWebViewActivity");
    for (const QStringView line : QStringView(activities).split(u'\n')) {
        if (line.contains(u"topResumedActivity=ActivityRecord"))
            return line.contains(activity);
    }
    return false;
}

// pidof can print several IDs: "4312 4377" gives 4312. Words that are not whole decimal numbers
// are passed over, and empty output gives nullopt.
std::optional<qint64> firstProcessID(const QString &output)
{
    for (const QString &word : output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 pid = word.toLongLong(&ok, 10);
        if (ok)
            return pid;
    }
    return std::nullopt;
}
}

RiotLoginAnimationRepairService::RiotLoginAnimationRepairService(QObject *parent)
    : QObject(parent)
    , m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".riot-login-animation-repair"))
{
}

RiotLoginAnimationRepairService::~RiotLoginAnimationRepairService()
{
    // The queue finishes the running loop before it goes: a new generation makes it return,
    // and the cancellation ends the wait it is in (the forward it made is still removed).
    stop();
    m_cancellation.cancel();
    // An adb call does not watch m_cancellation, so the runner has to be stopped separately.
    m_adb.stop();
}

void RiotLoginAnimationRepairService::start(const QString &adb, const QString &serial, const QString &log,
                                            const QString &packageName)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_generationLock);
        // After two starts the number is 2, so the loop holding 1 leaves at its next check.
        generation = ++m_generation;
    }
    // The strings are captured by value because the loop outlives this call and its reference
    // parameters.
    m_queue.async([this, generation, adb, serial, log, packageName] { watch(generation, adb, serial, log, packageName); });
}

void RiotLoginAnimationRepairService::stop()
{
    QMutexLocker lock(&m_generationLock);
    // A loop still waiting in the queue is ended too: its number is already old at its first
    // check.
    ++m_generation;
}

// As SystemServices::run does (output and error together, a failure thrown with its text),
// but stoppable: the destructor ends a call that hangs.
QString RiotLoginAnimationRepairService::runAdb(const QString &adb, const QString &serial, const QStringList &arguments)
{
    ProcessSpec launch = Adb::command(adb, Adb::serial(arguments, serial));
    launch.standardError = ChildOutput::sameAsStdout();
    StoppableRunner::Limits limits;
    // The forward's removal is the clean-up that must run even while the service goes away.
    if (Adb::isForwardRemoval(arguments)) {
        limits.survivesStop = true;
        limits.timeout = forwardRemovalBound;
    }
    const StoppableRunner::Result result = m_adb.run(std::move(launch), limits);
    if (result.startFailure)
        std::rethrow_exception(result.startFailure);
    // Reported as cancelled rather than as a failure, so a repair cut short this way ends the
    // watch without a log line.
    if (!result.started || result.stopped)
        throw RepairError::cancelled();
    if (result.timedOut)
        throw RepairError::timeout();
    return SystemServices::checkedOutput(result.exit, result.output, adb);
}

bool RiotLoginAnimationRepairService::isCurrent(quint64 generation)
{
    QMutexLocker lock(&m_generationLock);
    return m_generation == generation;
}

void RiotLoginAnimationRepairService::watch(quint64 generation, const QString &adb, const QString &serial,
                                            const QString &log, const QString &packageName)
{
    std::optional<qint64> repaired;
    std::optional<std::chrono::steady_clock::time_point> lastWaitingMessage;
    const auto call = [&](const QStringList &arguments) { return runAdb(adb, serial, arguments); };

    while (isCurrent(generation)) {
        QString state;
        QString activities;
        // Each adb call is made only if the one before gave a usable answer, so an absent device
        // costs one call per pass.
        const bool ready = succeeds([&] { return call(Adb::getState()); }, &state) && Adb::isDeviceState(state);
        const bool inFront = ready
            && succeeds([&] { return call(Adb::Dumpsys::activityActivities()); }, &activities)
            && signInPageInFront(activities, packageName);
        if (!inFront) {
            // Forgetting the process here lets the same one be repaired again when the page comes
            // back to the front.
            repaired.reset();
        } else {
            QString pidOutput;
            const QStringList pidof = Adb::shell({QStringLiteral("pidof"), packageName});
            const auto pid =
                succeeds([&] { return call(pidof); }, &pidOutput) ? firstProcessID(pidOutput) : std::nullopt;
            // An empty `repaired` differs from every pid, so the first one found always gets an
            // attempt.
            if (pid && pid != repaired) {
                try {
                    const RepairResult result = RiotLoginDevTools::repairProcess(call, *pid, &m_cancellation);
                    // When the fields are not there yet the script reports, say, 0, 0 and -1;
                    // throwing leaves `repaired` unset and the next pass tries again.
                    if (result.fields != 2 || result.wrappers != 2 || result.remainingAnimations != 0)
                        throw RepairError::incomplete(QStringLiteral("fields=%1, wrappers=%2, animations=%3")
                                                          .arg(result.fields)
                                                          .arg(result.wrappers)
                                                          .arg(result.remainingAnimations));
                    repaired = pid;
                    SystemServices::appendLog(QStringLiteral("Riot login WebView: removed finished field animations; "
                                                             "focus, keyboard, and form data were unchanged."),
                                              log);
                } catch (const std::exception &error) {
                    const auto *repairError = dynamic_cast<const RepairError *>(&error);
                    if (repairError && repairError->kind() == RepairError::Kind::cancelled)
                        break;
                    const auto now = std::chrono::steady_clock::now();
                    // The first failure is logged at once, later ones only after the interval,
                    // although attempts follow each other much faster.
                    if (!lastWaitingMessage || now - *lastWaitingMessage >= waitingMessageInterval) {
                        SystemServices::appendLog(QStringLiteral("Riot login WebView repair is waiting for Chromium: ")
                                                      + (repairError ? repairError->description() : errorDescription(error)),
                                                  log);
                        lastWaitingMessage = now;
                    }
                }
            }
        }
        if (!m_cancellation.sleepFor(interval))
            break;
    }
}
