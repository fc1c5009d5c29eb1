/*
 * Changes two fixed places in the emulator executable, an instruction and a window title format,
 * and signs the result again. The bytes at those places decide what happens: an untouched file
 * must also match the known digest, while a patched or half patched one must carry a valid
 * signature, because its digest has changed. apply() does all its writing on a working copy,
 * verifies that copy and then renames it over the executable. The checks work by throwing; only
 * isSupportedOrPatched turns failures into false. Two runs on one executable must not overlap,
 * since each begins by deleting leftover working copies.
 */
#include "EmulatorBrandingPatch.h"

#include "LauncherError.h"
#include "SystemServices.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef KESTRELYN_EMULATOR_SOURCE_SHA256
#error "KESTRELYN_EMULATOR_SOURCE_SHA256 must be defined by the build"
#endif

namespace {
// Evaluated by the static_assert below, so a malformed value stops the build. Digests are compared
// as text, so an upper-case digit would make every comparison fail.
constexpr bool isLowerHexDigest(const char *text)
{
    int length = 0;
    for (; text[length] != '\0'; ++length) {
        const char c = text[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return length == 64;
}
static_assert(isLowerHexDigest(KESTRELYN_EMULATOR_SOURCE_SHA256),
              "KESTRELYN_EMULATOR_SOURCE_SHA256 must be 64 lower-case hex characters");

const QString hypervisorEntitlement = QStringLiteral("com.apple.security.hypervisor");

QByteArray encodedPath(const QString &path) { return QFile::encodeName(path); }

QString fileName(const QString &path) { return QFileInfo(path).fileName(); }

// Writes all of `bytes` at `offset`; short writes are retried, errors thrown.
void writeAt(int fd, qint64 offset, const QByteArray &bytes, const QString &path)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        // File position and buffer advance together. If 12 of 20 bytes are written, the next call
        // writes the remaining 8 at offset + 12.
        const ssize_t n = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), off_t(offset + written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("Could not write ") + fileName(path), errno);
        }
        written += n;
    }
}

// Copies `source` to the new file `target` with the source's permission bits, then syncs it.
void copyFile(const QString &source, const QString &target)
{
    UniqueFd in(::open(encodedPath(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not open ") + fileName(source), errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not read ") + fileName(source), errno);
    // O_EXCL makes an existing target an error instead of overwriting it. The copy is private to
    // the user until its content is complete.
    UniqueFd out(::open(encodedPath(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not create ") + fileName(target), errno);
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("Could not read ") + fileName(source), errno);
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t n = ::write(out.get(), buffer.data() + done, size_t(got - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw SystemError::fromErrno(QStringLiteral("Could not write ") + fileName(target), errno);
            }
            done += n;
        }
    }
    // Sets the bits directly, so the umask has no effect: a source of 0755 gives 0755. The mask
    // drops the file type, which st_mode also holds.
    if (::fchmod(out.get(), info.st_mode & 07777) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not set the permissions of ") + fileName(target), errno);
    if (::fsync(out.get()) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not write ") + fileName(target), errno);
}

// Replaces an existing target in one step, but only within one volume. Across volumes rename fails
// and the error is thrown; there is no fallback to copying.
void move(const QString &from, const QString &to)
{
    if (::rename(encodedPath(from).constData(), encodedPath(to).constData()) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not move %1 to %2").arg(fileName(from), fileName(to)), errno);
}

// Deletes the working copy however the operation ends.
class ScratchFiles {
public:
    explicit ScratchFiles(QString next) : m_next(std::move(next)) {}
    // A copy would delete the file when it goes out of scope, while the original still needs it.
    ScratchFiles(const ScratchFiles &) = delete;
    ScratchFiles &operator=(const ScratchFiles &) = delete;
    // After a successful move the name no longer exists, so unlink fails and changes nothing.
    ~ScratchFiles() { ::unlink(encodedPath(m_next).constData()); }

private:
    QString m_next;
};

// Working copies and backups that an interrupted run left beside the executable.
void sweepLeftovers(const QString &executable)
{
    const QFileInfo info(executable);
    // The names begin with a dot, so QDir::Hidden is needed to find them. The executable itself
    // lacks that dot and cannot match. Only its own folder is swept, not a separate staging
    // directory.
    const QStringList names = QDir(info.absolutePath())
                                  .entryList({QLatin1Char('.') + info.fileName() + QStringLiteral(".*.next"),
                                              QLatin1Char('.') + info.fileName() + QStringLiteral(".*.previous")},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        ::unlink(encodedPath(info.absolutePath() + QLatin1Char('/') + name).constData());
}

bool holdsPatchedBytes(const QString &file)
{
    using namespace EmulatorBrandingPatch;
    // A file too short to hold either place throws from data() instead of giving false.
    return data(iconInstructionOffset, patchedIconInstruction.size(), file) == patchedIconInstruction &&
           data(titleFormatOffset, fixedWidth, file) == patchedTitleFormat;
}
}

namespace EmulatorBrandingPatch {

const char sourceSHA256[65] = KESTRELYN_EMULATOR_SOURCE_SHA256;

QByteArray fixedWidthData(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // The length is counted in UTF-8 bytes, not characters. At most 19 fit, so at least one zero
    // byte ends the string: the source title has 19 bytes and one zero, the patched one 14 and six
    // zeros, which also cover the rest of the old text.
    if (bytes.size() >= fixedWidth)
        qFatal("fixedWidthData: \"%s\" does not fit in %d bytes", bytes.constData(), int(fixedWidth));
    bytes.append(QByteArray(fixedWidth - bytes.size(), '\0'));
    return bytes;
}

QByteArray data(qint64 offset, qint64 count, const QString &file)
{
    UniqueFd fd(::open(encodedPath(file).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not open ") + fileName(file), errno);
    // Seeking past the end succeeds. A file that is too short shows up below, when read returns 0
    // before count is reached.
    if (::lseek(fd.get(), off_t(offset), SEEK_SET) < 0)
        throw SystemError::fromErrno(QStringLiteral("Could not seek in ") + fileName(file), errno);
    // Left unfilled because it is returned only once all count bytes have been read.
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(count - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("Could not read ") + fileName(file), errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got < count)
        throw LauncherError::integrity(QStringLiteral("The Android Emulator executable is truncated"));
    return bytes;
}

void verifySignedExecutable(const QString &executable, const ToolPaths &tools)
{
    SystemServices::run(tools.codesign, {QStringLiteral("--verify"), QStringLiteral("--strict"), executable});
    // A signature can be valid without granting anything, so the entitlement needs its own check.
    // Without it macOS refuses the process access to the Hypervisor framework.
    const QString entitlements = SystemServices::run(
        tools.codesign, {QStringLiteral("-d"), QStringLiteral("--entitlements"), QStringLiteral("-"), executable});
    if (!entitlements.contains(hypervisorEntitlement))
        throw LauncherError::integrity(QStringLiteral("The patched emulator lost its Hypervisor entitlement"));
}

void verifyPatchedExecutable(const QString &executable, const ToolPaths &tools)
{
    // Reading a few bytes comes first, so codesign is not started for a file that lacks the patch.
    if (!holdsPatchedBytes(executable))
        throw LauncherError::integrity(QStringLiteral("The Android Emulator branding patch is missing"));
    verifySignedExecutable(executable, tools);
}

bool isSupportedOrPatched(const QString &executable, const ToolPaths &tools) noexcept
{
    try {
        const QByteArray icon = data(iconInstructionOffset, sourceIconInstruction.size(), executable);
        const QByteArray title = data(titleFormatOffset, fixedWidth, executable);
        // The whole file is hashed only when both places already look like the source.
        if (icon == sourceIconInstruction && title == sourceTitleFormat)
            return SystemServices::sha256(executable) == QLatin1String(sourceSHA256);
        // The signature stands in for the digest here. A patched icon with any other title falls
        // through to false.
        if (icon == patchedIconInstruction && (title == sourceTitleFormat || title == patchedTitleFormat)) {
            verifySignedExecutable(executable, tools);
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

void apply(const QString &executable, const QString &entitlements, const ToolPaths &tools, const QString &stagingDirectory)
{
    sweepLeftovers(executable);
    const QByteArray icon = data(iconInstructionOffset, sourceIconInstruction.size(), executable);
    const QByteArray title = data(titleFormatOffset, fixedWidth, executable);

    // Nothing is written for a finished patch. If its verification fails, the error is thrown and
    // the file is not signed again.
    if (icon == patchedIconInstruction && title == patchedTitleFormat) {
        verifyPatchedExecutable(executable, tools);
        return;
    }
    // True only for a file that still needs both changes. A patched icon with the source title
    // needs just the title, and a source icon with a patched title is refused below.
    const bool writeIcon = icon == sourceIconInstruction;
    if (writeIcon) {
        if (title != sourceTitleFormat || SystemServices::sha256(executable) != QLatin1String(sourceSHA256))
            throw LauncherError::integrity(
                QStringLiteral("The Android Emulator binary failed verification. Use Repair Installation."));
    } else if (icon != patchedIconInstruction) {
        throw LauncherError::integrity(
            QStringLiteral("The Android Emulator binary is not the supported 37.1.11 build. Use Repair Installation."));
    } else if (title == sourceTitleFormat) {
        // Half patched: trust it only while its signature still holds.
        verifySignedExecutable(executable, tools);
    } else {
        throw LauncherError::integrity(
            QStringLiteral("The Android Emulator branding patch is invalid. Use Repair Installation."));
    }

    // Checked before the copy is made, so a missing resource leaves no work to undo.
    if (!QFileInfo(entitlements).isFile())
        throw LauncherError::integrity(QStringLiteral("The launcher hypervisor entitlement resource is missing"));

    const QString directory = stagingDirectory.isEmpty() ? QFileInfo(executable).absolutePath() : stagingDirectory;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The fresh UUID keeps O_EXCL in copyFile from meeting an older file. sweepLeftovers searches
    // by the executable's own name, so it finds this prefix only when that name is
    // qemu-system-aarch64.
    const QString working = directory + QStringLiteral("/.qemu-system-aarch64.") + uuid + QStringLiteral(".next");
    ScratchFiles scratch(working);

    copyFile(executable, working);
    {
        // The inner scope closes the descriptor before codesign rewrites the file.
        UniqueFd fd(::open(encodedPath(working).constData(), O_WRONLY | O_CLOEXEC));
        if (!fd.isValid())
            throw SystemError::fromErrno(QStringLiteral("Could not open ") + fileName(working), errno);
        if (writeIcon)
            writeAt(fd.get(), iconInstructionOffset, patchedIconInstruction, working);
        // Needs no condition: every path that gets here has found the source title.
        writeAt(fd.get(), titleFormatOffset, patchedTitleFormat, working);
        if (::fsync(fd.get()) != 0)
            throw SystemError::fromErrno(QStringLiteral("Could not write ") + fileName(working), errno);
    }
    if (!holdsPatchedBytes(working))
        throw LauncherError::integrity(QStringLiteral("Could not apply the Android Emulator branding patch"));

    // The writes have invalidated the old signature, so --force replaces it, and "-" signs ad hoc.
    // Keeping the identifier matters because codesign would otherwise derive one from the file
    // name, here a temporary name with a UUID.
    SystemServices::run(tools.codesign,
                        {QStringLiteral("--force"), QStringLiteral("--sign"), QStringLiteral("-"),
                         QStringLiteral("--timestamp=none"), QStringLiteral("--preserve-metadata=identifier"),
                         QStringLiteral("--entitlements"), entitlements, working});
    // A copy that fails here is deleted by scratch, and the executable has not been touched.
    verifyPatchedExecutable(working, tools);

    // One rename replaces the file: at every instant the executable is the old one or the new one.
    move(working, executable);
    // The old file is already gone at this point, so a failure is reported but not rolled back.
    verifyPatchedExecutable(executable, tools);
}
}
