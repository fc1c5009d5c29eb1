// Extraction of component archives with unzip: several processes over disjoint parts of a
// large archive, one over the whole otherwise.
#include "ArchiveExtraction.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "StoppableRunner.h"
#include "SystemServices.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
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
    if (arguments.isEmpty())
        return;
    throwIfCancelled();
    // "-q", the archive, ..., "-d", the destination: what a full disk's message names.
    const QStringList &first = arguments.first();
    const qsizetype destinationFlag = first.lastIndexOf(QStringLiteral("-d"));
    const QString destination = destinationFlag >= 0 ? first.value(destinationFlag + 1) : QString();

    StoppableRunner parts(SIGKILL); // stopped when one part fails: the others end
    StoppableRunner::Limits limits;
    limits.outputCap = 65536;
    limits.drainPastCap = true;
    limits.pollInterval = milliseconds(20);
    limits.whileRunning = [this](const ChildProcess &) { return !isCancelled(); };
    std::vector<StoppableRunner::Result> results(size_t(arguments.size()));
    std::mutex failureLock;
    std::optional<size_t> failed; // the first part that failed by itself
    const auto runPart = [&](size_t index) {
        auto launch = toolInvocation(m_host.tools.unzip, arguments[qsizetype(index)]);
        launch.standardOutput = ChildOutput::pipe();
        launch.standardError = ChildOutput::sameAsStdout();
        launch.dataRootLock = m_dataRootLock;
        StoppableRunner::Result &result = results[index];
        result = parts.run(std::move(launch), limits);
        if (!result.succeeded() && !result.stopped && !result.interrupted) {
            std::lock_guard lock(failureLock);
            if (!failed) {
                failed = index;
                parts.stop();
            }
        }
    };
    // One thread a part besides this one; every one is joined however this returns.
    std::vector<std::thread> others;
    try {
        for (size_t index = 1; index < results.size(); ++index)
            others.emplace_back(runPart, index);
    } catch (...) {
        parts.stop();
        for (std::thread &other : others)
            other.join();
        throw;
    }
    runPart(0);
    for (std::thread &other : others)
        other.join();

    if (failed) {
        const StoppableRunner::Result &part = results[*failed];
        if (part.startFailure)
            std::rethrow_exception(part.startFailure);
        try {
            SystemServices::checkedOutput(part.exit, part.output, m_host.tools.unzip); // throws its failure
        } catch (const LauncherError &failure) {
            if (part.exit.signaled || part.exit.code != ArchiveExtraction::diskFullStatus)
                throw;
            // unzip's own words (a question nobody can answer) follow one sentence of ours.
            throw LauncherError::process(diskFullMessage(first.value(1), destination) + QStringLiteral("\n\n") +
                                         failure.message());
        }
    }
    if (std::any_of(results.begin(), results.end(), [](const auto &part) { return part.interrupted; }))
        throw LauncherError::cancelled();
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
