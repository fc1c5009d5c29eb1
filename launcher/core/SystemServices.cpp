/*
 * Runs commands, hashes files, appends to logs and checks whether the host can run the program.
 * Commands go through ChildProcess and end in checkedOutput, which turns a failed exit into an
 * exception carrying the command's own words where there are any. Log output for commands and
 * single log lines both open their file through appendHandle. Problems are thrown as LauncherError
 * or SystemError, except in appendLog, where a failure must not disturb the caller.
 */
#include "SystemServices.h"

#include "ChildProcess.h"
#include "Formatting.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "Utf8.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/statvfs.h>
#include <vector>

namespace SystemServices {

QString notEnoughSpace(qint64 required, qint64 available, const QString &purpose)
{
    // The space belongs to the purpose, so an empty one leaves no gap before the colon; "for the
    // image" gives "Not enough disk space for the image: ...".
    return QStringLiteral("Not enough disk space%1: %2 required, %3 available")
        .arg(purpose.isEmpty() ? QString() : QLatin1Char(' ') + purpose, ByteCountFormat::file(required),
             ByteCountFormat::file(available));
}

QString checkedOutput(const ExitStatus &exit, const QByteArray &bytes, const QString &executable)
{
    const QString output = Utf8::strict(bytes).value_or(QString()); // output that is not UTF-8 counts as none
    if (exit.succeeded())
        return output;
    // Trimming serves the error text alone; a successful command's output is returned untouched.
    // Without usable output, /usr/bin/tar ending with 2 gives "Command tar exited with status 2".
    const QString trimmed = output.trimmed();
    if (!trimmed.isEmpty())
        throw LauncherError::process(trimmed);
    throw LauncherError::process(QStringLiteral("Command %1 exited with status %2")
                                     .arg(QFileInfo(executable).fileName())
                                     .arg(exit.code));
}

namespace {
QString finish(ChildProcess &child, const QByteArray &bytes, const QString &executable)
{
    return checkedOutput(child.wait(), bytes, executable);
}
}

QString run(const QString &executable, const QStringList &arguments,
            const std::optional<QMap<QString, QString>> &environment, const QString &workingDirectory,
            bool captureOutput, const QString &logFile)
{
    ProcessSpec launch = ProcessSpec::command(executable, arguments);
    launch.environment = environment;
    launch.workingDirectory = workingDirectory;
    // Capturing takes precedence: `logFile` is not looked at then.
    if (captureOutput)
        return run(std::move(launch));
    UniqueFd log;
    if (!logFile.isEmpty()) {
        // `log` owns the descriptor and the launch merely refers to it by number, so it has to
        // stay open until start has returned.
        log = appendHandle(logFile);
        launch.standardOutput = ChildOutput::toFd(log.get());
        launch.standardError = ChildOutput::sameAsStdout();
    }
    ChildProcess child;
    child.start(launch);
    // The launcher's copy is no longer needed once the child runs, and would otherwise stay open
    // for as long as the command takes.
    log.reset();
    // Nothing was captured, so success returns an empty string and a failure names the command and
    // its status.
    return finish(child, QByteArray(), executable);
}

QString run(ProcessSpec launch)
{
    launch.standardOutput = ChildOutput::pipe();
    // Errors join the same pipe, so that what the command complained about ends up in the
    // exception's text.
    launch.standardError = ChildOutput::sameAsStdout();
    ChildProcess child;
    child.start(launch);
    // Read before waiting: a child that fills the pipe blocks until someone reads, and waiting
    // first would then hang both.
    const QByteArray bytes = child.readOutput().standardOutput;
    return finish(child, bytes, launch.executable);
}

QString sha256(const QString &file)
{
    const QString name = QFileInfo(file).fileName();
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile by other threads.
    UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        throw LauncherError::integrity(QStringLiteral("Could not open ") + name);
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The deleter frees the context on the throwing paths too.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw LauncherError::integrity(QStringLiteral("Could not read ") + name);
    // The file is read in 1 MiB chunks, each brought in by sub-reads that are hashed as
    // they land: a sub-read still sits in the core's L2 when the digest reads it, where a
    // whole MiB copied at once would have to come back from L3 or memory, and on a cold
    // file the digest starts while the kernel's read-ahead fetches the rest of the chunk.
    constexpr std::size_t chunkBytes = 1 << 20, subReadBytes = 128 << 10;
    std::vector<unsigned char> chunk(chunkBytes);
    // A 300 KiB file normally arrives as 128, 128 and 44 KiB, then a read of 0 ends both loops. A
    // full chunk starts again at the front of the buffer, as its bytes are already hashed.
    for (bool end = false; !end;) {
        for (std::size_t filled = 0; filled < chunkBytes;) {
            // Reads may return less than asked for. `filled` advances by what came, and the
            // minimum keeps the last sub-read inside the chunk.
            const ssize_t got = ::read(fd.get(), chunk.data() + filled, std::min(subReadBytes, chunkBytes - filled));
            if (got < 0) {
                // A signal interrupted the read before any data came; it is simply repeated.
                if (errno == EINTR)
                    continue;
                throw SystemError::fromErrno(QStringLiteral("Could not read ") + name, errno);
            }
            if (got == 0) {
                end = true;
                break;
            }
            EVP_DigestUpdate(context.get(), chunk.data() + filled, size_t(got));
            filled += size_t(got);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // The 32 bytes become 64 lowercase hex digits, so an expected value must be in lower case for
    // a plain comparison.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

UniqueFd appendHandle(const QString &file)
{
    const QString parent = QFileInfo(file).absolutePath();
    // Succeeds as well when the folder is already there.
    if (!QDir().mkpath(parent))
        throw SystemError(QStringLiteral("Could not create the folder ") + parent);
    // O_APPEND places each write at the current end, so a command and the launcher can share a log
    // without overwriting each other.
    UniqueFd fd(::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not open ") + file, errno);
    return fd;
}

void appendLog(const QString &message, const QString &logFile)
{
    try {
        // Opened for each line and closed on leaving the block, so a log removed in between is
        // created again.
        UniqueFd fd = appendHandle(logFile);
        const QByteArray line = (QLatin1Char('[') + InternetDate::format(QDateTime::currentDateTimeUtc()) +
                                 QStringLiteral("] [") + KestrelynIdentity::loggingSubsystem() +
                                 QStringLiteral("] ") + message + QLatin1Char('\n'))
                                    .toUtf8();
        // One write keeps a line whole when several writers share the log.
        (void)!::write(fd.get(), line.constData(), size_t(line.size()));
    } catch (const std::exception &) {
        // A log that cannot be written drops the line.
    }
}

qint64 availableBytes(const QString &directory)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(directory).constData(), &info) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not read the free space of ") + directory, errno);
    // f_bavail is what unprivileged users may still use, counted in units of f_frsize: 1000 blocks
    // of 4096 are 4096000 bytes. Both are widened before multiplying.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

void checkHost(qint64 minimumFreeBytes, const QString &dataRoot, const HostFacts &host)
{
    if (host.operatingSystemMajorVersion() < 12)
        throw LauncherError::preflight(QStringLiteral("macOS 12 or newer is required"));
    if (host.cpuArchitecture() != QLatin1String("arm64"))
        throw LauncherError::preflight(QStringLiteral("This launcher supports Apple Silicon Macs only"));
    // The shift rounds down to whole GiB, and the limit of 7 leaves room for a machine reporting
    // slightly under 8: 7.8 GiB gives 7 and passes, 6.9 gives 6 and is refused.
    if ((host.physicalMemoryBytes() >> 30) < 7)
        throw LauncherError::preflight(QStringLiteral("Kestrelyn requires a Mac with at least 8 GB of memory"));
    // The folder has to exist before its free space is asked for, since statvfs fails on a missing
    // path. A host refused by the checks above gets no folder.
    if (!QDir().mkpath(dataRoot))
        throw SystemError(QStringLiteral("Could not create the folder ") + dataRoot);
    const qint64 available = availableBytes(dataRoot);
    if (available < minimumFreeBytes)
        throw LauncherError::preflight(notEnoughSpace(minimumFreeBytes, available));
    // The answer is compared as text, so anything but "1", an empty answer included, refuses the
    // host.
    if (host.hypervisorSupport() != QLatin1String("1"))
        throw LauncherError::preflight(QStringLiteral("Hypervisor Framework is unavailable"));
}
}
