/*
 * Exercises the saved installation record through its whole life: decoding, migration from the
 * older layout, fallback to a fresh state, saving, and the decision whether an edition can be
 * started. Most tests go through the load and save functions on files in a temporary folder, since
 * loading is where a broken document becomes a fresh state. Two call decode directly because they
 * need the error that loading would hide. The last test starts a separate writer process and kills
 * it repeatedly to show that a save never leaves a partial file.
 */
#include "InstallState.h"
#include "JsonReader.h"
#include "ManifestFixture.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Stands in the older document as the installed base digest. It has the form the tests use for
// every digest, 64 characters.
const QString baseDigest(64, QLatin1Char('a'));

// Decodes the shared fixture without validating it, and returns only its game part.
GameRelease release()
{
    return ReleaseManifest::decode(toDocument(validManifestJson())).game;
}

// The folder disappears when this returns, so the state must be complete by then and cannot read
// the file later.
InstallState loadFrom(const QByteArray &document)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("install-state.json"), document);
    return SystemServices::loadState(dir.filePath("install-state.json"));
}

// A fresh state is stamped with the current time, so an exact comparison is impossible. Accepting
// a minute either way still rules out the 2025 date carried by the test documents.
bool isFresh(const InstallState &state)
{
    return state.schemaVersion == 2 && state.stage == InstallStage::empty && state.installedComponents.isEmpty() &&
           state.games.isEmpty() && qAbs(state.updatedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60;
}
}

TEST(InstallState, ReadsTheLayoutBeforeEditions)
{
    // The older layout keeps one game in top-level keys instead of a "games" map. The raw string
    // is closed and reopened around each digest to splice it in.
    const QByteArray schema1 = R"({"schemaVersion": 1, "stage": "ready", "installedComponents": {"emulator": "37.1.11"},
        "updatedAt": "2025-03-01T10:15:00Z", "gameVersion": "16.4.2", "gameBaseSHA256": ")" + baseDigest.toLatin1() +
                               R"(", "overlaySHA256": ")" + QByteArray(64, 'c') + R"("})";
    const InstallState ready = loadFrom(schema1);
    // Loading upgrades the record in memory: the version becomes 2 and the single game moves under
    // "global". The old layout has no version code, so that field stays unset instead of becoming
    // zero.
    EXPECT_EQ(ready.schemaVersion, 2);
    EXPECT_EQ(ready.stage, InstallStage::ready);
    EXPECT_EQ(ready.installedComponents.value("emulator"), "37.1.11");
    ASSERT_TRUE(ready.games.contains("global"));
    EXPECT_EQ(ready.games["global"].gameVersion, "16.4.2");
    EXPECT_FALSE(ready.games["global"].gameVersionCode.has_value());
    EXPECT_EQ(ready.updatedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 15), Qt::UTC));

    // The game keys are still in this document, but only the "ready" stage turns them into an
    // entry.
    QByteArray notReady = schema1;
    notReady.replace("\"ready\"", "\"avd_created\"");
    const InstallState device = loadFrom(notReady);
    EXPECT_EQ(device.stage, InstallStage::avdCreated);
    EXPECT_TRUE(device.games.isEmpty());
}

TEST(InstallState, BrokenOrForeignFilesLoadAsFresh)
{
    const QByteArray good = R"({"schemaVersion": 2, "stage": "sdk_installed", "installedComponents": {}, "games": {},
                                "updatedAt": "2025-03-01T10:15:00Z"})";
    // Proves that the unmodified document loads, so each row below fails through its own change. A
    // replacement that stopped matching its text would leave this valid document, whose
    // sdkInstalled stage isFresh rejects.
    EXPECT_EQ(loadFrom(good).stage, InstallStage::sdkInstalled);
    struct Case {
        const char *name;
        QByteArray document;
    } cases[] = {
        {"schema 3", QByteArray(good).replace("\"schemaVersion\": 2", "\"schemaVersion\": 3")},
        {"schema 0", QByteArray(good).replace("\"schemaVersion\": 2", "\"schemaVersion\": 0")},
        {"unknown stage", QByteArray(good).replace("sdk_installed", "sdkInstalled")},
        {"missing games in schema 2", QByteArray(good).replace("\"games\": {},", "")},
        {"fractional seconds", QByteArray(good).replace("15:00Z", "15:00.25Z")},
        {"component version a number", QByteArray(good).replace("\"installedComponents\": {}", "\"installedComponents\": {\"emulator\": 37}")},
        {"truncated", good.left(40)},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"empty", ""},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(isFresh(loadFrom(c.document))) << c.name;
    // A file that does not exist is treated like a broken one and raises no error.
    EXPECT_TRUE(isFresh(SystemServices::loadState("/nonexistent/install-state.json")));
}

TEST(InstallState, UnsupportedSchemaIsAnIntegrityError)
{
    try {
        // The document has no other key, so the version must be checked before the remaining
        // fields are read; otherwise a missing key would be reported instead.
        InstallState::decode(R"({"schemaVersion": 7})");
        FAIL();
    } catch (const LauncherError &error) {
        EXPECT_EQ(error, LauncherError::integrity("Unsupported installation state schema: 7"));
    }
}

TEST(InstallState, SavesSortedReadableDocumentsThatRoundTrip)
{
    QTemporaryDir dir;
    // Neither parent folder exists yet, so saving has to create both.
    const QString file = dir.filePath("nested/folder/install-state.json");
    InstallState state = InstallState::fresh();
    state.stage = InstallStage::avdCreated;
    state.installedComponents.insert("platform-tools", "36.0.2");
    state.games.insert("taiwan", InstalledGameState::from(release(), QString(64, 'd')));
    InstalledGameState unknownCode = InstalledGameState::from(release(), QString(64, 'e'));
    unknownCode.gameVersionCode.reset();
    state.games.insert("vietnam", unknownCode);
    // An old date makes it visible below that saving replaces the timestamp with the current time.
    state.updatedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    SystemServices::saveState(state, file);

    const QByteArray written = readFile(file);
    EXPECT_TRUE(written.contains("\"stage\": \"avd_created\""));
    EXPECT_TRUE(written.contains("\n    \"")); // indented
    // Keys come out in alphabetical order: "games" before "installedComponents", "schemaVersion"
    // before "stage".
    EXPECT_LT(written.indexOf("\"games\""), written.indexOf("\"installedComponents\""));
    EXPECT_LT(written.indexOf("\"schemaVersion\""), written.indexOf("\"stage\""));
    EXPECT_EQ(written.count("gameVersionCode"), 1); // absent code leaves the key out
    EXPECT_FALSE(written.contains("null"));

    const InstallState loaded = SystemServices::loadState(file);
    EXPECT_EQ(loaded.games, state.games);
    EXPECT_EQ(loaded.installedComponents, state.installedComponents);
    EXPECT_EQ(loaded.stage, InstallStage::avdCreated);
    EXPECT_LT(qAbs(loaded.updatedAt.secsTo(QDateTime::currentDateTimeUtc())), 60); // stamped at save
}

TEST(InstallState, SaveFailuresReachTheCaller)
{
    QTemporaryDir dir;
    // A regular file where the parent folder should be makes the save fail without relying on
    // permissions, which would not stop a test run as root.
    writeFile(dir.filePath("blocker"), "file, not folder");
    EXPECT_THROW(SystemServices::saveState(InstallState::fresh(), dir.filePath("blocker/install-state.json")), SystemError);
}

TEST(InstallState, ReadinessRules)
{
    const GameRelease shipped = release();
    InstallState state = InstallState::fresh();
    state.stage = InstallStage::ready;
    state.games.insert("global", InstalledGameState::from(shipped, QString(64, 'c')));
    EXPECT_TRUE(state.isRuntimeReady());
    EXPECT_TRUE(state.isReady(GameEdition::global, shipped));

    GameRelease newerCodeOnly = shipped;
    newerCodeOnly.versionCode = 99999999; // the version code is not compared
    EXPECT_TRUE(state.isReady(GameEdition::global, newerCodeOnly));

    // Each row breaks one condition of a state that is otherwise ready. The function receives both
    // the state and the release, because a mismatch can come from either side.
    struct Case {
        const char *name;
        std::function<void(InstallState &, GameRelease &)> change;
    } cases[] = {
        {"no overlay", [](InstallState &s, GameRelease &) { s.games["global"].overlaySHA256.reset(); }},
        {"other base", [](InstallState &s, GameRelease &) { s.games["global"].gameBaseSHA256 = QString(64, 'f'); }},
        {"other version", [](InstallState &, GameRelease &r) { r.version = "16.5.0"; }},
        {"sdk only", [](InstallState &s, GameRelease &) { s.stage = InstallStage::sdkInstalled; }},
        {"no entry", [](InstallState &s, GameRelease &) { s.games.clear(); }},
        {"package of another edition", [](InstallState &, GameRelease &r) { r.packageName = "com.riotgames.league.teamfighttacticstw"; }},
        {"old schema", [](InstallState &s, GameRelease &) { s.schemaVersion = 1; }},
    };
    for (const auto &c : cases) {
        // Fresh copies for each row keep one change from leaking into the next.
        InstallState changed = state;
        GameRelease candidate = shipped;
        c.change(changed, candidate);
        EXPECT_FALSE(changed.isReady(GameEdition::global, candidate)) << c.name;
    }
    // avdCreated is enough for readiness, unlike sdkInstalled in the table above. Taiwan stays
    // unready because it has no entry of its own.
    state.stage = InstallStage::avdCreated;
    EXPECT_TRUE(state.isReady(GameEdition::global, shipped));
    EXPECT_FALSE(state.isReady(GameEdition::taiwan, shipped));
}

TEST(InstallState, SavesAreAtomicWhenTheWriterIsKilled)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("install-state.json");
    auto *generator = QRandomGenerator::global();
    for (int round = 0; round < 25; ++round) {
        QProcess saver;
        saver.start(QStringLiteral(STATE_SAVE_LOOP), {file});
        // Output from the writer shows that it has started, so the kill below cannot land before
        // the program runs.
        ASSERT_TRUE(saver.waitForReadyRead(10000));
        // Waits between 1 and just under 50 milliseconds, so that the kill hits a different point
        // of the save loop in each round. SIGKILL cannot be caught, which leaves the writer no
        // chance to tidy up.
        QThread::usleep(generator->bounded(1000, 50000));
        ::kill(pid_t(saver.processId()), SIGKILL);
        // Waits until the process is gone, so nothing can still change the file while it is read.
        saver.waitForFinished();
        // Whatever instant the writer died at, the file holds one whole document.
        const InstallState state = InstallState::decode(readFile(file));
        EXPECT_TRUE(state.stage == InstallStage::downloading || state.stage == InstallStage::ready);
        // The component count belongs to the "ready" document, so a document with that stage but
        // fewer than 400 entries would reveal a mixture of two saves.
        if (state.stage == InstallStage::ready) {
            EXPECT_EQ(state.installedComponents.size(), 400);
        }
    }
}
