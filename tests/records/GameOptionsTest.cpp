/*
 * Checks how stored or missing choices turn into valid launcher options, and how guest memory,
 * core and scale options follow from the host. The first tests hand ids to selection functions,
 * where a missing value ends in a default. The later ones pass a byte count, a processor count or
 * a percentage and compare the result with fixed figures. Host sizes are arguments, so the results
 * do not depend on the machine running the tests. Only the migration test touches the disk, in a
 * folder of its own.
 */
#include "GameOptions.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

constexpr quint64 GiB = 1ULL << 30;

TEST(GameEdition, SelectionAndCatalogue)
{
    EXPECT_EQ(GameEdition::selection(std::nullopt), GameEdition::global);
    EXPECT_EQ(GameEdition::selection(QString()), GameEdition::global);
    EXPECT_EQ(GameEdition::selection(QStringLiteral("Global")), GameEdition::global);
    EXPECT_EQ(GameEdition::selection(QStringLiteral("taiwan")), GameEdition::taiwan);
    EXPECT_EQ(GameEdition(GameEdition::vietnam).title(), "Vietnam (VNG)");
    EXPECT_EQ(GameEdition(GameEdition::taiwan).packageName(), "com.riotgames.league.teamfighttacticstw");
    EXPECT_EQ(GameEdition(GameEdition::global).updatePath(), "/kestrelyn/updates/game");
    EXPECT_EQ(GameEdition(GameEdition::vietnam).updateURL().path(), "/kestrelyn/updates/game/vietnam/manifest.json");
    EXPECT_EQ(GameEdition(GameEdition::global).updateURL().scheme(), "https");
    // Stops the test on any other count, so that index 2 below stays inside the list.
    ASSERT_EQ(GameEdition::allCases().size(), 3u);
    EXPECT_EQ(GameEdition::allCases()[2].id(), "taiwan");
}

TEST(GameLanguage, ExactIdsOrEnglish)
{
    EXPECT_EQ(GameLanguage::supported().size(), 23);
    // English is the answer for this id in another letter case and also for no value at all,
    // whereas zh-SG has to be found in the list.
    EXPECT_EQ(GameLanguage::language(QStringLiteral("EN-us")).title, "English");
    EXPECT_EQ(GameLanguage::language(QStringLiteral("zh-SG")).title, "Chinese (Singapore)");
    EXPECT_EQ(GameLanguage::language(std::nullopt), GameLanguage::english());
    EXPECT_EQ(GameLanguage::supported().last().id, "id-ID");
}

TEST(EffectsQuality, SelectionIsHighOnlyForExactlyHigh)
{
    EXPECT_EQ(EffectsQuality::selection(QStringLiteral("high")), EffectsQuality::high);
    EXPECT_EQ(EffectsQuality::selection(QStringLiteral("HIGH")), EffectsQuality::maximum);
    EXPECT_EQ(EffectsQuality::selection(std::nullopt), EffectsQuality::maximum);
    EXPECT_EQ(EffectsQuality(EffectsQuality::high).profileFilename(), "Android_Codex.DeviceProfiles.effects-high.ini");
    EXPECT_EQ(EffectsQuality(EffectsQuality::maximum).titleKey(), "effects_quality.maximum");
}

TEST(EffectsQuality, MigrationMovesEveryoneToMaximumOnce)
{
    // Declared before the settings so that it is destroyed after them: QSettings writes pending
    // changes in its destructor and needs the folder until then.
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("defaults.ini"), QSettings::IniFormat);
    defaults.setValue("effectsQuality", "high"); // chosen before the migration existed
    // The first restore overrides the stored "high" and sets the migration flag. Once the flag is
    // set, later restores keep what is stored.
    EXPECT_EQ(EffectsQuality::restore(defaults), EffectsQuality::maximum);
    EXPECT_EQ(defaults.value("effectsQuality").toString(), "maximum");
    EXPECT_TRUE(defaults.value("effectsQualityMaximumFPSMigrationV1").toBool());

    defaults.setValue("effectsQuality", "high"); // chosen after it: kept
    EXPECT_EQ(EffectsQuality::restore(defaults), EffectsQuality::high);
    defaults.remove("effectsQuality");
    EXPECT_EQ(EffectsQuality::restore(defaults), EffectsQuality::maximum);
}

TEST(GuestResourceOptions, MemoryAndCoreOptions)
{
    EXPECT_EQ(GuestResourceOptions::memoryMB(8 * GiB), (QList<int>{4096}));
    // One byte short of 8 GiB plus 1 MiB (8589934592 + 1048575), which must still give the single
    // option of an 8 GiB host.
    EXPECT_EQ(GuestResourceOptions::memoryMB(8590983167ULL), (QList<int>{4096}));
    EXPECT_EQ(GuestResourceOptions::memoryMB(4 * GiB), (QList<int>{4096})); // never below the 8 GiB floor
    // Options rise in steps of 2048. The top one, 12288, leaves 4096 of the host's 16384 MB
    // unassigned.
    EXPECT_EQ(GuestResourceOptions::memoryMB(16 * GiB), (QList<int>{4096, 6144, 8192, 10240, 12288}));
    EXPECT_EQ(GuestResourceOptions::memoryMB(24 * GiB).size(), 7);
    EXPECT_EQ(GuestResourceOptions::memoryMB(128 * GiB).last(), 16384);
    EXPECT_EQ(GuestResourceOptions::installationMemoryMB(8 * GiB), 4096);
    EXPECT_EQ(GuestResourceOptions::installationMemoryMB(16 * GiB), 6144);
    EXPECT_EQ(GuestResourceOptions::cpuCores(1), (QList<int>{1}));
    EXPECT_EQ(GuestResourceOptions::cpuCores(0), (QList<int>{1}));
    EXPECT_EQ(GuestResourceOptions::cpuCores(2), (QList<int>{2}));
    const auto many = GuestResourceOptions::cpuCores(24);
    EXPECT_EQ(many.first(), 2);
    EXPECT_EQ(many.last(), 16);
    EXPECT_EQ(many.size(), 15);
}

TEST(GuestResourceOptions, SelectionFallsBackInOrder)
{
    // The stored value wins if it is listed, then the third argument if that is listed, then the
    // last entry of the list. With 7000 stored, {4096} offered and 6144 preferred, only the last
    // rule applies and gives 4096. An empty list returns the third argument unchecked.
    EXPECT_EQ(GuestResourceOptions::selection(8192, {4096, 8192}, 6144), 8192);
    EXPECT_EQ(GuestResourceOptions::selection(7000, {4096, 6144}, 6144), 6144);
    EXPECT_EQ(GuestResourceOptions::selection(7000, {4096}, 6144), 4096);
    EXPECT_EQ(GuestResourceOptions::selection(std::nullopt, {4096, 6144, 8192}, 1), 8192);
    EXPECT_EQ(GuestResourceOptions::selection(7000, {}, 6144), 6144);
}

TEST(GuestResourceOptions, RecommendedConfiguration)
{
    // Hosts with 10 and 12 processors keep four for themselves, those with 4, 7 and 8 keep two,
    // and a single processor still yields one core. The memory step sits exactly at 24 GiB: one
    // byte less drops the result from 8192 to 6144.
    struct Case {
        quint64 memory;
        int processors;
        GuestResourceConfiguration expected;
    } cases[] = {
        {16 * GiB, 10, {6144, 6}},
        {32 * GiB, 12, {8192, 8}},
        {8 * GiB, 8, {4096, 6}},
        {24 * GiB, 8, {8192, 6}},
        {24 * GiB - 1, 8, {6144, 6}},
        {16 * GiB, 4, {6144, 2}},
        {16 * GiB, 7, {6144, 5}},
        {16 * GiB, 1, {6144, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuestResourceOptions::recommended(c.memory, c.processors), c.expected)
            << c.memory << " bytes, " << c.processors << " processors";
}

TEST(HostSizing, DefaultGuestCoresListAndMask)
{
    // The rows fit processors minus two, held between 4 and 6: 7 gives 5, 1 is raised to 4 and 24
    // is cut to 6. The list counts from zero, and the mask has one bit per core, so 5 cores give
    // "0-4" and 31, which is 1F in hexadecimal.
    struct Case {
        int processors;
        int cores;
        const char *list;
        const char *mask;
    } cases[] = {
        {1, 4, "0-3", "F"}, {6, 4, "0-3", "F"}, {7, 5, "0-4", "1F"}, {8, 6, "0-5", "3F"}, {24, 6, "0-5", "3F"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HostSizing::guestCPUCores(c.processors), c.cores) << c.processors;
        EXPECT_EQ(HostSizing::guestCPUList(c.processors), c.list) << c.processors;
        EXPECT_EQ(HostSizing::guestCPUMask(c.processors), c.mask) << c.processors;
    }
}

TEST(InterfaceScaleOptions, SelectionAndRuntimeValues)
{
    // 110 is not an offered percentage: selection replaces it with 100, while runtimeValue below
    // returns nothing instead of rounding.
    EXPECT_EQ(InterfaceScaleOptions::selection(110), 100);
    EXPECT_EQ(InterfaceScaleOptions::selection(175), 175);
    EXPECT_EQ(InterfaceScaleOptions::selection(std::nullopt), 100);
    EXPECT_FALSE(InterfaceScaleOptions::runtimeValue(110).has_value());
    const char *expected[] = {"1.0", "1.25", "1.5", "1.75", "2.0"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(InterfaceScaleOptions::runtimeValue(InterfaceScaleOptions::percentages()[i]), expected[i]);
}
