/*
 * Converts runtime events to and from single-line JSON. One table pairs each kind with its wire
 * name and is searched in both directions, so writing and reading cannot drift apart.
 */
#include "RuntimeEvent.h"

#include "JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
struct KindName {
    RuntimeEvent::Kind kind;
    const char *name;
};
// A new kind needs a row here; without one kindName returns a null string and fromJson refuses the
// event.
constexpr KindName kindNames[] = {
    {RuntimeEvent::Kind::downloading, "downloading"},
    {RuntimeEvent::Kind::booting, "booting"},
    {RuntimeEvent::Kind::installingGame, "installing_game"},
    {RuntimeEvent::Kind::emulatorStarted, "emulator_started"},
    {RuntimeEvent::Kind::ready, "ready"},
    {RuntimeEvent::Kind::gameStopped, "game_stopped"},
    {RuntimeEvent::Kind::stopped, "stopped"},
    {RuntimeEvent::Kind::error, "error"},
};
}

QString RuntimeEvent::kindName(Kind kind)
{
    for (const auto &entry : kindNames)
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    return {};
}

std::optional<RuntimeEvent::Kind> RuntimeEvent::kindFromName(const QString &name)
{
    for (const auto &entry : kindNames)
        if (name == QLatin1String(entry.name))
            return entry.kind;
    return std::nullopt;
}

QByteArray RuntimeEvent::toJson() const
{
    QJsonObject object{{"event", kindName(event)}};
    // Presence is tested, not the value, so a pid or code of 0 is still written.
    if (message)
        object.insert("message", *message);
    if (pid)
        object.insert("pid", *pid);
    if (serial)
        object.insert("serial", *serial);
    if (code)
        object.insert("code", *code);
    // Compact output has no line breaks, and one inside message is escaped, so an event stays on
    // one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

RuntimeEvent RuntimeEvent::fromJson(const QByteArray &line)
{
    const JsonReader reader = JsonReader::parse(line);
    RuntimeEvent event;
    const auto kind = kindFromName(reader.string("event"));
    // The dereference below relies on fail not returning.
    if (!kind)
        reader.fail("event", QStringLiteral("a known event kind"));
    event.event = *kind;
    event.message = reader.optionalString("message");
    event.pid = reader.optionalInt32("pid");
    event.serial = reader.optionalString("serial");
    event.code = reader.optionalInt32("code");
    return event;
}
