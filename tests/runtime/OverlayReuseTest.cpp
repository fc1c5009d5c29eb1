/*
 * Checks when a prepared overlay package may be reused and when it has to be built again. Each
 * test calls prepareOverlay on a small fixture game and compares the reused flag, the digest and
 * the file itself. Next to the overlay lies a record of its inputs, which the tests delete or
 * damage to force a rebuild. Reuse depends on builds being reproducible: equal inputs must give
 * equal bytes.
 */
#include "RuntimeController.h"
#include "SimulatedSdk.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;

namespace {
class OverlayReuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        release = makeFixtureGame(dir.filePath("game"), GameEdition(GameEdition::global).packageName());
    }
    // Only the language varies between calls; edition, source package and expected digest stay the
    // same, so a changed result comes from the language or from a file the test touched.
    RuntimeController::PreparedOverlay prepare(const GameLanguage &language = GameLanguage::english())
    {
        return RuntimeController::prepareOverlay(paths, GameEdition::global, dir.filePath("game/base.apk"),
                                                 release.baseSHA256, language, ToolPaths{});
    }
    QString overlay() const { return paths.overlayAPK(GameEdition::global); }
    // Tells reuse from an identical rebuild, which the digest cannot do because the same inputs
    // give the same bytes. A new file put in place of the old one has another inode number.
    ino_t inode() const
    {
        struct stat info {};
        ::stat(QFile::encodeName(overlay()).constData(), &info);
        return info.st_ino;
    }

    // Must stay the first member: paths is initialised from it, and members are initialised in the
    // order of their declaration.
    QTemporaryDir dir;
    LauncherPaths paths = LauncherPaths::resolve(dir.filePath("data"), dir.filePath("Resources"));
    GameRelease release;
};
}

TEST_F(OverlayReuse, TheSameInputsGiveTheSameBytesAtAnyTime)
{
    const auto first = prepare();
    EXPECT_FALSE(first.reused);
    const QByteArray bytes = readFile(overlay());
    // Without its record the overlay cannot be reused, which forces a second full build from the
    // same inputs.
    QFile::remove(overlay() + ".inputs.json");
    QThread::msleep(1100); // a later second: the overlay's own time stamps must not show
    const auto second = prepare();
    EXPECT_FALSE(second.reused);
    EXPECT_EQ(second.digest, first.digest);
    EXPECT_EQ(readFile(overlay()), bytes);
}

TEST_F(OverlayReuse, AnUnchangedOverlayIsReusedAfterBothFilesAreHashed)
{
    const auto first = prepare();
    const ino_t built = inode();
    const auto again = prepare();
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.digest, first.digest);
    EXPECT_EQ(inode(), built) << "rebuilt although nothing changed";
    // The reported digest must be that of the file on disk, not merely a value repeated from the
    // record.
    EXPECT_EQ(again.digest, SystemServices::sha256(overlay()));
}

TEST_F(OverlayReuse, ChangedOrDamagedInputsBuildItAgain)
{
    const auto english = prepare();

    // Another language: another command line, another overlay.
    const auto japanese = prepare(GameLanguage::language(QString("ja-JP")));
    EXPECT_FALSE(japanese.reused);
    EXPECT_NE(japanese.digest, english.digest);
    // unzip -p writes the entry to standard output, so the culture option can be checked inside
    // the finished package.
    EXPECT_TRUE(SystemServices::run("/usr/bin/unzip", {"-p", overlay(), "assets/UECommandLine.txt"}).endsWith("-culture=ja-JP\n"));

    // A damaged overlay is noticed by its digest, not trusted from the record.
    {
        QFile file(overlay());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites one byte in place, so the file keeps its length and its record; only hashing
        // the content can show the damage.
        file.seek(10);
        file.write("X");
    }
    const auto repaired = prepare(GameLanguage::language(QString("ja-JP")));
    EXPECT_FALSE(repaired.reused);
    EXPECT_EQ(repaired.digest, japanese.digest);

    // A source that no longer matches its expected digest fails as the installer's step does.
    const QByteArray source = readFile(dir.filePath("game/base.apk"));
    writeFile(dir.filePath("game/base.apk"), "replaced");
    // The expected digest is still that of the original package, so the replaced source is refused
    // although a good overlay for this language exists.
    EXPECT_EQ(failureOf([&] { prepare(GameLanguage::language(QString("ja-JP"))); }),
              "The source TFT base.apk failed verification");

    // A record that cannot be read is no reason to fail: the overlay is built again.
    writeFile(dir.filePath("game/base.apk"), source);
    writeFile(overlay() + ".inputs.json", "not json");
    const auto rebuilt = prepare();
    EXPECT_FALSE(rebuilt.reused);
    // Going back to English gives the digest of the very first build, so nothing of the Japanese
    // overlay or the damage carries over.
    EXPECT_EQ(rebuilt.digest, english.digest);
    EXPECT_TRUE(prepare().reused);
}
