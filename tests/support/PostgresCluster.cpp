/*
 * Runs a private PostgreSQL 15 server for tests. The constructor creates the data folder, start()
 * launches the server and waits for it, and the destructor stops it and deletes the folder. initdb
 * and pg_ctl go through runAsOwner(), so files and server belong to the same user.
 * newSharedDatabase() keeps one such cluster for the whole process and creates a new numbered
 * database in it on each call.
 */
#include "PostgresCluster.h"

#include "Database.h"
#include "FileOperations.h"
#include "LauncherError.h"
#include "LoopbackPort.h"
#include "SystemServices.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace {
const QString binaries = QStringLiteral("/usr/lib/postgresql/15/bin");
}

QString PostgresCluster::unavailableReason()
{
    for (const char *tool : {"initdb", "pg_ctl", "postgres"})
        if (!QFileInfo(binaries + QLatin1Char('/') + QLatin1String(tool)).isExecutable())
            return QStringLiteral("PostgreSQL 15 is not installed (%1/%2 is missing); apt-get install postgresql")
                .arg(binaries, QLatin1String(tool));
    // The constructor relies on this account and on the tools above, so a caller needs an empty
    // reason before creating a cluster.
    if (::geteuid() == 0 && !::getpwnam("postgres"))
        return QStringLiteral("running as root without a postgres user to own the cluster");
    return QString();
}

PostgresCluster::PostgresCluster()
{
    // Under root the cluster's owner must reach the folder, which a private TMPDIR may not allow.
    const QString parent = ::geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    QTemporaryDir folder(parent + QStringLiteral("/kestrelyn-pg-XXXXXX"));
    // The QTemporaryDir is local and would delete the folder when the constructor returns; the
    // destructor removes it instead.
    folder.setAutoRemove(false);
    m_folder = folder.path();
    if (::geteuid() == 0) {
        const passwd *owner = ::getpwnam("postgres");
        // QTemporaryDir makes a folder that only its owner can enter, so it must change hands
        // before initdb runs as postgres.
        if (::chown(m_folder.toLocal8Bit().constData(), owner->pw_uid, owner->pw_gid) != 0)
            throw SystemError(QStringLiteral("Cannot hand %1 to postgres").arg(m_folder));
    }
    // Trust authentication is what lets url() work without a password.
    runAsOwner(binaries + QStringLiteral("/initdb"),
               {"-D", m_folder + "/data", "-U", "kestrelyn", "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8",
                "--no-sync"});
}

PostgresCluster::~PostgresCluster()
{
    // The server has to be down before its data folder is deleted.
    stop();
    FileOperations::removeItem(m_folder);
}

QString PostgresCluster::runAsOwner(const QString &program, const QStringList &arguments) const
{
    if (::geteuid() != 0)
        return SystemServices::run(program, arguments, std::nullopt, m_folder);
    // setpriv changes only the user, keeping the argument list exact (no shell).
    return SystemServices::run(QStringLiteral("/usr/bin/setpriv"),
                               QStringList{"--reuid=postgres", "--regid=postgres", "--init-groups", program} + arguments,
                               std::nullopt, m_folder);
}

void PostgresCluster::start()
{
    // The port is chosen once and kept, so url() stays the same when the cluster is stopped and
    // started again.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    // -w returns only once the server accepts connections, for up to 60 seconds. The text after -o
    // goes to the server itself; -k puts its Unix socket in the cluster's folder instead of the
    // system default.
    runAsOwner(binaries + QStringLiteral("/pg_ctl"),
               {"-D", m_folder + "/data", "-l", m_folder + "/server.log", "-w", "-t", "60", "-o",
                QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=on").arg(m_port).arg(m_folder), "start"});
}

void PostgresCluster::stop()
{
    // Port 0 means start() was never called. The server deletes postmaster.pid when it shuts down,
    // so a second stop() ends here.
    if (m_port == 0 || !QFileInfo::exists(m_folder + QStringLiteral("/data/postmaster.pid")))
        return;
    try {
        // Fast mode disconnects open clients instead of waiting for them to leave. The destructor
        // calls this, so a failure must not escape as an exception.
        runAsOwner(binaries + QStringLiteral("/pg_ctl"), {"-D", m_folder + "/data", "-m", "fast", "-w", "stop"});
    } catch (const std::exception &) {
        // Already stopped.
    }
}

QString PostgresCluster::url() const { return QStringLiteral("postgresql://kestrelyn@127.0.0.1:%1/postgres").arg(m_port); }

QString PostgresCluster::newSharedDatabase()
{
    // Static, so the cluster outlives each caller and is destroyed at program exit. The counter
    // gives kestrelyn_test_1, kestrelyn_test_2 and so on.
    static std::unique_ptr<PostgresCluster> cluster;
    static int counter = 0;
    if (!cluster) {
        cluster = std::make_unique<PostgresCluster>();
        cluster->start();
    }
    const QString name = QStringLiteral("kestrelyn_test_%1").arg(++counter);
    // CREATE DATABASE needs a connection to a database that already exists, here the "postgres"
    // one that initdb made.
    Database admin(*DatabaseLocation::parse(cluster->url()), QStringLiteral("admin"));
    admin.open();
    admin.execute(QStringLiteral("CREATE DATABASE ") + name);
    return QStringLiteral("postgresql://kestrelyn@127.0.0.1:%1/%2").arg(cluster->port()).arg(name);
}
