/*
 * Runs the built game host as a child process and checks that it turns into the emulator named by
 * TFT_EMULATOR, or explains why it could not. runGameHost() sets up the environment, collects both
 * output streams and waits for the exit. Where the argument probe plays the emulator, parse()
 * turns its NUL-separated report back into pid, arguments and environment. The last two tests look
 * at files on disk instead: the host's bundle inside the launcher and its icon.
 */
#include "ChildProcess.h"
#include "LauncherPaths.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace testsupport;

namespace {
const QString gameHost = QStringLiteral(KESTRELYN_TEST_GAME_HOST);
const QString probe = QStringLiteral(KESTRELYN_TEST_ARGUMENT_PROBE);
const QByteArray notFound = "Kestrelyn Game Host could not find its Android Emulator executable.\n";

struct HostRun {
    pid_t pid = -1;
    ExitStatus exit;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the game host with `emulator` as TFT_EMULATOR (none: the variable is unset).
HostRun runGameHost(const std::optional<QString> &emulator, const QStringList &arguments = {},
                const QString &program = gameHost, const QMap<QString, QString> &extra = {})
{
    // The child starts from this process's environment, so a value inherited from the shell would
    // reach the unset case. The removal lasts for the rest of the test process.
    qunsetenv("TFT_EMULATOR");
    QMap<QString, QString> environment = extra;
    // No value leaves the variable unset, while an empty string sets it to nothing; the tests
    // treat these as separate cases.
    if (emulator)
        environment.insert(QStringLiteral("TFT_EMULATOR"), *emulator);
    ProcessSpec launch = ProcessSpec::command(program, arguments);
    launch.environment = environment;
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::pipe();
    ChildProcess child;
    child.start(launch);
    HostRun run;
    run.pid = child.pid();
    // Reads before waiting: a child that fills a pipe nobody empties would block, and wait() would
    // not return.
    const ChildProcess::Output output = child.readOutput();
    run.exit = child.wait();
    run.standardOutput = output.standardOutput;
    run.standardError = output.standardError;
    return run;
}

struct ProbeReport {
    qint64 pid = -1;
    QStringList arguments;
    QStringList environment;
};

ProbeReport parse(const QByteArray &output)
{
    QList<QByteArray> fields = output.split('\0');
    // split() returns at least one field even for empty output, so there is something to remove.
    fields.removeLast(); // after the final terminator
    ProbeReport report;
    // Without a pid and a count the report keeps its pid of -1, which matches no real process.
    if (fields.size() < 2)
        return report;
    report.pid = fields[0].toLongLong();
    const int argc = fields[1].toInt();
    // The second bound guards against output cut short, where argc promises more fields than there
    // are.
    for (int i = 0; i < argc && 2 + i < fields.size(); ++i)
        report.arguments << QString::fromUtf8(fields[2 + i]);
    // The environment starts right after the arguments: with an argc of 3, fields 2 to 4 are
    // arguments and the entries begin at field 5.
    for (int i = 2 + argc; i < fields.size(); ++i)
        report.environment << QString::fromUtf8(fields[i]);
    return report;
}

QMap<QString, QString> plistStrings(const QString &file)
{
    QFile handle(file);
    EXPECT_TRUE(handle.open(QIODevice::ReadOnly)) << file.toStdString();
    QXmlStreamReader xml(&handle);
    // Flattens the plist: a string is stored under the last key read, values of other types are
    // skipped, and a repeated key keeps its last string.
    QMap<QString, QString> values;
    QString key;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("key"))
            key = xml.readElementText();
        else if (xml.name() == QLatin1String("string"))
            values.insert(key, xml.readElementText());
    }
    // atEnd() also turns true on malformed XML, so the loop ending does not mean the whole file
    // was read.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return values;
}
}

TEST(GameHost, WithoutAnExecutableEmulatorItExitsWithOneMessage)
{
    QTemporaryDir dir;
    const QString plainFile = dir.filePath("emulator");
    writeFile(plainFile, "#!/bin/sh\nexit 0\n", false);
    // Each case has to give the same message and status, so a caller sees no difference between a
    // variable that is unset and a file that cannot be run.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"unset", std::nullopt},
        {"empty", QString()},
        {"missing", dir.filePath("no-emulator")},
        {"not executable", plainFile},
    };
    for (const auto &[name, emulator] : cases) {
        const HostRun run = runGameHost(emulator, {"-avd", "Tft"});
        // The exit code says something about the host just when no signal ended it.
        EXPECT_FALSE(run.exit.signaled) << name;
        EXPECT_EQ(run.exit.code, 1) << name;
        EXPECT_EQ(run.standardError, notFound) << name;
        EXPECT_EQ(run.standardOutput, QByteArray()) << name;
    }
}

TEST(GameHost, BecomesTheEmulatorWithTheSameArgumentsAndEnvironment)
{
    // The empty string, the spaces, the asterisk and $HOME would all come out changed if the
    // command line passed through a shell.
    const QStringList arguments = {"-avd", "Tft", "", "two words", "ünïcødé", "--flag=a=b", "*", "$HOME", "-netdelay", "none"};
    const QMap<QString, QString> extra = {{"KESTRELYN_TEST_MARK", "kept as is"}};
    const HostRun run = runGameHost(probe, arguments, gameHost, extra);

    EXPECT_FALSE(run.exit.signaled);
    EXPECT_EQ(run.exit.code, 7); // the probe's own status: the game host became it
    EXPECT_EQ(run.standardError, QByteArray());
    const ProbeReport report = parse(run.standardOutput);
    EXPECT_EQ(report.pid, qint64(run.pid)); // replaced in place, not spawned
    // The first argument is the emulator's own path, not the game host's.
    EXPECT_EQ(report.arguments, QStringList{probe} + arguments);

    // Read after runGameHost() has removed TFT_EMULATOR from this process, then completed with the
    // two values the child was given.
    QProcessEnvironment expected = QProcessEnvironment::systemEnvironment();
    expected.insert("TFT_EMULATOR", probe);
    expected.insert("KESTRELYN_TEST_MARK", "kept as is");
    QStringList expectedEntries = expected.toStringList();
    QStringList actual = report.environment;
    // Both sides are sorted because the order of environment entries does not matter here.
    expectedEntries.sort();
    actual.sort();
    EXPECT_EQ(actual, expectedEntries);
}

TEST(GameHost, StartsWithoutItsBundleOrIcon)
{
    // A copy outside any bundle has no EmulatorIcon resource; the emulator still starts.
    QTemporaryDir dir;
    const QString copy = dir.filePath("Kestrelyn Game Host");
    // QFile::copy() carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(gameHost, copy));
    const HostRun run = runGameHost(probe, {"-version"}, copy);
    EXPECT_EQ(run.exit.code, 7);
    EXPECT_EQ(parse(run.standardOutput).arguments, (QStringList{probe, "-version"}));
}

TEST(GameHost, ReportsWhyTheEmulatorCouldNotStart)
{
    QTemporaryDir dir;
    const QString badInterpreter = dir.filePath("bad-interpreter");
    // The script itself exists; the kernel reports ENOENT for the interpreter its first line
    // names.
    writeFile(badInterpreter, "#!/nonexistent/interpreter\n", true);
    const QString notAProgram = dir.filePath("not-a-program");
    // Sixty-four equal bytes form no executable format the kernel knows, hence ENOEXEC.
    writeFile(notAProgram, QByteArray(64, '\x7f'), true);
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder)); // searchable, so it passes the executability check
    // These three pass the host's own check and fail in the exec call, so the message must carry
    // the system's reason instead of the not-found text.
    const std::pair<QString, int> cases[] = {{badInterpreter, ENOENT}, {notAProgram, ENOEXEC}, {folder, EACCES}};
    for (const auto &[emulator, error] : cases) {
        const HostRun run = runGameHost(emulator, {"-avd", "Tft"});
        EXPECT_EQ(run.exit.code, 1) << emulator.toStdString();
        EXPECT_EQ(run.standardError,
                  QByteArray("Kestrelyn Game Host could not start Android Emulator: ") + std::strerror(error) + "\n")
            << emulator.toStdString();
        EXPECT_EQ(run.standardOutput, QByteArray());
    }
}

TEST(GameHost, IsAnApplicationBundleInsideTheLauncher)
{
    const LauncherPaths paths = LauncherPaths::resolve(QDir::tempPath(), QStringLiteral(KESTRELYN_TEST_BUNDLE_RESOURCES));
    const QDir app(paths.emulatorHostTemplate());
    ASSERT_TRUE(app.exists()) << app.path().toStdString();
    EXPECT_EQ(app.dirName(), "Kestrelyn Game Host.app");

    const QMap<QString, QString> info = plistStrings(app.filePath("Contents/Info.plist"));
    // The host's identifier extends the launcher's, so the two have to change together.
    EXPECT_EQ(info.value("CFBundleIdentifier"), QStringLiteral(KESTRELYN_TEST_BUNDLE_IDENTIFIER) + ".game-host");
    EXPECT_EQ(info.value("CFBundleName"), "Kestrelyn Game Host");
    EXPECT_EQ(info.value("CFBundlePackageType"), "APPL");
    EXPECT_EQ(info.value("LSMinimumSystemVersion"), "12.0");
    const QFileInfo executable(app.filePath("Contents/MacOS/" + info.value("CFBundleExecutable")));
    EXPECT_TRUE(executable.isFile() && executable.isExecutable()) << executable.filePath().toStdString();
    // Resolves links on both sides, which proves that the binary run by the tests above is the one
    // in the bundle.
    EXPECT_EQ(executable.canonicalFilePath(), QFileInfo(gameHost).canonicalFilePath());
}

TEST(GameHost, CarriesARealIconFamily)
{
    const QString icon = LauncherPaths::resolve(QDir::tempPath(), QStringLiteral(KESTRELYN_TEST_BUNDLE_RESOURCES))
                             .emulatorHostTemplate() +
                         "/Contents/Resources/EmulatorIcon.icns";
    const QByteArray bytes = readFile(icon);
    // The header takes eight bytes, four of type and four of length; the reads below need them
    // all.
    ASSERT_GE(bytes.size(), 8);
    EXPECT_EQ(bytes.left(4), "icns");
    // The big-endian length counts the whole file, its own header included, so a truncated icon
    // fails here.
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 4), quint32(bytes.size()));

    // libicns reads every element and extracts each size as a PNG.
    QTemporaryDir dir;
    const QByteArray listing = commandOutput("icns2png", {"-l", icon});
    for (const char *element : {"'is32' 16x16 32-bit icon", "'s8mk' 16x16 8-bit mask", "'il32' 32x32 32-bit icon",
                                "'it32' 128x128 32-bit icon", "'ic08' 256x256 32-bit icon", "'ic09' 512x512 32-bit icon"})
        EXPECT_TRUE(listing.contains(element)) << element << "\n" << listing.toStdString();
    commandOutput("icns2png", {"-x", "-o", dir.path(), icon});
    for (int size : {16, 32, 128, 256, 512}) {
        const QImage image(dir.filePath(QStringLiteral("EmulatorIcon_%1x%1x32.png").arg(size)));
        // A missing file loads as a null image of size 0x0; stopping here keeps pixel() away from
        // it.
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // A tile on a transparent ground: clear corners, an opaque centre.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
}
