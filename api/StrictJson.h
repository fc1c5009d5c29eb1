#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// A JSON reader for bytes from the network. Unlike QJsonDocument it refuses duplicate
// keys, invalid UTF-8, lone surrogates, integers outside 64 bits and anything deeper,
// longer or wider than its limits, so one request cannot cost more than its size.
namespace StrictJson {
struct Limits {
    int maximumDepth = 8;
    int maximumStringBytes = 1024;
    int maximumMembers = 256; // per object or array
};

struct Result {
    std::optional<QJsonValue> value;
    QString error; // set when value is absent
};

Result parse(const QByteArray &text, const Limits &limits = {});
}
