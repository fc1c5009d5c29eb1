/*
 * Decides whether a user-chosen folder is an iPad application this launcher can accept, and
 * describes it if so. The validator works through ordered checks on the path, the bundle folder,
 * its Info.plist and its executable, and throws at the first that fails. Only then does it call
 * the two readers: one runs `lipo` for the architectures, the other turns the result of a
 * code-signature read into a signature kind. Nothing is stored along the way; the result is a
 * descriptor built at the end from values that have passed.
 */
#include "NativeIPadRuntimeValidator.h"

#include "LauncherError.h"
#include "MainBundle.h"
#include "NativeIPadLocations.h"
#include "NativeIPadPropertyList.h"
#include "WorkspaceToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows symbolic links, so a dangling link counts as missing. Every `stat` failure gives false,
// including a denied search permission on a parent folder. `info` holds meaningful data only after
// a true result.
bool exists(const QString &path, struct stat *info = nullptr)
{
    struct stat local {};
    return ::stat(QFile::encodeName(path).constData(), info ? info : &local) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat info {};
    return exists(path, &info) && S_ISDIR(info.st_mode);
}

// What the platform's bundle API needs to open a bundle: a folder it can list and enter.
bool opensAsBundle(const QString &bundle)
{
    // For a folder, read permission allows listing and execute permission allows entering; both
    // are needed to reach the property list and the executable.
    return isDirectory(bundle) && ::access(QFile::encodeName(bundle).constData(), R_OK | X_OK) == 0;
}

// The bundle API's executable location: Contents/MacOS for a Mac-style bundle, the top
// folder for a flat (iOS-style) one.
QString bundleExecutablePath(const QString &bundle, const QString &executableName)
{
    // The presence of a `Contents` folder alone decides the layout: with it `/A/Game.app` and
    // `Game` give `/A/Game.app/Contents/MacOS/Game`, without it `/A/Game.app/Game`. The result
    // need not exist.
    if (isDirectory(bundle + QStringLiteral("/Contents")))
        return bundle + QStringLiteral("/Contents/MacOS/") + executableName;
    return bundle + QLatin1Char('/') + executableName;
}

// A name the bundle API would look up inside the bundle, never a path out of it.
bool isPlainFileName(const QString &name)
{
    // An embedded NUL is rejected because `stat` takes a C string and would stop there, testing a
    // shorter name than the one recorded.
    return !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QChar(0));
}

QString decoded(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// Declared as not returning, which lets callers dereference an optional right after the check that
// calls this.
[[noreturn]] void refuse(const char *message) { throw LauncherError::integrity(QString::fromUtf8(message)); }
}

SystemNativeIPadArchitectureReader::SystemNativeIPadArchitectureReader(ToolPaths tools, Runner runner)
    : m_tools(std::move(tools)), m_runner(std::move(runner))
{
}

SystemNativeIPadArchitectureReader::Runner SystemNativeIPadArchitectureReader::systemRunner()
{
    return [](const QString &executable, const QStringList &arguments) {
        const WorkspaceToolResult result = WorkspaceToolRun::run(executable, arguments);
        const QString name = QFileInfo(executable).fileName();
        // The timeout is tested before the exit code, so a tool that was cut off is reported as
        // late and not by whatever status it ended with.
        if (result.timedOut)
            throw LauncherError::process(QStringLiteral("Command %1 did not finish in time").arg(name));
        if (result.exitCode != 0) {
            // Standard error goes first so that the tool's diagnosis leads the message. If both
            // streams hold only white space, the message falls back to the tool's name and exit
            // status.
            const QString message = decoded(result.standardError + result.standardOutput).trimmed();
            throw LauncherError::process(
                message.isEmpty() ? QStringLiteral("Command %1 exited with status %2").arg(name).arg(result.exitCode)
                                  : message);
        }
        return decoded(result.standardOutput);
    };
}

QStringList SystemNativeIPadArchitectureReader::architectures(const QUrl &executable) const
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString output = m_runner(m_tools.lipo, {QStringLiteral("-archs"), executable.toLocalFile()});
    // Splitting on white space also drops the trailing newline: `x86_64 arm64\n` becomes `x86_64`,
    // `arm64`. The tool's order is kept here; `validate` sorts its own copy.
    const QStringList architectures = output.split(whiteSpace, Qt::SkipEmptyParts);
    if (architectures.isEmpty())
        refuse("The selected application executable is not a Mach-O binary");
    return architectures;
}

SystemNativeIPadSignatureReader::SystemNativeIPadSignatureReader(
    std::shared_ptr<const CodeSignReading> codeSigning)
    : m_codeSigning(std::move(codeSigning))
{
}

NativeIPadSignatureKind SystemNativeIPadSignatureReader::signatureKind(const QUrl &bundle) const
{
    const QString path = bundle.toLocalFile();
    CodeSignatureInformation information;
    try {
        // A read that throws no failure is what allows classification to begin, so every kind
        // returned below belongs to a signature that this call accepted.
        information = m_codeSigning->read(path);
    } catch (const CodeSignatureFailure &failure) {
        const QString status = QString::number(failure.status());
        switch (failure.step()) {
        case CodeSignatureFailure::Step::staticCode:
            throw LauncherError::integrity(QStringLiteral("Code signature inspection failed (OSStatus %1)").arg(status));
        case CodeSignatureFailure::Step::validity:
            throw LauncherError::integrity(
                QStringLiteral("The selected application has an invalid code signature (OSStatus %1)").arg(status));
        case CodeSignatureFailure::Step::signingInformation:
            throw LauncherError::integrity(QStringLiteral("Code signature metadata is unavailable (OSStatus %1)").arg(status));
        }
        // Reached only if the step matches none of the cases; the original failure then passes on
        // unchanged.
        throw;
    }

    constexpr quint32 adHocFlag = 0x2;
    // The order of these tests matters, as the first match wins. The flags are optional, and when
    // absent the ad hoc test is skipped rather than treated as a match.
    if (information.flags && (*information.flags & adHocFlag))
        return NativeIPadSignatureKind::adHoc;
    // The two paths cover the Mac-style and the flat layout. Only the presence of a receipt is
    // tested, and it takes precedence over the certificate names.
    if (exists(path + QStringLiteral("/Contents/_MASReceipt/receipt")) || exists(path + QStringLiteral("/_MASReceipt/receipt")))
        return NativeIPadSignatureKind::appStore;
    const auto anyBeginsWith = [&](std::initializer_list<const char *> prefixes) {
        // Looks at every certificate summary, not just the first. With no summaries the answer is
        // false, so such a signature ends up as `otherValid`.
        return std::any_of(information.certificateSummaries.begin(), information.certificateSummaries.end(),
                           [&](const QString &summary) {
                               return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *prefix) {
                                   return summary.startsWith(QLatin1String(prefix));
                               });
                           });
    };
    if (anyBeginsWith({"Developer ID Application:"}))
        return NativeIPadSignatureKind::developerID;
    if (anyBeginsWith({"Apple Development:", "Mac Developer:"}))
        return NativeIPadSignatureKind::appleDevelopment;
    return NativeIPadSignatureKind::otherValid;
}

NativeIPadRuntimeValidator NativeIPadRuntimeValidator::withTools(const ToolPaths &tools)
{
    // Default construction first creates readers from the environment's tools; both are replaced
    // below. The host architecture and launcher location functions keep their defaults.
    NativeIPadRuntimeValidator validator;
    validator.architectureReader = std::make_shared<SystemNativeIPadArchitectureReader>(tools);
    validator.signatureReader =
        std::make_shared<SystemNativeIPadSignatureReader>(makeSystemCodeSignReader(tools));
    return validator;
}

std::optional<QUrl> NativeIPadRuntimeValidator::launcherBundleURL()
{
    // Only an executable that really sits in <name>.app/Contents/MacOS has a bundle.
    const QString contents = MainBundle::main().contentsDirectory();
    // For `/Applications/K.app/Contents` the result is `/Applications/K.app`. An executable run
    // from a plain folder yields no value, and `validate` then skips its comparison with the
    // launcher.
    if (QFileInfo(contents).fileName() != QLatin1String("Contents"))
        return std::nullopt;
    const QString bundle = QFileInfo(contents).path();
    if (NativeIPadLocations::pathExtension(bundle).toLower() != QLatin1String("app"))
        return std::nullopt;
    return NativeIPadLocations::fileURL(bundle);
}

NativeIPadAppDescriptor NativeIPadRuntimeValidator::validate(const QUrl &url) const
{
    // 1. The host.
    if (hostArchitecture() != QLatin1String("arm64"))
        throw LauncherError::preflight(QStringLiteral("Native iPad Runtime requires an Apple Silicon Mac"));

    // 2. What the user chose.
    if (!url.isLocalFile() || NativeIPadLocations::pathExtension(url.toLocalFile()).toLower() != QLatin1String("app"))
        refuse("Choose a macOS application bundle with the .app extension");

    // 3. What it resolves to.
    const QString bundle = NativeIPadLocations::resolvedPath(url.toLocalFile());
    // The extension is tested again because a link named `Game.app` may lead to a folder with
    // another name.
    if (NativeIPadLocations::pathExtension(bundle).toLower() != QLatin1String("app"))
        refuse("The selected path does not resolve to an .app bundle");

    // 4.
    if (!isDirectory(bundle))
        refuse("The selected application no longer exists");

    // 5. Never the launcher itself, nor anything inside it.
    if (kestrelynBundleURL) {
        if (const std::optional<QUrl> own = kestrelynBundleURL(); own && own->isLocalFile()) {
            const QString launcher = NativeIPadLocations::resolvedPath(own->toLocalFile());
            // The closing slash limits the match to whole path components: `/A/K.app/` covers
            // `/A/K.app/Contents/X.app` but not the neighbour `/A/K.app.old.app`.
            const QString prefix = launcher.endsWith(QLatin1Char('/')) ? launcher : launcher + QLatin1Char('/');
            if (bundle == launcher || bundle.startsWith(prefix))
                refuse("Kestrelyn cannot be selected as the Native iPad application");
        }
    }

    // 6.
    if (!opensAsBundle(bundle))
        refuse("The selected directory is not a readable application bundle");

    // 7. The information property list.
    QString infoPlist = bundle + QStringLiteral("/Contents/Info.plist");
    // The Mac-style location wins if both exist; the flat one is tried only when the first is
    // absent, not when it is unreadable.
    if (!exists(infoPlist))
        infoPlist = bundle + QStringLiteral("/Info.plist");
    const std::optional<NativeIPadPropertyList> info = NativeIPadPropertyList::readDictionary(infoPlist);
    if (!info)
        refuse("The selected application has no readable Info.plist");

    // 8. Its values.
    const std::optional<QString> identifier = info->nonEmptyString("CFBundleIdentifier");
    if (!identifier)
        refuse("The selected application has no CFBundleIdentifier");
    const std::optional<QString> executableName = info->nonEmptyString("CFBundleExecutable");
    if (!executableName)
        refuse("The selected application has no CFBundleExecutable");
    const std::optional<QString> packageType = info->nonEmptyString("CFBundlePackageType");
    // A missing package type is accepted; only a type that is present and different is refused.
    if (packageType && *packageType != QLatin1String("APPL"))
        refuse("The selected bundle is not an application");
    // In `UIDeviceFamily`, 1 stands for iPhone and 2 for iPad, so `[1, 2]` passes and `[1]` is
    // refused.
    if (!info->numbers("UIDeviceFamily").contains(2.0))
        refuse("The selected application does not declare iPad compatibility");

    // 9. The executable.
    if (!isPlainFileName(*executableName))
        refuse("The selected application executable is missing");
    // The layout's own location comes first, then both fixed ones. A bundle that has a `Contents`
    // folder but keeps its executable at the top is therefore still found, through the third
    // entry.
    const QStringList candidates{
        NativeIPadLocations::resolvedPath(bundleExecutablePath(bundle, *executableName)),
        NativeIPadLocations::resolvedPath(bundle + QStringLiteral("/Contents/MacOS/") + *executableName),
        NativeIPadLocations::resolvedPath(bundle + QLatin1Char('/') + *executableName),
    };
    const auto found = std::find_if(candidates.begin(), candidates.end(), [](const QString &path) { return exists(path); });
    // If no candidate exists, the first stands in and the next test refuses it. The search stops
    // at the first existing path, so a folder of that name is refused without trying the later
    // candidates.
    const QString executable = found != candidates.end() ? *found : candidates.first();
    struct stat executableInfo {};
    if (!exists(executable, &executableInfo) || !S_ISREG(executableInfo.st_mode))
        refuse("The selected application executable is missing");

    // 10.
    QStringList architectures = architectureReader->architectures(NativeIPadLocations::fileURL(executable));
    // Compares whole names, so a binary listing only `arm64e` does not pass.
    if (!architectures.contains(QStringLiteral("arm64")))
        refuse("The selected application executable has no arm64 slice");

    // 11.
    const QUrl bundleURL = NativeIPadLocations::fileURL(bundle);
    // The kind is recorded, not judged: `adHoc` and `otherValid` are accepted too. A bundle is
    // turned away here only when the reader throws.
    const NativeIPadSignatureKind signatureKind = signatureReader->signatureKind(bundleURL);

    // 12.
    architectures.removeDuplicates();
    // Sorted and free of duplicates, the list no longer depends on slice order, so descriptors of
    // the same application compare equal: `x86_64 arm64` is stored as `arm64`, `x86_64`.
    std::sort(architectures.begin(), architectures.end());
    NativeIPadAppDescriptor descriptor;
    descriptor.bundleIdentifier = *identifier;
    // The display name is preferred, then the bundle name, then the folder's name, so
    // `/A/Game.app` with neither key is shown as `Game`.
    descriptor.displayName = info->nonEmptyString("CFBundleDisplayName")
                                 .value_or(info->nonEmptyString("CFBundleName")
                                               .value_or(NativeIPadLocations::baseNameWithoutExtension(bundle)));
    descriptor.shortVersion = info->nonEmptyString("CFBundleShortVersionString");
    descriptor.buildVersion = info->nonEmptyString("CFBundleVersion");
    descriptor.executableName = *executableName;
    descriptor.architectures = architectures;
    descriptor.signatureKind = signatureKind;
    // Holds the resolved location, not the link the user may have picked, so it names the same
    // bundle that was checked.
    descriptor.canonicalURL = bundleURL;
    return descriptor;
}
