#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// The six event records the launcher uploads, checked field by field: exact key sets,
// types, fixed values and bounds. What a report needs is lifted into plain columns.
namespace EventSchema {
inline constexpr int histogramBuckets = 85;
inline constexpr qint64 maximumBodyBytes = 256 * 1024;

struct Segment {
    QString scene, stageBand, ageBand;
    qint64 windows = 0;
    qint64 sampledMS = 0;
    std::array<qint64, histogramBuckets> histogram{};
};

struct Event {
    QString eventID;
    QString kind;
    qint64 revision = 0; // performance events only; 0 for the rest
    QString day;         // the UTC day the event names or happened on; empty when it names none
    QString launcherVersion;
    std::optional<qint64> durationSeconds;
    QString durationBucket;
    QList<Segment> segments;
    QByteArray raw; // the body as received
};

struct Outcome {
    std::optional<Event> event;
    QString error; // why the body was refused
};

// Parses and validates one request body.
Outcome validate(const QByteArray &body);

// The lower bound in milliseconds of each frame-time bucket.
const std::array<int, histogramBuckets> &bucketLowerBounds();

bool isLauncherVersion(const QString &text);
}
