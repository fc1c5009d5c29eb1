#pragma once

#include <QString>

#include <memory>

class ChildProcess;

// A throw-away PostgreSQL cluster from Debian's binaries: initdb into a temporary
// folder, a server on a free loopback port, removed again when this is destroyed.
// PostgreSQL refuses to run as root, so under root the cluster belongs to "postgres".
class PostgresCluster {
public:
    // Empty when the binaries are there; otherwise why the cluster cannot exist here.
    static QString unavailableReason();

    // A new, empty database in one cluster that the whole test program shares, started on
    // first use and removed at exit: postgresql://kestrelyn@127.0.0.1:<port>/<name>.
    static QString newSharedDatabase();

    PostgresCluster();
    ~PostgresCluster();
    void start();
    void stop();
    QString url() const; // postgresql://kestrelyn@127.0.0.1:<port>/postgres
    int port() const { return m_port; }

private:
    QString runAsOwner(const QString &program, const QStringList &arguments) const;
    QString m_folder;
    int m_port = 0;
};
