#pragma once

#include "ChildProcess.h"

#include <QMap>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// nginx on 127.0.0.1 serving a folder over TLS for the given host names. curl reaches it
// through a curl stand-in (`curlPath`) that adds the host mapping and the test CA, so the
// launcher's own curl arguments and URLs stay exactly as they are in production.
class SdkServer {
public:
    struct Request {
        QString method, path, range;
        int status = 0;
        qint64 bytes = 0;
        double startedAt = 0; // seconds since the epoch, when nginx began the request
    };

    SdkServer(const QString &workDirectory, const QStringList &hostNames);
    ~SdkServer();

    // Proxies https://<any host>/kestrelyn/api/ to a kestrelyn-api on 127.0.0.1:`port`
    // (see SimulatedApi). Takes effect at the next start().
    void proxyApiTo(int port) { m_apiPorts = {port}; }
    // Several service processes on one database, taking requests in turn.
    void proxyApiTo(const QList<int> &ports) { m_apiPorts = ports; }

    // `rateLimit` is an nginx limit_rate value such as "2m"; empty for none.
    void start(const QString &rateLimit = QString());
    void stop();
    bool isRunning() const;

    // The folder nginx serves for a server working in `workDirectory`; files written there
    // are served at once, and stay for the next server in that folder.
    static QString documentRoot(const QString &workDirectory);
    // The file answering https://<any host><urlPath>.
    QString documentPath(const QString &urlPath) const;
    void publish(const QString &urlPath, const QByteArray &content) const;
    void publishFile(const QString &urlPath, const QString &file) const;
    QString curlPath() const { return m_work + QStringLiteral("/bin/curl"); }
    // A folder for KESTRELYN_TOOL_DIR: every program of `baseFolder` (may be empty) with this
    // server's curl stand-in in place of curl. Valid once the server has started.
    QString toolFolderOver(const QString &baseFolder) const;
    // nginx directives added to the server block at the next start (e.g. "max_ranges 0;").
    void setExtraConfiguration(const QString &directives) { m_extraConfiguration = directives; }
    int port() const { return m_port; }
    QList<Request> accessLog() const;
    void clearAccessLog() const;

private:
    QString m_work;
    QStringList m_hosts;
    int m_port = 0;
    QList<int> m_apiPorts;
    QString m_extraConfiguration;
    std::unique_ptr<ChildProcess> m_nginx;
};
