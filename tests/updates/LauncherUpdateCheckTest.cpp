/*
 * Checks how an answer to the update request is judged and how the service around that judgement
 * behaves. The first four tests feed tables of cases straight to LauncherUpdateCheck and need no
 * service or loader. The others build a LauncherUpdateService on a fixture whose loader only
 * queues requests; the test then calls answer(), which completes the oldest one on another thread
 * and runs the events this posted. Documents come from updateDocument(), signed through
 * feedEnvelope() and verified with buildKey.
 */
#include "LauncherUpdateService.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace testsupport;
using Kind = LauncherUpdateCheck::Outcome::Kind;

namespace {
// A launcher update document signed with this build's development key.
QByteArray updateDocument(const QString &version, const QString &page = "https://kestrelyn.app/download",
                          int schema = 1, const QString &privateKey = QString())
{
    // Each arg() fills the lowest marker left, so the calls must stay in the order page, schema,
    // version. A page containing a percent sign and a digit would be altered by the next call.
    const QByteArray payload = QStringLiteral(R"({"downloadPage":"%1","publishedAt":"2026-12-14T17:00:00Z","schemaVersion":%2,"version":"%3"})")
                                   .arg(page).arg(schema).arg(version).toUtf8();
    // A null privateKey leaves the choice of key to feedEnvelope(); a path to a PEM file signs
    // with that key instead.
    return feedEnvelope(payload, privateKey);
}

// Taken from the standard options, so the accepted cases also prove that this public key matches
// the one feedEnvelope() signs with.
const QString buildKey = LauncherUpdateService::Options::standard().publicKeyBase64;
}

// Every case is judged against a running version of 1.4.0. An answer that cannot be verified must
// come out as failed and not as upToDate, or a broken feed would look like "no update".
TEST(LauncherUpdateCheck, OffersOnlyANewerVersionFromAVerifiedDocument)
{
    QTemporaryDir otherKeys;
    const QString foreignKey = otherKeys.filePath("foreign.pem");
    // Needs the openssl command on the path. execute() returns a negative value when the command
    // cannot start or crashes, so the test stops here before a case relies on a missing key.
    ASSERT_EQ(QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", foreignKey}), 0);
    // Changes 1.5.0 to 9.5.0 inside the base64 payload and packs the envelope again with its old
    // signature. The result is still well-formed, so only the signature check can refuse it.
    QJsonObject envelope = QJsonDocument::fromJson(updateDocument("1.5.0")).object();
    QByteArray signedPayload = QByteArray::fromBase64(envelope["payload"].toString().toLatin1());
    signedPayload.replace("1.5.0", "9.5.0");
    envelope["payload"] = QString::fromLatin1(signedPayload.toBase64());
    const QByteArray tampered = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    // Most failing cases differ from "newer" in one respect, which pins the failure to that
    // respect: the 500 case, for instance, carries a perfectly good document.
    const struct { const char *name; int status; QByteArray body; Kind expected; } cases[] = {
        {"newer", 200, updateDocument("1.5.0"), Kind::available},
        {"newer with build metadata", 200, updateDocument("1.5+7"), Kind::available},
        {"same", 200, updateDocument("1.4.0"), Kind::upToDate},
        {"older", 200, updateDocument("1.3.9"), Kind::upToDate},
        {"nothing published", 204, {}, Kind::upToDate},
        {"server error", 500, updateDocument("1.5.0"), Kind::failed},
        {"signed by another key", 200, updateDocument("1.5.0", "https://kestrelyn.app/download", 1, foreignKey), Kind::failed},
        {"payload changed after signing", 200, tampered, Kind::failed},
        {"plain http download page", 200, updateDocument("1.5.0", "http://kestrelyn.app/download"), Kind::failed},
        {"download page with a user", 200, updateDocument("1.5.0", "https://me@kestrelyn.app/download"), Kind::failed},
        {"payload schema 2", 200, updateDocument("1.5.0", "https://kestrelyn.app/download", 2), Kind::failed},
        {"not JSON", 200, "<html>", Kind::failed},
    };
    for (const auto &c : cases) {
        const auto outcome = LauncherUpdateCheck::evaluate(c.status, c.body, buildKey, "1.4.0");
        EXPECT_EQ(outcome.kind, c.expected) << c.name;
        // The page is compared only when an update is offered; the other outcomes leave its value
        // open.
        if (c.expected == Kind::available) {
            EXPECT_EQ(outcome.downloadPage, QUrl("https://kestrelyn.app/download")) << c.name;
        }
    }
}

// The path has to be appended, not resolved as a relative link: resolving v1/launcher/update
// against .../kestrelyn/api would replace the last segment and lose "api".
TEST(LauncherUpdateCheck, DocumentLiesBelowTheApiWithOrWithoutItsClosingSlash)
{
    const struct { const char *base; const char *expected; } cases[] = {
        {"https://kestrelyn.app/kestrelyn/api/", "https://kestrelyn.app/kestrelyn/api/v1/launcher/update"},
        {"https://kestrelyn.app/kestrelyn/api", "https://kestrelyn.app/kestrelyn/api/v1/launcher/update"},
        {"https://kestrelyn.app", "https://kestrelyn.app/v1/launcher/update"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api/v1/launcher/update"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LauncherUpdateCheck::documentURL(QUrl(c.base)), QUrl(c.expected)) << c.base;
}

// A plain toBool() would turn the number 0 and the empty list into false and switch the checks
// off. Values that are not clearly a boolean keep the default, which is on.
TEST(LauncherUpdateCheck, OnlyAStoredFalseTurnsAutomaticChecksOff)
{
    const struct { const char *name; QVariant stored; bool expected; } cases[] = {
        {"missing", QVariant(), true},
        {"true", QVariant(true), true},
        {"false", QVariant(false), false},
        {"false read back from an INI file", QVariant(QStringLiteral("false")), false},
        {"true read back from an INI file", QVariant(QStringLiteral("true")), true},
        {"mistyped text", QVariant(QStringLiteral("no")), true},
        {"a number", QVariant(0), true},
        {"a list", QVariant(QVariantList{}), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LauncherUpdateCheck::automaticChecksEnabled(c.stored), c.expected) << c.name;
}

// std::nullopt means nothing is shown. A check the user asked for reports every outcome, while a
// silent one drops upToDate and failed.
TEST(LauncherUpdateCheck, ASilentCheckSpeaksUpOnlyForANewerVersion)
{
    const struct { Kind kind; bool userInitiated; std::optional<QString> expected; } cases[] = {
        {Kind::upToDate, true, QStringLiteral("upToDate")},
        {Kind::available, true, QStringLiteral("available")},
        {Kind::failed, true, QStringLiteral("failed")},
        {Kind::upToDate, false, std::nullopt},
        {Kind::available, false, QStringLiteral("available")},
        {Kind::failed, false, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LauncherUpdateCheck::shownResult({c.kind, {}, {}}, c.userInitiated), c.expected)
            << int(c.kind) << " " << c.userInitiated;
}

// The service against a loader the test answers from another thread, as the bounded loader
// answers from its own.
class LauncherUpdateServiceTest : public ::testing::Test {
protected:
    // The options point at the fixture's settings and the loader captures the fixture, so a
    // service built from them must be gone before the fixture is. A service local to the test body
    // meets this.
    LauncherUpdateService::Options options()
    {
        LauncherUpdateService::Options options;
        options.apiBaseURL = QUrl("https://kestrelyn.app/kestrelyn/api/");
        options.publicKeyBase64 = buildKey;
        options.currentVersion = "1.4.0";
        options.settings = &settings;
        options.loader = [this](const BoundedRequest &request, qint64 limit, SafeBoundedDataLoader::Completion done) {
            // Nothing is answered yet: the completion waits in the queue, which lets a test
            // inspect the request or destroy the context first.
            requests.push_back({request, limit, std::move(done)});
        };
        return options;
    }

    // Answers the oldest request on a thread of its own, then runs what that posted here.
    void answer(const BoundedLoadResult &result)
    {
        // A failed ASSERT leaves only this function; the calling test carries on.
        ASSERT_FALSE(requests.empty());
        // The entry leaves the queue before its completion runs, so a completion that sends
        // another request finds the queue already moved on.
        SafeBoundedDataLoader::Completion done = std::move(requests.front().done);
        requests.erase(requests.begin());
        // Joining first guarantees that whatever the completion posted is queued before
        // processEvents() runs, and that the captured references outlive the thread.
        std::thread([&] { done(result); }).join();
        QCoreApplication::processEvents();
    }

    struct Sent {
        BoundedRequest request;
        qint64 limit;
        SafeBoundedDataLoader::Completion done;
    };
    // Must be declared before settings, which builds its path from it. Destruction runs in
    // reverse, so QSettings writes its file while the folder still exists.
    QTemporaryDir folder;
    QSettings settings{folder.filePath("defaults.ini"), QSettings::IniFormat};
    std::vector<Sent> requests;
};

TEST_F(LauncherUpdateServiceTest, AsksForTheDocumentAndJudgesItOnTheMainThread)
{
    LauncherUpdateService service(options());
    QObject context;
    std::optional<LauncherUpdateCheck::Outcome> outcome;
    QThread *deliveredOn = nullptr;
    service.check(&context, [&](const LauncherUpdateCheck::Outcome &found) {
        outcome = found;
        deliveredOn = QThread::currentThread();
    });
    // The request is already queued when check() returns, without any event processing.
    ASSERT_EQ(requests.size(), 1u);
    const BoundedRequest &sent = requests.front().request;
    EXPECT_FALSE(sent.isPost);
    EXPECT_EQ(sent.request.url(), QUrl("https://kestrelyn.app/kestrelyn/api/v1/launcher/update"));
    EXPECT_EQ(sent.request.rawHeader("Accept"), "application/json");
    EXPECT_EQ(sent.request.transferTimeout(), 8000);
    EXPECT_EQ(requests.front().limit, LauncherUpdateService::maximumDocumentBytes);

    BoundedLoadResult document;
    document.status = 200;
    document.body = updateDocument("1.5.0");
    answer(document);
    ASSERT_TRUE(outcome.has_value());
    // The completion ran on a thread that has since ended, so equality here shows the service
    // handed the outcome over to the main thread.
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_EQ(*outcome, (LauncherUpdateCheck::Outcome{Kind::available, "1.5.0", QUrl("https://kestrelyn.app/download")}));
}

TEST_F(LauncherUpdateServiceTest, AFailedLoadIsAFailedCheckAndAGoneContextHearsNothing)
{
    LauncherUpdateService service(options());
    BoundedLoadResult noAnswer;
    noAnswer.error = SafeBoundedDataLoaderError::transport;
    QObject context;
    std::optional<LauncherUpdateCheck::Outcome> outcome;
    service.check(&context, [&](const LauncherUpdateCheck::Outcome &found) { outcome = found; });
    answer(noAnswer);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, Kind::failed);

    bool heard = false;
    auto gone = std::make_unique<QObject>();
    service.check(gone.get(), [&](const LauncherUpdateCheck::Outcome &) { heard = true; });
    // The context dies while its request is still pending. The 204 answered below would otherwise
    // give a valid outcome, so silence can only come from the missing context.
    gone.reset();
    BoundedLoadResult nothingPublished;
    nothingPublished.status = 204;
    answer(nothingPublished);
    EXPECT_FALSE(heard);
}

TEST_F(LauncherUpdateServiceTest, TheAutomaticCheckSettingIsStoredAndReportsChanges)
{
    LauncherUpdateService service(options());
    EXPECT_TRUE(service.automaticallyChecksForUpdates());
    // The setter returns whether the value changed: with nothing stored the checks are already on,
    // so setting true reports false.
    EXPECT_FALSE(service.setAutomaticallyChecksForUpdates(true));
    EXPECT_TRUE(service.setAutomaticallyChecksForUpdates(false));
    EXPECT_FALSE(service.automaticallyChecksForUpdates());
    EXPECT_EQ(settings.value(LauncherUpdateService::automaticChecksKey), QVariant(false));
}
