// Downloads with curl: resumable, bounded, hashed while they are written.
#include "InstallerService.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using Phase = InstallerProgress::Phase;

namespace {
// The part of the progress bar that downloads fill: with half of all bytes fetched, the bar stands
// at 0.43.
constexpr double downloadShare = 0.86;

// curl's exit codes the installer acts on.
constexpr int curlRangeError = 33;      // the server answered 200 to a ranged request
constexpr int curlHTTPError = 22;       // -f: status 400 or above
constexpr int curlTooManyRedirects = 47; // --max-redirs 0 met: a redirect to follow or refuse
constexpr int curlFileTooLarge = 63;    // --max-filesize
constexpr int curlTimedOut = 28;        // --speed-limit over --speed-time

// SHA-256 of a file that curl is still appending to: each call reads what has arrived since.
class GrowingFileHasher {
public:
    // The file need not exist yet; the first catchUp that finds it opens it.
    explicit GrowingFileHasher(const QString &file) : m_file(file), m_buffer(1 << 20), m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    }
    // Hashes up to `budget` new bytes; returns how many it read.
    qint64 catchUp(qint64 budget)
    {
        // curl may not have created the file so far. Returning 0 leaves the state unchanged, and
        // the next call tries again.
        if (m_fd < 0) {
            m_fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return 0;
        }
        qint64 read = 0;
        while (read < budget) {
            // Reads at its own offset starting from 0, so the bytes of a resumed partial are
            // hashed too, not just those curl adds. The size is capped so that one call never
            // exceeds its budget.
            const ssize_t got = ::pread(m_fd, m_buffer.data(), std::min<size_t>(m_buffer.size(), size_t(budget - read)),
                                        off_t(m_offset));
            if (got < 0 && errno == EINTR)
                continue;
            // The end of the file is only the end for now: a later call goes on from m_offset. A
            // read error stops here as well, and runCurl notices it because the offset falls short
            // of the file's size.
            if (got <= 0)
                break;
            EVP_DigestUpdate(m_context.get(), m_buffer.data(), size_t(got));
            m_offset += got;
            read += got;
        }
        return read;
    }
    qint64 offset() const { return m_offset; }
    // Closes the digest, so it may be called once, and no catchUp may follow it.
    QString finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    }
    ~GrowingFileHasher()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    QString m_file;
    int m_fd = -1;
    qint64 m_offset = 0;
    std::vector<unsigned char> m_buffer;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

qint64 fileSize(const QString &file) { return std::max<qint64>(QFileInfo(file).size(), 0); }

// A missing port counts as 443, so an https address with :443 and one without it are the same
// origin.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(443) == b.port(443);
}

// The failures curl's own --retry calls transient: a time-out (the speed floor included) and
// the HTTP answers 408, 429, 500, 502, 503 and 504.
bool isTransient(int exitCode, int httpCode)
{
    if (exitCode == curlTimedOut)
        return true;
    return exitCode == curlHTTPError && (httpCode == 408 || httpCode == 429 || httpCode == 500 || httpCode == 502 ||
                                         httpCode == 503 || httpCode == 504);
}
}

// Shared start settings for zip, unzip and curl. The removed variables could add options of the
// user's own or point curl to another configuration folder. With empty standard input, a tool that
// asks a question reads end of file and doesn't hang.
ProcessSpec InstallerService::toolInvocation(const QString &executable, const QStringList &arguments)
{
    ProcessSpec launch = ProcessSpec::command(executable, arguments);
    launch.nullStandardInput = true;
    launch.removedEnvironment = {QStringLiteral("UNZIP*"), QStringLiteral("ZIPINFO*"), QStringLiteral("ZIPOPT"),
                                 QStringLiteral("ZIP"), QStringLiteral("CURL_HOME")};
    return launch;
}

// The hash in the name lets a later run find its partial again, while a component with other
// contents gets another name and is never appended to the wrong bytes.
QString InstallerService::componentPartialName(const SDKComponent &component)
{
    return QStringLiteral("sdk-") + component.sha256 + QStringLiteral(".zip.partial");
}

// With --max-redirs 0 curl stops at a redirect and reports its target through --write-out, so
// download() can decide whether to follow. The URL, -o and the destination must stay the last
// three arguments, because hostedDownloadArguments counts back from the end.
QStringList InstallerService::curlArguments(const QString &url, const QString &destination, qint64 maximumBytes,
                                            const DownloadLimits &limits)
{
    // -q must come first: it is what keeps a user's .curlrc out.
    return {QStringLiteral("-q"), QStringLiteral("-fL"), QStringLiteral("--max-redirs"), QStringLiteral("0"),
            QStringLiteral("--continue-at"), QStringLiteral("-"), QStringLiteral("--max-filesize"),
            QString::number(maximumBytes), QStringLiteral("--speed-limit"),
            QString::number(limits.speedFloorBytesPerSecond), QStringLiteral("--speed-time"),
            QString::number(limits.speedFloorWindow.count()), QStringLiteral("--write-out"),
            QStringLiteral("%{http_code} %{redirect_url}"), url, QStringLiteral("-o"), destination};
}

QStringList InstallerService::hostedDownloadArguments(const QString &url, const QString &destination,
                                                      qint64 maximumBytes, const DownloadLimits &limits)
{
    QStringList arguments = curlArguments(url, destination, maximumBytes, limits);
    // size() - 3 is the URL's position, and it moves along with each insertion: 14, 15, then 16
    // for the 17 arguments of curlArguments. The options therefore end up in order, just before
    // the URL.
    arguments.insert(arguments.size() - 3, QStringLiteral("--proto"));
    arguments.insert(arguments.size() - 3, QStringLiteral("=https"));
    arguments.insert(arguments.size() - 3, QStringLiteral("--tlsv1.2"));
    return arguments;
}

// Runs curl until it succeeds or fails for good, and returns the file's SHA-256. expectedSHA256 is
// used only to accept a partial that is already complete; the digest of a new download is returned
// uncompared, so the caller has to check it.
QString InstallerService::download(const Download &download, const std::optional<QString> &expectedSHA256,
                                   qint64 completed, qint64 total, const Report &report)
{
    // A partial as long as the file is complete (a killed launcher's curl finished it) or
    // wrong; resuming it would only ask the server for bytes past the end.
    if (download.expectedSize && fileSize(download.partial) >= *download.expectedSize) {
        if (expectedSHA256 && fileSize(download.partial) == *download.expectedSize &&
            SystemServices::sha256(download.partial) == *expectedSHA256)
            return *expectedSHA256;
        QFile::remove(download.partial);
    }

    QString url = download.url;
    const QUrl origin(download.url);
    int redirects = 0, attempts = 0;
    bool restartedFromZero = false;
    while (true) {
        throwIfCancelled();
        const Attempt attempt = runCurl(download, url, completed, total, report);
        if (attempt.exit.succeeded())
            return attempt.digest;
        // Tested before the exit code is read, so that a cancelled download isn't reported as a
        // failed one.
        if (isCancelled())
            throw LauncherError::cancelled();
        // A curl ended by a signal gets -1, which matches none of the codes below and so is not
        // retried.
        const int code = attempt.exit.signaled ? -1 : attempt.exit.code;
        if (code == curlTooManyRedirects && !attempt.redirectURL.isEmpty()) {
            // A relative target is resolved against the current address but compared with the
            // first one, so a chain of redirects can't drift to another host step by step.
            const QUrl next = QUrl(url).resolved(QUrl(attempt.redirectURL));
            if (sameOrigin(next, origin) && ++redirects <= m_limits.maximumRedirects) {
                url = next.toString(QUrl::FullyEncoded);
                continue;
            }
            SystemServices::appendLog(QStringLiteral("Refused a redirect of ") + download.url + QStringLiteral(" to ") +
                                          attempt.redirectURL,
                                      m_paths.launcherLog());
            throw LauncherError::process(download.failureMessage);
        }
        if (code == curlFileTooLarge) {
            QFile::remove(download.partial);
            throw LauncherError::integrity(download.tooLargeMessage);
        }
        // The server will not continue this partial (it answered 416 or a whole 200): start over once.
        if ((code == curlRangeError || (code == curlHTTPError && attempt.httpCode == 416)) && !restartedFromZero) {
            // A second refusal skips this branch, and since neither answer is transient, the
            // download then fails instead of looping.
            restartedFromZero = true;
            QFile::remove(download.partial);
            continue;
        }
        // Only transient failures are counted: with 3 retries, the fourth one ends the download.
        // The partial is kept, so the next run continues where this one stopped.
        if (!isTransient(code, attempt.httpCode) || ++attempts > m_limits.retries)
            throw LauncherError::process(download.failureMessage);
        std::this_thread::sleep_for(m_limits.retryDelay);
    }
}

// Runs curl once and hashes the file as it grows, so that a large download needn't be read a
// second time. A failure of curl itself comes back in the Attempt for download() to judge;
// cancelling, the time cap and an oversized file throw.
InstallerService::Attempt InstallerService::runCurl(const Download &download, const QString &url, qint64 completed,
                                                    qint64 total, const Report &report)
{
    // The exact size if it is known, otherwise the allowed maximum. It limits curl, the size check
    // below and the running time.
    const qint64 bound = download.expectedSize.value_or(download.maximumBytes);
    UniqueFd log = SystemServices::appendHandle(m_paths.launcherLog());
    auto launch = toolInvocation(m_host.tools.curl,
                           download.hosted ? hostedDownloadArguments(url, download.partial, bound, m_limits)
                                           : curlArguments(url, download.partial, bound, m_limits));
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::toFd(log.get());
    launch.dataRootLock = m_dataRootLock;

    GrowingFileHasher hasher(download.partial);
    StoppableRunner::Limits limits;
    // Grows with the size: 1,000,000,000 bytes at 1,000,000 bytes a second adds 1000 seconds to
    // the base. The max keeps a rate of zero from dividing by zero.
    limits.timeout = m_limits.timeCapBase + seconds(bound / std::max<qint64>(m_limits.timeCapRateBytesPerSecond, 1));
    limits.outputCap = 4096; // the --write-out line
    limits.drainPastCap = true;
    limits.pollInterval = milliseconds(20);
    limits.stopGrace = seconds(5);
    bool refreshed = false, tooLarge = false;
    auto nextReport = steady_clock::now();
    const qint64 safeTotal = std::max<qint64>(total, 1);
    limits.whileRunning = [&](const ChildProcess &curl) {
        // The budget of 64 MiB keeps one poll short even when a large resumed partial has yet to
        // be hashed.
        hasher.catchUp(64 << 20); // behind curl: keep hashing
        if (!refreshed && m_dataRootLock) {
            m_dataRootLock->refreshChild(curl.pid()); // a stand-in has become the program it runs
            refreshed = true;
        }
        const qint64 size = fileSize(download.partial);
        // Watches the real file, because curl can't judge the size in advance when the server
        // states no length.
        if (size > bound) {
            tooLarge = true;
            return false;
        }
        const auto now = steady_clock::now();
        if (now >= nextReport) {
            // Without an expected size the bar stays at the components already completed. For
            // example, 300 completed and 100 done of 800 bytes give 0.5 * 0.86 = 0.43.
            const qint64 done = download.expectedSize ? std::min(size, *download.expectedSize) : 0;
            const double fraction = std::min(double(completed + done) / double(safeTotal) * downloadShare, downloadShare);
            InstallerProgress update{Phase::downloading,
                                     QStringLiteral("Downloading ") + download.displayName + QStringLiteral("\u2026"),
                                     fraction};
            if (isPaused()) {
                update.phase = Phase::paused;
                update.message = QStringLiteral("Download paused");
            }
            if (download.expectedSize) {
                update.bytesDone = completed + done;
                update.bytesTotal = total;
            }
            report(update);
            nextReport = now + milliseconds(250);
        }
        return true;
    };
    const StoppableRunner::Result ran = m_downloads.run(std::move(launch), limits);
    if (ran.startFailure)
        std::rethrow_exception(ran.startFailure); // the step fails with the system's error
    if (ran.stopped)
        throw LauncherError::cancelled();
    if (tooLarge) {
        QFile::remove(download.partial);
        throw LauncherError::integrity(download.tooLargeMessage);
    }
    if (ran.timedOut) {
        SystemServices::appendLog(QStringLiteral("Download of ") + url + QStringLiteral(" exceeded its time limit"),
                                  m_paths.launcherLog());
        throw LauncherError::process(download.failureMessage);
    }
    Attempt attempt{ran.exit, 0, {}, {}};
    const auto output = QString::fromUtf8(ran.output);
    // "302 " followed by an address gives both parts; a plain "200 " leaves the address empty, and
    // no output at all gives code 0.
    attempt.httpCode = output.section(QLatin1Char(' '), 0, 0).toInt();
    attempt.redirectURL = output.section(QLatin1Char(' '), 1).trimmed();
    if (ran.exit.succeeded()) {
        // curl may have written more after the last poll, so the rest is read until nothing new
        // arrives.
        while (hasher.catchUp(64 << 20) > 0) {
        }
        // A file that changed size behind the hasher is read again whole.
        attempt.digest =
            hasher.offset() == fileSize(download.partial) ? hasher.finish() : SystemServices::sha256(download.partial);
    }
    return attempt;
}
