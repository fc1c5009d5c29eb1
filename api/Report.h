#pragma once

#include "Database.h"
#include "EventSchema.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <array>

// What operators read after a period of play: events per day and kind, how long game
// sessions last, and frame times per scene from the performance histograms.
namespace Report {
struct SceneFrames {
    QString scene;
    qint64 windows = 0;
    qint64 frames = 0;
    std::array<qint64, EventSchema::histogramBuckets> histogram{};
    int p50 = 0, p95 = 0, p99 = 0; // bucket lower bounds in milliseconds
};

struct Data {
    QMap<QString, QMap<QString, qint64>> perDay; // day -> kind -> count
    QList<QPair<QString, qint64>> sessionLengths; // bucket -> count, shortest first, every bucket
    QList<SceneFrames> scenes;                    // by scene name
    qint64 events = 0;
};

// The lower bound of the bucket holding the p-th percentile frame; 0 for an empty histogram.
int percentile(const std::array<qint64, EventSchema::histogramBuckets> &histogram, int p);

Data collect(Database &database);
QString text(const Data &data);
QByteArray html(const Data &data);
}
