#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One line of the runtime script's output: what the emulated game is doing.
struct RuntimeEvent {
    enum class Kind { downloading, booting, installingGame, emulatorStarted, ready, gameStopped, stopped, error };

    Kind event = Kind::downloading;
    std::optional<QString> message;
    std::optional<qint32> pid;
    std::optional<QString> serial;
    std::optional<qint32> code;

    bool operator==(const RuntimeEvent &) const = default;

    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name);

    // Compact JSON without absent fields, e.g. {"event":"emulator_started","pid":4242}.
    QByteArray toJson() const;
    // Throws DecodingError for text that is not a valid event (unknown kind, wrong types).
    static RuntimeEvent fromJson(const QByteArray &line);
};
