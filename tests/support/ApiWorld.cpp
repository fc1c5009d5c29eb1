/*
 * Starts the API tool, puts an nginx in front of it and talks to the pair with curl over HTTPS.
 * Requests and replies pass through fixed file names in the world's temporary folder, so each
 * request overwrites the files of the one before. command() runs the same tool directly against
 * the same database, without going through nginx.
 */
#include "ApiWorld.h"

#include "FileOperations.h"
#include "SystemServices.h"

#include <QFile>

ApiWorld::ApiWorld(const QString &database, const QStringList &serveArguments)
{
    m_database = database.isEmpty() ? QStringLiteral("sqlite:") + m_folder.path() + QStringLiteral("/db/events.db") : database;
    m_api = std::make_unique<SimulatedApi>(QStringLiteral(KESTRELYN_API_TOOL), m_folder.path() + QStringLiteral("/api"),
                                           m_database, base);
    m_api->setExtraArguments(QStringList{"--images", imagesFolder()} + serveArguments);
    m_api->start();
    m_nginx = std::make_unique<SdkServer>(m_folder.path() + QStringLiteral("/nginx"), QStringList{host});
    // The order matters: the API is started before its port is read, and nginx learns that port
    // before it starts.
    m_nginx->proxyApiTo(m_api->port());
    m_nginx->start();
}

ApiWorld::~ApiWorld()
{
    // nginx goes before the API it forwards to. m_folder is a member, so it is removed only after
    // both are gone.
    m_nginx.reset();
    m_api.reset();
}

ApiWorld::Reply ApiWorld::request(const QByteArray &method, const QString &path, const QByteArray &body,
                                  const QByteArray &contentType) const
{
    const QString bodyFile = m_folder.path() + QStringLiteral("/request.body");
    const QString replyFile = m_folder.path() + QStringLiteral("/reply.body");
    const QString headerFile = m_folder.path() + QStringLiteral("/reply.headers");
    // The body goes to a file, which leaves just the status code on standard output. An empty
    // "Expect:" stops curl from asking for a 100 Continue reply before larger uploads.
    QStringList arguments{"-s", "-S", "--max-time", "30", "-o", replyFile, "-D", headerFile, "-w", "%{http_code}", "-X",
                          QString::fromLatin1(method), "-H", "Expect:"};
    // Other methods send neither the body nor the content type. --data-binary keeps line breaks
    // that plain --data would strip.
    if (method == "POST") {
        FileOperations::writeAtomically(bodyFile, body);
        arguments << "-H" << "Content-Type: " + QString::fromLatin1(contentType) << "--data-binary" << "@" + bodyFile;
    }
    arguments << base + path;
    Reply reply;
    reply.status = SystemServices::run(m_nginx->curlPath(), arguments)
                       .trimmed()
                       .toInt();
    reply.body = FileOperations::readAll(replyFile);
    reply.headers = FileOperations::readAll(headerFile);
    for (const QByteArray &line : reply.headers.split('\n'))
        if (line.toLower().startsWith("content-type:"))
            reply.contentType = line.mid(13).trimmed();
    return reply;
}

QString ApiWorld::command(const QStringList &arguments) const
{
    QStringList full = arguments;
    full << "--database" << m_database;
    return SystemServices::run(QStringLiteral(KESTRELYN_API_TOOL), full);
}
