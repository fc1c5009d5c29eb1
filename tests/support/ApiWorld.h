#pragma once

#include "SdkServer.h"
#include "SimulatedApi.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// kestrelyn-api behind the simulator's nginx with TLS, reached with the real curl under
// the host name the launcher would use.
class ApiWorld {
public:
    static inline const QString host = QStringLiteral("api.kestrelyn.test");
    static inline const QString base = QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/");

    struct Reply {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QByteArray headers;
    };

    // `database` as kestrelyn-api takes it; empty: a new SQLite file in the world's folder.
    explicit ApiWorld(const QString &database = QString(), const QStringList &serveArguments = {"--rate", "0"});
    ~ApiWorld();

    Reply get(const QString &path) const { return request("GET", path, {}, {}); }
    Reply post(const QString &path, const QByteArray &body, const QByteArray &contentType = "application/json") const
    {
        return request("POST", path, body, contentType);
    }
    Reply request(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &contentType) const;

    SimulatedApi &api() { return *m_api; }
    SdkServer &nginx() { return *m_nginx; }
    QString folder() const { return m_folder.path(); }
    QString database() const { return m_database; }
    QString imagesFolder() const { return m_folder.path() + QStringLiteral("/images"); }
    // The test CA that signed nginx's certificate for `host`.
    QString certificateAuthorityFile() const { return m_folder.path() + QStringLiteral("/nginx/tls/ca.pem"); }
    QString command(const QStringList &arguments) const;

private:
    QTemporaryDir m_folder;
    QString m_database;
    std::unique_ptr<SimulatedApi> m_api;
    std::unique_ptr<SdkServer> m_nginx;
};
