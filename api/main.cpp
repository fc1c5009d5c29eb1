// kestrelyn-api: the launcher's web API and its operator commands.
#include "Announcements.h"
#include "ApiService.h"
#include "Database.h"
#include "ImageStore.h"
#include "LauncherBuildInfo.h"
#include "LauncherUpdate.h"
#include "OperatorError.h"
#include "Report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const char *const usage =
    "usage:\n"
    "  kestrelyn-api serve --listen ADDRESS:PORT --database URL --public-url URL [--images DIR]\n"
    "                      [--max-connections N] [--request-timeout SECONDS] [--idle-timeout SECONDS]\n"
    "                      [--rate PER_SECOND] [--burst N] [--raw-retention-days N]\n"
    "  kestrelyn-api message add --database URL --id ID --trigger launcher_started|game_closed\n"
    "                      --title TEXT --text TEXT [--image NAME] [--show-once]\n"
    "                      [--min-version V] [--max-version V] [--images DIR] [--public-url URL]\n"
    "  kestrelyn-api message list --database URL [--all]\n"
    "  kestrelyn-api message retire --database URL --id ID\n"
    "  kestrelyn-api image add --database URL FILE [--name NAME] [--images DIR]\n"
    "  kestrelyn-api release publish --database URL --version V --download-page URL --key PRIVATE_KEY.pem\n"
    "  kestrelyn-api report --database URL [--html FILE]\n"
    "  kestrelyn-api --help | --version\n"
    "URL is sqlite:FILE or postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME\n";

class Arguments {
public:
    Arguments(const QStringList &list, const QStringList &flags)
    {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString &item = list[i];
            if (!item.startsWith(QLatin1String("--"))) {
                m_positional << item;
            } else if (flags.contains(item)) {
                m_values.insert(item, QStringLiteral("yes"));
            } else {
                if (i + 1 >= list.size())
                    throw OperatorError(item + QStringLiteral(" needs a value"));
                m_values.insert(item, list[++i]);
            }
        }
    }
    QString value(const QString &name, const QString &fallback = QString()) const { return m_values.value(name, fallback); }
    QString required(const QString &name) const
    {
        if (!m_values.contains(name))
            throw OperatorError(name + QStringLiteral(" is required"));
        return m_values.value(name);
    }
    bool has(const QString &name) const { return m_values.contains(name); }
    int number(const QString &name, int fallback) const
    {
        if (!has(name))
            return fallback;
        bool ok = false;
        const int n = value(name).toInt(&ok);
        if (!ok || n < 0)
            throw OperatorError(name + QStringLiteral(" needs a whole number"));
        return n;
    }
    double decimal(const QString &name, double fallback) const
    {
        if (!has(name))
            return fallback;
        bool ok = false;
        const double n = value(name).toDouble(&ok);
        if (!ok || n < 0)
            throw OperatorError(name + QStringLiteral(" needs a number"));
        return n;
    }
    const QStringList &positional() const { return m_positional; }
    // Every option given must be one the command knows.
    void allow(const QStringList &names) const
    {
        for (auto it = m_values.begin(); it != m_values.end(); ++it)
            if (!names.contains(it.key()))
                throw OperatorError(QStringLiteral("Unknown option ") + it.key());
    }

private:
    QMap<QString, QString> m_values;
    QStringList m_positional;
};

DatabaseLocation location(const Arguments &arguments)
{
    QString error;
    const auto parsed = DatabaseLocation::parse(arguments.required(QStringLiteral("--database")), &error);
    if (!parsed)
        throw OperatorError(error);
    return *parsed;
}

QString imagesFolder(const Arguments &arguments, const DatabaseLocation &database)
{
    if (arguments.has(QStringLiteral("--images")))
        return QFileInfo(arguments.value(QStringLiteral("--images"))).absoluteFilePath();
    if (database.kind == DatabaseLocation::Kind::sqlite)
        return QFileInfo(database.path).absolutePath() + QStringLiteral("/images");
    throw OperatorError(QStringLiteral("--images is required with a PostgreSQL database"));
}

QString publicBaseURL(const Arguments &arguments, bool required)
{
    QString base = required ? arguments.required(QStringLiteral("--public-url"))
                            : arguments.value(QStringLiteral("--public-url"), QStringLiteral("https://localhost/kestrelyn/api/"));
    if (!base.startsWith(QLatin1String("https://")))
        throw OperatorError(QStringLiteral("--public-url must be an https URL"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

void print(const QString &text) { std::fputs(text.toUtf8().constData(), stdout); }

int signalPipe[2] = {-1, -1};
void onSignal(int) { [[maybe_unused]] auto ignored = ::write(signalPipe[1], "x", 1); }

// Idle keep-alive connections each hold a descriptor; take all the process may have.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(QCoreApplication &app, const Arguments &arguments)
{
    arguments.allow({"--listen", "--database", "--public-url", "--images", "--max-connections", "--request-timeout",
                     "--idle-timeout", "--rate", "--burst", "--raw-retention-days"});
    ServiceOptions options;
    options.database = location(arguments);
    options.imagesFolder = imagesFolder(arguments, options.database);
    options.publicBaseURL = publicBaseURL(arguments, true);
    const QString listen = arguments.required(QStringLiteral("--listen"));
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOK = false;
    const int port = listen.mid(colon + 1).toInt(&portOK);
    options.address = QHostAddress(listen.left(colon));
    if (colon <= 0 || !portOK || port < 0 || port > 65535 || options.address.isNull())
        throw OperatorError(QStringLiteral("--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8480"));
    options.port = quint16(port);
    options.maximumConnections = arguments.number(QStringLiteral("--max-connections"), options.maximumConnections);
    options.requestTimeoutMS = int(arguments.decimal(QStringLiteral("--request-timeout"), options.requestTimeoutMS / 1000.0) * 1000);
    options.idleTimeoutMS = int(arguments.decimal(QStringLiteral("--idle-timeout"), options.idleTimeoutMS / 1000.0) * 1000);
    options.requestsPerSecond = arguments.decimal(QStringLiteral("--rate"), options.requestsPerSecond);
    options.requestBurst = arguments.decimal(QStringLiteral("--burst"), options.requestBurst);
    options.rawRetentionDays = arguments.number(QStringLiteral("--raw-retention-days"), options.rawRetentionDays);

    raiseDescriptorLimit();
    ::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw OperatorError(QStringLiteral("Cannot create the signal pipe"));
    ::signal(SIGTERM, onSignal);
    ::signal(SIGINT, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    ApiService service(options);
    service.start();
    print(QStringLiteral("kestrelyn-api listening on %1:%2 with %3\n")
              .arg(options.address.toString())
              .arg(service.port())
              .arg(options.database.describe()));
    std::fflush(stdout);
    return app.exec();
}

int message(const Arguments &arguments)
{
    const QString action = arguments.positional().value(1);
    const DatabaseLocation where = location(arguments);
    Database database(where, QStringLiteral("cli"));
    database.migrate();
    if (action == QLatin1String("add")) {
        arguments.allow({"--database", "--id", "--trigger", "--title", "--text", "--image", "--show-once", "--min-version",
                         "--max-version", "--images", "--public-url"});
        Announcement a;
        a.id = arguments.required(QStringLiteral("--id"));
        a.trigger = arguments.required(QStringLiteral("--trigger"));
        a.title = arguments.required(QStringLiteral("--title"));
        a.text = arguments.required(QStringLiteral("--text"));
        a.imageName = arguments.value(QStringLiteral("--image"));
        a.showOnce = arguments.has(QStringLiteral("--show-once"));
        a.minimumVersion = arguments.value(QStringLiteral("--min-version"));
        a.maximumVersion = arguments.value(QStringLiteral("--max-version"));
        a.createdAt = QDateTime::currentMSecsSinceEpoch();
        Announcements::validate(a, publicBaseURL(arguments, false));
        if (!a.imageName.isEmpty() && !ImageStore(imagesFolder(arguments, where)).read(a.imageName))
            throw OperatorError(QStringLiteral("No picture %1 in the store; add it with: kestrelyn-api image add").arg(a.imageName));
        Announcements::add(database, a);
        print(QStringLiteral("added %1\n").arg(a.id));
        return 0;
    }
    if (action == QLatin1String("list")) {
        arguments.allow({"--database", "--all"});
        for (const Announcement &a : Announcements::list(database, arguments.has(QStringLiteral("--all"))))
            print(QStringLiteral("%1\t%2\t%3\tversions %4..%5\t%6%7%8\t%9\n")
                      .arg(a.id, a.trigger, QDateTime::fromMSecsSinceEpoch(a.createdAt, Qt::UTC).toString(Qt::ISODate),
                           a.minimumVersion.isEmpty() ? QStringLiteral("*") : a.minimumVersion,
                           a.maximumVersion.isEmpty() ? QStringLiteral("*") : a.maximumVersion,
                           a.showOnce ? QStringLiteral("once") : QStringLiteral("always"),
                           a.imageName.isEmpty() ? QString() : QStringLiteral(" image ") + a.imageName,
                           a.retiredAt ? QStringLiteral(" retired") : QString(), a.title));
        return 0;
    }
    if (action == QLatin1String("retire")) {
        arguments.allow({"--database", "--id"});
        Announcements::retire(database, arguments.required(QStringLiteral("--id")), QDateTime::currentMSecsSinceEpoch());
        print(QStringLiteral("retired %1\n").arg(arguments.value(QStringLiteral("--id"))));
        return 0;
    }
    throw OperatorError(QStringLiteral("message needs add, list or retire"));
}

int image(const Arguments &arguments)
{
    arguments.allow({"--database", "--name", "--images"});
    if (arguments.positional().value(1) != QLatin1String("add") || arguments.positional().size() != 3)
        throw OperatorError(QStringLiteral("usage: kestrelyn-api image add --database URL FILE [--name NAME]"));
    const QString file = arguments.positional().at(2);
    const QString name = arguments.value(QStringLiteral("--name"), QFileInfo(file).fileName());
    const ImageStore store(imagesFolder(arguments, location(arguments)));
    store.add(file, name);
    print(QStringLiteral("added v1/images/%1\n").arg(name));
    return 0;
}

int release(const Arguments &arguments)
{
    arguments.allow({"--database", "--version", "--download-page", "--key"});
    if (arguments.positional().value(1) != QLatin1String("publish"))
        throw OperatorError(QStringLiteral("release needs publish"));
    Database database(location(arguments), QStringLiteral("cli"));
    database.migrate();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const LauncherUpdate::Release entry{arguments.required(QStringLiteral("--version")),
                                        arguments.required(QStringLiteral("--download-page")),
                                        now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))};
    const QString key = arguments.required(QStringLiteral("--key"));
    const QByteArray document = LauncherUpdate::signedDocument(entry, key);
    LauncherUpdate::publish(database, entry, document, now.toMSecsSinceEpoch());
    print(QStringLiteral("published %1, signed by the public key %2\n").arg(entry.version, LauncherUpdate::publicKeyBase64(key)));
    return 0;
}

int report(const Arguments &arguments)
{
    arguments.allow({"--database", "--html"});
    Database database(location(arguments), QStringLiteral("cli"));
    database.migrate();
    const Report::Data data = Report::collect(database);
    print(Report::text(data));
    if (arguments.has(QStringLiteral("--html"))) {
        QSaveFile page(arguments.value(QStringLiteral("--html")));
        const QByteArray bytes = Report::html(data);
        if (!page.open(QIODevice::WriteOnly) || page.write(bytes) != bytes.size() || !page.commit())
            throw OperatorError(QStringLiteral("Cannot write %1: %2").arg(page.fileName(), page.errorString()));
        print(QStringLiteral("wrote %1\n").arg(QFileInfo(page.fileName()).absoluteFilePath()));
    }
    return 0;
}
}

// The usage lines of one command (with their continuation lines), or all of them.
QString usageOf(const QString &command)
{
    const QStringList lines = QString::fromUtf8(usage).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString start = QStringLiteral("  kestrelyn-api ") + command;
    QString text = lines.first() + QLatin1Char('\n');
    bool inCommand = false;
    bool any = false;
    for (const QString &line : lines.mid(1)) {
        if (line.startsWith(QLatin1String("  kestrelyn-api ")))
            inCommand = line == start || line.startsWith(start + QLatin1Char(' '));
        else if (!line.startsWith(QLatin1String("   ")))
            inCommand = true; // the closing notes serve every command
        if (inCommand) {
            text += line + QLatin1Char('\n');
            any = any || line.startsWith(start);
        }
    }
    return any ? text : QString::fromUtf8(usage);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList list = app.arguments().mid(1);
    const QString command = list.value(0);
    // Asked for, the usage goes to standard output and is no error.
    if (list.contains(QLatin1String("--help")) || list.contains(QLatin1String("-h"))) {
        const bool general = command.startsWith(QLatin1Char('-'));
        print(general ? QString::fromUtf8(usage) : usageOf(command));
        return 0;
    }
    // Only as the first word: `release publish` takes a --version of its own.
    if (command == QLatin1String("--version")) {
        print(QStringLiteral("kestrelyn-api ") + LauncherBuildInfo::display() + QLatin1Char('\n'));
        return 0;
    }
    try {
        const Arguments arguments(list, {QStringLiteral("--show-once"), QStringLiteral("--all")});
        if (command == QLatin1String("serve"))
            return serve(app, arguments);
        if (command == QLatin1String("message"))
            return message(arguments);
        if (command == QLatin1String("image"))
            return image(arguments);
        if (command == QLatin1String("release"))
            return release(arguments);
        if (command == QLatin1String("report"))
            return report(arguments);
        std::fputs(usage, stderr);
        return 64;
    } catch (const OperatorError &error) {
        std::fprintf(stderr, "kestrelyn-api: %s\n", error.what());
        return 64;
    } catch (const StorageError &error) {
        std::fprintf(stderr, "kestrelyn-api: %s\n", error.what());
        return 69;
    }
}
