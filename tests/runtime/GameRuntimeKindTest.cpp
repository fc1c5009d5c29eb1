/*
 * Fixes the rules for choosing a game runtime. Two independent switches, an environment variable
 * and a stored setting, enable the experimental native runtime; that result then decides whether a
 * saved choice is restored and whether a kind can be selected. Most rules are written as tables of
 * inputs with the expected answer. The ids and settings keys are compared literally because they
 * are what ties a saved choice to the code.
 */
#include "AndroidRuntimeControllerAdapter.h"
#include "GameRuntimeKind.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The ids are what a saved selection holds. If one is renamed, fromId no longer knows the old
// value and the player's choice falls back to the Android emulator.
TEST(GameRuntimeKind, RawValuesAndOrder)
{
    const auto &all = GameRuntimeKind::allCases();
    // This has to be an ASSERT, since the next lines index into the list.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id(), "androidEmulator");
    EXPECT_EQ(all[1].id(), "nativeIPadExperimental");
    EXPECT_EQ(GameRuntimeKind::fromId("nativeIPadExperimental"), GameRuntimeKind::nativeIPadExperimental);
    EXPECT_FALSE(GameRuntimeKind::fromId("NativeIPadExperimental").has_value());
    EXPECT_FALSE(GameRuntimeKind::fromId("").has_value());
    EXPECT_EQ(sizeof(GameRuntimeKind), 1u);
}

TEST(ExperimentalFeatures, OnlyExactlyOneInTheEnvironmentOrTheStoredSwitch)
{
    QTemporaryDir dir;
    // A settings file in the temporary directory keeps the user's real settings out of the result
    // and unchanged by it.
    QSettings defaults(dir.filePath("defaults.ini"), QSettings::IniFormat);
    struct Case {
        std::optional<QString> environment;
        std::optional<bool> stored;
        bool enabled;
    };
    // The two switches are joined by OR. "0" with a stored true is still enabled, so the
    // environment cannot turn the feature off, and "1" wins over a stored false. The text is
    // compared exactly: " 1" with its leading space does not count.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false}, {QString("1"), std::nullopt, true}, {QString("true"), std::nullopt, false},
        {QString("yes"), std::nullopt, false}, {QString(" 1"), std::nullopt, false}, {QString(""), std::nullopt, false},
        {std::nullopt, true, true}, {QString("0"), true, true}, {QString("1"), false, true},
        {std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.environment.value_or("<unset>").toStdString());
        // All rows share one settings file, so the key is cleared first; otherwise a row without a
        // stored value would see that of an earlier row.
        defaults.remove(ExperimentalFeatures::nativeIPadRuntimeDefaultsKey);
        if (c.stored)
            defaults.setValue(ExperimentalFeatures::nativeIPadRuntimeDefaultsKey, *c.stored);
        EXPECT_EQ(ExperimentalFeatures::nativeIPadRuntimeEnabled(c.environment, defaults), c.enabled);
    }
    EXPECT_EQ(ExperimentalFeatures::nativeIPadRuntimeDefaultsKey, "experimental.nativeIPadRuntime.enabled");
    EXPECT_EQ(ExperimentalFeatures::selectedRuntimeDefaultsKey, "selectedGameRuntime");
}

TEST(ExperimentalFeatures, ReadsTheLaunchersOwnEnvironment)
{
    qputenv("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME", "1");
    EXPECT_TRUE(ExperimentalFeatures::nativeIPadRuntimeEnabled());
    qputenv("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME", "yes");
    // The result for "yes" is compared with the result for an unset variable and not with false,
    // because a stored switch may enable the runtime on this machine. The variable must therefore
    // be removed between the two calls.
    const bool withYes = ExperimentalFeatures::nativeIPadRuntimeEnabled();
    qunsetenv("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME");
    EXPECT_EQ(withYes, ExperimentalFeatures::nativeIPadRuntimeEnabled()); // "yes" counts as unset
}

TEST(GameRuntimeSelection, RestoredKind)
{
    using K = GameRuntimeKind;
    struct Case {
        std::optional<QString> saved;
        bool nativeEnabled;
        K expected;
    };
    // The native kind comes back only if it was saved under its exact id and is still enabled. An
    // unknown id such as "ipad", an empty one or none at all gives the Android emulator instead of
    // an error.
    const Case cases[] = {
        {QString("nativeIPadExperimental"), true, K::nativeIPadExperimental},
        {QString("nativeIPadExperimental"), false, K::androidEmulator},
        {std::nullopt, true, K::androidEmulator},
        {QString("androidEmulator"), true, K::androidEmulator},
        {QString("ipad"), true, K::androidEmulator},
        {QString(""), true, K::androidEmulator},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GameRuntimeSelection::restoredKind(c.saved, c.nativeEnabled), c.expected)
            << c.saved.value_or("<none>").toStdString() << " " << c.nativeEnabled;
}

TEST(GameRuntimeSelection, CanSelect)
{
    using K = GameRuntimeKind;
    struct Case {
        K kind;
        bool nativeEnabled, locked, androidRunning, nativeRunning;
        bool expected;
    };
    // Android needs no switch, the native kind does. A lock or a running session of either kind
    // blocks every choice, even that of the kind already running.
    const Case cases[] = {
        {K::androidEmulator, false, false, false, false, true},
        {K::androidEmulator, true, false, false, false, true},
        {K::nativeIPadExperimental, true, false, false, false, true},
        {K::nativeIPadExperimental, false, false, false, false, false},
        {K::androidEmulator, true, true, false, false, false},
        {K::androidEmulator, true, false, true, false, false},
        {K::androidEmulator, true, false, false, true, false},
        {K::nativeIPadExperimental, true, false, true, false, false},
        {K::nativeIPadExperimental, true, false, false, true, false},
        {K::nativeIPadExperimental, true, true, false, false, false},
    };
    // The index in the failure message counts from 0: "case 3" is the native kind while it is
    // disabled.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(GameRuntimeSelection::canSelect(c.kind, c.nativeEnabled, c.locked, c.androidRunning, c.nativeRunning),
                  c.expected)
            << "case " << i;
    }
}

TEST(RuntimeProbeResult, Equality)
{
    EXPECT_EQ(RuntimeProbeResult::ready(), RuntimeProbeResult::ready());
    EXPECT_EQ(RuntimeProbeResult::unavailable("a"), RuntimeProbeResult::unavailable("a"));
    EXPECT_NE(RuntimeProbeResult::unavailable("a"), RuntimeProbeResult::unavailable("b"));
    // An empty reason is still unavailable, so readiness must not be derived from the reason being
    // empty.
    EXPECT_NE(RuntimeProbeResult::unavailable(""), RuntimeProbeResult::ready());
    EXPECT_TRUE(RuntimeProbeResult::ready().isReady());
    EXPECT_EQ(RuntimeProbeResult::unavailable("why").reason(), "why");
}
