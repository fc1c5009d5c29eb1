/*
 * Checks that a validated app survives a save and a load, and that damaged or outdated state is
 * refused with the right message. The fixture builds a real bundle, validates it into a
 * descriptor, and keeps bundle and state file in one temporary folder. Tests save first, then
 * alter the file or the bundle on disk, and load through a new store. A load depends on both: the
 * JSON must decode, and its bookmark must still lead to the same bundle at the same place.
 */
#include "IPadBundleFixture.h"
#include "NativeIPadLocations.h"
#include "NativeIPadRuntimeStateStore.h"
#include "NativeIPadRuntimeValidator.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = NativeIPadRuntimeStateLoadResult::Kind;

// GoogleTest makes a new fixture object for each test, so no state file or bundle carries over
// from one test to the next.
class NativeIPadStateStore : public testing::Test {
public:
    void SetUp() override
    {
        bundlePath = ipadfixture::make(folder.path(), ipadfixture::Bundle{});
        NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
        // No launcher bundle is reported, so the check against selecting the launcher has nothing
        // to compare with.
        validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
        descriptor = validator.validate(QUrl::fromLocalFile(bundlePath));
    }

    QString stateFile() const { return folder.filePath("data/native-ipad/native-ipad-state.json"); }
    // Returns a new store on each call, so save and load share only the file and a loaded value
    // has to come from disk.
    NativeIPadRuntimeStateStore store() const { return NativeIPadRuntimeStateStore(stateFile()); }
    // Changes one part of a saved file and leaves the rest valid, so a later refusal can be traced
    // to that change. Needs a save beforehand.
    void rewriteState(const std::function<void(QJsonObject &)> &change) const
    {
        QJsonObject object = QJsonDocument::fromJson(testsupport::readFile(stateFile())).object();
        change(object);
        testsupport::writeFile(stateFile(), QJsonDocument(object).toJson());
    }

    QTemporaryDir folder;
    QString bundlePath;
    NativeIPadAppDescriptor descriptor;
    // UTC and whole seconds, because the file stores "2026-03-01T12:30:05Z"; a fraction of a
    // second would be lost and the comparison after loading would fail.
    const QDateTime validatedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 30, 5), Qt::UTC);
};

TEST_F(NativeIPadStateStore, SavesSortedPrettyJsonAndLoadsItBack)
{
    store().save(descriptor, std::nullopt, validatedAt);
    const QByteArray written = testsupport::readFile(stateFile());
    // The checks on raw bytes pin the format: four spaces of indentation, keys in alphabetical
    // order, and no lastError key at all when there is no error.
    EXPECT_TRUE(written.contains("\n    \"bookmark\": \"")) << written.constData();
    EXPECT_TRUE(written.contains("\"lastValidatedAt\": \"2026-03-01T12:30:05Z\""));
    EXPECT_TRUE(written.contains("\"sourceKind\": \"user-selected-application-bundle\""));
    EXPECT_TRUE(written.contains("\"canonicalURL\": \"file:///")) << "slashes are not escaped";
    EXPECT_FALSE(written.contains("lastError"));
    EXPECT_LT(written.indexOf("\"bookmark\""), written.indexOf("\"descriptor\""));
    EXPECT_LT(written.indexOf("\"lastValidatedAt\""), written.indexOf("\"schemaVersion\""));

    const NativeIPadRuntimeStateLoadResult loaded = store().load();
    ASSERT_EQ(loaded.kind, Kind::loaded) << loaded.message.toStdString();
    EXPECT_EQ(loaded.url, descriptor.canonicalURL);
    EXPECT_EQ(loaded.state.descriptor, descriptor);
    EXPECT_EQ(loaded.state.lastValidatedAt, validatedAt);
    EXPECT_EQ(loaded.state.lastError, std::nullopt);

    // A second save replaces the first, and this time the optional error has to come back too.
    store().save(descriptor, QStringLiteral("The selected application executable is missing"), validatedAt);
    EXPECT_EQ(store().load().state.lastError, QString("The selected application executable is missing"));
}

TEST_F(NativeIPadStateStore, ReportsEveryKindOfBadState)
{
    const struct {
        const char *name;
        // Runs after a good save and gets the fixture, so it can damage either the JSON or the
        // bundle the bookmark points to.
        std::function<void(NativeIPadStateStore &)> damage;
        QString message;
    } cases[] = {
        {"schema 2", [](NativeIPadStateStore &t) { t.rewriteState([](QJsonObject &o) { o["schemaVersion"] = 2; }); },
         "Unsupported Native iPad state schema: 2"},
        {"corrupt file", [](NativeIPadStateStore &t) { testsupport::writeFile(t.stateFile(), "{\"schemaVersion\": 1, "); },
         "The saved Native iPad state is invalid. Choose the app again."},
        {"descriptor of the wrong type", [](NativeIPadStateStore &t) { t.rewriteState([](QJsonObject &o) { o["descriptor"] = 3; }); },
         "The saved Native iPad state is invalid. Choose the app again."},
        {"bookmark that is not Base64", [](NativeIPadStateStore &t) { t.rewriteState([](QJsonObject &o) { o["bookmark"] = "**"; }); },
         "The saved Native iPad state is invalid. Choose the app again."},
        {"bookmark of something else", [](NativeIPadStateStore &t) {
             // Valid Base64 that decodes to "{}", so it gets past the decoding that stops "**" and
             // must fail as a bookmark.
             t.rewriteState([](QJsonObject &o) { o["bookmark"] = QString::fromLatin1(QByteArray("{}").toBase64()); });
         }, "The saved Native iPad state is invalid. Choose the app again."},
        {"bundle renamed in its folder", [](NativeIPadStateStore &t) {
             // Renamed within its folder, the bundle gives a "location changed" message, unlike
             // the move to another folder below, which makes the state invalid. A failed ASSERT
             // here leaves only this lambda; the loop goes on.
             ASSERT_TRUE(QFile::rename(t.bundlePath, t.folder.filePath("Renamed.app")));
         }, "The saved application location changed. Choose the app again."},
        {"bundle moved away", [](NativeIPadStateStore &t) {
             QDir().mkpath(t.folder.filePath("elsewhere"));
             ASSERT_TRUE(QFile::rename(t.bundlePath, t.folder.filePath("elsewhere/Game.app")));
         }, "The saved Native iPad state is invalid. Choose the app again."},
        {"bundle replaced by another copy", [](NativeIPadStateStore &t) {
             // The new copy has the same path and the same default contents, so the path alone
             // cannot reveal the swap; the bookmark must notice it.
             ASSERT_TRUE(QDir(t.bundlePath).removeRecursively());
             ipadfixture::make(t.folder.path(), ipadfixture::Bundle{});
         }, "The saved application bookmark is stale. Choose the app again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each row, because the loop's end recreates the bundle and a bookmark to
        // the former copy would already be stale.
        store().save(descriptor, std::nullopt, validatedAt);
        c.damage(*this);
        const NativeIPadRuntimeStateLoadResult result = store().load();
        EXPECT_EQ(result.kind, Kind::invalid);
        EXPECT_EQ(result.message, c.message);
        // Put the bundle back where it was for the next case.
        QDir(bundlePath).removeRecursively();
        // Does nothing for rows that left no such folder. Leftovers have to go before the bundle
        // is made again.
        QDir(folder.filePath("elsewhere")).removeRecursively();
        QDir(folder.filePath("Renamed.app")).removeRecursively();
        ipadfixture::make(folder.path(), ipadfixture::Bundle{});
    }
}

TEST_F(NativeIPadStateStore, OversizedBookmarkIsRefusedUnread)
{
    store().save(descriptor, std::nullopt, validatedAt);
    // 10 << 20 is 10,485,760 bytes, or 13,981,016 characters of Base64. The text itself is well
    // formed, so bad encoding is not the reason for the refusal.
    rewriteState([](QJsonObject &o) { o["bookmark"] = QString::fromLatin1(QByteArray(10 << 20, 'k').toBase64()); });
    const NativeIPadRuntimeStateLoadResult result = store().load();
    EXPECT_EQ(result.kind, Kind::invalid);
    EXPECT_EQ(result.message, "The saved Native iPad state is invalid. Choose the app again.");
}

TEST_F(NativeIPadStateStore, MissingFileAndForget)
{
    // No file is the normal state before a first choice, so it has its own kind and is not
    // reported as invalid.
    EXPECT_EQ(store().load().kind, Kind::missing);
    EXPECT_NO_THROW(store().reset()); // nothing to forget
    store().save(descriptor, std::nullopt, validatedAt);
    ASSERT_TRUE(QFile::exists(stateFile()));
    store().reset();
    EXPECT_FALSE(QFile::exists(stateFile()));
    EXPECT_EQ(store().load().kind, Kind::missing);
}

TEST_F(NativeIPadStateStore, AFailedSaveLeavesTheFileAsItWas)
{
    store().save(descriptor, std::nullopt, validatedAt);
    const QByteArray before = testsupport::readFile(stateFile());
    NativeIPadAppDescriptor gone = descriptor;
    // Nothing exists at this path, so the save has to throw. The date is a day later as well, so a
    // file that had been rewritten would differ from the bytes read before.
    gone.canonicalURL = QUrl::fromLocalFile(folder.filePath("Gone.app"));
    EXPECT_ANY_THROW(store().save(gone, std::nullopt, validatedAt.addDays(1)));
    EXPECT_EQ(testsupport::readFile(stateFile()), before);
}
}
