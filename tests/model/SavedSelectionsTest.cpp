/*
 * Checks how the launcher's choices are read from stored settings and written back. One test
 * stores values and restores from them, the other makes choices on one object and looks at the
 * settings afterwards. Both use an INI file in a temporary folder, a manifest with two profiles
 * and a simulated Mac, so the values on offer are fixed.
 */
#include "SavedSelections.h"
#include "SimulatedMac.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// A 16 GB, ten-core Mac offers guest memory of 4096 to 12288 MB in steps of 2048.
class SavedSelectionsTest : public ::testing::Test {
protected:
    // `defaults` opens its file inside `folder`, so `folder` must stay declared before it. The
    // first profile, "balanced", is the one the tests expect when the stored profile is unknown.
    SavedSelectionsTest() : defaults(folder.filePath("defaults.ini"), QSettings::IniFormat)
    {
        manifest.profiles = {LaunchProfile{"balanced", "Balanced", 1920, 1080, 320, 6144},
                             LaunchProfile{"sharp", "Sharp", 2560, 1440, 420, 8192}};
    }
    // Reads the settings afresh on each call, as a new start of the launcher would.
    SavedSelections restore(bool nativeEnabled = false)
    {
        return SavedSelections(defaults, manifest, std::make_shared<SimulatedMac>(), nativeEnabled);
    }

    QTemporaryDir folder;
    QSettings defaults;
    ReleaseManifest manifest;
};
}

TEST_F(SavedSelectionsTest, ValuesTheCataloguesDoNotOfferRestoreAsTheirDefaults)
{
    defaults.setValue("gameEdition", "noSuchEdition");
    defaults.setValue("launchProfile", "ultra");
    defaults.setValue("gameLanguage", "xx-XX");
    // The steps are 4096, 6144, 8192, 10240 and 12288, so 5000 lies in range but is not on offer.
    // It falls back to the default and is not rounded to a neighbour.
    defaults.setValue("androidMemoryMB", 5000);
    defaults.setValue("androidCPUCores", "4"); // text-based stores keep numbers as text
    defaults.setValue("uiScalePercent", 130);
    defaults.setValue("selectedGameRuntime", "nativeIPadExperimental");
    const SavedSelections restored = restore();
    EXPECT_EQ(restored.edition(), GameEdition::global);
    EXPECT_EQ(restored.profileID(), "balanced");
    EXPECT_EQ(restored.languageID(), GameLanguage::english().id);
    EXPECT_EQ(restored.memoryMB(), GuestResourceOptions::defaultMemoryMB);
    EXPECT_EQ(restored.cpuCores(), 4);
    EXPECT_EQ(restored.uiScalePercent(), InterfaceScaleOptions::defaultPercent);
    EXPECT_EQ(restored.runtimeKind(), GameRuntimeKind::androidEmulator) << "the native runtime is switched off";
    // The stored runtime was ignored above but not erased, so switching the native runtime on
    // brings the same choice back.
    EXPECT_EQ(restore(true).runtimeKind(), GameRuntimeKind::nativeIPadExperimental);

    // The counterpart: stored values that are on offer are restored as they are.
    defaults.setValue("launchProfile", "sharp");
    defaults.setValue("androidMemoryMB", 8192);
    EXPECT_EQ(restore().profileID(), "sharp");
    EXPECT_EQ(restore().memoryMB(), 8192);
}

TEST_F(SavedSelectionsTest, AChoiceIsStoredWhenTheCatalogueAcceptsItAndReportsWhetherTheSelectionChanged)
{
    SavedSelections selections = restore();
    // The rows run in order on one object and build on each other. Memory starts at 6144: 5000 is
    // refused and stores nothing, 6144 is stored but reports no change, and 8192 is stored and
    // reports one.
    const struct {
        const char *what;
        std::function<bool()> choose;
        // Separate from `stored`, because a choice can be written without changing the selection,
        // as "the quality in use" shows.
        bool changed;
        const char *key;
        QVariant stored; // invalid: nothing stored
    } cases[] = {
        {"the profile in use", [&] { return selections.chooseProfile("balanced"); }, false, "launchProfile", {}},
        {"another profile", [&] { return selections.chooseProfile("sharp"); }, true, "launchProfile", "sharp"},
        {"an unknown quality", [&] { return selections.chooseEffectsQuality("ultra"); }, false, "effectsQuality", "maximum"},
        {"the quality in use", [&] { return selections.chooseEffectsQuality("maximum"); }, false, "effectsQuality", "maximum"},
        {"another quality", [&] { return selections.chooseEffectsQuality("high"); }, true, "effectsQuality", "high"},
        {"a language", [&] { return selections.chooseLanguage("de-DE"); }, true, "gameLanguage", "de-DE"},
        {"memory not offered", [&] { return selections.chooseMemoryMB(5000); }, false, "androidMemoryMB", {}},
        {"the memory in use", [&] { return selections.chooseMemoryMB(6144); }, false, "androidMemoryMB", 6144},
        {"more memory", [&] { return selections.chooseMemoryMB(8192); }, true, "androidMemoryMB", 8192},
        {"cores not offered", [&] { return selections.chooseCPUCores(64); }, false, "androidCPUCores", {}},
        {"a scale not offered", [&] { return selections.chooseUIScalePercent(130); }, false, "uiScalePercent", {}},
        {"a larger scale", [&] { return selections.chooseUIScalePercent(125); }, true, "uiScalePercent", 125},
        {"the edition in use", [&] { return selections.chooseEdition(GameEdition::global); }, false, "gameEdition", {}},
        {"the runtime in use", [&] { return selections.chooseRuntime(GameRuntimeKind::androidEmulator); }, false,
         "selectedGameRuntime", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.choose(), c.changed) << c.what;
        // Compared as text, so 8192 matches however the store keeps it. A missing key and an
        // invalid QVariant both become an empty string, which is how "nothing stored" is checked.
        EXPECT_EQ(defaults.value(c.key).toString(), c.stored.toString()) << c.what;
    }
    // The refused choices in between must have left the last accepted ones in place.
    EXPECT_EQ(selections.profileID(), "sharp");
    EXPECT_EQ(selections.effectsQualityID(), "high");
    EXPECT_EQ(selections.memoryMB(), 8192);
    EXPECT_EQ(selections.uiScalePercent(), 125);
}
