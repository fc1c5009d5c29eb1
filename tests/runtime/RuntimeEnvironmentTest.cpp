/*
 * Pins the whole map that runtimeEnvironment builds from fixed paths and inputs, so a variable
 * that is added, dropped or renamed fails the test just as a changed value does.
 */
#include "RuntimeController.h"

#include <gtest/gtest.h>

TEST(RuntimeEnvironment, TheThirtySevenEntries)
{
    const LauncherPaths paths = LauncherPaths::resolve(QString("/data"), QString("/App.app/Contents/Resources"));
    // Only the display fields are set, because they are the profile's part in the expected map:
    // 1920 and 1080 join to "1920x1080" and 320 becomes the density. The memory entry, 8192, comes
    // from the inputs below.
    LaunchProfile profile;
    profile.width = 1920;
    profile.height = 1080;
    profile.density = 320;
    // The three digests repeat different letters, so a mix-up between the overlay, the base APK
    // and the profile changes the result.
    RuntimeController::EnvironmentInputs inputs{GameEdition::taiwan, profile, EffectsQuality::high,
                                                GameLanguage::language(QString("ja-JP")), 6, 8192, "1.25",
                                                QString(64, 'a'), QString(64, 'b'), "/data/profile.ini", QString(64, 'c')};
    const QMap<QString, QString> expected{
        {"TFT_RUNTIME_PROJECT", "/data/runtime-project"},
        {"TFT_LAUNCH_LOG", "/data/logs/launcher.log"},
        {"TFT_ADB", "/data/sdk/platform-tools/adb"},
        {"TFT_EMULATOR", "/data/sdk/emulator/emulator"},
        {"TFT_ROOT_SDK", "/data/sdk"},
        {"TFT_ROOT_AVD_HOME", "/data/avd"},
        {"TFT_AVD_HOME", "/data/avd"},
        {"TFT_AVD_NAME", "Tft"},
        {"TFT_SERIAL", "emulator-5582"},
        {"TFT_EMULATOR_PORT", "5582"},
        {"TFT_ADB_SERVER_PORT", "5038"},
        {"ANDROID_ADB_SERVER_PORT", "5038"},
        {"ADB_MDNS_AUTO_CONNECT", ""},
        {"TFT_LAUNCHER", "/data/runtime-project/run-tft-angle-opengl.command"},
        {"TFT_GLTRANSPORT", "virtio-gpu-asg"},
        {"TFT_EXPECTED_GLTRANSPORT_BASELINE", "pipe"},
        {"TFT_AUDIO_ENABLED", "1"},
        {"TFT_ASG_WRITE_STEP_SIZE", "16384"},
        {"TFT_DISPLAY_SIZE", "1920x1080"},
        {"TFT_DISPLAY_DENSITY", "320"},
        {"TFT_GAME_LANGUAGE", "ja-JP"},
        {"TFT_GAME_PACKAGE", GameEdition(GameEdition::taiwan).packageName()},
        {"TFT_CPU_CORES", "6"},
        {"TFT_MEMORY_MB", "8192"},
        {"TFT_UI_SCALE", "1.25"},
        {"TFT_PERFORMANCE_MODE", "0"},
        {"TFT_GRAPHICS_PROFILE", "osft"},
        {"TFT_MVK_QUEUE_MODE", "async"},
        {"MVK_CONFIG_MAX_ACTIVE_METAL_COMMAND_BUFFERS_PER_QUEUE", "64"},
        {"MVK_CONFIG_FAST_MATH_ENABLED", "1"},
        {"TFT_INPUT_BRIDGE_ENABLED", "0"},
        {"TFT_ANGLE_OPENGL_APK", paths.overlayAPK(GameEdition::taiwan)},
        {"TFT_ANGLE_OPENGL_APK_SHA256", QString(64, 'a')},
        {"TFT_ORIGINAL_BASE_APK_SHA256", QString(64, 'b')},
        {"TFT_ANGLE_OPENGL_PROFILE", "/data/profile.ini"},
        {"TFT_ANGLE_OPENGL_PROFILE_SHA256", QString(64, 'c')},
        {"TFT_ANGLE_DISABLED_FEATURES", "preferSubmitAtFBOBoundary"},
    };
    const auto environment = RuntimeController::runtimeEnvironment(paths, inputs);
    // A QMap merges repeated keys silently, so the count also guards the expected table against an
    // entry written twice.
    EXPECT_EQ(environment.size(), 37);
    EXPECT_EQ(environment, expected);
    // The table takes the overlay path from the same `paths` object, so it would agree with a
    // wrong folder; this checks the edition's folder independently.
    EXPECT_TRUE(paths.overlayAPK(GameEdition::taiwan).startsWith("/data/game/taiwan/"));

    // Nothing else in the inputs changes: `high` gave "0" above, and `maximum` must turn the same
    // variable to "1".
    inputs.effectsQuality = EffectsQuality::maximum;
    EXPECT_EQ(RuntimeController::runtimeEnvironment(paths, inputs).value("TFT_PERFORMANCE_MODE"), "1");
}
