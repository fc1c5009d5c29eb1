/*
 * Wraps one named Qt SQL connection so that the same code runs on SQLite and PostgreSQL.
 * DatabaseLocation::parse() turns the configured text into settings, the constructor only
 * registers them, and open() connects and can be called again before each use. Statements go
 * through run(), which caches the ones that write, or through execute() for schema changes.
 * migrate() brings the schema up to date inside a Transaction, which rolls back unless it was
 * committed. Failures are thrown as StorageError.
 */
#include "Database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

namespace {
struct Migration {
    int version;
    QStringList statements;
};

// One schema for both databases: only types and statements both understand.
const QList<Migration> &migrations()
{
    // Append new entries with rising version numbers. Editing one that is already applied has no
    // effect on existing databases, since migrate() skips versions up to the recorded maximum.
    static const QList<Migration> list = {
        {1,
         {QStringLiteral("CREATE TABLE events ("
                         "event_id TEXT PRIMARY KEY, kind TEXT NOT NULL, revision BIGINT NOT NULL, "
                         "day TEXT NOT NULL, received_at BIGINT NOT NULL, launcher_version TEXT NOT NULL, "
                         "duration_seconds BIGINT, duration_bucket TEXT, raw TEXT)"),
          QStringLiteral("CREATE INDEX events_by_day ON events (day, kind)"),
          QStringLiteral("CREATE INDEX events_by_received_at ON events (received_at)"),
          QStringLiteral("CREATE TABLE performance_segments ("
                         "event_id TEXT NOT NULL, position INTEGER NOT NULL, scene TEXT NOT NULL, "
                         "stage_band TEXT NOT NULL, age_band TEXT NOT NULL, windows BIGINT NOT NULL, "
                         "sampled_ms BIGINT NOT NULL, histogram TEXT NOT NULL, PRIMARY KEY (event_id, position))"),
          QStringLiteral("CREATE TABLE announcements ("
                         "id TEXT PRIMARY KEY, trigger_name TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, "
                         "image_name TEXT, show_once INTEGER NOT NULL, minimum_version TEXT, maximum_version TEXT, "
                         "created_at BIGINT NOT NULL, retired_at BIGINT)"),
          QStringLiteral("CREATE TABLE launcher_releases ("
                         "version TEXT PRIMARY KEY, published_at BIGINT NOT NULL, document TEXT NOT NULL)")}},
    };
    return list;
}

QString describeError(const QSqlError &error) { return error.text().trimmed(); }
}

std::optional<DatabaseLocation> DatabaseLocation::parse(const QString &text, QString *error)
{
    // The caller may pass null when it does not want the reason; the text is written only on
    // failure.
    const auto failed = [&](const QString &why) -> std::optional<DatabaseLocation> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    DatabaseLocation location;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        // Removes the 7 characters of "sqlite:", so "sqlite:/data/a.db" gives "/data/a.db".
        location.path = text.mid(7);
        if (location.path.isEmpty())
            return failed(QStringLiteral("sqlite: needs a file path"));
        return location;
    }
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return failed(QStringLiteral("not a PostgreSQL connection URL"));
        location.kind = Kind::postgresql;
        location.host = url.host();
        location.port = url.port(5432);
        location.user = url.userName();
        location.password = url.password();
        // The URL path begins with a slash: "/events" names the database "events", while "/a/b"
        // leaves a slash in the name and is refused.
        location.name = url.path().mid(1);
        if (location.name.isEmpty() || location.name.contains(QLatin1Char('/')))
            return failed(QStringLiteral("the PostgreSQL URL must name one database"));
        QStringList options;
        const QUrlQuery query(url);
        for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
            static const QStringList allowed = {"sslmode", "sslrootcert", "connect_timeout", "application_name"};
            // Options are joined with semicolons below, so a value containing one would add a
            // further option past this list.
            if (!allowed.contains(item.first) || item.second.contains(QLatin1Char(';')))
                return failed(QStringLiteral("unsupported connection option ") + item.first);
            options << item.first + QLatin1Char('=') + item.second;
        }
        // Without a limit, an unreachable server could hold the calling thread for a long time.
        // "?sslmode=require" ends up as "sslmode=require;connect_timeout=5".
        if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
            options << QStringLiteral("connect_timeout=5");
        location.options = options.join(QLatin1Char(';'));
        return location;
    }
    return failed(QStringLiteral("the database must be sqlite:<file> or postgresql://..."));
}

// Goes into error messages, so the password is left out.
QString DatabaseLocation::describe() const
{
    if (kind == Kind::sqlite)
        return QStringLiteral("sqlite:") + path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(name);
}

Database::Database(DatabaseLocation location, QString connectionName)
    : m_location(std::move(location)), m_name(std::move(connectionName))
{
    // Only registers the connection; open() connects. The name must be unique in the process,
    // because Qt replaces an existing connection of the same name.
    QSqlDatabase db = QSqlDatabase::addDatabase(isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_name);
    if (isPostgres()) {
        db.setHostName(m_location.host);
        db.setPort(m_location.port);
        db.setUserName(m_location.user);
        db.setPassword(m_location.password);
        db.setDatabaseName(m_location.name);
        db.setConnectOptions(m_location.options);
    } else {
        db.setDatabaseName(m_location.path);
        // Waits up to 5 seconds for another connection's lock instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
}

Database::~Database()
{
    // Prepared statements refer to the connection, so they go first. The scope below then ends the
    // local handle, because Qt requires that nothing uses a connection when it is removed.
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

// The false keeps Qt from opening the connection by itself, which would skip the setup in open().
QSqlDatabase Database::handle() const { return QSqlDatabase::database(m_name, false); }

void Database::open()
{
    QSqlDatabase db = handle();
    if (!db.isValid())
        throw StorageError(QStringLiteral("The Qt SQL driver for %1 is missing").arg(m_location.describe()));
    if (db.isOpen()) {
        // A PostgreSQL server may have gone away since the last statement.
        if (!isPostgres() || db.exec(QStringLiteral("SELECT 1")).lastError().type() == QSqlError::NoError)
            return;
        close();
    }
    if (!isPostgres()) {
        // SQLite creates a missing file but not its folder.
        const QString folder = QFileInfo(m_location.path).absolutePath();
        if (!QDir().mkpath(folder))
            throw StorageError(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    if (!db.open())
        throw StorageError(QStringLiteral("Cannot open %1: %2").arg(m_location.describe(), describeError(db.lastError())));
    if (!isPostgres()) {
        // WAL lets reports read while the service writes; FULL makes each commit durable.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
            QSqlQuery query(db);
            if (!query.exec(QLatin1String(pragma)))
                throw StorageError(QStringLiteral("Cannot set up %1: %2").arg(m_location.describe(), describeError(query.lastError())));
        }
    }
}

void Database::close()
{
    // The cached statements belong to the connection being closed and cannot be used on the next
    // one.
    m_statements.clear();
    handle().close();
}

QSqlQuery Database::prepare(const QString &sql)
{
    QSqlQuery query(handle());
    // Rows can be read only once and in order, which saves Qt from keeping the whole result in
    // memory.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw StorageError(describeError(query.lastError()));
    return query;
}

QSqlQuery Database::run(const QString &sql, const QVariantList &values)
{
    // A kept SELECT would hold its read snapshot open (and SQLite's WAL from being checkpointed).
    if (sql.startsWith(QLatin1String("SELECT"))) {
        QSqlQuery query = prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec())
            throw StorageError(describeError(query.lastError()));
        return query;
    }
    // Keyed by the SQL text, so values belong in placeholders; text with values written into it
    // would add a new entry for each one.
    auto found = m_statements.find(sql);
    if (found == m_statements.end())
        found = m_statements.insert(sql, prepare(sql));
    QSqlQuery &query = *found;
    // Ends the previous execution before new values are bound to the same statement.
    query.finish();
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec()) {
        // The text is taken before the erase, because `query` refers into the map entry that is
        // removed. The next call prepares the statement anew.
        const QString error = describeError(query.lastError());
        m_statements.erase(found);
        throw StorageError(error);
    }
    // The copy shares its result with the cached statement, so read what you need before running
    // the same SQL again.
    return query;
}

void Database::execute(const QString &sql)
{
    // Neither prepared nor cached, as schema statements run once.
    QSqlQuery query(handle());
    if (!query.exec(sql))
        throw StorageError(describeError(query.lastError()));
}

int Database::schemaVersion()
{
    QSqlQuery query = run(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    // MAX over an empty table gives one row holding NULL, which toInt() reads as 0, so a new
    // database starts below version 1.
    return query.next() ? query.value(0).toInt() : 0;
}

void Database::migrate()
{
    open();
    // All pending migrations succeed together or not at all: an exception before commit() rolls
    // them back.
    Transaction transaction(*this);
    if (isPostgres()) {
        // Serialises migrations of several service processes starting together.
        run(QStringLiteral("SELECT pg_advisory_xact_lock(7243190451)"));
    }
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)"));
    // Read after the lock is taken, so a process that had to wait sees what the other one applied
    // and skips it.
    const int current = schemaVersion();
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        for (const QString &statement : migration.statements)
            execute(statement);
        // Recorded in the same transaction as the changes, so the version and the tables cannot
        // disagree.
        run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
            {migration.version, QDateTime::currentMSecsSinceEpoch()});
    }
    transaction.commit();
}

Transaction::Transaction(Database &database) : m_database(database)
{
    if (!m_database.handle().transaction())
        throw StorageError(QStringLiteral("Cannot begin a transaction: ") + describeError(m_database.handle().lastError()));
}

Transaction::~Transaction()
{
    // Reached with the flag still set when an exception left the scope or commit() failed.
    if (m_open)
        m_database.handle().rollback();
}

void Transaction::commit()
{
    if (!m_database.handle().commit())
        throw StorageError(QStringLiteral("Cannot commit: ") + describeError(m_database.handle().lastError()));
    // Cleared only after success, so a failed commit is still rolled back by the destructor.
    m_open = false;
}
