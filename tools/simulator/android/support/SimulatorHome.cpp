/*
 * Steers and inspects a simulated device through the files below one home folder. Settings become
 * small files under config/, and queries parse the journals or build a short-lived sim::Device
 * over the same path. The object holds nothing but that path, so two objects for one home are
 * interchangeable and each query reflects the disk at that moment. A fault is one file named after
 * its step under fail/, hang/ or output/, and setting one first clears the other kinds. Game modes
 * and device log bytes are appended to their files instead, because earlier entries must remain.
 */
#include "SimulatorHome.h"

#include "Device.h"
#include "Game.h"
#include "Journal.h"
#include "Logcat.h"
#include "Presents.h"
#include "LauncherError.h"
#include "Steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {
// Runs before a step becomes part of a file name, so a misspelled step fails the test at once and
// does not leave behind a fault that never takes effect.
void requireStep(const QString &step)
{
    if (!sim::isFaultStep(step.toStdString()))
        throw std::invalid_argument("unknown simulator step: " + step.toStdString());
}

// A file that is not there counts as removed, which lets clear() run on a step that has no fault.
void removeFile(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw SystemError(QStringLiteral("Could not remove ") + path);
}
}

// cleanPath drops a trailing slash and redundant parts, so the file names below can be built by
// appending "/...". It does not make a relative path absolute.
SimulatorHome::SimulatorHome(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

SimulatorHome SimulatorHome::forSdk(const QString &sdk) { return SimulatorHome(sdk + QStringLiteral("/.simulator")); }

QStringList SimulatorHome::steps()
{
    QStringList names;
    for (auto step : sim::faultSteps)
        names.append(QString::fromUtf8(step.data(), qsizetype(step.size())));
    // The names are passed with their length, so they need no terminating NUL.
    return names;
}

QMap<QString, QString> SimulatorHome::environment() const
{
    return {{QStringLiteral("KESTRELYN_SIMULATOR_HOME"), m_path}};
}

// `relative` may contain a folder, as in fail/adb-get-state, so the parent is created for each
// write. The method is const because it changes only the disk, not the object.
void SimulatorHome::writeConfig(const QString &relative, const QByteArray &content) const
{
    const QString file = m_path + QStringLiteral("/config/") + relative;
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw SystemError(QStringLiteral("Could not create the folder of ") + file);
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly) || save.write(content) != content.size() || !save.commit())
        throw SystemError(QStringLiteral("Could not write ") + file + QStringLiteral(": ") + save.errorString());
}

void SimulatorHome::setBootSeconds(double seconds)
{
    // Fixed notation with six decimals avoids exponents: 0.2 is stored as 0.200000, and a value
    // below half a microsecond becomes zero.
    writeConfig(QStringLiteral("boot-seconds"), QByteArray::number(seconds, 'f', 6) + '\n');
}

void SimulatorHome::setAdbDelaySeconds(double seconds)
{
    writeConfig(QStringLiteral("adb-delay-seconds"), QByteArray::number(seconds, 'f', 6) + '\n');
}

void SimulatorHome::failAt(const QString &step, const QString &message)
{
    requireStep(step);
    // Clearing first leaves the step with a single kind of fault. A tool that reaches the step
    // between the two calls finds no fault, so set faults before starting what should hit them.
    clear(step);
    const QByteArray line = message.toUtf8();
    // A line feed is added only when the message lacks one, so "offline" and "offline\n" store the
    // same bytes. An empty message is stored as a lone line feed.
    writeConfig(QStringLiteral("fail/") + step, line.endsWith('\n') ? line : line + '\n');
}

void SimulatorHome::hangAt(const QString &step)
{
    requireStep(step);
    clear(step);
    // The file is empty: its presence alone asks for the hang.
    writeConfig(QStringLiteral("hang/") + step, QByteArray());
}

void SimulatorHome::outputAt(const QString &step, const QString &text)
{
    requireStep(step);
    clear(step);
    // Unlike in failAt, no line feed is added, so the text must bring its own where a tool would
    // print one.
    writeConfig(QStringLiteral("output/") + step, text.toUtf8());
}

void SimulatorHome::clear(const QString &step)
{
    requireStep(step);
    // All three kinds are tried, so the caller need not know which fault was set.
    for (const char *kind : {"fail/", "hang/", "output/"})
        removeFile(m_path + QStringLiteral("/config/") + QLatin1String(kind) + step);
}

QString SimulatorHome::gameplayActivity() { return QStringLiteral("com.epicgames.unreal.GameActivity"); }

QString SimulatorHome::signInActivity()
{
    return QStringLiteral("com.riotgames.platformui.mobilefre.MobileFREWebViewActivity");
}

void SimulatorHome::setGameActivity(const QString &activity)
{
    writeConfig(QStringLiteral("game-activity"), activity.toUtf8() + '\n');
}

void SimulatorHome::setGameScene(const QString &scene) { writeConfig(QStringLiteral("game-scene"), scene.toUtf8()); }

void SimulatorHome::cueAudioStreamFailure()
{
    writeConfig(QStringLiteral("audio-failures"), QByteArrayLiteral("1\n"));
}

void SimulatorHome::setGameMode(const QString &mode)
{
    const sim::Device device{sim::Home(m_path.toStdString())};
    // Each line is a monotonic time followed by the mode. That clock does not jump when the wall
    // clock is changed, so the switches stay in order.
    const QByteArray line = QByteArray::number(qulonglong(sim::monotonicNow())) + ' ' + mode.toUtf8() + '\n';
    QFile modes(QString::fromStdString(device.runFolder()) + QStringLiteral("/game-modes"));
    // Append keeps the earlier switches, and Unbuffered hands the line over in one piece. The run
    // folder is not created here, so without it the open fails and this throws.
    if (!modes.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || modes.write(line) != line.size())
        throw SystemError(QStringLiteral("Could not append to ") + modes.fileName() + QStringLiteral(": ") + modes.errorString());
}

void SimulatorHome::appendDeviceLog(const QByteArray &bytes)
{
    const sim::Device device{sim::Home(m_path.toStdString())};
    QFile buffer(QString::fromStdString(sim::logcatBuffer(device)));
    if (!buffer.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || buffer.write(bytes) != bytes.size())
        throw SystemError(QStringLiteral("Could not append to ") + buffer.fileName() + QStringLiteral(": ") + buffer.errorString());
}

void SimulatorHome::setGameStartSeconds(double seconds)
{
    writeConfig(QStringLiteral("game-start-seconds"), QByteArray::number(seconds, 'f', 6) + '\n');
}

void SimulatorHome::cueGame(const QString &cue) { writeConfig(QStringLiteral("game-cue"), cue.toUtf8() + '\n'); }

QString SimulatorHome::deviceFile(const QString &devicePath) const
{
    const sim::Device device{sim::Home(m_path.toStdString())};
    return QString::fromStdString(device.hostPath(devicePath.toStdString()));
}

QString SimulatorHome::gameLog(const QString &packageName) const
{
    // Two steps: the package gives the log's path on the device, which deviceFile then maps to the
    // host.
    return deviceFile(QString::fromStdString(sim::gameLogPath(packageName.toStdString())));
}

qint64 SimulatorHome::gameProcessID(const QString &packageName) const
{
    const sim::Device device{sim::Home(m_path.toStdString())};
    return device.appProcess(packageName.toStdString());
}

QList<QStringList> SimulatorHome::deviceJournal() const { return readJournal(QStringLiteral("device-journal.log")); }

QList<QStringList> SimulatorHome::journal() const { return readJournal(QStringLiteral("journal.log")); }

QList<QStringList> SimulatorHome::readJournal(const QString &name) const
{
    QFile file(m_path + QLatin1Char('/') + name);
    QList<QStringList> lines;
    // A missing journal gives an empty list, the same as one without entries, so a test can ask
    // before any tool has run.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line feed; the check
    // below drops it.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields;
        for (const std::string &field : sim::parseJournalLine(std::string_view(line.constData(), size_t(line.size()))))
            fields.append(QString::fromStdString(field));
        lines.append(fields);
    }
    return lines;
}

int SimulatorHome::journalCount(const QString &tool, const QStringList &firstArguments) const
{
    int count = 0;
    // The line adb, shell, am matches `firstArguments` {shell}, since mid(1, 1) is {shell}.
    // Without arguments both sides are empty and each call of the tool counts. A line with fewer
    // arguments yields a shorter list and does not match.
    for (const QStringList &line : journal())
        if (line.front() == tool && line.mid(1, firstArguments.size()) == firstArguments)
            ++count;
    return count;
}

bool SimulatorHome::isEmulatorRunning() const
{
    return sim::Device(sim::Home(m_path.toStdString())).isEmulatorRunning();
}

QStringList SimulatorHome::installedPackageFiles(const QString &packageName) const
{
    QStringList files;
    const sim::Device device{sim::Home(m_path.toStdString())};
    // The device's names are relative to the package folder; their order is kept.
    for (const std::string &name : device.installedFiles(packageName.toStdString()))
        files.append(QString::fromStdString(device.packageFolder(packageName.toStdString()) + "/" + name));
    return files;
}
