// Extraction of component archives with unzip: several processes over disjoint parts of a
// large archive, one over the whole otherwise.
#include "ArchiveExtraction.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <vector>

using namespace std::chrono;

namespace {
// More parallel writers than this only compete for the disk.
constexpr int maximumExtractionParts = 4;
// Entries named on one command line; beyond this, the listing is split no further.
constexpr qsizetype maximumPatternBytes = 96 * 1024;
}

int InstallerService::extractionParts() const
{
    return std::clamp(m_host.facts->processorCount(), 1, maximumExtractionParts);
}

QList<QStringList> InstallerService::extractionPlan(const QString &archive, int parts) const
{
    if (parts < 2)
        return {};
    try {
        const QString names = SystemServices::run(toolInvocation(m_host.tools.unzip, {QStringLiteral("-Z1"), archive}));
        const QString details = SystemServices::run(toolInvocation(m_host.tools.unzip, {QStringLiteral("-Zl"), archive}));
        const auto entries = ArchiveExtraction::entriesFromListing(names, details);
        if (!entries || entries->size() < 2 || names.size() > maximumPatternBytes)
            return {};
        return ArchiveExtraction::split(*entries, parts);
    } catch (const LauncherError &) {
        return {}; // not a listable archive: one unzip reports what is wrong with it
    }
}

void InstallerService::runExtractors(const QList<QStringList> &arguments)
{
    struct Running {
        std::unique_ptr<ChildProcess> child = std::make_unique<ChildProcess>();
        QByteArray output;
        std::optional<ExitStatus> exit;
    };
    if (arguments.isEmpty())
        return;
    std::vector<Running> running(size_t(arguments.size()));
    // "-q", the archive, ..., "-d", the destination: what a full disk's message names.
    const QStringList &first = arguments.first();
    const qsizetype destinationFlag = first.lastIndexOf(QStringLiteral("-d"));
    const QString destination = destinationFlag >= 0 ? first.value(destinationFlag + 1) : QString();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        throwIfCancelled();
        auto launch = toolInvocation(m_host.tools.unzip, arguments[i]);
        launch.standardOutput = ChildOutput::pipe();
        launch.standardError = ChildOutput::sameAsStdout();
        launch.dataRootLock = m_dataRootLock;
        running[size_t(i)].child->start(launch);
    }
    // Every child is ended and reaped however this returns (ChildProcess kills what still runs).
    const auto slice = milliseconds(20);
    while (true) {
        bool allDone = true;
        for (Running &part : running) {
            if (part.exit)
                continue;
            const auto output = part.child->readOutput(steady_clock::now() + slice, 65536 - part.output.size());
            part.output += output.standardOutput;
            if (!output.timedOut)
                part.exit = part.child->wait();
            if (part.exit && !part.exit->succeeded()) {
                try {
                    SystemServices::checkedOutput(*part.exit, part.output, m_host.tools.unzip); // throws its failure
                } catch (const LauncherError &failure) {
                    if (part.exit->signaled || part.exit->code != ArchiveExtraction::diskFullStatus)
                        throw;
                    // unzip's own words (a question nobody can answer) follow one sentence of ours.
                    throw LauncherError::process(diskFullMessage(first.value(1), destination) +
                                                 QStringLiteral("\n\n") + failure.message());
                }
            }
            allDone = allDone && part.exit.has_value();
        }
        if (allDone)
            return;
        if (isCancelled()) {
            for (Running &part : running)
                part.child->kill();
            throw LauncherError::cancelled();
        }
    }
}

QString InstallerService::diskFullMessage(const QString &archive, const QString &destination) const
{
    qint64 required = QFileInfo(archive).size();
    try {
        if (const auto size = ArchiveExtraction::uncompressedBytes(
                SystemServices::run(toolInvocation(m_host.tools.unzip, {QStringLiteral("-Zt"), archive}))))
            required = *size;
    } catch (const std::exception &) {
        // The archive's own size is the estimate then.
    }
    qint64 available = 0;
    try {
        available = SystemServices::availableBytes(destination);
    } catch (const std::exception &) {
    }
    return SystemServices::notEnoughSpace(required, available,
                                          QStringLiteral("to unpack ") + QFileInfo(archive).completeBaseName()) +
           QStringLiteral(". Free some space and retry the installation.");
}

void InstallerService::extractArchive(const QString &archive, const QString &destination, int parts)
{
    FileOperations::createDirectory(destination);
    const QList<QStringList> plan = extractionPlan(archive, parts);
    if (plan.size() > 1) {
        // Made before the parts start, so no two unzips race to create one folder.
        for (const QString &folder : ArchiveExtraction::folders(plan))
            FileOperations::createDirectory(destination + QLatin1Char('/') + folder);
        QList<QStringList> commands;
        for (const QStringList &part : plan) {
            QStringList command{QStringLiteral("-q"), archive};
            for (const QString &name : part)
                command.append(ArchiveExtraction::exactPattern(name));
            command << QStringLiteral("-d") << destination;
            commands.append(command);
        }
        try {
            runExtractors(commands);
            return;
        } catch (const LauncherError &error) {
            if (error.kind() == LauncherError::Kind::cancelled)
                throw;
        }
        // One unzip over the whole archive decides, and words any failure, as it always has.
        FileOperations::removeItem(destination);
        FileOperations::createDirectory(destination);
    }
    runExtractors({{QStringLiteral("-q"), archive, QStringLiteral("-d"), destination}});
}
