/*
 * Supplies the release manifest that the tests decode, as an editable JSON object plus a function
 * that turns it into bytes. Tests alter the object or replace text in the bytes, so both the
 * values and the printed form matter to them.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// A release manifest that passes validation; tests change one thing at a time.
inline QJsonObject validManifestJson()
{
    // Shared by the components, the game's base digest and base.apk. The last two must match for
    // validation; the split APK gets another digest so that a text replacement can reach it alone.
    const QString digest(64, QLatin1Char('a'));
    auto component = [&](const char *id, const char *root, const char *path) {
        return QJsonObject{{"id", id},       {"version", "1"},  {"url", QString("https://dl.google.com/android/%1.zip").arg(id)},
                           {"size", 1000},   {"sha256", digest}, {"archiveRoot", root}, {"installPath", path}};
    };
    auto profile = [](const char *id, int width, int height) {
        return QJsonObject{{"id", id}, {"title", id}, {"width", width}, {"height", height}, {"density", 320}, {"memoryMB", 6144}};
    };
    // The disk minimum is exactly 10 GiB, 10 times 1073741824, the smallest value accepted.
    return QJsonObject{
        {"schemaVersion", 1},
        {"minimumFreeBytes", 10737418240LL},
        {"components", QJsonArray{component("emulator", "emulator", "emulator"),
                                  component("platform-tools", "platform-tools", "platform-tools"),
                                  component("system-image", "arm64-v8a", "system-images/android-36/google_apis/arm64-v8a")}},
        {"game", QJsonObject{{"packageName", "com.riotgames.league.teamfighttactics"},
                             {"version", "16.4.2-7890123"},
                             {"versionCode", 1604020},
                             {"baseSHA256", digest},
                             {"apks", QJsonArray{QJsonObject{{"name", "base.apk"}, {"size", 5000}, {"sha256", digest}},
                                                 QJsonObject{{"name", "split_config.arm64_v8a.apk"}, {"size", 300},
                                                             {"sha256", QString(64, QLatin1Char('b'))}}}}}},
        {"profiles", QJsonArray{profile("balanced", 1920, 1080), profile("quality", 2560, 1440), profile("ultra", 2880, 1620),
                                profile("4k", 3840, 2160)}},
    };
}

// The default output is indented and puts a space after each colon, which text replacements such
// as "size": 1000 rely on.
inline QByteArray toDocument(const QJsonObject &object) { return QJsonDocument(object).toJson(); }
