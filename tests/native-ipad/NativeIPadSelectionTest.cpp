/*
 * Checks how the chosen application is remembered between starts. A new selection object on the
 * same state file plays the part of the next start, and restore makes it read and validate what
 * the previous one saved. Tests look both at the state in memory and at the JSON on disk, because
 * some failures are written to the file and others must leave it untouched. The clock is a member
 * of the fixture, so saved times are exact.
 */
#include "IPadBundleFixture.h"
#include "NativeIPadApplicationSelection.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Holds one temporary folder for bundles and state file, and the clock that the selections read.
class NativeIPadSelection : public testing::Test {
protected:
    // The folders in between do not exist at first, so saving has to create them.
    QString stateFile() const { return folder.filePath("data/native-ipad/native-ipad-state.json"); }

    NativeIPadApplicationSelection selection()
    {
        NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
        validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
        // The clock reads the member through this on every call, so changing now also affects
        // selections made earlier.
        return NativeIPadApplicationSelection(NativeIPadRuntimeStateStore(stateFile()), validator, [this] { return now; });
    }

    // A missing or unreadable file gives an empty object, whose values compare as empty strings
    // and not as a crash.
    QJsonObject savedState() const { return QJsonDocument::fromJson(testsupport::readFile(stateFile())).object(); }
    // The path must exist at the time of the call, because canonicalFilePath is empty for a
    // missing one.
    QUrl urlOf(const QString &path) const { return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()); }

    QTemporaryDir folder;
    // A whole second in UTC, which is saved as 2026-05-01T09:00:00Z.
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
};

TEST_F(NativeIPadSelection, ChoosesRestoresAndForgets)
{
    const QString bundle = ipadfixture::make(folder.path(), ipadfixture::Bundle{});
    NativeIPadApplicationSelection first = selection();
    // No value means success; otherwise the returned string is the message for the user.
    EXPECT_EQ(first.validateAndPersist(QUrl::fromLocalFile(bundle)), std::nullopt);
    EXPECT_TRUE(first.state().hasSavedState);
    EXPECT_EQ(first.state().descriptor->canonicalURL, urlOf(bundle));
    EXPECT_EQ(savedState().value("lastValidatedAt").toString(), "2026-05-01T09:00:00Z");

    // The next start validates again and saves the fresh time.
    now = now.addDays(1);
    // The clock is now one day later, so the saved time shows whether restore wrote the file
    // again.
    NativeIPadApplicationSelection next = selection();
    next.restore(true);
    EXPECT_EQ(next.state().descriptor, first.state().descriptor);
    EXPECT_EQ(next.state().lastValidatedAt, now);
    EXPECT_EQ(savedState().value("lastValidatedAt").toString(), "2026-05-02T09:00:00Z");

    EXPECT_EQ(next.forget(), std::nullopt);
    // Forgetting leads back to the state of a selection that never had an application.
    EXPECT_EQ(next.state(), NativeIPadSelectionState{});
    EXPECT_FALSE(QFile::exists(stateFile()));
    EXPECT_EQ(next.forget(), std::nullopt) << "forgetting twice is fine";
}

TEST_F(NativeIPadSelection, WithTheFeatureOffTheFileIsNeitherReadNorWritten)
{
    // Content that cannot be parsed makes a read visible: a selection that looked at the file
    // would report an error.
    testsupport::writeFile(stateFile(), "not json");
    const QDateTime modified = QFileInfo(stateFile()).lastModified();
    NativeIPadApplicationSelection off = selection();
    off.restore(false);
    EXPECT_EQ(off.state(), NativeIPadSelectionState{});
    EXPECT_EQ(testsupport::readFile(stateFile()), "not json");
    // The text alone would not reveal a rewrite with the same bytes; the modification time can.
    EXPECT_EQ(QFileInfo(stateFile()).lastModified(), modified);

    // The same file with the feature on does give the error, which shows that the check above
    // means something.
    NativeIPadApplicationSelection on = selection();
    on.restore(true);
    EXPECT_TRUE(on.state().hasSavedState);
    EXPECT_EQ(on.state().validationError, "The saved Native iPad state is invalid. Choose the app again.");
    EXPECT_EQ(on.state().descriptor, std::nullopt);
}

TEST_F(NativeIPadSelection, AMovedApplicationIsReportedAtTheNextStart)
{
    const QString bundle = ipadfixture::make(folder.path(), ipadfixture::Bundle{});
    ASSERT_EQ(selection().validateAndPersist(QUrl::fromLocalFile(bundle)), std::nullopt);
    ASSERT_TRUE(QFile::rename(bundle, folder.filePath("Moved.app")));
    NativeIPadApplicationSelection next = selection();
    next.restore(true);
    EXPECT_EQ(next.state().validationError, "The saved application location changed. Choose the app again.");
    EXPECT_EQ(next.state().descriptor, std::nullopt);
    // The saved state is still reported although the application is gone, and forget can remove
    // it.
    EXPECT_TRUE(next.state().hasSavedState);
    EXPECT_EQ(next.forget(), std::nullopt);
    EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(NativeIPadSelection, ADamagedApplicationKeepsItsFileButGetsNoDescriptor)
{
    ipadfixture::Bundle game;
    const QString bundle = ipadfixture::make(folder.path(), game);
    ASSERT_EQ(selection().validateAndPersist(QUrl::fromLocalFile(bundle)), std::nullopt);
    const QByteArray saved = testsupport::readFile(stateFile());
    // The bundle stays at its saved path, so the failure comes from validation and not from the
    // location.
    QFile::remove(ipadfixture::executablePath(bundle, game));
    NativeIPadApplicationSelection next = selection();
    next.restore(true);
    EXPECT_EQ(next.state().validationError, "The selected application executable is missing");
    EXPECT_EQ(next.state().descriptor, std::nullopt);
    // A failed restore does not write its error to the file, unlike the failed revalidate in the
    // next test.
    EXPECT_EQ(testsupport::readFile(stateFile()), saved);
}

// Errors are stored with the current choice only. A failed attempt to switch is returned to the
// caller and changes neither the file nor the descriptor.
TEST_F(NativeIPadSelection, FailuresAreRecordedAgainstTheCurrentApplicationOnly)
{
    ipadfixture::Bundle game;
    const QString bundle = ipadfixture::make(folder.path(), game);
    ipadfixture::Bundle other;
    other.name = "Other.app";
    // Without family 2 this bundle fails validation, while the first one remains valid.
    other.info["UIDeviceFamily"] = QVariantList{1};
    const QString otherBundle = ipadfixture::make(folder.path(), other);

    NativeIPadApplicationSelection choice = selection();
    ASSERT_EQ(choice.validateAndPersist(QUrl::fromLocalFile(bundle)), std::nullopt);
    const QByteArray saved = testsupport::readFile(stateFile());

    // Another application that fails leaves the current one's file alone.
    EXPECT_EQ(choice.validateAndPersist(QUrl::fromLocalFile(otherBundle)),
              QString("The selected application does not declare iPad compatibility"));
    EXPECT_EQ(testsupport::readFile(stateFile()), saved);
    EXPECT_EQ(choice.state().descriptor->canonicalURL, urlOf(bundle));

    // The current application failing is remembered with it.
    QFile::remove(ipadfixture::executablePath(bundle, game));
    // This time the failing application is the chosen one, so the message is both returned and
    // saved, next to the time of the last success.
    EXPECT_EQ(choice.revalidate(), QString("The selected application executable is missing"));
    EXPECT_EQ(savedState().value("lastError").toString(), "The selected application executable is missing");
    EXPECT_EQ(savedState().value("lastValidatedAt").toString(), "2026-05-01T09:00:00Z");

    // A runtime error too, shortened for display.
    const QString home = QDir::homePath();
    // The home folder is replaced by ~ before the text is saved, so the file does not hold the
    // full path.
    choice.recordError("Native iPad application launch failed: " + home + "/Game.app is damaged");
    EXPECT_EQ(savedState().value("lastError").toString(), "Native iPad application launch failed: ~/Game.app is damaged");
}
}
