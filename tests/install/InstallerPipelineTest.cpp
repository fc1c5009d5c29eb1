/*
 * Runs the installer service inside the test process against a local server that publishes a
 * simulated release, and checks what it reports, leaves on disk and asks of the server. One
 * InstallWorld holds the server and the release for the whole suite, while each test works in its
 * own temporary data root with its own installer. A test first arranges the server or the disk,
 * then starts an installation whose callbacks fill a shared Outcome while the test thread waits.
 * The verdict comes from comparing that Outcome with the files under the root and with the
 * server's access log. Documents replaced on the server stay replaced for later installations of
 * the same test, so tests that need a good server again publish the release once more.
 */
#include "EmulatorBrandingPatch.h"
#include "FileOperations.h"
#include "InstallWorld.h"
#include "InstallerService.h"
#include "JsonReader.h"
#include "LauncherL10n.h"
#include "OutsideEmulator.h"
#include "ProcessTable.h"
#include "ReleaseFiles.h"
#include "SdkServer.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {
// Set by SetUpTestSuite and null again after TearDownTestSuite. It stands outside the fixture
// because the free function publishHostedRelease needs it too.
InstallWorld *shared = nullptr;

// One server and one simulated release for the whole suite; each test gets a fresh data root.
class InstallerPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared = new InstallWorld;
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    // The order matters: the simulator home and the installer are both built from `paths`, so the
    // real root has to be resolved first. The simulated boot and adb delays are set to fractions
    // of a second to keep each installation short.
    void SetUp() override
    {
        shared->restartServer();
        paths = LauncherPaths::resolve(root.path(), shared->resources);
        SimulatorHome home = SimulatorHome::forSdk(paths.sdk());
        home.setBootSeconds(0.2);
        home.setAdbDelaySeconds(0.05);
        installer = makeInstaller();
    }
    // Holds for tests that cancel or fail an installation as well: none may leave an emulator of
    // its data root running. It runs before the members are destroyed, so the root still exists,
    // and a test that starts an emulator of its own has to end it first.
    void TearDown() override { EXPECT_TRUE(emulatorProcessIDs(root.path()).isEmpty()); }

    // Without an argument the service works from the shared release's manifest. Tests that need
    // another URL, size or digest pass an altered copy, which leaves the shared manifest as it is
    // for the others. Each service made here uses the same `paths`, so two of them compete for one
    // data root.
    std::unique_ptr<InstallerService> makeInstaller(std::optional<ReleaseManifest> manifest = std::nullopt)
    {
        auto service = std::make_unique<InstallerService>(paths, manifest.value_or(shared->release.manifest), shared->host());
        service->setProvisioningTimeouts(quickProvisioningTimeouts());
        return service;
    }

    // `result` stays empty until the completion callback has run. error() dereferences it, so call
    // it only once the result is there.
    struct Outcome {
        std::optional<Result<InstallState>> result;
        QList<InstallerProgress> progress;
        QString error() const { return result->errorDescription(); }
    };

    // Returns without waiting for the result. Both callbacks hold the shared pointer, so the
    // Outcome lives on even if the test drops its copy while the service still reports. A null
    // `service` means the fixture's own installer.
    std::shared_ptr<Outcome> startInstall(GameEdition edition = GameEdition::global, InstallerService *service = nullptr)
    {
        auto outcome = std::make_shared<Outcome>();
        (service ? service : installer.get())->install(
            edition, false, [outcome](const InstallerProgress &p) { outcome->progress << p; },
            [outcome](const Result<InstallState> &r) { outcome->result = r; });
        return outcome;
    }

    // Uses EXPECT_TRUE because googletest's ASSERT macros cannot be used in a function that
    // returns a value. After a timeout the caller therefore gets an Outcome whose result is still
    // empty.
    std::shared_ptr<Outcome> install(GameEdition edition = GameEdition::global)
    {
        auto outcome = startInstall(edition);
        EXPECT_TRUE(waitUntil([&] { return outcome->result.has_value(); }, 120s));
        return outcome;
    }

    qint64 bytesServedFor(const QString &component) const
    {
        qint64 bytes = 0;
        for (const auto &c : shared->release.manifest.components)
            if (c.id == component)
                for (const auto &request : shared->server->accessLog())
                    if (request.path == urlPath(c))
                        bytes += request.bytes;
        return bytes;
    }

    // Returns a reference into the shared manifest, so it stays valid while that manifest is
    // unchanged. An unknown id throws, as there is nothing a reference could point to.
    const SDKComponent &component(const QString &id) const
    {
        for (const auto &c : shared->release.manifest.components)
            if (c.id == id)
                return c;
        throw std::invalid_argument("no such component");
    }

    // Counts entries of the access log whatever their status, so a refused or failed request
    // counts too. With `rangedOnly` it counts just the requests that carried a range, which are
    // the attempts to resume a partial file.
    int requestsFor(const QString &component, bool rangedOnly = false) const
    {
        int count = 0;
        for (const auto &c : shared->release.manifest.components)
            if (c.id == component)
                for (const auto &request : shared->server->accessLog())
                    if (request.path == urlPath(c) && (!rangedOnly || !request.range.isEmpty()))
                        ++count;
        return count;
    }

    // Takes the file name from the service itself, so tests that plant or inspect a partial look
    // exactly where the installer does. An unknown id gives an empty string.
    QString partialOf(const QString &component) const
    {
        for (const auto &c : shared->release.manifest.components)
            if (c.id == component)
                return paths.downloads() + "/" + InstallerService::componentPartialName(c);
        return {};
    }

    // Declared first so that it is destroyed last: the folder must outlive the installer that
    // works in it.
    QTemporaryDir root;
    // Placeholder paths until SetUp resolves the real ones under `root`.
    LauncherPaths paths = LauncherPaths::resolve(QString("/unused"), QString("/unused"));
    std::unique_ptr<InstallerService> installer;
};
}

TEST_F(InstallerPipeline, FreshInstallationReachesReadyAndASecondDownloadsNothing)
{
    const auto first = install();
    ASSERT_TRUE(first->result->succeeded()) << first->error().toStdString();
    const InstallState state = first->result->value();
    EXPECT_EQ(state.stage, InstallStage::ready);
    EXPECT_EQ(state.installedComponents,
              (QMap<QString, QString>{{"emulator", "37.1.11"}, {"platform-tools", "36.0.2"}, {"system-image", "7"}}));
    EXPECT_TRUE(state.isReady(GameEdition::global, shared->release.manifest.game));
    // Reads the state back from disk: the callback's copy alone would not show that the next
    // launcher finds a finished installation.
    EXPECT_EQ(SystemServices::loadState(paths.stateFile()).stage, InstallStage::ready);

    ASSERT_FALSE(first->progress.isEmpty());
    EXPECT_EQ(first->progress.first(), (InstallerProgress{InstallerProgress::Phase::checking, "Checking your Mac and files\u2026", 0}));
    EXPECT_EQ(first->progress.last(), (InstallerProgress{InstallerProgress::Phase::finished, "Done", 1}));
    // Compares each report with the one before it, so the progress bar may stand still but never
    // run backwards between the 0 and the 1 checked above.
    for (int i = 1; i < first->progress.size(); ++i)
        EXPECT_GE(first->progress[i].fraction, first->progress[i - 1].fraction) << first->progress[i].message.toStdString();
    // Each message has to appear somewhere among the reports with exactly this text; their order
    // is not checked here.
    for (const char *message : {"Extracting emulator\u2026", "Preparing secure runtime\u2026",
                                "Creating a clean Android device\u2026", "Installing TFT \u2014 Global\u2026"})
        EXPECT_TRUE(std::any_of(first->progress.begin(), first->progress.end(),
                                [&](const InstallerProgress &p) { return p.message == message; })) << message;
    for (const char *component : {"emulator", "platform-tools", "system-image"})
        EXPECT_EQ(requestsFor(component), 1) << component;
    EmulatorBrandingPatch::verifyPatchedExecutable(paths.qemuSystem(), ToolPaths::overriddenBy(buildDir() + "/tools/simulator/codesign"));

    const auto second = install();
    ASSERT_TRUE(second->result->succeeded()) << second->error().toStdString();
    // The log was not cleared after the first run, so a count that is still 1 means the second run
    // asked for nothing.
    for (const char *component : {"emulator", "platform-tools", "system-image"})
        EXPECT_EQ(requestsFor(component), 1) << component << " was downloaded again";
    // Finished archives are not kept, so the second run can have skipped the downloads only
    // because it recognised the installed components.
    EXPECT_TRUE(QDir(paths.downloads()).entryList(QDir::Files).filter(".zip").isEmpty());
}

TEST_F(InstallerPipeline, SecondRequestWhileBusyCompletesAtOnce)
{
    const auto first = startInstall();
    std::optional<Result<InstallState>> second;
    // The callback captures a local by reference, which works because it is called before
    // install() returns. The empty progress callback must be accepted as well.
    installer->install(GameEdition::global, false, {}, [&](const Result<InstallState> &r) { second = r; });
    ASSERT_TRUE(second.has_value()); // delivered on the caller's thread, before returning
    EXPECT_EQ(second->errorDescription(), "Installation is already in progress");
    ASSERT_TRUE(waitUntil([&] { return first->result.has_value(); }, 120s));
    // The refused request must not disturb the installation already under way.
    EXPECT_TRUE(first->result->succeeded()) << first->error().toStdString();
}

TEST_F(InstallerPipeline, CancelledDownloadResumesFromItsPartialFile)
{
    // Throttles the server so that the download is still running when the test cancels it.
    shared->server->start("3m");
    const auto cancelled = startInstall();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(partialOf("emulator")).size() > 2'000'000; }, 60s));
    installer->cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled->result.has_value(); }, 10s));
    EXPECT_EQ(cancelled->error(), "Operation cancelled");
    // Measured only after the cancelled result has arrived, because the resume must start at
    // exactly this offset. With 2,500,000 bytes kept, the next request has to ask for
    // `bytes=2500000-` and be answered 206.
    const qint64 kept = QFileInfo(partialOf("emulator")).size();
    EXPECT_GT(kept, 2'000'000);

    // Starts the server again without the throttle, so the rest of the archive arrives at full
    // speed.
    shared->server->start();
    const auto resumed = install();
    ASSERT_TRUE(resumed->result->succeeded()) << resumed->error().toStdString();
    EXPECT_EQ(requestsFor("emulator", true), 1);
    const auto log = shared->server->accessLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const SdkServer::Request &r) {
        return r.range == QStringLiteral("bytes=%1-").arg(kept) && r.status == 206;
    }));
}

TEST_F(InstallerPipeline, PauseStopsTheDownloadUntilResumedAndCancelStillEndsIt)
{
    shared->server->start("2m");
    const auto outcome = startInstall();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(partialOf("emulator")).size() > 1'000'000; }, 60s));
    installer->pause();
    EXPECT_TRUE(installer->isPaused());
    QThread::msleep(300); // let bytes in flight land
    const qint64 pausedAt = QFileInfo(partialOf("emulator")).size();
    const int reportsBefore = outcome->progress.size();
    // The condition never holds, so this simply lets 1.2 seconds pass. In that time the partial
    // must not grow, yet at least three reports must arrive, all of them saying that the download
    // is paused.
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(QFileInfo(partialOf("emulator")).size(), pausedAt);
    const auto reports = outcome->progress.mid(reportsBefore);
    EXPECT_GE(reports.size(), 3);
    for (const auto &report : reports)
        EXPECT_EQ(report.message, "Download paused");

    installer->resume();
    // Growth beyond the paused size is the proof that bytes flow again; a changed flag alone would
    // not show it.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(partialOf("emulator")).size() > pausedAt; }, 10s));
    // Pauses once more so that the cancel meets a paused download, which has to end promptly
    // instead of waiting for a resume. The wait below allows 10 seconds, but the test demands less
    // than 3.
    installer->pause();
    const auto cancelAt = std::chrono::steady_clock::now();
    installer->cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->result.has_value(); }, 10s));
    EXPECT_EQ(outcome->error(), "Operation cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, 3s);
}

TEST_F(InstallerPipeline, ArchivesAlreadyDownloadedAreCheckedNotFetched)
{
    const auto &components = shared->release.manifest.components;
    FileOperations::createDirectory(paths.downloads());
    // A valid archive under its final name `<id>.zip` is used as it is, hence no request for it
    // below.
    FileOperations::copyItem(shared->release.archives.value("platform-tools"), paths.downloads() + "/platform-tools.zip");
    // The right name with the wrong content: the installer has to check the bytes, drop the file
    // and fetch the archive once.
    writeFile(paths.downloads() + "/system-image.zip", "stale archive of another version");
    const auto outcome = install();
    ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
    EXPECT_EQ(requestsFor("platform-tools"), 0);
    EXPECT_EQ(requestsFor("system-image"), 1);
    EXPECT_EQ(components.size(), 3);
}

TEST_F(InstallerPipeline, BadDownloadsFailCleanlyAndTheNextInstallationRecovers)
{
    const auto &components = shared->release.manifest.components;
    // Both cases damage the second component of the manifest, which the expected messages take to
    // be the platform tools. The first makes the transfer itself fail. The second delivers a
    // complete document, so only the digest can expose it.
    struct Case {
        const char *name;
        std::function<void()> breakServer;
        const char *expected;
    } cases[] = {
        {"404", [&] { QFile::remove(shared->server->documentPath(urlPath(components[1]))); },
         "Could not download platform-tools. Check your connection and press Retry."},
        {"HTML instead of a zip", [&] { shared->server->publish(urlPath(components[1]), "<html><body>Sign in</body></html>"); },
         "SHA-256 mismatch for component platform-tools"},
    };
    for (const auto &c : cases) {
        c.breakServer();
        const auto failed = install();
        EXPECT_EQ(failed->error(), c.expected) << c.name;
        EXPECT_FALSE(QFileInfo::exists(paths.sdk() + "/platform-tools")) << c.name;
        // Only the HTML case demands that the partial is gone, since its bytes are known to be
        // wrong. After a 404 either state passes.
        EXPECT_FALSE(QFileInfo::exists(partialOf("platform-tools")) && c.name == std::string("HTML instead of a zip"));
        EXPECT_TRUE(FileOperations::readAll(paths.launcherLog()).contains("Installer error: " + QByteArray(c.expected)));
        // Puts the real documents back, so the next case and the final recovery start from an
        // intact server.
        publishRelease(shared->release, *shared->server);
    }
    const auto recovered = install();
    EXPECT_TRUE(recovered->result->succeeded()) << recovered->error().toStdString();
}

TEST_F(InstallerPipeline, EditionsWithoutAFeedCannotBeInstalled)
{
    // Nothing is published for this edition, and the release's manifest brings the game of the
    // global edition only. The user sees a short message, while the log keeps the underlying
    // download error.
    const auto outcome = install(GameEdition::vietnam);
    EXPECT_EQ(outcome->error(), "Vietnam (VNG) could not be downloaded. Check your connection and retry.");
    EXPECT_TRUE(FileOperations::readAll(paths.launcherLog()).contains("Vietnam (VNG) feed unavailable: Could not download"));
}

namespace {
// Publishes a signed feed for `edition` whose release is a fixture game served beside it.
GameRelease publishHostedRelease(GameEdition edition, const QString &folder, qint64 versionCode = 1604020,
                                 const QString &commandLine = fixtureGameCommandLine())
{
    // The version code is replaced after the game is made but before it is published, so the feed
    // announces the new code. Callers compare the installed state with the release returned here,
    // which is the one the feed describes.
    GameRelease release = makeFixtureGame(folder, edition.packageName(), commandLine);
    release.versionCode = versionCode;
    return shared->publishHostedRelease(edition, release, folder);
}
}

TEST_F(InstallerPipeline, HostedEditionInstallsFromItsSignedFeedAndChecksForUpdates)
{
    const GameRelease release = publishHostedRelease(GameEdition::taiwan, root.filePath("taiwan-release"));
    const auto outcome = install(GameEdition::taiwan);
    ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
    const InstallState state = outcome->result->value();
    EXPECT_TRUE(state.isReady(GameEdition::taiwan, release));
    EXPECT_EQ(state.games.value("taiwan").gameVersionCode, 1604020);
    EXPECT_TRUE(QFileInfo::exists(paths.gameReleaseDirectory(GameEdition::taiwan, release.baseSHA256) + "/base.apk"));
    // The cached feed must be the served document byte for byte: it is what a later installation
    // falls back to when the server cannot be reached.
    EXPECT_EQ(FileOperations::readAll(paths.hostedGameFeed(GameEdition::taiwan)),
              FileOperations::readAll(shared->server->documentPath(GameEdition(GameEdition::taiwan).updatePath() + "/manifest.json")));
    const auto log = shared->server->accessLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const SdkServer::Request &r) {
        return r.path.endsWith("/taiwan/releases/" + release.baseSHA256 + "/base.apk") && r.status == 200;
    }));

    // Turns the asynchronous check into a plain call. The state is a parameter, so the test can
    // pretend that something else is installed without touching the disk. The last line
    // dereferences the answer and so relies on the wait having succeeded.
    auto check = [&](const InstallState &current) {
        std::optional<Result<GameUpdateAvailability>> availability;
        installer->checkGameUpdateAvailability(GameEdition::taiwan, current,
                                               [&](const Result<GameUpdateAvailability> &r) { availability = r; });
        EXPECT_TRUE(waitUntil([&] { return availability.has_value(); }, 60s));
        return *availability;
    };
    const auto current = check(state);
    ASSERT_TRUE(current.succeeded()) << current.errorDescription().toStdString();
    EXPECT_FALSE(current.value().isAvailable);

    // Pretends that 1604021 is installed while the feed offers 1604020: going back to an older
    // version is an error, not just "no update".
    InstallState newer = state;
    newer.games["taiwan"].gameVersionCode = 1604021;
    EXPECT_EQ(check(newer).errorDescription(), "The Taiwan release is older than the installed game");
    // Keeps the version code but changes the digest of the installed game. One code has to stand
    // for one content, so a difference under the same code is refused.
    InstallState changed = state;
    changed.games["taiwan"].gameBaseSHA256 = QString(64, 'e');
    EXPECT_EQ(check(changed).errorDescription(), "The Taiwan release changed without a new version code");

    // A newer release appears: the check offers it and the update installs it.
    const GameRelease next = publishHostedRelease(GameEdition::taiwan, root.filePath("taiwan-next"), 1604100, "-next\n");
    const auto offered = check(state);
    ASSERT_TRUE(offered.succeeded());
    EXPECT_TRUE(offered.value().isAvailable);
    std::optional<Result<GameUpdateResult>> update;
    // Starts from the state of the first installation, 1604020, so that the feed's 1604100 is an
    // update to it.
    installer->updateGame(GameEdition::taiwan, state, {}, [&](const Result<GameUpdateResult> &r) { update = r; });
    ASSERT_TRUE(waitUntil([&] { return update.has_value(); }, 120s));
    ASSERT_TRUE(update->succeeded()) << update->errorDescription().toStdString();
    EXPECT_TRUE(update->value().changed);
    EXPECT_TRUE(update->value().state.isReady(GameEdition::taiwan, next));
}

TEST_F(InstallerPipeline, FeedProblemsStopTheInstallationButAnUnreachableServerFallsBack)
{
    publishHostedRelease(GameEdition::global, root.filePath("global-release"), 1604020 + 5);
    // 1,048,577 spaces are one byte more than 1 MiB.
    shared->server->publish(GameEdition(GameEdition::global).updatePath() + "/manifest.json", QByteArray(1048577, ' '));
    EXPECT_EQ(install()->error(), "The TFT update information is too large");
    // An empty document is turned down with the same message as an oversized one.
    shared->server->publish(GameEdition(GameEdition::global).updatePath() + "/manifest.json", "");
    EXPECT_EQ(install()->error(), "The TFT update information is too large");
    // Signs the envelope with the server's TLS key instead of the feed's key. The payload is
    // incomplete too, but the expected error is about the signature, so that has to be checked
    // before the content is judged.
    shared->server->publish(GameEdition(GameEdition::global).updatePath() + "/manifest.json",
                            feedEnvelope("{\"schemaVersion\": 1}", shared->dir.filePath("server/tls/ca.key")));
    EXPECT_EQ(install()->error(), "The TFT feed signature is invalid");

    // The newer hosted release installs and its document is cached...
    const GameRelease hosted = publishHostedRelease(GameEdition::global, root.filePath("global-release"), 1604020 + 5);
    const auto first = install();
    ASSERT_TRUE(first->result->succeeded()) << first->error().toStdString();
    EXPECT_TRUE(first->result->value().isReady(GameEdition::global, hosted));
    // ...and serves again when the server cannot be reached.
    shared->server->stop();
    // The components are installed by now, so only the feed needs the server. A bad answer stops
    // an installation, as shown above, whereas no answer at all lets the cached document stand in.
    const auto offline = install();
    ASSERT_TRUE(offline->result->succeeded()) << offline->error().toStdString();
    EXPECT_TRUE(offline->result->value().isReady(GameEdition::global, hosted));
    EXPECT_TRUE(FileOperations::readAll(paths.launcherLog()).contains("Global feed unavailable: "));
}

// ---- A killed launcher, a hostile server and a messy machine ----

TEST_F(InstallerPipeline, LeftoverPartialsAreCheckedBeforeAnythingIsResumed)
{
    const QByteArray archive = readFile(shared->release.archives.value("platform-tools"));
    FileOperations::createDirectory(paths.downloads());
    struct Case {
        const char *name;
        QByteArray partial;
        int expectedRequests;
    } cases[] = {
        // A killed launcher's curl finished the file: it is used as it is.
        {"complete", archive, 0},
        // Longer than the archive (a partial of another archive, or junk appended): asking the
        // server to continue it can only fail, so it is dropped and fetched whole.
        {"oversized", archive + QByteArray(4096, 'x'), 1},
        {"same length, wrong bytes", QByteArray(archive.size(), 'x'), 1},
    };
    for (const auto &c : cases) {
        // Without the SDK the archives are needed again. Otherwise the installer would find the
        // platform tools in place and the planted partial would not be put to the test.
        FileOperations::removeItem(paths.sdk());
        // Makes the request counts below those of this case alone.
        shared->server->clearAccessLog();
        writeFile(partialOf("platform-tools"), c.partial);
        const auto outcome = install();
        ASSERT_TRUE(outcome->result->succeeded()) << c.name << ": " << outcome->error().toStdString();
        EXPECT_EQ(requestsFor("platform-tools"), c.expectedRequests) << c.name;
        // None of these files is a usable beginning of the archive: each is either already
        // complete or wrong, so a ranged request would be a mistake in every case.
        EXPECT_EQ(requestsFor("platform-tools", true), 0) << c.name << ": nothing may be resumed";
    }
    // A partial of an archive the manifest no longer pins (named by another digest) is swept.
    writeFile(paths.downloads() + "/sdk-" + QString(64, 'e') + ".zip.partial", "older pin");
    writeFile(paths.downloads() + "/platform-tools.zip.partial", "named the old way");
    // The last case left all components installed, so this also shows that leftovers are swept
    // when there is nothing to download.
    ASSERT_TRUE(install()->result->succeeded());
    EXPECT_TRUE(QDir(paths.downloads()).entryList({"*.partial"}, QDir::Files).isEmpty());
}

TEST_F(InstallerPipeline, AServerThatIgnoresRangesRestartsTheDownloadOnce)
{
    shared->server->setExtraConfiguration("max_ranges 0;"); // answers every ranged request with the whole file
    shared->server->start();
    const QByteArray archive = readFile(shared->release.archives.value("emulator"));
    FileOperations::createDirectory(paths.downloads());
    // Half of the real archive, a partial that is right as far as it goes, so the installer has
    // good reason to try a resume.
    writeFile(partialOf("emulator"), archive.left(archive.size() / 2));
    const auto outcome = install();
    ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
    const auto log = shared->server->accessLog();
    QList<SdkServer::Request> emulator;
    for (const auto &request : log)
        if (request.path == urlPath(component("emulator")))
            emulator << request;
    // Exactly two requests. The answer to the first holds the whole file, and appending it to the
    // half already kept would make one and a half archives, so the download has to begin again
    // from an empty file, and only once.
    ASSERT_EQ(emulator.size(), 2);
    EXPECT_FALSE(emulator[0].range.isEmpty()); // the resume, answered 200
    EXPECT_EQ(emulator[0].status, 200);
    EXPECT_TRUE(emulator[1].range.isEmpty()); // then once from zero
    EXPECT_EQ(emulator[1].status, 200);
}

TEST_F(InstallerPipeline, DownloadsAreBoundedInSizeAndSpeed)
{
    DownloadLimits limits;
    // At least 100,000 bytes per second, judged over 2 seconds; the server throttled to 20k
    // further down stays well below that. With no retries each bad download ends after a single
    // attempt, which keeps the test inside its 30-second bound.
    limits.speedFloorBytesPerSecond = 100000;
    limits.speedFloorWindow = std::chrono::seconds(2);
    limits.retries = 0;
    installer->setDownloadLimits(limits);

    // A server that sends more than the manifest's size is cut off, and nothing of it is kept.
    const SDKComponent &tools = component("platform-tools");
    // The real archive with 1,048,576 more bytes behind it, so the beginning is right and only the
    // length and the digest of the whole are wrong.
    shared->server->publish(urlPath(tools), readFile(shared->release.archives.value("platform-tools")) + QByteArray(1 << 20, 'x'));
    EXPECT_EQ(install()->error(), "SHA-256 mismatch for component platform-tools");
    EXPECT_FALSE(QFileInfo::exists(partialOf("platform-tools")));
    publishRelease(shared->release, *shared->server);

    // A server slower than the floor ends the attempt instead of holding the queue.
    shared->server->start("20k");
    const auto started = std::chrono::steady_clock::now();
    // (The emulator came in whole before; the platform tools are the next download.)
    EXPECT_EQ(install()->error(), "Could not download platform-tools. Check your connection and press Retry.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(InstallerPipeline, RedirectsAreFollowedOnTheSameHostOnly)
{
    const SDKComponent &tools = component("platform-tools");
    // Both locations redirect to the component's usual path, `%1`, and differ in the host alone.
    // The setting is made before the server is started again below, so that the server runs with
    // it.
    shared->server->setExtraConfiguration(
        QStringLiteral("location = /moved/platform-tools.zip { return 302 https://dl.google.com%1; }\n"
                       "location = /elsewhere/platform-tools.zip { return 302 https://downloads.example.net%1; }")
            .arg(urlPath(tools)));
    shared->server->start();
    for (const auto &[path, expected] : {std::pair{QString("/moved/platform-tools.zip"), QString()},
                                         std::pair{QString("/elsewhere/platform-tools.zip"),
                                                   QString("Could not download platform-tools. Check your connection and press Retry.")}}) {
        // The first pass installs the platform tools; without this the second would not download
        // them and so would never meet its redirect.
        FileOperations::removeItem(paths.sdk());
        // Only the URL changes in this copy. Size and digest stay those of the real archive, so a
        // file reached through a redirect is held to the same checks.
        ReleaseManifest manifest = shared->release.manifest;
        for (auto &c : manifest.components)
            if (c.id == "platform-tools")
                c.url = "https://dl.google.com" + path;
        installer = makeInstaller(manifest);
        const auto outcome = install();
        if (expected.isEmpty())
            EXPECT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
        else
            EXPECT_EQ(outcome->error(), expected);
    }
    EXPECT_TRUE(FileOperations::readAll(paths.launcherLog()).contains("Refused a redirect of https://dl.google.com/elsewhere/"));
}

TEST_F(InstallerPipeline, ArchiveLinksThatLeaveTheTreeAreRefused)
{
    // The platform tools again, with one link pointing out of the SDK.
    QTemporaryDir work;
    const SDKComponent &tools = component("platform-tools");
    SystemServices::run("/usr/bin/unzip", {"-q", shared->release.archives.value("platform-tools"), "-d", work.filePath("tree")});
    // The first argument is the target, stored as a relative link, and the second is where the
    // link is placed. It climbs far enough to leave the folder the archive is unpacked to.
    ASSERT_TRUE(QFile::link("../../../../../home", work.filePath("tree/" + tools.archiveRoot + "/escape")));
    // `-y` stores the link as a link; without it zip would follow it and pack what it points to.
    // Running in `tree` keeps the archive root at the top level, as in the real archive.
    SystemServices::run("/usr/bin/zip", {"-q", "-r", "-y", work.filePath("evil.zip"), "."}, std::nullopt, work.filePath("tree"));
    shared->server->publishFile("/evil/platform-tools.zip", work.filePath("evil.zip"));
    ReleaseManifest manifest = shared->release.manifest;
    // Size and digest are those of the altered archive, so it passes both checks and only the
    // inspection of its links can refuse it.
    for (auto &c : manifest.components)
        if (c.id == "platform-tools") {
            c.url = "https://dl.google.com/evil/platform-tools.zip";
            c.size = QFileInfo(work.filePath("evil.zip")).size();
            c.sha256 = SystemServices::sha256(work.filePath("evil.zip"));
        }
    installer = makeInstaller(manifest);
    EXPECT_EQ(install()->error(), "Archive platform-tools contains a link that points outside it");
    // The refusal has to come before anything reaches the installed location.
    EXPECT_FALSE(QFileInfo::exists(paths.sdk() + "/" + tools.installPath));
}

TEST_F(InstallerPipeline, ToolsIgnoreTheUsersCurlAndUnzipSettings)
{
    // A .curlrc that asks for eleven bytes and an UNZIP that only lists: either would break every install.
    QTemporaryDir home;
    writeFile(home.filePath(".curlrc"), "range = 0-10\nfail-with-body\n");
    const QByteArray oldHome = qgetenv("HOME");
    // Set in this process because the tools it starts inherit its environment.
    qputenv("HOME", home.path().toUtf8());
    qputenv("CURL_HOME", home.path().toUtf8());
    qputenv("UNZIP", "-l");
    qputenv("UNZIPOPT", "-l");
    const auto outcome = install();
    // Restored before the assertion: ASSERT_TRUE leaves the test at once on failure, and these
    // settings would then reach the later tests in this process.
    qputenv("HOME", oldHome);
    qunsetenv("CURL_HOME");
    qunsetenv("UNZIP");
    qunsetenv("UNZIPOPT");
    ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
    EXPECT_EQ(requestsFor("emulator"), 1);
}

TEST_F(InstallerPipeline, ASecondLauncherOnTheSameDataRootIsRefused)
{
    shared->server->start("3m");
    const auto first = startInstall();
    // Waits until bytes arrive, so the first installer is certainly at work in the data root
    // before the second one tries.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(partialOf("emulator")).size() > 100'000; }, 60s));
    // The refusal is compared with its English text, so the English strings are loaded first.
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    // startInstall gets only a raw pointer to this service, so it has to stay in scope until its
    // result has arrived.
    auto second = makeInstaller();
    const auto refused = startInstall(GameEdition::global, second.get());
    ASSERT_TRUE(waitUntil([&] { return refused->result.has_value(); }, 30s));
    EXPECT_EQ(refused->error(), "Another Kestrelyn is installing TFT with this data folder. Wait until it has finished, "
                                "then try again.");
    // The first installation must still be running after the refusal. It is cancelled rather than
    // awaited because the server is throttled.
    installer->cancel();
    ASSERT_TRUE(waitUntil([&] { return first->result.has_value(); }, 10s));
    EXPECT_EQ(first->error(), "Operation cancelled");
}

TEST_F(InstallerPipeline, OnlyAnEmulatorADeadLauncherLeftIsStoppedBeforeTheInstallation)
{
    ASSERT_TRUE(install()->result->succeeded());
    const QString record = paths.root() + "/" + DataRootLock::recordFileName;
    // A pid that no longer runs stands for the launcher that was killed.
    ChildProcess gone;
    gone.start(ProcessSpec::command("/bin/true", {}));
    // Waiting reaps the process, so its pid no longer belongs to a process when the record below
    // names it as the launcher.
    gone.wait();
    // The same kind of emulator runs in both passes and only the record differs, so the record
    // alone decides whether it may be stopped. Without one the installation must fail and leave
    // the emulator running.
    for (const bool leftByDeadLauncher : {false, true}) {
        SCOPED_TRACE(leftByDeadLauncher ? "left by a dead launcher" : "nobody's: perhaps the user's game");
        ChildProcess stray;
        ASSERT_TRUE(startOutsideEmulator(stray, paths));
        // The record names the emulator by pid together with its start time. Pids are reused, and
        // the start time tells this process from a later one that happens to get the same number.
        if (leftByDeadLauncher)
            writeFile(record, QStringLiteral("launcher %1 4242 installing 00\nchild %2 0 %3 00\n")
                                  .arg(gone.pid())
                                  .arg(stray.pid())
                                  .arg(ProcessTable::startTime(stray.pid()))
                                  .toUtf8());
        const auto outcome = install();
        if (leftByDeadLauncher) {
            ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
            EXPECT_TRUE(stray.waitFor(5s).has_value());
            EXPECT_TRUE(FileOperations::readAll(paths.launcherLog())
                            .contains("Ended 1 process(es) left by a launcher that did not quit"));
        } else {
            EXPECT_EQ(outcome->error(), "The TFT emulator is already running. Close it and retry the installation.");
            EXPECT_TRUE(stray.isRunning()) << "an emulator nobody proved to be left over is never stopped";
            // This emulator survived as it should, so the test ends it itself; otherwise it would
            // still run in the next pass and at TearDown.
            stray.kill();
        }
    }
}

TEST_F(InstallerPipeline, ReplayedAndExpiredFeedsAreRefused)
{
    // Publishes an ordinary signed feed first, then takes its base64 payload out of the envelope,
    // changes the dates and signs it again. The signature is therefore valid in every case here,
    // and only the age or the expiry can be the reason for a refusal.
    const auto publish = [&](qint64 code, const char *publishedAt, std::optional<QString> expiresAt = std::nullopt) {
        GameRelease release = publishHostedRelease(GameEdition::taiwan, root.filePath(QString("taiwan-%1").arg(code)), code);
        const QString manifestPath = GameEdition(GameEdition::taiwan).updatePath() + "/manifest.json";
        QJsonObject payload = JsonReader::parse(QByteArray::fromBase64(
                                                   JsonReader::parse(readFile(shared->server->documentPath(manifestPath)))
                                                       .string("payload")
                                                       .toLatin1()))
                                  .object();
        payload["publishedAt"] = publishedAt;
        // The expiry is left out of the payload altogether when none is given, which is the case
        // the last installation of this test relies on.
        if (expiresAt)
            payload["expiresAt"] = *expiresAt;
        shared->server->publish(manifestPath, feedEnvelope(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
        return release;
    };
    const GameRelease accepted = publish(1604020, "2026-12-01T09:00:00Z");
    ASSERT_TRUE(install(GameEdition::taiwan)->result->succeeded());
    // The state file is reset (a parse error would do the same): the record still remembers.
    writeFile(paths.stateFile(), "not json");

    // 1604010 is below the accepted 1604020. The state file can no longer tell, so the refusal has
    // to come from what is remembered outside it.
    publish(1604010, "2026-11-01T09:00:00Z"); // an older signed feed served again
    EXPECT_EQ(install(GameEdition::taiwan)->error(), "The Taiwan update information is older than the one already accepted");
    // 1604030 is above the accepted 1604020, so this feed would be welcome but for its expiry.
    publish(1604030, "2026-12-02T09:00:00Z", QString("2026-01-01T00:00:00Z"));
    EXPECT_EQ(install(GameEdition::taiwan)->error(),
              "The Taiwan update information has expired. Check your connection and try again later.");
    // A feed without the optional expiry, newer than the accepted one, installs as before.
    const GameRelease next = publish(1604040, "2026-12-03T09:00:00Z");
    const auto outcome = install(GameEdition::taiwan);
    ASSERT_TRUE(outcome->result->succeeded()) << outcome->error().toStdString();
    EXPECT_TRUE(outcome->result->value().isReady(GameEdition::taiwan, next));
    EXPECT_GT(next.versionCode, accepted.versionCode);
}

TEST_F(InstallerPipeline, A416RestartsFromZeroInsteadOfFailingForever)
{
    // The partial is longer than what the server now has: every resume would answer 416.
    const QByteArray archive = readFile(shared->release.archives.value("platform-tools"));
    FileOperations::createDirectory(paths.downloads());
    writeFile(partialOf("platform-tools"), archive.left(archive.size() / 2));
    // The partial holds half of the archive and the server now has a quarter. For an archive of
    // 4,000,000 bytes the resume asks from 2,000,000 on, but the document ends at 1,000,000, hence
    // the 416.
    shared->server->publish(urlPath(component("platform-tools")), archive.left(archive.size() / 4));
    EXPECT_EQ(install()->error(), "SHA-256 mismatch for component platform-tools");
    QList<SdkServer::Request> requests;
    for (const auto &request : shared->server->accessLog())
        if (request.path == urlPath(component("platform-tools")))
            requests << request;
    // The refused resume and one restart without a range. The restart brings the whole short
    // document, whose digest does not match, which explains the error above.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].status, 416);
    EXPECT_TRUE(requests[1].range.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(partialOf("platform-tools"))); // nothing left to trap the next run

    publishRelease(shared->release, *shared->server);
    const auto recovered = install();
    EXPECT_TRUE(recovered->result->succeeded()) << recovered->error().toStdString();
}
