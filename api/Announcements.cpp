#include "Announcements.h"

#include "EventSchema.h"
#include "ImageStore.h"
#include "OperatorError.h"
#include "VersionOrder.h"
#include "Versions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>

namespace Announcements {
namespace {
// Reads by position, so indexes 0 to 9 must follow the order of `columns`; a name inserted in the
// middle there shifts the fields after it.
Announcement fromRow(const QSqlQuery &row)
{
    Announcement a;
    a.id = row.value(0).toString();
    a.trigger = row.value(1).toString();
    a.title = row.value(2).toString();
    a.text = row.value(3).toString();
    a.imageName = row.value(4).toString();
    a.showOnce = row.value(5).toLongLong() != 0;
    a.minimumVersion = row.value(6).toString();
    a.maximumVersion = row.value(7).toString();
    a.createdAt = row.value(8).toLongLong();
    // NULL must stay an empty optional: toLongLong() would turn it into 0, a retirement in 1970.
    if (!row.value(9).isNull())
        a.retiredAt = row.value(9).toLongLong();
    return a;
}

// Serves both INSERT and SELECT. A new column also needs another placeholder and value in add()
// and another index in fromRow().
const QString columns = QStringLiteral("id, trigger_name, title, body, image_name, show_once, minimum_version, "
                                       "maximum_version, created_at, retired_at");

// Stores an empty optional field as a typed NULL. fromRow() reads NULL back as an empty string, so
// the round trip keeps "no picture" and "open bound".
QVariant textOrNull(const QString &text) { return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text); }
}

bool isTrigger(const QString &text) { return text == QLatin1String("launcher_started") || text == QLatin1String("game_closed"); }

void validate(const Announcement &a, const QString &publicBaseURL)
{
    static const QRegularExpression idPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,63}$"));
    if (!idPattern.match(a.id).hasMatch())
        throw OperatorError(QStringLiteral("The id must be 1 to 64 letters, digits, '.', '_' or '-', starting with a letter or digit"));
    if (!isTrigger(a.trigger))
        throw OperatorError(QStringLiteral("The trigger must be launcher_started or game_closed"));
    const qsizetype titleBytes = a.title.toUtf8().size();
    const qsizetype textBytes = a.text.toUtf8().size();
    if (titleBytes < 1 || titleBytes > 120)
        throw OperatorError(QStringLiteral("The title must be 1 to 120 bytes of UTF-8"));
    if (textBytes < 1 || textBytes > 4000)
        throw OperatorError(QStringLiteral("The text must be 1 to 4000 bytes of UTF-8"));
    for (const QString &bound : {a.minimumVersion, a.maximumVersion})
        if (!bound.isEmpty() && !EventSchema::isLauncherVersion(bound))
            throw OperatorError(QStringLiteral("Not a launcher version: ") + bound);
    if (!a.minimumVersion.isEmpty() && !a.maximumVersion.isEmpty() && VersionOrder::compare(a.minimumVersion, a.maximumVersion) > 0)
        throw OperatorError(QStringLiteral("The minimum version is above the maximum"));
    if (!a.imageName.isEmpty() && !ImageStore::isValidName(a.imageName))
        throw OperatorError(QStringLiteral("Not a picture name: ") + a.imageName);
    // The launcher reads at most 16 KiB; escaping can make a 4000-byte text larger than that.
    if (response(a, publicBaseURL).size() > maximumResponseBytes)
        throw OperatorError(QStringLiteral("The announcement would be larger than 16384 bytes as JSON"));
}

void add(Database &database, const Announcement &a)
{
    // A taken id inserts nothing and raises no SQL error, so the affected row count below tells a
    // duplicate from a storage failure.
    QSqlQuery insert = database.run(
        QStringLiteral("INSERT INTO announcements (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING").arg(columns),
        {a.id, a.trigger, a.title, a.text, textOrNull(a.imageName), a.showOnce ? 1 : 0, textOrNull(a.minimumVersion),
         textOrNull(a.maximumVersion), a.createdAt, QVariant(QMetaType(QMetaType::LongLong))});
    if (insert.numRowsAffected() != 1)
        throw OperatorError(QStringLiteral("An announcement with the id %1 exists already").arg(a.id));
}

QList<Announcement> list(Database &database, bool includeRetired)
{
    QSqlQuery query = database.run(QStringLiteral("SELECT %1 FROM announcements %2 ORDER BY created_at, id")
                                       .arg(columns, includeRetired ? QString() : QStringLiteral("WHERE retired_at IS NULL")));
    QList<Announcement> result;
    while (query.next())
        result << fromRow(query);
    return result;
}

void retire(Database &database, const QString &id, qint64 nowMS)
{
    // The NULL condition keeps the first retirement time. Retiring twice changes no row and gives
    // the same error as an unknown id.
    QSqlQuery update = database.run(QStringLiteral("UPDATE announcements SET retired_at = ? WHERE id = ? AND retired_at IS NULL"),
                                    {nowMS, id});
    if (update.numRowsAffected() != 1)
        throw OperatorError(QStringLiteral("No active announcement has the id ") + id);
}

std::optional<Announcement> find(Database &database, const QString &trigger, const QString &version)
{
    // Active announcements are few; the version range is checked here, in one ordering for both databases.
    QSqlQuery query = database.run(
        QStringLiteral("SELECT %1 FROM announcements WHERE trigger_name = ? AND retired_at IS NULL "
                       "ORDER BY created_at DESC, id DESC LIMIT 200").arg(columns),
        {trigger});
    // Rows come newest first, so the first match wins. If the newest message excludes the caller's
    // version, the loop goes on to older ones, within the 200 rows fetched.
    while (query.next()) {
        Announcement a = fromRow(query);
        if (Versions::inRange(version, a.minimumVersion, a.maximumVersion))
            return a;
    }
    return std::nullopt;
}

// validate() also calls this to measure the size, so what it checks is what gets sent. The base
// URL must end with a slash because the path is appended directly.
QByteArray response(const Announcement &a, const QString &publicBaseURL)
{
    QJsonObject object{{QStringLiteral("schema_version"), 1},
                       {QStringLiteral("id"), a.id},
                       {QStringLiteral("trigger"), a.trigger},
                       {QStringLiteral("title"), a.title},
                       {QStringLiteral("text"), a.text},
                       {QStringLiteral("show_once"), a.showOnce}};
    // The key is left out when there is no picture, instead of being sent empty.
    if (!a.imageName.isEmpty())
        object.insert(QStringLiteral("image_url"), publicBaseURL + QStringLiteral("v1/images/") + a.imageName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
}
