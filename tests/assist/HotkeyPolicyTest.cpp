/*
 * Checks the decisions behind the hotkeys, from a key press to the shell line that touches the
 * device, without a window or a device. The classifier reads an activity dump into gameplay,
 * nonGameplay or unknown, and the event policy combines that state with the key and its modifiers
 * into hotkey, consume or passThrough. For a hotkey, BridgeTapCommand or BridgeUnitSale works out
 * relative points, which become pixels only when the command line for a given display size is
 * built. Two pieces of state appear: the toggles that alternate between two points, and the
 * session generation that tells current work from outdated work.
 */
#include "HotkeyPolicy.h"
#include "InputBridge.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using Activity = BridgeForegroundActivityState;
using Disposition = BridgeKeyboardEventDisposition;

TEST(HotkeyBindingTest, SixKeysActAndNoOther)
{
    const std::pair<std::uint16_t, BridgeAction> bound[] = {
        {49, BridgeAction::shop}, {2, BridgeAction::reroll}, {3, BridgeAction::buyXP},
        {14, BridgeAction::sellUnit}, {48, BridgeAction::toggleItemsAndTraits},
        {9, BridgeAction::togglePlayersAndDamage}};
    for (auto [key, action] : bound) {
        EXPECT_TRUE(BridgeKeyboardBinding::isActionKey(key)) << key;
        EXPECT_EQ(BridgeKeyboardBinding::action(key), action) << key;
    }
    // Counting over the whole 16-bit range shows that no key beyond the six listed above acts.
    int actionKeys = 0;
    for (int key = 0; key <= 0xFFFF; ++key)
        actionKeys += BridgeKeyboardBinding::isActionKey(std::uint16_t(key));
    EXPECT_EQ(actionKeys, 6);
    EXPECT_EQ(BridgeKeyboardBinding::action(12), std::nullopt);
    EXPECT_FALSE(BridgeKeyboardBinding::isActionKey(12));
    // 49 is the highest bound code, so nothing from 50 up may act; unlike the count, this names
    // the key that does.
    for (int key = 50; key <= 0xFFFF; ++key)
        ASSERT_FALSE(BridgeKeyboardBinding::isActionKey(std::uint16_t(key))) << key;
}

TEST(HotkeyPixelsTest, RoundsHalfAwayFromZeroAndClamps)
{
    struct Case {
        BridgeRelativePoint point;
        int width, height;
        BridgePixel expected;
    };
    // Comparisons with NaN are false, so a clamp built on them can let it through; the table
    // expects pixel 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A point is multiplied by the display size, rounded and then held between 0 and size minus 1.
    // So 1.0 on 1600 gives 1600 and ends at 1599, and 0.5 on a display of one pixel rounds to 1
    // and ends at 0. Huge values must be clamped before they become an int, since converting a
    // double that does not fit is undefined behaviour.
    const Case cases[] = {
        {{0.0, 0.0}, 1600, 900, {0, 0}},
        {{1.0, 1.0}, 1600, 900, {1599, 899}},
        {BridgeHotkeyTarget::shop, 1600, 900, {1536, 837}},
        {BridgeHotkeyTarget::items, 1600, 900, {94, 36}},     // 94.4 rounds down, 36 is exact
        {{0.5 / 1600, 0.5 / 900}, 1600, 900, {1, 1}},         // halves round up
        {{-0.0004, -0.3}, 1600, 900, {0, 0}},                 // below zero clamps to 0
        {{-1e300, 1e300}, 1600, 900, {0, 899}},               // no overflow on the way
        {{nan, 0.5}, 1600, 900, {0, 450}},
        {BridgeHotkeyTarget::reroll, 1280, 720, {1222, 569}}, // 1222.4, 568.8
        {{0.5, 0.5}, 1, 1, {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.point.pixels(c.width, c.height), c.expected) << c.point.x << "," << c.point.y;
}

TEST(HotkeyTapCommandTest, ActionsTouchTheirPointsAndTogglesAlternate)
{
    // Shared by the calls below, so their order matters: each toggle action flips its own flag for
    // the next call.
    BridgeToggleState toggles;
    // Gives the shell line for one press on a 1600 by 900 display, or "none" for an action that
    // has no fixed point.
    auto line = [&](BridgeAction action) {
        auto point = BridgeTapCommand::point(action, toggles);
        return point ? BridgeTapCommand::tap(*point, 1600, 900) : std::string("none");
    };
    EXPECT_EQ(line(BridgeAction::shop), "input tap 1536 837\n");
    EXPECT_EQ(line(BridgeAction::reroll), "input tap 1528 711\n");
    EXPECT_EQ(line(BridgeAction::buyXP), "input tap 51 833\n");
    // Selling depends on where the cursor is, so it has no point here; BridgeUnitSale builds its
    // command.
    EXPECT_EQ(line(BridgeAction::sellUnit), "none");
    EXPECT_EQ(line(BridgeAction::toggleItemsAndTraits), "input tap 46 36\n"); // traits
    EXPECT_EQ(line(BridgeAction::toggleItemsAndTraits), "input tap 94 36\n"); // items
    EXPECT_EQ(line(BridgeAction::toggleItemsAndTraits), "input tap 46 36\n"); // traits again
    EXPECT_EQ(line(BridgeAction::togglePlayersAndDamage), "input tap 1515 36\n"); // damage
    EXPECT_EQ(line(BridgeAction::togglePlayersAndDamage), "input tap 1560 36\n"); // players
    // Three presses leave the first toggle on the other side, two bring the second one back to
    // where it began. Neither pair of presses touched the other's flag.
    EXPECT_FALSE(toggles.showTraitsNext);
    EXPECT_TRUE(toggles.showDamageNext);
}

TEST(HotkeyUnitSaleTest, SourceFollowsTheContentBelowTheTitleBar)
{
    struct Case {
        const char *name;
        BridgeScreenPoint cursor;
        BridgeScreenRect window;
        int width, height;
        std::optional<BridgeRelativePoint> expected;
    };
    const BridgeScreenRect titled{100, 50, 1600, 928}; // 28-point title bar over 1600 x 900 content
    // The content keeps the display's shape at the window's width and sits at the bottom; what is
    // left above it is the title bar. For the 1600 by 928 window, 1600 * 900 / 1600 gives 900, so
    // the content starts at 50 + 28 = 78 and a cursor at (900, 528) is (800 / 1600, 450 / 900).
    // Remainders from -1 to 80 points are accepted, the -1 allowing for a rounded window size.
    // Left and top edges count as inside, right and bottom ones as outside.
    const Case cases[] = {
        {"centre", {900, 528}, titled, 1600, 900, BridgeRelativePoint{0.5, 0.5}},
        {"left and top edges are inside", {100, 78}, titled, 1600, 900, BridgeRelativePoint{0, 0}},
        {"right edge is outside", {1700, 500}, titled, 1600, 900, std::nullopt},
        {"bottom edge is outside", {500, 978}, titled, 1600, 900, std::nullopt},
        {"title bar is outside", {500, 60}, titled, 1600, 900, std::nullopt},
        {"80-point title bar", {100, 130}, {100, 50, 1600, 980}, 1600, 900, BridgeRelativePoint{0, 0}},
        {"81-point title bar", {500, 500}, {100, 50, 1600, 981}, 1600, 900, std::nullopt},
        {"content one point taller", {100, 49}, {100, 50, 1600, 899}, 1600, 900, BridgeRelativePoint{0, 0}},
        {"content two points taller", {500, 500}, {100, 50, 1600, 898}, 1600, 900, std::nullopt},
        {"half-size window", {500, 295}, {100, 50, 800, 470}, 1600, 900, BridgeRelativePoint{0.5, 0.5}},
        {"no display width", {500, 500}, titled, 0, 900, std::nullopt},
        {"no display height", {500, 500}, titled, 1600, 0, std::nullopt},
        {"empty window", {500, 500}, {100, 50, 0, 928}, 1600, 900, std::nullopt},
    };
    for (const Case &c : cases) {
        auto got = BridgeUnitSale::source(c.cursor, c.window, c.width, c.height);
        // Ends the test on a mismatch, so the expected point is there when it is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_DOUBLE_EQ(got->x, c.expected->x) << c.name;
            EXPECT_DOUBLE_EQ(got->y, c.expected->y) << c.name;
        }
    }
}

TEST(HotkeyUnitSaleTest, SellsToTheNearerSide)
{
    // The exact middle counts as left. The height of the source plays no part in the choice.
    EXPECT_EQ(BridgeUnitSale::target({0.5, 0.3}), BridgeHotkeyTarget::sellLeft);
    EXPECT_EQ(BridgeUnitSale::target({0.0, 0.9}), BridgeHotkeyTarget::sellLeft);
    EXPECT_EQ(BridgeUnitSale::target({0.5000001, 0.3}), BridgeHotkeyTarget::sellRight);
    // The source is 0.25 * 1600 = 400 and 0.5 * 900 = 450. Semicolons keep press, pause, move and
    // release on one line, so the shell runs them in that order.
    EXPECT_EQ(BridgeUnitSale::command({0.25, 0.5}, 1600, 900),
              "input motionevent DOWN 400 450; sleep 0.08; input motionevent MOVE 40 846; input motionevent UP 40 846\n");
    EXPECT_EQ(BridgeUnitSale::command({0.75, 0.5}, 1600, 900),
              "input motionevent DOWN 1200 450; sleep 0.08; input motionevent MOVE 1560 846; input motionevent UP 1560 846\n");
}

TEST(HotkeyActivityClassifierTest, ReadsTheFirstTopResumedActivityLine)
{
    const std::string game = "com.riotgames.league.teamfighttactics";
    struct Case {
        const char *name;
        std::string dump;
        Activity expected;
    };
    // The text after the marker is split into words at spaces, braces, parentheses and commas, and
    // the word with a slash is read as package and activity. The package must match whole, so a
    // longer name that starts with it is another application. The search stops at the first line
    // with the marker, even if that line names nothing. The escaped bytes are UTF-8 for a no-break
    // space and an en space.
    const Case cases[] = {
        {"gameplay",
         "  topResumedActivity=ActivityRecord{5f3e1a u0 " + game + "/com.epicgames.unreal.GameActivity t12}\n",
         Activity::gameplay},
        {"gameplay after other lines",
         "ACTIVITY MANAGER ACTIVITIES\n\n  Display #0\n    topResumedActivity=ActivityRecord{1 u0 " + game
             + "/com.epicgames.unreal.GameActivity t3}\n",
         Activity::gameplay},
        {"sign-in page",
         "topResumedActivity=ActivityRecord{5f3e1a u0 " + game + "/com.riotgames.RiotSignInActivity t12}",
         Activity::nonGameplay},
        {"another application", "topResumedActivity=ActivityRecord{a u0 com.android.launcher3/.Launcher t1}",
         Activity::nonGameplay},
        {"another edition",
         "topResumedActivity=ActivityRecord{a u0 " + game + "vn/com.epicgames.unreal.GameActivity t1}",
         Activity::nonGameplay},
        {"no slash in any word", "topResumedActivity=ActivityRecord{a u0 t1}", Activity::unknown},
        {"empty activity", "topResumedActivity=ActivityRecord{a u0 " + game + "/ t1}", Activity::unknown},
        {"empty output", "", Activity::unknown},
        {"no marker", "mResumedActivity: ActivityRecord{a u0 " + game + "/com.epicgames.unreal.GameActivity}\n",
         Activity::unknown},
        {"only the first marked line counts",
         "topResumedActivity=null\ntopResumedActivity=ActivityRecord{a u0 " + game
             + "/com.epicgames.unreal.GameActivity t1}\n",
         Activity::unknown},
        {"words split at tabs and carriage returns",
         "topResumedActivity=(" + game + "/com.epicgames.unreal.GameActivity,)\r\n", Activity::gameplay},
        {"words split at no-break spaces",
         "topResumedActivity=x\xC2\xA0" + game + "/com.epicgames.unreal.GameActivity\xE2\x80\x82t1", Activity::gameplay},
        {"the slash must be in the line", "topResumedActivity=ActivityRecord{a}\n" + game + "/x\n", Activity::unknown},
    };
    // Calls without a package argument, so the default package has to be the one used in the
    // table.
    for (const Case &c : cases)
        EXPECT_EQ(BridgeAndroidActivityClassifier::classify(c.dump), c.expected) << c.name;
    // With its own package passed in, another edition of the game counts as gameplay too.
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify(
                  "topResumedActivity=ActivityRecord{a u0 com.riotgames.league.teamfighttacticstw/"
                  "com.epicgames.unreal.GameActivity t1}",
                  "com.riotgames.league.teamfighttacticstw"),
              Activity::gameplay);
}

TEST(HotkeyDispositionTest, WithholdsKeysOnlyInGameplayWithoutCommandModifiers)
{
    // One bit per modifier, so a case can combine several with a bitwise or.
    constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000,
                            capsLock = 0x10000, fn = 0x800000;
    struct Case {
        std::uint16_t key;
        Activity activity;
        std::uint64_t flags;
        Disposition expected;
    };
    // Control, option or command lets a key through even when it is a hotkey or when a harmless
    // modifier is held as well, as with control and fn together. Shift, caps lock and fn change
    // nothing. Outside gameplay, and while the state is unknown, keys go through, so a missing
    // answer never blocks typing.
    const Case cases[] = {
        {2, Activity::gameplay, 0, Disposition::hotkey},
        {14, Activity::gameplay, shift, Disposition::hotkey},
        {14, Activity::gameplay, capsLock | fn, Disposition::hotkey},
        {12, Activity::gameplay, 0, Disposition::consume},
        {12, Activity::gameplay, shift, Disposition::consume},
        {2, Activity::gameplay, control, Disposition::passThrough},
        {3, Activity::gameplay, control | fn, Disposition::passThrough},
        {49, Activity::gameplay, option, Disposition::passThrough},
        {12, Activity::gameplay, command, Disposition::passThrough},
        {2, Activity::nonGameplay, 0, Disposition::passThrough},
        {2, Activity::unknown, 0, Disposition::passThrough},
        {12, Activity::nonGameplay, shift, Disposition::passThrough},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BridgeKeyboardEventPolicy::disposition(c.key, c.activity, c.flags), c.expected)
            << c.key << " " << int(c.activity) << " " << c.flags;
    // Covers bound and unbound codes alike: command shortcuts stay with the system whatever the
    // key.
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(BridgeKeyboardEventPolicy::disposition(std::uint16_t(key), Activity::gameplay, command),
                  Disposition::passThrough);
}

TEST(BridgeSessionGenerationTest, AcceptsOnlyTheCurrentGenerationAndWrapsAround)
{
    BridgeSessionGeneration generation;
    // A new object starts at generation 0 and accepts it before the first advance.
    EXPECT_TRUE(generation.accepts(0));
    EXPECT_EQ(generation.advance(), 1u);
    EXPECT_FALSE(generation.accepts(0));
    EXPECT_TRUE(generation.accepts(1));
    // Sets the counter to its largest value. Unsigned arithmetic wraps to 0 on the next advance,
    // and 0 must then be accepted like any other current generation.
    generation.current = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(generation.advance(), 0u);
    EXPECT_TRUE(generation.accepts(0));
}

TEST(HotkeyActivityClassifierTest, HugeAndHostileDumpsAreReadInOnePass)
{
    const std::string game = "com.riotgames.league.teamfighttactics/com.epicgames.unreal.GameActivity";
    // Four megabytes without a line feed or a marker, which must be searched to the end and still
    // give unknown.
    std::string noise(4 << 20, 'x');
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify(noise), Activity::unknown);
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify(noise + "\ntopResumedActivity={" + game + "}"),
              Activity::gameplay);
    // One line of megabytes of words before the component.
    std::string words;
    // Puts 200,000 short words and their separators in front of the one that counts; a reader that
    // rescanned the line for each word would take very long here.
    for (int i = 0; i < 200000; ++i)
        words += "{w, ";
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify("topResumedActivity=" + words + game), Activity::gameplay);
    // Bytes of every value, the marker among them: never a crash, never gameplay by accident.
    std::string bytes;
    for (int i = 0; i < 1 << 16; ++i)
        bytes += char(i * 7919 % 256);
    // Either of the other two states is acceptable, since the bytes include slashes, separators
    // and line feeds; only gameplay would be wrong.
    EXPECT_NE(BridgeAndroidActivityClassifier::classify("topResumedActivity=" + bytes), Activity::gameplay);
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify("topResumedActivity="), Activity::unknown);
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify("topResumedActivity=/"), Activity::unknown);
    // The first two bytes of a three-byte UTF-8 character end the text, so decoding must not read
    // beyond it.
    EXPECT_EQ(BridgeAndroidActivityClassifier::classify("topResumedActivity=\xE2\x80"), Activity::unknown);
}

// The device's own activity dumps (tests/fixtures/android), as the bridge reads them.
TEST(HotkeyActivityClassifierTest, TheDevicesActivityDumps)
{
    using Activity = BridgeForegroundActivityState;
    const std::string game = "com.riotgames.league.teamfighttactics";
    // The type has no name, so the loop below has to use auto. Another application in front still
    // gives nonGameplay, whereas empty output tells nothing and gives unknown.
    const struct {
        const char *file;
        Activity expected;
    } cases[] = {
        {"activity-activities-game.txt", Activity::gameplay},
        {"activity-activities-sign-in.txt", Activity::nonGameplay},
        {"activity-activities-no-game.txt", Activity::nonGameplay},
        {"empty.txt", Activity::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BridgeAndroidActivityClassifier::classify(testsupport::androidFixture(c.file).toStdString(), game), c.expected)
            << c.file;
}
