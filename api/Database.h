#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

// The database could not be reached or refused a statement: the service answers 503.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Where the data lives: "sqlite:<file>" or "postgresql://user:password@host:port/name".
struct DatabaseLocation {
    enum class Kind { sqlite, postgresql };
    Kind kind = Kind::sqlite;
    QString path; // SQLite file
    QString host, user, password, name;
    int port = 5432;
    QString options; // libpq options, "key=value;key=value"

    // Nothing and `error` set when the text is not one of the two forms.
    static std::optional<DatabaseLocation> parse(const QString &text, QString *error = nullptr);
    // The location without its password, for messages.
    QString describe() const;
};

// One connection, used on the thread that opened it (Qt SQL's rule).
class Database {
public:
    Database(DatabaseLocation location, QString connectionName);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the connection when it is closed or was lost. Throws StorageError.
    void open();
    void close();
    // Brings the schema to the newest version; safe to run from several processes at once.
    void migrate();
    int schemaVersion();

    bool isPostgres() const { return m_location.kind == DatabaseLocation::Kind::postgresql; }
    // A prepared, forward-only statement. Throws StorageError.
    QSqlQuery prepare(const QString &sql);
    // Binds the values in order and runs it. Throws StorageError.
    QSqlQuery run(const QString &sql, const QVariantList &values = {});
    // A statement without parameters that PostgreSQL cannot prepare (schema changes). Throws StorageError.
    void execute(const QString &sql);
    QSqlDatabase handle() const;

private:
    friend class Transaction;
    DatabaseLocation m_location;
    QString m_name;
    // Statements prepared once per connection: on PostgreSQL each prepare is a round trip.
    QHash<QString, QSqlQuery> m_statements;
};

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Database &database);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Database &m_database;
    bool m_open = true;
};
