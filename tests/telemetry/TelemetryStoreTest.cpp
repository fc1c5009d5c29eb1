/*
 * Runs a table of stored values through loadObject and checks two results for each: whether an
 * object comes back and whether the key is still in the settings afterwards. The cases share one
 * key and one settings object, and each turn overwrites the key before loading, so a removal in
 * one case does not affect the next.
 */
#include "TelemetryStore.h"

#include <QJsonValue>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
TEST(TelemetryStore, AStoredObjectIsReadOnlyWhenItIsAWholeValidObjectWithinItsLimit)
{
    const struct {
        const char *name;
        QVariant stored;
        bool readable;
    } cases[] = {
        {"an object", QByteArray(R"({"event":"a"})"), true},
        {"not JSON", QByteArray("not json"), false},
        {"cut short", QByteArray(R"({"event":)"), false},
        {"a list", QByteArray(R"([{"event":"a"}])"), false},
        {"a string", QByteArray(R"("event")"), false},
        {"over the limit", QByteArray(R"({"event":"a","padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"), false},
        {"refused by its check", QByteArray(R"({"event":"b"})"), false},
        {"a number", 42, false},
    };
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("defaults.ini"), QSettings::IniFormat);
    TelemetryStore store(defaults);
    // The "b" record is short, well-formed JSON, so only this predicate can refuse it.
    const auto isEventA = [](const QJsonObject &object) { return object.value("event") == QJsonValue("a"); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setValue("record", c.stored);
        // With a limit of 40, the 13-character {"event":"a"} fits, while the padded object would
        // pass the predicate and fails on length alone.
        const std::optional<QJsonObject> loaded = store.loadObject("record", 40, isEventA);
        EXPECT_EQ(loaded.has_value(), c.readable);
        if (loaded) {
            EXPECT_EQ(*loaded, (QJsonObject{{"event", "a"}}));
        }
        // What cannot be read is removed, so it is not read again.
        EXPECT_EQ(defaults.contains("record"), c.readable);
    }
    EXPECT_FALSE(store.loadObject("never.stored", 40, isEventA).has_value());
}
} // namespace
