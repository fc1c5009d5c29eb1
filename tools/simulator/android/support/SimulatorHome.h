#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Test-side view of one simulated device's state folder (see ../README.md for its layout).
// Every write is atomic, so a stand-in running at the same time never reads half a file.
// Failures to write throw SystemError; an unknown step throws std::invalid_argument.
class SimulatorHome {
public:
    explicit SimulatorHome(QString path);
    // The home the stand-ins of an SDK use when KESTRELYN_SIMULATOR_HOME is not set.
    static SimulatorHome forSdk(const QString &sdk);
    // The fault steps: adb-start-server, adb-get-state, ... qemu-img-create.
    static QStringList steps();

    QString path() const { return m_path; }
    // The environment entry that points stand-ins at this home.
    QMap<QString, QString> environment() const;

    void setBootSeconds(double seconds);
    void setAdbDelaySeconds(double seconds);

    // The step prints `message` (and a line feed) on stderr and exits 1 (emulator-boot: the
    // emulator prints it and keeps running unbooted).
    void failAt(const QString &step, const QString &message);
    // The step sleeps until it is killed (emulator-boot: the device never boots).
    void hangAt(const QString &step);
    // The step prints exactly `text` on stdout and exits 0 instead of answering.
    void outputAt(const QString &step, const QString &text);
    // Removes any fault of the step.
    void clear(const QString &step);

    // Every invocation so far: the tool's name followed by its arguments, in order.
    QList<QStringList> journal() const;
    // Every device command run in the device's shell (input taps included): its name, then its arguments.
    QList<QStringList> deviceJournal() const;

    // Seconds from `am start` until the game's activity is resumed (default 0.2).
    void setGameStartSeconds(double seconds);
    // Tells the running game to "exit" normally or "crash" (abort) within about 20 ms.
    void cueGame(const QString &cue);
    // The game's two activities: gameplay (its default) and the first-run sign-in page.
    static QString gameplayActivity();
    static QString signInActivity();
    // Brings one of the game's activities to the front; a running game follows within about
    // 20 ms, a game started later resumes into it.
    void setGameActivity(const QString &activity);
    // The scene the game's log shows (config/game-scene): "lobby", "matchmaking", ...
    void setGameScene(const QString &scene);
    // Makes the device's audio HAL's playback stream fail: it logs its one terminal line
    // and writes no more until the audio server restarts.
    void cueAudioStreamFailure();
    // The player switches the game's game mode ("Standard", "Performance", "Battery") now:
    // the compositor's statistics then give the game's layer a block per mode.
    void setGameMode(const QString &mode);
    // Appends bytes to the device's log buffer as they are (logcat shows them), in one write.
    void appendDeviceLog(const QByteArray &bytes);
    // The host file behind a path on the device's /sdcard or /data; empty for other paths.
    QString deviceFile(const QString &devicePath) const;
    // The host file of the game's Unreal log.
    QString gameLog(const QString &packageName) const;
    // The process id of the package's running game, or 0.
    qint64 gameProcessID(const QString &packageName) const;
    // Invocations of `tool` whose arguments begin with `firstArguments`.
    int journalCount(const QString &tool, const QStringList &firstArguments = {}) const;

    // Whether an emulator holds this device (checked through its lock, not a flag file).
    bool isEmulatorRunning() const;
    // Paths of the stored copies of an installed package, base.apk first; empty when not installed.
    QStringList installedPackageFiles(const QString &packageName) const;

private:
    QList<QStringList> readJournal(const QString &name) const;
    void writeConfig(const QString &relative, const QByteArray &content) const;
    QString m_path;
};
