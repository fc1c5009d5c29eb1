/*
 * Checks that the keys of a telemetry record stand in the text in their declared order. KeyWalk
 * reads the raw bytes and collects the keys of each object by path, declared() gives the expected
 * lists for the record's event, and follows() compares the two. mismatches() reports the
 * differences, and comparedPaths() tells which declared objects were there to compare.
 */
#include "RecordKeyOrder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <stdexcept>

namespace RecordKeyOrder {
namespace {
// Every object's keys in the order of the text, by path.
class KeyWalk {
public:
    // Keeps a reference, so the text must outlive the walk.
    explicit KeyWalk(const QByteArray &text) : m_text(text) {}

    // Gives one key list for each object found at a path. For {"a":1,"b":[{"c":2},{"c":3}]} the
    // result is "$" with the single list (a, b), and "$.b[]" with the two lists (c) and (c).
    QMap<QString, QList<QStringList>> run()
    {
        value(QStringLiteral("$"));
        return m_keys;
    }

private:
    // Skips white space and returns the next character without consuming it. It throws at the end
    // of the text, so callers need no bounds check of their own.
    char peek()
    {
        while (m_at < m_text.size() && QByteArray(" \t\r\n").contains(m_text[m_at]))
            ++m_at;
        if (m_at >= m_text.size())
            throw std::runtime_error("the text ends early");
        return m_text[m_at];
    }
    void expect(char c)
    {
        if (peek() != c)
            throw std::runtime_error(std::string("expected ") + c);
        ++m_at;
    }
    QString string()
    {
        expect('"');
        QByteArray out;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // A backslash is copied together with the character after it, so an escaped quote does
            // not end the string. Escapes are not decoded; a key is compared as it is written.
            if (m_text[m_at] == '\\')
                out += m_text[m_at++];
            out += m_text[m_at++];
        }
        expect('"');
        return QString::fromUtf8(out);
    }
    void value(const QString &path)
    {
        const char c = peek();
        if (c == '{') {
            ++m_at;
            QStringList keys;
            if (peek() != '}') {
                // The condition only consumes the comma: ++m_at is never zero here, so peek()
                // alone decides whether another member follows.
                do {
                    const QString key = string();
                    keys << key;
                    expect(':');
                    value(path + QLatin1Char('.') + key);
                } while (peek() == ',' && ++m_at);
            }
            expect('}');
            m_keys[path] << keys;
        } else if (c == '[') {
            ++m_at;
            if (peek() != ']') {
                // Elements share one path without an index, so a single declaration covers every
                // element of an array.
                do
                    value(path + QStringLiteral("[]"));
                while (peek() == ',' && ++m_at);
            }
            expect(']');
        } else if (c == '"') {
            string();
        } else {
            // Numbers, true, false and null are skipped up to the next delimiter without being
            // checked, since only keys matter here.
            while (m_at < m_text.size() && !QByteArray(",]} \t\r\n").contains(m_text[m_at]))
                ++m_at;
        }
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
    QMap<QString, QList<QStringList>> m_keys;
};

QStringList words(const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); }

// The member lists as the records declare them; a trailing "?" marks an optional member.
QMap<QString, QStringList> declared(const QString &event)
{
    const QMap<QString, const char *> records{
        {"first_game_session", "schema_version event_id event occurred_on duration_bucket launcher_version launcher_build"},
        {"activation_snapshot", "schema_version event_id event snapshot_version diagnostics_consent_state "
                                "diagnostics_consent_version launcher_version launcher_build"},
        {"game_session_summary", "schema_version event_id event duration_seconds launcher_version launcher_build"},
        {"daily_active", "schema_version event_id event occurred_on launcher_version launcher_build"},
        {"game_session_diagnostics", "schema_version event_id event occurred_at duration_seconds launcher_version "
                                     "launcher_build consent_version launcher_settings device"},
        {"game_session_performance", "schema_version event_id event occurred_at launcher_version launcher_build "
                                     "launcher_settings device performance"},
    };
    QMap<QString, QStringList> paths;
    // An unknown event gives an empty map, which mismatches() takes to mean that the body is not a
    // record.
    if (!records.contains(event))
        return paths;
    paths[QStringLiteral("$")] = words(records.value(event));
    // The nested lists are added for every known event. That is harmless for a record without
    // these objects, because its walk finds no such paths.
    paths[QStringLiteral("$.launcher_settings")] = words("profile_id effects_quality_id display_width display_height "
                                                         "display_density ui_scale_percent guest_memory_mb guest_cpu_cores");
    paths[QStringLiteral("$.device")] = words("model_identifier macos_version physical_memory_mb logical_cpu_count");
    paths[QStringLiteral("$.performance")] =
        words("revision status collector classifier runtime segments diagnostics? elapsed_ms ready_ms? windows_attempted "
              "windows_missing background_skipped collector_ms peak_resident_mb thermal_samples");
    paths[QStringLiteral("$.performance.runtime")] =
        words("edition game_version game_version_code game_sha256 runtime_revision profile_sha256 cache_state");
    paths[QStringLiteral("$.performance.segments[]")] = words("scene stage_band age_band windows sampled_ms histogram");
    paths[QStringLiteral("$.performance.diagnostics")] =
        words("version implementation language measurements endpoints states signals dimensions contexts timings "
              "backoff_windows game_log?");
    paths[QStringLiteral("$.performance.diagnostics.game_log")] =
        words("reads lifecycle lifecycle_age phase_events phase_age contexts_near_event");
    return paths;
}

// Walks the declaration once and moves `next` on at each match. With "a b? c" the keys (a, c)
// pass, as b may be absent; (a, c, b) fail, because b is left over at the end; and (a, b) fail,
// because c is required.
bool follows(const QStringList &keys, const QStringList &declaration)
{
    qsizetype next = 0;
    for (const QString &member : declaration) {
        const bool optional = member.endsWith(QLatin1Char('?'));
        const QString name = optional ? member.chopped(1) : member;
        if (next < keys.size() && keys[next] == name)
            ++next;
        else if (!optional)
            return false;
    }
    return next == keys.size();
}
}

// Returns one line for each object whose keys are out of order, missing or undeclared, and an
// empty string when all of them fit.
QString mismatches(const QByteArray &body)
{
    // QJsonObject sorts its keys and loses the order of the text, so it serves only to find the
    // event name.
    const QString event = QJsonDocument::fromJson(body).object().value(QStringLiteral("event")).toString();
    const QMap<QString, QStringList> expected = declared(event);
    if (expected.isEmpty())
        return QStringLiteral("not a record: ") + QString::fromUtf8(body.left(200));
    QStringList found;
    try {
        const auto keys = KeyWalk(body).run();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            // Objects without a declared list are passed over; their key order is not checked.
            if (!expected.contains(it.key()))
                continue;
            for (const QStringList &object : it.value())
                if (!follows(object, expected.value(it.key())))
                    found << it.key() + QStringLiteral(": ") + object.join(QLatin1Char(' '));
        }
    } catch (const std::exception &error) {
        // The walk throws before any comparison starts, so the error text is then the only line
        // reported.
        found << QString::fromLatin1(error.what());
    }
    return found.join(QLatin1Char('\n'));
}

// Lets a test make sure that an empty result from mismatches() really covered the objects it cares
// about. An unknown event or a text that breaks off gives an empty list.
QStringList comparedPaths(const QByteArray &body)
{
    const QMap<QString, QStringList> expected =
        declared(QJsonDocument::fromJson(body).object().value(QStringLiteral("event")).toString());
    QStringList paths;
    try {
        for (const QString &path : KeyWalk(body).run().keys())
            if (expected.contains(path))
                paths << path;
    } catch (const std::exception &) {
    }
    return paths;
}
}
