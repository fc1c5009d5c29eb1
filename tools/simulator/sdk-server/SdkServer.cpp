/*
 * Runs nginx on a loopback port as a TLS server for the given host names, serving files from the
 * work directory and optionally passing API calls on to local services. The constructor makes the
 * certificates that start() names in the nginx configuration and in a curl wrapper script; the
 * wrapper sends requests for those hosts to the local port. Documents are published as files under
 * the document root, and nginx's access log is parsed back into Request records. The configuration
 * is rebuilt on each start(), so changed API ports or extra settings take effect only then.
 */
#include "SdkServer.h"

#include "FileOperations.h"
#include "LauncherError.h"
#include "LoopbackPort.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// kestrelyn-api behind this nginx, as in production: TLS ends here, the service sees
// plain HTTP on loopback over kept-alive connections, and the client's address only in
// X-Real-IP (which it uses for rate limiting and never stores).
QString apiUpstream(const QList<int> &ports)
{
    // A single 0 among the ports turns the whole API off. apiLocation applies the same test, and
    // the two must agree: a location without its upstream would leave nginx with a host name it
    // cannot resolve.
    if (ports.isEmpty() || ports.contains(0))
        return QString();
    QString servers;
    for (int port : ports)
        servers += QStringLiteral("server 127.0.0.1:%1; ").arg(port);
    return QStringLiteral("upstream kestrelyn_api { %1keepalive 64; keepalive_timeout 20s; }").arg(servers);
}

// The trailing slash of proxy_pass replaces the matched prefix, so /kestrelyn/api/status reaches
// the service as /status. HTTP/1.1 and the emptied Connection header are what let nginx reuse the
// upstream's idle connections.
QString apiLocation(const QList<int> &ports)
{
    if (ports.isEmpty() || ports.contains(0))
        return QString();
    // The service enforces its own 256 KiB body limit; nginx's is only a backstop.
    return QStringLiteral("location /kestrelyn/api/ { proxy_pass http://kestrelyn_api/; proxy_http_version 1.1; "
                          "proxy_set_header Connection \"\"; proxy_set_header Host $host; "
                          "proxy_set_header X-Real-IP $remote_addr; client_max_body_size 1m; proxy_redirect off; }");
}

// Tells whether something listens on the loopback port by connecting and closing again at once. If
// no socket could be created, fd is -1, the connect fails and the answer is false.
bool accepts(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs in the given directory, so bare file names such as ca.key are read and written there.
void openssl(const QStringList &arguments, const QString &directory)
{
    SystemServices::run(QStringLiteral("/usr/bin/openssl"), arguments, std::nullopt, directory);
}
}

// The order matters: the authority must exist before it can sign, and both the request and the
// san.ext file are inputs of the last command. -nodes leaves the keys unencrypted, so nginx can
// load its key without a passphrase. The certificates are valid for two days.
SdkServer::SdkServer(const QString &workDirectory, const QStringList &hostNames) : m_work(workDirectory), m_hosts(hostNames)
{
    const QString tls = m_work + QStringLiteral("/tls");
    FileOperations::createDirectory(tls);
    FileOperations::createDirectory(documentRoot(m_work));
    // A throw-away certificate authority and a server certificate naming every host.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-subj", "/CN=Kestrelyn Test CA", "-keyout", "ca.key", "-out", "ca.pem"},
            tls);
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + m_hosts.value(0), "-keyout", "server.key", "-out", "server.csr"},
            tls);
    QStringList names;
    for (const auto &host : m_hosts)
        names << QStringLiteral("DNS:") + host;
    // Hosts a.test and b.test give "subjectAltName=DNS:a.test,DNS:b.test". Clients match the host
    // against these names, so each host has to be listed here and not just the first as the common
    // name.
    FileOperations::writeAtomically(tls + QStringLiteral("/san.ext"), ("subjectAltName=" + names.join(',')).toUtf8());
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
             "-extfile", "san.ext", "-out", "server.pem"},
            tls);
}

SdkServer::~SdkServer() { stop(); }

// Rebuilds a folder of links to the executables in baseFolder, with curl replaced by the wrapper
// script. An empty baseFolder gives a folder with curl alone.
QString SdkServer::toolFolderOver(const QString &baseFolder) const
{
    const QString folder = m_work + QStringLiteral("/tools");
    QDir(folder).removeRecursively();
    FileOperations::createDirectory(folder);
    if (!baseFolder.isEmpty()) {
        for (const QFileInfo &tool : QDir(baseFolder).entryInfoList(QDir::Files | QDir::Executable))
            QFile::link(tool.absoluteFilePath(), folder + QLatin1Char('/') + tool.fileName());
    }
    // QFile::link does not overwrite, so a curl linked from baseFolder has to go first. This
    // removes only the link, not the program behind it.
    QFile::remove(folder + QStringLiteral("/curl"));
    QFile::link(curlPath(), folder + QStringLiteral("/curl"));
    return folder;
}

// Restarts the server if it is already running. rateLimit goes into nginx's limit_rate, so "512k"
// becomes "limit_rate 512k;", and an empty string sets no limit.
void SdkServer::start(const QString &rateLimit)
{
    stop();
    // The port is chosen once and kept, so addresses handed out earlier still hold after a
    // restart.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    // Each arg() call fills the lowest-numbered markers left, so the calls must follow the
    // numbering: %1 and %2 together, then %3, %4, %5 with %6, and %7. The "user" line appears only
    // when running as root, where nginx would otherwise switch its workers to an unprivileged
    // account. "daemon off" keeps nginx as the direct child that m_nginx watches and signals.
    const QString config = QStringLiteral(R"(%1
worker_processes 1;
daemon off;
pid %2/nginx.pid;
error_log %2/error.log;
# Each proxied client holds two connections (its own and one to the API).
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
    log_format ranged '$request_method $uri $status "$http_range" $body_bytes_sent $msec $request_time';
    access_log %2/access.log ranged;
    client_body_temp_path %2/tmp/body;
    proxy_temp_path %2/tmp/proxy;
    fastcgi_temp_path %2/tmp/fastcgi;
    uwsgi_temp_path %2/tmp/uwsgi;
    scgi_temp_path %2/tmp/scgi;
    default_type application/octet-stream;
    %5
    server {
        listen 127.0.0.1:%3 ssl;
        server_name _;
        ssl_certificate %2/tls/server.pem;
        ssl_certificate_key %2/tls/server.key;
        root %2/www;
        %4
        %6
        %7
    }
}
)")
                               .arg(geteuid() == 0 ? QStringLiteral("user root root;") : QString(), m_work)
                               .arg(m_port)
                               .arg(rateLimit.isEmpty() ? QString() : QStringLiteral("limit_rate %1;").arg(rateLimit))
                               .arg(apiUpstream(m_apiPorts), apiLocation(m_apiPorts))
                               .arg(m_extraConfiguration);
    // nginx creates the last level of its temporary paths, but not this parent.
    FileOperations::createDirectory(m_work + QStringLiteral("/tmp"));
    FileOperations::writeAtomically(m_work + QStringLiteral("/nginx.conf"), config.toUtf8());

    // The curl stand-in: the real curl with the test CA and the host mapping added after a
    // leading -q (kept first, so the caller's choice about .curlrc still holds).
    QStringList options;
    // --connect-to changes only where curl connects; the URL's host name is still used for the
    // certificate check, so it matches the names in the server certificate.
    for (const auto &host : m_hosts)
        options << QStringLiteral("--connect-to '%1:443:127.0.0.1:%2'").arg(host).arg(m_port);
    options << QStringLiteral("--cacert '%1/tls/ca.pem'").arg(m_work);
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "if [ \"$1\" = -q ]; then shift; exec /usr/bin/curl -q %1 \"$@\"; fi\n"
                                          "exec /usr/bin/curl %1 \"$@\"\n")
                               .arg(options.join(QLatin1Char(' ')));
    FileOperations::createDirectory(m_work + QStringLiteral("/bin"));
    FileOperations::writeAtomically(curlPath(), script.toUtf8());
    // The script is started by its path, so it needs the execute bits.
    QFile::setPermissions(curlPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    m_nginx = std::make_unique<ChildProcess>();
    // -e sends even the errors nginx meets before it has read its configuration to error.log,
    // which the failure message below quotes.
    auto launch = ProcessSpec::command(QStringLiteral("/usr/sbin/nginx"),
                                     {"-p", m_work, "-c", m_work + "/nginx.conf", "-e", m_work + "/error.log"});
    launch.standardOutput = ChildOutput::null();
    launch.standardError = ChildOutput::null();
    launch.newProcessGroup = true;
    m_nginx->start(launch);
    // Polls up to 500 times, 10 ms apart, which is about five seconds. If nginx exits meanwhile,
    // for example over a bad configuration, the wait ends at once with its error log in the
    // exception.
    for (int attempt = 0; attempt < 500 && !accepts(m_port); ++attempt) {
        if (!m_nginx->isRunning())
            throw SystemError(QStringLiteral("nginx did not start: ") +
                              QString::fromUtf8(FileOperations::readAll(m_work + QStringLiteral("/error.log"))));
        QThread::msleep(10);
    }
}

// SIGQUIT asks nginx to finish open requests before it exits; after five seconds it is killed
// instead. Without a running server this only clears the pointer, so start() and the destructor
// can call it unconditionally.
void SdkServer::stop()
{
    if (m_nginx && m_nginx->isRunning()) {
        m_nginx->signal(SIGQUIT);
        if (!m_nginx->waitFor(std::chrono::seconds(5)))
            m_nginx->kill();
    }
    m_nginx.reset();
}

bool SdkServer::isRunning() const { return m_nginx && m_nginx->isRunning(); }

QString SdkServer::documentRoot(const QString &workDirectory) { return workDirectory + QStringLiteral("/www"); }

// Joins the strings as they are, so urlPath must begin with a slash: "/a/b.zip" becomes
// www/a/b.zip in the work directory, the same file nginx's root setting leads to.
QString SdkServer::documentPath(const QString &urlPath) const { return documentRoot(m_work) + urlPath; }

// nginx looks documents up on each request, so publishing needs no restart.
void SdkServer::publish(const QString &urlPath, const QByteArray &content) const
{
    FileOperations::createDirectory(QFileInfo(documentPath(urlPath)).absolutePath());
    FileOperations::writeAtomically(documentPath(urlPath), content);
}

// The old document is removed before the new one is copied, so between the two steps the URL has
// nothing to serve.
void SdkServer::publishFile(const QString &urlPath, const QString &file) const
{
    FileOperations::createDirectory(QFileInfo(documentPath(urlPath)).absolutePath());
    FileOperations::removeItem(documentPath(urlPath));
    FileOperations::copyItem(file, documentPath(urlPath));
}

// Returns the requests in the order nginx logged them, which is when they finished, not when they
// began. The list is empty if there is no log yet.
QList<SdkServer::Request> SdkServer::accessLog() const
{
    QList<Request> requests;
    QFile log(m_work + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    // The groups follow the "ranged" log_format in start(): method, path, status, range, bytes,
    // log time, duration. Change both together, as lines that do not match are skipped, like the
    // empty piece after the last newline.
    static const QRegularExpression line(
        QStringLiteral(R"re(^(\S+) (\S+) (\d+) "([^"]*)" (\d+) ([\d.]+) ([\d.]+)$)re"));
    for (const QByteArray &raw : log.readAll().split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw));
        // nginx writes "-" for a missing Range header, stored here as an empty string. The last
        // field is the start time, log time minus duration: 1000.500 and 0.250 give 1000.250.
        if (match.hasMatch())
            requests << Request{match.captured(1), match.captured(2), match.captured(4) == "-" ? QString() : match.captured(4),
                                match.captured(3).toInt(), match.captured(5).toLongLong(),
                                match.captured(6).toDouble() - match.captured(7).toDouble()};
    }
    return requests;
}

void SdkServer::clearAccessLog() const
{
    // nginx appends through O_APPEND, so truncating in place keeps its handle valid.
    QFile log(m_work + QStringLiteral("/access.log"));
    if (log.exists())
        log.resize(0);
}
