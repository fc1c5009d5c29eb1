/*
 * Pins the JSON form of a runtime event in both directions. Decoding ignores unknown keys but
 * throws on wrong types, unknown or missing event names and text that is not JSON. Encoding leaves
 * absent fields out.
 */
#include "JsonReader.h"
#include "RuntimeEvent.h"

#include <gtest/gtest.h>

TEST(RuntimeEvent, DecodesWhatTheScriptPrints)
{
    const RuntimeEvent booting = RuntimeEvent::fromJson(R"({"event":"booting"})");
    RuntimeEvent expected;
    expected.event = RuntimeEvent::Kind::booting;
    EXPECT_EQ(booting, expected);

    const RuntimeEvent started = RuntimeEvent::fromJson(R"({"event":"emulator_started","pid":4242,"serial":"emulator-5582"})");
    EXPECT_EQ(started.pid, 4242);
    EXPECT_EQ(started.serial, "emulator-5582");

    const RuntimeEvent extra = RuntimeEvent::fromJson(R"({"event":"error","message":"x","extra":1})");
    EXPECT_EQ(extra.event, RuntimeEvent::Kind::error);
    EXPECT_EQ(extra.message, "x");

    // A code must be whole and in range: 4294967296 is 2^32, one past the largest unsigned 32-bit
    // value, and 1.5 has a fraction. The quoted pid shows that strings are not converted to
    // numbers.
    for (const char *bad : {R"({"event":"ready","pid":"12"})", R"({"event":"launching"})", R"({"pid":1})",
                            R"({"event":"stopped","code":4294967296})", R"({"event":"stopped","code":1.5})", "not json", ""})
        EXPECT_THROW(RuntimeEvent::fromJson(bad), DecodingError) << bad;
}

TEST(RuntimeEvent, EncodesWithoutAbsentFieldsAndRoundTrips)
{
    RuntimeEvent event{RuntimeEvent::Kind::emulatorStarted, std::nullopt, 4242, QStringLiteral("emulator-5582"), std::nullopt};
    EXPECT_EQ(event.toJson(), R"({"event":"emulator_started","pid":4242,"serial":"emulator-5582"})");
    for (auto kind : {RuntimeEvent::Kind::downloading, RuntimeEvent::Kind::installingGame, RuntimeEvent::Kind::gameStopped,
                      RuntimeEvent::Kind::stopped}) {
        // The multi-word kinds check that encoder and decoder agree on the underscore names, and
        // -3 that a code keeps its sign.
        RuntimeEvent original{kind, QStringLiteral("m"), std::nullopt, std::nullopt, -3};
        EXPECT_EQ(RuntimeEvent::fromJson(original.toJson()), original);
    }
    EXPECT_EQ(RuntimeEvent::kindName(RuntimeEvent::Kind::installingGame), "installing_game");
}
