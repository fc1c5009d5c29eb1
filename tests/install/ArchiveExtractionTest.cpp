/*
 * Tests the unpacking of zip archives by several unzip processes at once, in two stages. The
 * planning tests work on text alone: two listings of one archive become entries, entries are split
 * into parts, and parts become literal patterns and folders to create. The extraction tests build
 * real archives with zip and run them through an InstallerService in a temporary directory. They
 * compare the result with that of a single unzip, and check what remains after damage, cancelling
 * or a full disk. They need /usr/bin/zip, /usr/bin/unzip and /proc.
 */
#include "ArchiveExtraction.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "ProcessTable.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;
using ArchiveExtraction::Entry;

namespace {

// ---- Planning from unzip's listings ----

QString longLine(const QString &name, qint64 compressed)
{
    // Only the compressed size varies and the uncompressed one stays at 100, so a parser reading
    // the wrong column fails the comparison with the entries. The width of 8 is a minimum: a
    // 13-digit size widens the column. The name goes in last, so a percent sign in it is not taken
    // for a placeholder.
    return QStringLiteral("-rw-r--r--  3.0 unx      100 bx %1 defN 26-Dec-15 00:06 %2").arg(compressed, 8).arg(name);
}

QString longListing(const QList<Entry> &entries)
{
    // Two header lines and a totals line surround the entries and must not become entries
    // themselves.
    QString text = "Archive:  a.zip\nZip file size: 639 bytes, number of entries: 4\n";
    for (const Entry &entry : entries)
        text += longLine(entry.name, entry.compressedSize) + "\n";
    return text + "4 files, 15 bytes uncompressed, 15 bytes compressed:  0.0%\n";
}

QString nameListing(const QList<Entry> &entries)
{
    QString text;
    for (const Entry &entry : entries)
        text += entry.name + "\n";
    return text;
}

TEST(ArchiveExtractionPlan, ListingsBecomeEntriesOnlyWhenEveryNameIsExactAndStaysBelow)
{
    // Covers a folder entry, a name ending in a space, wildcard characters and a size that does
    // not fit in 32 bits. All must come back unchanged.
    const QList<Entry> plain{{"root/", 0}, {"root/with space ", 5}, {"root/b*c[1]?", 7}, {"root/bin/adb", 1234567890123}};
    EXPECT_EQ(ArchiveExtraction::entriesFromListing(nameListing(plain), longListing(plain)), plain);

    struct Case {
        const char *why;
        QList<Entry> entries;
    };
    // Each row begins with an acceptable entry, so one bad name has to refuse the whole listing
    // and not just be dropped.
    const Case refused[] = {
        {"a parent component", {{"root/a", 1}, {"root/../../x", 1}}},
        {"an absolute name", {{"root/a", 1}, {"/etc/x", 1}}},
        {"a backslash, which unzip may read as a separator", {{"root/a", 1}, {"root\\x", 1}}},
        {"a control character", {{"root/a", 1}, {"root/\x01x", 1}}},
        {"a duplicate name", {{"root/a", 1}, {"root/a", 2}}},
        {"an empty component", {{"root/a", 1}, {"root//x", 1}}},
        {"a dot component", {{"root/a", 1}, {"root/./x", 1}}},
    };
    for (const Case &test : refused)
        EXPECT_FALSE(ArchiveExtraction::entriesFromListing(nameListing(test.entries), longListing(test.entries)))
            << test.why;

    // The two listings must describe the same entries in the same order.
    const QList<Entry> other{{"root/", 0}, {"root/other", 5}, {"root/b*c[1]?", 7}, {"root/bin/adb", 1}};
    EXPECT_FALSE(ArchiveExtraction::entriesFromListing(nameListing(plain), longListing(other)));
    // Four names against three detailed rows, with the first one missing.
    EXPECT_FALSE(ArchiveExtraction::entriesFromListing(nameListing(plain), longListing(plain.mid(1))));
    // An archive without entries is refused; it does not give an empty plan.
    EXPECT_FALSE(ArchiveExtraction::entriesFromListing("", "Archive:  a.zip\nZip file size: 22 bytes\nEmpty zipfile.\n"));
    // A name that is really a line break inside one entry's name shows as two lines in one listing only.
    EXPECT_FALSE(ArchiveExtraction::entriesFromListing("root/a\nb\n", longListing({{"root/a\nb", 1}})));
}

TEST(ArchiveExtractionPlan, PartsAreBalancedByCompressedSizeAndKeepTheArchiveOrder)
{
    // The expected parts agree with handing out entries from largest to smallest, each to the
    // lighter part. a makes 100 in the first; c and d make 110 in the second; b brings the first
    // to 110; e goes to the first on the tie, giving 111; f/ goes to the second. Inside a part the
    // names are back in archive order.
    const QList<Entry> entries{{"a", 100}, {"b", 10}, {"c", 60}, {"d", 50}, {"e", 1}, {"f/", 0}};
    const auto parts = ArchiveExtraction::split(entries, 2);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0], (QStringList{"a", "b", "e"}));  // 111
    EXPECT_EQ(parts[1], (QStringList{"c", "d", "f/"})); // 110

    const QList<QStringList> whole{QStringList{"a", "b", "c", "d", "e", "f/"}};
    EXPECT_EQ(ArchiveExtraction::split(entries, 1), whole);
    EXPECT_EQ(ArchiveExtraction::split({{"a", 5}, {"b", 5}}, 8).size(), 2); // never an empty part
    // Very uneven sizes still give the three parts asked for, because there are three entries to
    // fill them.
    EXPECT_EQ(ArchiveExtraction::split({{"big", 1000}, {"x", 1}, {"y", 1}}, 3).size(), 3);
}

TEST(ArchiveExtractionPlan, PatternsMatchOnlyTheirNameAndFoldersComeParentsFirst)
{
    // Brackets, star, question mark and backslash each get a backslash in front. C++ doubles them
    // in the literals: the input has one backslash before the d, the result two.
    EXPECT_EQ(ArchiveExtraction::exactPattern("a[1]/b*c?\\d"), "a\\[1\\]/b\\*c\\?\\\\d");
    EXPECT_EQ(ArchiveExtraction::exactPattern("plain/name.txt"), "plain/name.txt");
    // The input is the split plan, one list per part. A file contributes all its parent folders, a
    // folder shared by two parts is listed once, and a file at the top contributes none.
    EXPECT_EQ(ArchiveExtraction::folders({{"r/a/b/file", "r/"}, {"r/c/", "top"}}),
              (QStringList{"r", "r/a", "r/a/b", "r/c"}));
}

// ---- Extraction with the real unzip ----

// Every path below `root` with its type, permission bits and content (or link target).
QMap<QString, QString> treeOf(const QString &root)
{
    QMap<QString, QString> tree;
    // Hidden and System bring in dot files and links whose target is missing. Links to folders are
    // listed but not entered, so a folder's files do not appear a second time through a link.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        // Must come before the folder and permission checks, because QFileInfo answers those for
        // the target of a link.
        if (info.isSymLink()) {
            // Qt gives the target as an absolute path. Cutting off the length of the root makes
            // trees in different destinations comparable, but only for targets inside the root.
            tree[relative] = "link -> " + info.symLinkTarget().remove(0, root.size());
            continue;
        }
        const QString mode = QString::number(int(info.permissions()), 16);
        tree[relative] = info.isDir() ? "folder " + mode
                                      : "file " + mode + " " +
                                            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }
    return tree;
}

void writeFileWithMode(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    writeFile(path, content);
    // Set after writing, because the file has to exist; the result does not depend on the umask.
    QFile::setPermissions(path, permissions);
}

// A component-like archive: nested folders, executables, a private file, an empty folder,
// links within the tree, and names unzip would read as wildcards.
QString makeMixedArchive(const QString &work, bool stored = false)
{
    const QString root = work + "/content/root";
    const auto rwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                     QFile::ReadOther | QFile::ExeOther;
    writeFileWithMode(root + "/bin/adb", QByteArray(300000, 'a'), rwx);
    writeFileWithMode(root + "/bin/emulator", QByteArray(200000, 'e'), rwx);
    writeFileWithMode(root + "/private.key", "secret", QFile::ReadOwner | QFile::WriteOwner);
    // Read as a wildcard, this name would match a1.so, the next file, and not itself. The two
    // differ in content and size, so a mix-up shows in the tree.
    writeFile(root + "/lib/a[1].so", QByteArray(150000, '1'));
    writeFile(root + "/lib/a1.so", QByteArray(120000, '2'));
    writeFile(root + "/lib/b*c", "star");
    writeFile(root + "/lib/q?", "question");
    writeFile(root + "/deep/er/still/with space ", QByteArray(90000, 's'));
    writeFile(root + "/source.properties", "Pkg.Revision=1\n");
    // Nothing lies below this folder, so it survives only if folder entries are extracted as well.
    QDir().mkpath(root + "/empty");
    QFile::link("../lib/a1.so", root + "/bin/liba.so");
    QFile::link("deep/er", root + "/shortcut");
    const QString archive = work + "/mixed.zip";
    // -y stores links as links instead of copying their targets. Running in the content folder
    // makes every entry name start with "root".
    SystemServices::run("/usr/bin/zip", {"-q", "-r", "-y", stored ? "-0" : "-6", archive, "root"}, std::nullopt,
                        work + "/content");
    return archive;
}

// Children of this process running `program`, from the process table.
QList<pid_t> childrenRunning(const QString &program)
{
    QList<pid_t> children;
    for (const pid_t pid : ProcessTable::processesOfCurrentUser()) {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the fields are counted from the last one. After it come the state and
        // then the parent's process id, fields[1].
        const qsizetype close = stat.lastIndexOf(')');
        // A process can end between the listing and this read; text without the parenthesis is
        // skipped.
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == getpid() &&
            QFileInfo(QString::fromUtf8(ProcessTable::commandLine(pid).split('\0').value(0))).fileName() == program)
            children.append(pid);
    }
    return children;
}

// Gives each test its own data directory and installer. The members depend on their order: paths
// is resolved from work, and the installer is destroyed before the temporary directory is removed.
class ArchiveExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileOperations::createDirectory(paths.downloads());
        FileOperations::createDirectory(paths.staging());
        InstallerHost host;
        host.tools = ToolPaths{};
        installer = std::make_unique<InstallerService>(paths, ReleaseManifest{}, host);
    }
    // Holds for every test of the fixture, including those where extraction fails or is cancelled:
    // no unzip child may be left.
    void TearDown() override { EXPECT_TRUE(childrenRunning("unzip").isEmpty()); }

    QTemporaryDir work;
    LauncherPaths paths = LauncherPaths::resolve(work.filePath("data"), work.filePath("Resources"));
    std::unique_ptr<InstallerService> installer;
};

TEST_F(ArchiveExtractionTest, PartsYieldExactlyTheTreeOfOneUnzip)
{
    const QString archive = makeMixedArchive(work.path());
    SystemServices::run("/usr/bin/unzip", {"-q", archive, "-d", work.filePath("reference")});
    const auto reference = treeOf(work.filePath("reference"));
    // Keeps two empty or nearly empty trees from passing as equal.
    ASSERT_GT(reference.size(), 15);
    ASSERT_TRUE(reference.value("root/bin/liba.so").startsWith("link -> ")) << "the fixture keeps its links";

    for (const int parts : {1, 2, 3, 4}) {
        if (parts > 1) {
            EXPECT_EQ(installer->extractionPlan(archive, parts).size(), parts);
        }
        // A fresh destination for each count, so files from an earlier round cannot hide one that
        // a part failed to write.
        const QString destination = work.filePath(QStringLiteral("parts-%1").arg(parts));
        installer->extractArchive(archive, destination, parts);
        EXPECT_EQ(treeOf(destination), reference) << parts << " parts";
    }
}

TEST_F(ArchiveExtractionTest, AFailingPartFailsTheComponentWithUnzipsMessageAndLeavesNoTree)
{
    // One entry's stored bytes are damaged: the archive is what was pinned, but unzip finds the CRC wrong.
    const QString pristine = makeMixedArchive(work.path(), true);
    QByteArray bytes = readFile(pristine);
    // The long run of this letter is the stored content of "with space ". Changing a byte 500 into
    // it leaves headers, names and sizes intact, so only the checksum is wrong.
    const qsizetype damaged = bytes.indexOf(QByteArray(1000, 's'));
    ASSERT_GT(damaged, 0);
    bytes[damaged + 500] = 'X';
    const QString archive = paths.downloads() + "/system-image.zip";
    writeFile(archive, bytes);
    QFile::copy(archive, work.filePath("copy.zip"));
    const QString unzipsOwnMessage = failureOf(
        [&] { SystemServices::run("/usr/bin/unzip", {"-q", work.filePath("copy.zip"), "-d", work.filePath("reference")}); });
    ASSERT_NE(unzipsOwnMessage, "<no failure>");
    // With a single part the test would say nothing about one part failing among others.
    ASSERT_GT(installer->extractionPlan(archive, 4).size(), 1);

    // Size and hash are taken from the damaged bytes, so the archive matches its description and
    // the failure has to come from unzip.
    const SDKComponent component{"system-image", "1", "https://dl.google.com/unused.zip", bytes.size(),
                                 SystemServices::sha256(archive), "system-images/test", "root"};
    const QString failure =
        failureOf([&] { installer->installComponent(component, 0, component.size, InstallerService::Report{[](auto &) {}}); });
    // unzip names the damaged file by its destination, which is the staged folder here.
    const QRegularExpression staged(QRegularExpression::escape(paths.staging()) + "/system-image-[0-9A-F-]{36}");
    // With both destinations replaced by the same word, the texts must be identical: splitting the
    // work may not alter what unzip reported.
    EXPECT_EQ(QString(failure).replace(staged, "<destination>"),
              QString(unzipsOwnMessage).replace(work.filePath("reference"), "<destination>"));
    EXPECT_TRUE(failure.contains("bad CRC")) << failure.toStdString();
    EXPECT_EQ(QDir(paths.staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(paths.sdk() + "/system-images/test"));
}

TEST_F(ArchiveExtractionTest, CancellingEndsEveryPart)
{
    // Large enough that the parts are still writing when the test looks for them.
    const QString content = work.filePath("content/root");
    for (int i = 0; i < 4; ++i) {
        QFile image(QStringLiteral("%1/image%2.img").arg(content).arg(i));
        QDir().mkpath(content);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // 96 MiB per image, 384 MiB in all, set by size without writing any data.
        ASSERT_TRUE(image.resize(qint64(96) << 20));
    }
    const QString archive = work.filePath("large.zip");
    // -0 stores the zeros as they are; compressed, they would shrink to almost nothing.
    SystemServices::run("/usr/bin/zip", {"-q", "-r", "-0", archive, "root"}, std::nullopt, work.filePath("content"));
    QDir(work.filePath("content")).removeRecursively();

    QString failure;
    // extractArchive blocks until it ends, so it runs on its own thread while this one watches and
    // cancels. `failure` is read only after the join.
    std::thread extraction([&] {
        failure = failureOf([&] { installer->extractArchive(archive, work.filePath("out"), 4); });
    });
    QList<pid_t> parts;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until four unzip children are seen together, or gives up after 20 seconds.
    while (parts.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        parts = childrenRunning("unzip");
        std::this_thread::sleep_for(2ms);
    }
    installer->cancel();
    // The join comes before the fatal check below, since returning with a joinable std::thread
    // would terminate the program.
    extraction.join();
    ASSERT_EQ(parts.size(), 4) << "every part runs at once";
    EXPECT_EQ(failure, LauncherError::cancelled().errorDescription());
    // Signal 0 only asks whether the process exists. One that has ended but was not waited for
    // would still answer, so ESRCH also shows it was reaped.
    for (const pid_t pid : parts)
        EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "unzip " << pid << " is ended and reaped";
}

} // namespace

TEST(ArchiveExtractionPlan, TheUncompressedSizeComesFromUnzipsTotalsLine)
{
    // Singular and plural wording and a missing final newline are accepted. The uncompressed
    // number must be picked, 1200 and not 800; text without a totals line gives no value.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"1 file, 300000 bytes uncompressed, 300050 bytes compressed:  0.0%\n", 300000},
        {"25 files, 1200 bytes uncompressed, 800 bytes compressed:  33.3%", 1200},
        {"Archive:  x.zip\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[totals, expected] : cases)
        EXPECT_EQ(ArchiveExtraction::uncompressedBytes(QString::fromUtf8(totals)), expected) << totals;
}

TEST_F(ArchiveExtractionTest, AFullDiskIsSaidInOneSentenceBeforeUnzipsOwnWords)
{
    // A real file system that fills up: 64 KiB of tmpfs under the destination.
    const QString small = work.filePath("small");
    QDir().mkpath(small);
    // Mounting needs privileges that a test run may lack; the test is then skipped, not failed.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // Runs on every way out, before the fixture removes the temporary directory. MNT_DETACH lets
    // the unmount succeed even if something still uses the file system.
    auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    QDir().mkpath(work.filePath("content/root"));
    QFile random("/dev/urandom");
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    // 300000 random bytes cannot fit into 65536, whatever the number of parts.
    writeFile(work.filePath("content/root/system.img"), random.read(300000)); // does not compress
    // The file name without its extension is what the message is expected to call the component.
    const QString archive = work.filePath("system-image.zip");
    SystemServices::run("/usr/bin/zip", {"-q", "-r", archive, "root"}, std::nullopt, work.filePath("content"));

    for (const int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        const QString failure = failureOf([&] { installer->extractArchive(archive, small + "/out", parts); });
        const QStringList lines = failure.split('\n');
        EXPECT_TRUE(QRegularExpression("^Not enough disk space to unpack system-image: \\S+ \\S+ required, \\S+ \\S+ "
                                       "available\\. Free some space and retry the installation\\.$")
                        .match(lines.first())
                        .hasMatch())
            << failure.toStdString();
        // A blank line separates the sentence for the user from unzip's output.
        EXPECT_EQ(lines.value(1), "");
        EXPECT_TRUE(failure.contains("write error (disk full?)")) << "unzip's own text stays in the details";
        // Frees the small file system, so the second round starts with the same space as the
        // first.
        QDir(small + "/out").removeRecursively();
    }
}
