/*
 * Pins down the adb command lines and the readers of adb's answers, comparing plain values without
 * starting a process. Small builders give the words of one command, and wrappers put the server
 * port, the serial or both in front; a last step joins the list to an executable and an
 * environment. The other direction is covered too: printed text becomes a port or a yes or no, and
 * a finished argument list is recognised as a forward removal.
 */
#include "AndroidDevice.h"

#include <gtest/gtest.h>

namespace {
// The device prefix every service but the sign-in repair and the console kill sends.
const QStringList device{"-P", "5038", "-s", "emulator-5582"};
}

// Lists are compared element by element, so word boundaries count as much as the text. The shell
// words stay four separate arguments, while a shell script stays one argument with its spaces,
// quotes and semicolon intact for the device's shell to interpret.
TEST(AdbCommands, EachBuilderGivesTheExactArgumentList)
{
    // `name` only labels a failure; `built` is filled by calling the builder while the table is
    // being set up.
    struct Case {
        const char *name;
        QStringList built;
        QStringList expected;
    };
    // Entries without a wrapper show that a builder adds no prefix itself. An empty list is valid
    // input: installMultiple({}) still gives its four fixed words, and shell({}) gives the lone
    // "shell" that opens an interactive session.
    const Case cases[] = {
        {"server", Adb::server({"devices"}), {"-P", "5038", "devices"}},
        {"serial", Adb::serial({"get-state"}), {"-s", "emulator-5582", "get-state"}},
        {"another serial", Adb::serial({"get-state"}, "emulator-5554"), {"-s", "emulator-5554", "get-state"}},
        {"device", Adb::device({"root"}), device + QStringList{"root"}},
        {"start-server", Adb::server(Adb::startServer()), {"-P", "5038", "start-server"}},
        {"get-state", Adb::getState(), {"get-state"}},
        {"root", Adb::root(), {"root"}},
        {"emu kill", Adb::serial(Adb::emuKill()), {"-s", "emulator-5582", "emu", "kill"}},
        {"install-multiple", Adb::device(Adb::installMultiple({"/g/base.apk", "/g/split.apk"})),
         device + QStringList{"install-multiple", "--no-streaming", "-r", "-g", "/g/base.apk", "/g/split.apk"}},
        {"install-multiple, no apk", Adb::installMultiple({}), {"install-multiple", "--no-streaming", "-r", "-g"}},
        {"interactive shell", Adb::device(Adb::shell({})), device + QStringList{"shell"}},
        {"shell words",
         Adb::shell({"pm", "path", "com.riotgames.league.teamfighttactics"}),
         {"shell", "pm", "path", "com.riotgames.league.teamfighttactics"}},
        {"shell script", Adb::shellScript("p=$(pidof x); echo \"$p\""), {"shell", "p=$(pidof x); echo \"$p\""}},
        {"logcat", Adb::device(Adb::logcat({"android.hardware.audio@7.1-impl.ranchu:E", "AudioSystem:E", "*:S"})),
         device
             + QStringList{"logcat", "-v", "brief", "-T", "1", "android.hardware.audio@7.1-impl.ranchu:E",
                           "AudioSystem:E", "*:S"}},
        {"forward tcp:0",
         Adb::forwardAnyPort("localabstract:webview_devtools_remote_4242"),
         {"forward", "tcp:0", "localabstract:webview_devtools_remote_4242"}},
        {"forward --remove", Adb::forwardRemove(41873), {"forward", "--remove", "tcp:41873"}},
        {"dumpsys activity", Adb::Dumpsys::activityActivities(), {"shell", "dumpsys", "activity", "activities"}},
        {"top resumed activity",
         Adb::Dumpsys::topResumedActivity(),
         {"shell", "dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='"}},
        {"SurfaceFlinger --list", Adb::Dumpsys::surfaceFlingerList(), {"shell", "dumpsys SurfaceFlinger --list"}},
        {"SurfaceFlinger --latency",
         Adb::Dumpsys::surfaceFlingerLatency("'SurfaceView[x](BLAST)#12'"),
         {"shell", "dumpsys SurfaceFlinger --latency 'SurfaceView[x](BLAST)#12'"}},
        {"timestats enable",
         Adb::shellScript(Adb::Dumpsys::timeStatsEnable),
         {"shell", "dumpsys SurfaceFlinger --timestats -clear -enable"}},
        {"timestats dump",
         Adb::shellScript(Adb::Dumpsys::timeStatsDump),
         {"shell", "dumpsys SurfaceFlinger --timestats -dump"}},
        {"timestats disable",
         Adb::shellScript(Adb::Dumpsys::timeStatsDisable),
         {"shell", "dumpsys SurfaceFlinger --timestats -disable"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// Literal values are repeated here on purpose of comparison: the serial, the console port and the
// server port must agree with the argument lists above.
TEST(AdbCommands, TheDeviceAndItsEnvironment)
{
    EXPECT_EQ(AndroidDevice::serial, "emulator-5582"); // adb's name for the console port
    EXPECT_EQ(AndroidDevice::consolePort, "5582");
    EXPECT_EQ(AndroidDevice::deviceName, "Tft");
    EXPECT_EQ(AndroidDevice::emulatorID, "TFT-Tft");
    // SurfaceFlinger names a surface view's layer after its window's package and activity.
    EXPECT_EQ(AndroidDevice::gameLayer("com.riotgames.league.teamfighttactics"),
              "SurfaceView[com.riotgames.league.teamfighttactics/com.epicgames.unreal.GameActivity](BLAST)");
    const QMap<QString, QString> environment = AndroidDevice::adbEnvironment();
    // QMap returns its keys sorted, so ADB_ comes before ANDROID_ whatever the insertion order.
    // Comparing the whole list also rejects an additional variable.
    EXPECT_EQ(environment.keys(), (QStringList{"ADB_MDNS_AUTO_CONNECT", "ANDROID_ADB_SERVER_PORT"}));
    EXPECT_EQ(environment.value("ANDROID_ADB_SERVER_PORT"), "5038");
    // Set and empty: adb reads an empty list as "no service auto-connects".
    EXPECT_TRUE(environment.contains("ADB_MDNS_AUTO_CONNECT"));
    // value() gives an empty string for a missing key as well, so this check needs the contains()
    // before it to tell "set and empty" from "not set".
    EXPECT_TRUE(environment.value("ADB_MDNS_AUTO_CONNECT").isEmpty());

    // Three layers at once: getState() gives one word, device() puts four in front, and command()
    // adds the executable and environment, for five arguments in total.
    const ProcessSpec launch = Adb::command("/sdk/platform-tools/adb", Adb::device(Adb::getState()));
    EXPECT_EQ(launch.executable, "/sdk/platform-tools/adb");
    EXPECT_EQ(launch.arguments, device + QStringList{"get-state"});
    // Must be fatal: the next line dereferences the optional.
    ASSERT_TRUE(launch.environment.has_value());
    EXPECT_EQ(*launch.environment, environment);
}

// The whole output has to be one decimal number from 1 to 65535, with surrounding whitespace
// allowed. "  1\r\n" gives 1, while 0 and 65536 fall just outside the range, and the twenty-digit
// case would overflow even 64 bits.
TEST(AdbCommands, TheForwardedPortIsTheDigitsAdbPrinted)
{
    // An empty `port` means the output must be refused; 0 is never used to signal that.
    struct Case {
        const char *output;
        std::optional<quint16> port;
    };
    // adb prints the port it bound for "tcp:0" on a line of its own.
    const Case cases[] = {
        {"41873\n", 41873},
        {"  1\r\n", 1},
        {"65535\n", 65535},
        {"0\n", std::nullopt},
        {"65536\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"+41873\n", std::nullopt},
        {"41873 41874\n", std::nullopt},
        {"0x1f\n", std::nullopt},
        {"adb: error: cannot bind listener: Address already in use\n", std::nullopt},
        {"99999999999999999999\n", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Adb::forwardedPort(QString::fromUtf8(c.output)), c.port) << c.output;
}

// Both functions answer false for empty input instead of requiring the caller to check first.
TEST(AdbCommands, StateAndRemovalAreRecognised)
{
    // The line ending is optional, so raw and already trimmed output give the same answer.
    EXPECT_TRUE(Adb::isDeviceState("device\n"));
    EXPECT_TRUE(Adb::isDeviceState("device"));
    EXPECT_FALSE(Adb::isDeviceState("offline\n"));
    EXPECT_FALSE(Adb::isDeviceState("unauthorized\n"));
    EXPECT_FALSE(Adb::isDeviceState("bootloader\n"));
    EXPECT_FALSE(Adb::isDeviceState(""));

    // Recognition rests on the words "forward" and "--remove"; the next case has no port and still
    // counts.
    EXPECT_TRUE(Adb::isForwardRemoval(Adb::forwardRemove(5000)));
    EXPECT_TRUE(Adb::isForwardRemoval({"forward", "--remove"}));
    // This list also starts with "forward", so looking at the first word alone would not be
    // enough.
    EXPECT_FALSE(Adb::isForwardRemoval(Adb::forwardAnyPort("localabstract:x")));
    // Lists of one and zero words: the length has to be considered before a second word is read.
    EXPECT_FALSE(Adb::isForwardRemoval({"forward"}));
    EXPECT_FALSE(Adb::isForwardRemoval({}));
}
