/*
 * Builds adb argument lists as plain data and parses a few answers, without running anything
 * itself. A caller takes the words of one command, puts the prefixes in front with device() or
 * server(), and hands the list to command(), which adds the environment. For example,
 * device(getState()) gives "-P 5038 -s emulator-5582 get-state".
 */
#include "AndroidDevice.h"

#include <algorithm>

QMap<QString, QString> AndroidDevice::adbEnvironment()
{
    return {{QStringLiteral("ANDROID_ADB_SERVER_PORT"), adbServerPort},
            {QStringLiteral("ADB_MDNS_AUTO_CONNECT"), QString()}};
}

QString AndroidDevice::gameLayer(const QString &package)
{
    return QStringLiteral("SurfaceView[") + package + QLatin1Char('/') +
           QLatin1String(gameActivity.data(), qsizetype(gameActivity.size())) + QStringLiteral("](BLAST)");
}

namespace Adb {

QStringList server(const QStringList &call)
{
    return QStringList{QStringLiteral("-P"), AndroidDevice::adbServerPort} + call;
}

QStringList serial(const QStringList &call, const QString &serial)
{
    return QStringList{QStringLiteral("-s"), serial} + call;
}

QStringList device(const QStringList &call) { return server(serial(call)); }

QStringList startServer() { return {QStringLiteral("start-server")}; }

QStringList getState() { return {QStringLiteral("get-state")}; }

// The whole answer must match, so a state such as "offline" is refused.
bool isDeviceState(const QString &output) { return output.trimmed() == QStringLiteral("device"); }

QStringList root() { return {QStringLiteral("root")}; }

QStringList emuKill() { return {QStringLiteral("emu"), QStringLiteral("kill")}; }

QStringList installMultiple(const QStringList &apkPaths)
{
    // With -r an installed package is replaced and keeps its data; -g grants its runtime
    // permissions.
    return QStringList{QStringLiteral("install-multiple"), QStringLiteral("--no-streaming"), QStringLiteral("-r"),
                       QStringLiteral("-g")}
        + apkPaths;
}

QStringList shell(const QStringList &words) { return QStringList{QStringLiteral("shell")} + words; }

// The script stays one argument, so its pipes, quotes and redirections reach the device's shell
// unchanged.
QStringList shellScript(const QString &script) { return {QStringLiteral("shell"), script}; }

QStringList logcat(const QStringList &filters)
{
    return QStringList{QStringLiteral("logcat"), QStringLiteral("-v"), QStringLiteral("brief"), QStringLiteral("-T"),
                       QStringLiteral("1")}
        + filters;
}

QStringList forwardAnyPort(const QString &remote)
{
    return {QStringLiteral("forward"), QStringLiteral("tcp:0"), remote};
}

std::optional<quint16> forwardedPort(const QString &output)
{
    const QString trimmed = output.trimmed();
    // toUInt would also accept a sign, so an answer such as "+5038" has to be refused here.
    const bool digitsOnly = !trimmed.isEmpty()
        && std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const uint port = trimmed.toUInt(&ok, 10);
    if (!ok || !digitsOnly || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

QStringList forwardRemove(quint16 port)
{
    return {QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:") + QString::number(port)};
}

bool isForwardRemoval(const QStringList &call)
{
    // Looks at the first two words, so it needs the call before the prefixes are added.
    // "--remove-all" does not match.
    return call.size() >= 2 && call[0] == QStringLiteral("forward") && call[1] == QStringLiteral("--remove");
}

namespace Dumpsys {
QStringList activityActivities()
{
    return shell({QStringLiteral("dumpsys"), QStringLiteral("activity"), QStringLiteral("activities")});
}

QStringList topResumedActivity()
{
    // grep exits with a non-zero status when no line matches, so the script then fails instead of
    // succeeding with empty output.
    return shellScript(QStringLiteral("dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='"));
}

QStringList surfaceFlingerList() { return shellScript(QStringLiteral("dumpsys SurfaceFlinger --list")); }

QStringList surfaceFlingerLatency(const QString &quotedLayer)
{
    return shellScript(QStringLiteral("dumpsys SurfaceFlinger --latency ") + quotedLayer);
}
}

ProcessSpec command(const QString &adb, const QStringList &arguments)
{
    ProcessSpec launch = ProcessSpec::command(adb, arguments);
    launch.environment = AndroidDevice::adbEnvironment();
    return launch;
}
}
