#pragma once

#include "ChildProcess.h"

#include <QString>
#include <QStringList>

#include <memory>

// A kestrelyn-api process on a free loopback port, for SdkServer::proxyApiTo. Its output
// goes to <work>/api.log; it is stopped (SIGTERM, then SIGKILL) when this is destroyed.
class SimulatedApi {
public:
    // `database` is a kestrelyn-api URL such as "sqlite:/path/events.db".
    SimulatedApi(QString executable, QString workDirectory, QString database, QString publicURL);
    ~SimulatedApi();

    // Extra serve options, e.g. {"--rate", "0"}. Call before start().
    void setExtraArguments(const QStringList &arguments) { m_extra = arguments; }
    // Throws SystemError when the service does not come up within 30 seconds.
    void start();
    void stop();
    bool isRunning();
    int port() const { return m_port; }
    pid_t pid() const { return m_process ? m_process->pid() : -1; }
    QString logFile() const { return m_work + QStringLiteral("/api.log"); }
    // Runs an operator command (message, image, release, report) against the same database.
    QString command(const QStringList &arguments) const;

private:
    QString m_executable, m_work, m_database, m_publicURL;
    QStringList m_extra;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};
