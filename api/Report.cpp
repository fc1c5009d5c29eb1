/*
 * Gathers play statistics from the event tables and renders them as plain text or as a
 * self-contained HTML page. collect() is the only function that touches the database: it fills a
 * Data with daily counts, session lengths and per-scene histograms, and derives the percentiles
 * once those histograms are merged. text() and html() only read that Data, so both show the same
 * figures. html() draws its charts through barChart() as inline SVG.
 */
#include "Report.h"

#include <algorithm>
#include <limits>

#include <QSqlQuery>
#include <QStringList>

namespace Report {
namespace {
// The column order of both reports. Only kinds listed here get a column, though the overall event
// count includes each stored kind.
const QStringList eventKinds = {"first_game_session", "activation_snapshot", "game_session_summary", "daily_active",
                                "game_session_diagnostics", "game_session_performance"};
// Must match the names in the CASE expression of collect(), since counts are looked up by these
// strings; a name missing here would drop its sessions from the report.
const QStringList lengthBuckets = {"under_5m", "5_15m", "15_30m", "30_60m", "60_120m", "120_240m", "over_240m"};

// Double quotes are escaped as well, so the result also fits inside a double-quoted attribute such
// as aria-label.
QString escape(const QString &text) { return text.toHtmlEscaped(); }

// A bar chart as inline SVG: one bar per value, labels under every `labelEvery`-th bar.
QString barChart(const QString &title, const QStringList &labels, const QList<qint64> &values, int labelEvery = 1,
                 const QList<QPair<int, QString>> &markers = {})
{
    // These leave a plot area of 840 by 156 pixels. The bottom margin holds two rows of text: bar
    // labels 14 pixels below the axis and marker names 30 below.
    const int width = 900, height = 220, left = 50, bottom = 40, top = 24;
    const int plotWidth = width - left - 10, plotHeight = height - bottom - top;
    // Starting at 1 keeps the division by maximum valid when the values are empty or all zero.
    qint64 maximum = 1;
    for (qint64 v : values)
        maximum = qMax(maximum, v);
    // The width of one slot, which holds a bar and its gaps. Seven values give slots of 120
    // pixels, each with a 96 pixel bar set in by 12.
    const double step = values.isEmpty() ? 0 : double(plotWidth) / values.size();
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%1\" height=\"%2\" "
                                 "role=\"img\" aria-label=\"%3\">")
                      .arg(width)
                      .arg(height)
                      .arg(escape(title));
    svg += QStringLiteral("<text x=\"%1\" y=\"16\" class=\"title\">%2</text>").arg(left).arg(escape(title));
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#888\"/>")
               .arg(left)
               .arg(top + plotHeight)
               .arg(left + plotWidth);
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\" class=\"axis\">%3</text>")
               .arg(left - 4)
               .arg(top + 10)
               .arg(maximum);
    for (int i = 0; i < values.size(); ++i) {
        // SVG's y axis runs downwards, so a bar starts at the plot's bottom less its height. A
        // value at half the maximum is 78 high and starts at y = 24 + 156 - 78 = 102.
        const double barHeight = double(values[i]) * plotHeight / double(maximum);
        const double x = left + i * step;
        svg += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#2f6fde\"><title>%5: %6</title></rect>")
                   .arg(x + step * 0.1, 0, 'f', 1)
                   .arg(top + plotHeight - barHeight, 0, 'f', 1)
                   .arg(qMax(1.0, step * 0.8), 0, 'f', 1)
                   .arg(barHeight, 0, 'f', 1)
                   .arg(escape(labels.value(i)))
                   .arg(values[i]);
        // labelEvery must be at least 1, because it is the divisor here. Bars without a label
        // still show theirs in the tooltip.
        if (i % labelEvery == 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" class=\"axis\">%3</text>")
                       .arg(x + step / 2, 0, 'f', 1)
                       .arg(top + plotHeight + 14)
                       .arg(escape(labels.value(i)));
    }
    // Percentiles in one bucket share one marker ("p95 p99").
    QMap<int, QStringList> merged;
    for (const auto &[index, name] : markers)
        merged[index] << name;
    for (auto marker = merged.begin(); marker != merged.end(); ++marker) {
        const int index = marker.key();
        const QString name = marker.value().join(QLatin1Char(' '));
        // Adding a half puts the line through the middle of the bar instead of at its left edge.
        const double x = left + (index + 0.5) * step;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#d9480f\" stroke-dasharray=\"4 3\"/>"
                              "<text x=\"%1\" y=\"%4\" text-anchor=\"middle\" class=\"marker\">%5</text>")
                   .arg(x, 0, 'f', 1)
                   .arg(top)
                   .arg(top + plotHeight)
                   .arg(top + plotHeight + 30)
                   .arg(escape(name));
    }
    svg += QStringLiteral("</svg>");
    return svg;
}
}

// Walks the buckets from the fastest up, adding counts until the wanted rank is covered, so the
// answer is as coarse as the buckets are.
int percentile(const std::array<qint64, EventSchema::histogramBuckets> &histogram, int p)
{
    // 85 counts below 2^63 and the rank times 100 stay far inside 128 bits.
    __extension__ using Wide = __int128;
    Wide total = 0;
    for (qint64 count : histogram)
        total += count;
    if (total == 0)
        return 0;
    // The rank of the p-th percentile frame, counted from 1 (nearest-rank method).
    const Wide rank = std::max<Wide>(1, (total * p + 99) / 100);
    Wide seen = 0;
    for (int i = 0; i < EventSchema::histogramBuckets; ++i) {
        seen += histogram[size_t(i)];
        if (seen >= rank)
            return EventSchema::bucketLowerBounds()[size_t(i)];
    }
    // With counts that are not negative, this is reached only when p is above 100, because
    // otherwise the running sum gets to the rank inside the loop.
    return EventSchema::bucketLowerBounds().back();
}

namespace {
// Sums of many events' counts stop at the largest 64-bit value instead of wrapping.
void addSaturating(qint64 &sum, qint64 count)
{
    // The builtin stores the wrapped result in sum even when it reports overflow, so the next line
    // has to overwrite it. Clamping to the maximum suits counts, which only grow upwards.
    if (__builtin_add_overflow(sum, count, &sum))
        sum = std::numeric_limits<qint64>::max();
}
}

Data collect(Database &database)
{
    Data data;
    QSqlQuery perDay = database.run(QStringLiteral("SELECT day, kind, COUNT(*) FROM events GROUP BY day, kind ORDER BY day, kind"));
    while (perDay.next()) {
        data.perDay[perDay.value(0).toString()][perDay.value(1).toString()] = perDay.value(2).toLongLong();
        data.events += perDay.value(2).toLongLong();
    }
    // Holds only the buckets that have sessions, in name order. The loop over lengthBuckets then
    // restores the order by length.
    QMap<QString, qint64> lengths;
    // The upper bounds are inclusive, in whole seconds: 299 falls in under_5m and 300 in 5_15m.
    // The last bound breaks the pattern, as exactly 14400 seconds is still 120_240m and over_240m
    // begins at 14401.
    QSqlQuery sessions = database.run(QStringLiteral(
        "SELECT CASE WHEN duration_seconds <= 299 THEN 'under_5m' WHEN duration_seconds <= 899 THEN '5_15m' "
        "WHEN duration_seconds <= 1799 THEN '15_30m' WHEN duration_seconds <= 3599 THEN '30_60m' "
        "WHEN duration_seconds <= 7199 THEN '60_120m' WHEN duration_seconds <= 14400 THEN '120_240m' "
        "ELSE 'over_240m' END AS bucket, COUNT(*) FROM events WHERE kind = 'game_session_summary' GROUP BY bucket"));
    while (sessions.next())
        lengths[sessions.value(0).toString()] = sessions.value(1).toLongLong();
    // A bucket without sessions reads as 0 from the map, so the charts and tables keep a fixed set
    // of rows.
    for (const QString &bucket : lengthBuckets)
        data.sessionLengths << qMakePair(bucket, lengths.value(bucket));

    QMap<QString, SceneFrames> scenes;
    QSqlQuery segments = database.run(QStringLiteral("SELECT scene, windows, histogram FROM performance_segments"));
    while (segments.next()) {
        // The first segment of a scene creates its entry with zeroed counts, and later ones add to
        // it. The map also gives the scenes their name order.
        SceneFrames &scene = scenes[segments.value(0).toString()];
        scene.scene = segments.value(0).toString();
        addSaturating(scene.windows, segments.value(1).toLongLong());
        const QStringList counts = segments.value(2).toString().split(QLatin1Char(','));
        // Both limits matter: extra numbers in the text would run past the array, and a shorter
        // list leaves the remaining buckets as they were.
        for (int i = 0; i < EventSchema::histogramBuckets && i < counts.size(); ++i) {
            addSaturating(scene.histogram[size_t(i)], counts[i].toLongLong());
            addSaturating(scene.frames, counts[i].toLongLong());
        }
    }
    // Percentiles wait until all segments are merged, because those of separate segments cannot be
    // combined into one for the whole scene. Each scene is taken as a copy, which is completed and
    // then added to the result.
    for (SceneFrames scene : scenes) {
        scene.p50 = percentile(scene.histogram, 50);
        scene.p95 = percentile(scene.histogram, 95);
        scene.p99 = percentile(scene.histogram, 99);
        data.scenes << scene;
    }
    return data;
}

// Lays the figures out in fixed-width columns: a negative field width aligns left, a positive one
// right. The longest kind names have exactly 24 characters, so a longer one would need wider
// columns here to stay aligned.
QString text(const Data &data)
{
    QString out;
    out += QStringLiteral("Events per day (%1 in all)\n").arg(data.events);
    out += QStringLiteral("%1").arg(QStringLiteral("day"), -12);
    for (const QString &kind : eventKinds)
        out += QStringLiteral(" %1").arg(kind, 24);
    out += QLatin1Char('\n');
    for (auto day = data.perDay.begin(); day != data.perDay.end(); ++day) {
        out += QStringLiteral("%1").arg(day.key(), -12);
        // A kind with no events that day has no map entry and prints as 0, which keeps the columns
        // in place.
        for (const QString &kind : eventKinds)
            out += QStringLiteral(" %1").arg(day.value().value(kind), 24);
        out += QLatin1Char('\n');
    }
    out += QStringLiteral("\nGame session lengths\n");
    for (const auto &[bucket, count] : data.sessionLengths)
        out += QStringLiteral("%1 %2\n").arg(bucket, -12).arg(count);
    out += QStringLiteral("\nFrame times per scene (ms, bucket lower bounds)\n");
    out += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(QStringLiteral("scene"), -16)
               .arg(QStringLiteral("windows"), 8)
               .arg(QStringLiteral("frames"), 10)
               .arg(QStringLiteral("p50"), 5)
               .arg(QStringLiteral("p95"), 5)
               .arg(QStringLiteral("p99"), 5);
    for (const SceneFrames &scene : data.scenes)
        out += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                   .arg(scene.scene, -16)
                   .arg(scene.windows, 8)
                   .arg(scene.frames, 10)
                   .arg(scene.p50, 5)
                   .arg(scene.p95, 5)
                   .arg(scene.p99, 5);
    return out;
}

// The styles and the SVG charts are part of the page, so it can be saved or sent as a single file.
// Text from the data goes through escape() before it enters the markup.
QByteArray html(const Data &data)
{
    QString page = QStringLiteral(
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kestrelyn API report</title>"
        "<style>body{font-family:sans-serif;margin:24px;color:#222}table{border-collapse:collapse;margin:8px 0 24px}"
        "td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}th:first-child,td:first-child{text-align:left}"
        ".chart{display:block;margin:8px 0 24px}.chart .title{font-size:14px;font-weight:bold}"
        ".chart .axis{font-size:10px;fill:#555}.chart .marker{font-size:11px;fill:#d9480f}</style></head><body>"
        "<h1>Kestrelyn API report</h1>");
    page += QStringLiteral("<h2>Events per day</h2><p>%1 events in all.</p><table><tr><th>day</th>").arg(data.events);
    for (const QString &kind : eventKinds)
        page += QStringLiteral("<th>%1</th>").arg(escape(kind));
    page += QStringLiteral("</tr>");
    QStringList days;
    QList<qint64> totals;
    for (auto day = data.perDay.begin(); day != data.perDay.end(); ++day) {
        page += QStringLiteral("<tr><td>%1</td>").arg(escape(day.key()));
        // Adds up the kinds shown in the table, so each bar of the daily chart equals the sum of
        // its row.
        qint64 total = 0;
        for (const QString &kind : eventKinds) {
            page += QStringLiteral("<td>%1</td>").arg(day.value().value(kind));
            total += day.value().value(kind);
        }
        page += QStringLiteral("</tr>");
        days << day.key();
        totals << total;
    }
    page += QStringLiteral("</table>");
    // Thins out the day labels as the period grows: up to 23 days each bar is labelled, while 60
    // days give 60 / 12 = 5, a label under every fifth bar. The minimum of 1 covers periods
    // shorter than 12 days.
    page += barChart(QStringLiteral("Events per day"), days, totals, qMax<int>(1, int(days.size()) / 12));

    QStringList bucketNames;
    QList<qint64> bucketCounts;
    for (const auto &[bucket, count] : data.sessionLengths) {
        bucketNames << bucket;
        bucketCounts << count;
    }
    page += QStringLiteral("<h2>Game session lengths</h2>");
    page += barChart(QStringLiteral("Sessions by length"), bucketNames, bucketCounts);

    page += QStringLiteral("<h2>Frame times per scene</h2><table><tr><th>scene</th><th>windows</th><th>frames</th>"
                           "<th>p50 ms</th><th>p95 ms</th><th>p99 ms</th></tr>");
    for (const SceneFrames &scene : data.scenes)
        page += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(escape(scene.scene))
                    .arg(scene.windows)
                    .arg(scene.frames)
                    .arg(scene.p50)
                    .arg(scene.p95)
                    .arg(scene.p99);
    page += QStringLiteral("</table>");
    // Shared by all the scene charts, both as bar labels and as the table for turning a percentile
    // back into a bar position.
    QStringList bounds;
    for (int bound : EventSchema::bucketLowerBounds())
        bounds << QString::number(bound);
    for (const SceneFrames &scene : data.scenes) {
        QList<qint64> counts(scene.histogram.begin(), scene.histogram.end());
        // A scene keeps its percentiles as milliseconds, but barChart() wants a bar index. Looking
        // the number up among the bounds recovers it, which relies on each bound appearing once.
        const auto index = [&](int bound) { return int(bounds.indexOf(QString::number(bound))); };
        page += barChart(QStringLiteral("Frame times in %1 (ms)").arg(scene.scene), bounds, counts, 5,
                         {{index(scene.p50), QStringLiteral("p50")}, {index(scene.p95), QStringLiteral("p95")},
                          {index(scene.p99), QStringLiteral("p99")}});
    }
    page += QStringLiteral("</body></html>\n");
    return page.toUtf8();
}
}
