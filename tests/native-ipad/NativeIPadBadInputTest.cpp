/*
 * Feeds damaged or misleading input to the code that reads property lists, validates bundles and
 * resolves bookmarks, and checks that it is refused or read correctly. Helper functions write
 * binary property lists byte by byte, because a normal writer would not produce loops, bad
 * references or extreme nesting. The bundle tests build a bundle with ipadfixture, spoil one part
 * of it and compare the validator's message. Several inputs would make a careless reader hang,
 * exhaust the stack or run out of memory, so finishing at all is part of the result.
 */
#include "Bookmark.h"
#include "IPadBundleFixture.h"
#include "LauncherError.h"
#include "NativeIPadPropertyList.h"
#include "NativeIPadRuntimeValidator.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ipadfixture::Bundle;

// A validator on the simulator's tools. The lookup of the launcher's own bundle is replaced by one
// that finds nothing, so results don't depend on where the tests run.
NativeIPadRuntimeValidator simulatorValidator()
{
    NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
    validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
    return validator;
}

// Validates the bundle and returns the message of the error it was refused with.
QString refusalOf(const QString &bundle)
{
    return testsupport::failureOf([&] { simulatorValidator().validate(QUrl::fromLocalFile(bundle)); });
}

// A binary property list of the given objects (one-byte offsets or four-byte ones and
// references, as `wide` says), the first one on top.
QByteArray binaryPlist(const QList<QByteArray> &objects, bool wide = false)
{
    QByteArray data("bplist00");
    // The header takes 8 bytes, so the first object starts at offset 8. For objects of 3, 2 and 2
    // bytes the offsets are 8, 11 and 13, and the offset table starts at 15.
    QList<quint32> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(quint32(data.size()));
        data += object;
    }
    const quint64 table = quint64(data.size());
    for (quint32 offset : offsets) {
        if (wide) {
            char bytes[4];
            qToBigEndian(offset, bytes);
            data.append(bytes, 4);
        } else {
            // One byte holds offsets up to 255, so longer lists have to be written with `wide`.
            data.append(char(offset));
        }
    }
    // The trailer takes 32 bytes: six zeros, the size of an offset, the size of a reference, and
    // three big-endian 64-bit numbers for the object count, the top object and the position of the
    // offset table.
    data.append(6, '\0');
    data.append(char(wide ? 4 : 1));
    data.append(char(wide ? 4 : 1));
    for (quint64 value : {quint64(objects.size()), quint64(0), table}) {
        char bytes[8];
        qToBigEndian(value, bytes);
        data.append(bytes, 8);
    }
    return data;
}

// An object reference in the four-byte form that `wide` lists declare; in a list with one-byte
// references it would be misread.
QByteArray reference(quint32 index)
{
    char bytes[4];
    qToBigEndian(index, bytes);
    return QByteArray(bytes, 4);
}

// A chain of arrays, each holding the next: `depth` levels.
QByteArray binaryChain(int depth)
{
    QList<QByteArray> objects;
    // Each array refers to the object after it, and the empty array added last ends the chain. A
    // depth of 3 gives two arrays with one element and one empty array.
    for (int i = 0; i < depth - 1; ++i)
        objects.append(QByteArray("\xA1") + reference(quint32(i + 1)));
    objects.append(QByteArray("\xA0", 1));
    return binaryPlist(objects, true);
}

// Arrays that each hold the next one twice: 2^levels objects once expanded.
QByteArray binaryDoubling(int levels)
{
    QList<QByteArray> objects;
    // Both elements refer to the same next object, so the data stays small while the expanded tree
    // doubles at each level. Two levels make 3 objects but 1 + 2 + 4 = 7 arrays once expanded; 40
    // levels take just 41 objects.
    for (int i = 0; i < levels; ++i)
        objects.append(QByteArray("\xA2") + reference(quint32(i + 1)) + reference(quint32(i + 1)));
    objects.append(QByteArray("\xA0", 1));
    return binaryPlist(objects, true);
}

// The arrays sit under a key of a dictionary, so a list of modest depth is accepted, unlike a
// binary chain whose top is an array.
QByteArray xmlNesting(int depth)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key>" +
           QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</dict></plist>";
}

TEST(NativeIPadBadInput, PropertyListsThatWouldExhaustTheParserAreRefused)
{
    const struct {
        const char *name;
        QByteArray data;
        bool accepted;
    } cases[] = {
        {"dictionary holding itself", binaryPlist({"\xD1\x01\x00", "\x51" "a"}), false},
        {"loop through an array", binaryPlist({"\xD1\x01\x02", "\x5E" "UIDeviceFamily", "\xA1\x02"}), false},
        {"reference past the objects", binaryPlist({"\xD1\x01\x07", "\x51" "a"}), false},
        {"truncated trailer", binaryPlist({"\xD0"}).left(20), false},
        {"binary nesting of 100000", binaryChain(100000), false},
        {"binary nesting of 20", binaryChain(20), false}, // a valid list, but its top is no dictionary
        {"doubling to 2^40 objects", binaryDoubling(40), false},
        {"XML nesting of 200000", xmlNesting(200000), false},
        {"XML nesting of 20", xmlNesting(20), true},
        {"binary dictionary", binaryPlist({"\xD1\x01\x02", "\x51" "a", "\x51" "b"}), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NativeIPadPropertyList::parseDictionary(c.data).has_value(), c.accepted) << c.name;
    }
    // The chain of 20 was refused above for its top object; this shows that its depth is within
    // the limit, and the next line that one level more than the maximum is not.
    EXPECT_TRUE(NativeIPadPropertyList::nestingWithinLimit(binaryChain(20)));
    EXPECT_FALSE(NativeIPadPropertyList::nestingWithinLimit(binaryChain(NativeIPadPropertyList::maximumNesting + 1)));
}

TEST(NativeIPadBadInput, AStringHoldingANulIsNoValue)
{
    // The NUL is appended as a character because a string literal passed as a C string would end
    // there.
    const QByteArray withNul = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>com.example") + '\0'
        + "game</string><key>CFBundleExecutable</key><string> Game\n</string></dict></plist>";
    const auto dictionary = NativeIPadPropertyList::parseDictionary(withNul);
    ASSERT_TRUE(dictionary.has_value());
    // The value must count as missing and not be cut to "com.example", which would be a different,
    // plausible identifier.
    EXPECT_EQ(dictionary->nonEmptyString("CFBundleIdentifier"), std::nullopt);
    // Surrounding white space is removed, so " Game\n" is read as "Game".
    EXPECT_EQ(dictionary->nonEmptyString("CFBundleExecutable"), QStringLiteral("Game"));
}

TEST(NativeIPadBadInput, BundlesWithHostileInfoPlistsAreRefused)
{
    const QString unreadable = "The selected application has no readable Info.plist";
    // Each case spoils the Info.plist of a finished bundle in its own way, yet the message is the
    // same. The first appends 1 MB of spaces and then extends the file to 50 × 1,048,576 bytes.
    const struct {
        const char *name;
        std::function<void(const QString &plist)> damage;
    } cases[] = {
        {"50 MB Info.plist", [](const QString &plist) {
             QFile file(plist);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(1 << 20, ' '));
             ASSERT_TRUE(file.resize(50 << 20));
         }},
        {"binary reference loop", [](const QString &plist) {
             testsupport::writeFile(plist, binaryPlist({"\xD1\x01\x00", "\x51" "a"}));
         }},
        {"deep binary nesting", [](const QString &plist) { testsupport::writeFile(plist, binaryChain(100000)); }},
        {"Info.plist that is a FIFO", [](const QString &plist) {
             // mkfifo fails if the path exists, so the real file goes first. Opening a FIFO for
             // reading normally waits for a writer, and there is none here, so a plain open would
             // hang.
             QFile::remove(plist);
             ASSERT_EQ(::mkfifo(QFile::encodeName(plist).constData(), 0644), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString bundle = ipadfixture::make(folder.path(), Bundle{});
        c.damage(bundle + "/Contents/Info.plist");
        EXPECT_EQ(refusalOf(bundle), unreadable);
    }
}

TEST(NativeIPadBadInput, ExecutablesThatAreNotFilesAreMissing)
{
    const struct {
        const char *name;
        std::function<void(const QString &executable)> replace;
    } cases[] = {
        {"FIFO", [](const QString &executable) { ASSERT_EQ(::mkfifo(QFile::encodeName(executable).constData(), 0755), 0); }},
        {"symbolic link loop", [](const QString &executable) {
             // QFile::link takes the target first: the executable points to "-other", and the next
             // line points "-other" back at the executable, so following either leads nowhere.
             ASSERT_TRUE(QFile::link(executable + "-other", executable));
             ASSERT_TRUE(QFile::link(executable, executable + "-other"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        Bundle bundle;
        // Built without an executable, so its path is free for the replacement, and unsigned, as
        // there is no executable to sign.
        bundle.executable = "none";
        bundle.sign = false;
        const QString path = ipadfixture::make(folder.path(), bundle);
        c.replace(ipadfixture::executablePath(path, bundle));
        EXPECT_EQ(refusalOf(path), "The selected application executable is missing");
    }
}

TEST(NativeIPadBadInput, LineBreaksInThePathNeitherBreakNorForgeTheSignature)
{
    QTemporaryDir folder;
    Bundle bundle;
    // The folder name holds lines that look like the signing tool's output, with a different
    // format and authority. If the path were read as part of that output, the bundle would not be
    // reported as ad hoc signed.
    bundle.name = "Game\nFormat=generic\nCodeDirectory v=20400 size=1 flags=0x0(none) hashes=1+0 location=embedded\n"
                  "Authority=Developer ID Application: Forged (X)\nGame.app";
    const QString path = ipadfixture::make(folder.path(), bundle);
    const NativeIPadAppDescriptor descriptor = simulatorValidator().validate(QUrl::fromLocalFile(path));
    EXPECT_EQ(descriptor.signatureKind, NativeIPadSignatureKind::adHoc);
    EXPECT_EQ(descriptor.canonicalURL.toLocalFile(), QFileInfo(path).canonicalFilePath());
    // The name comes from the bundle's information and not from its folder name, so the line
    // breaks don't reach it.
    EXPECT_EQ(descriptor.displayName, "Example Game");
}

TEST(NativeIPadBadInput, HugeBookmarkDataIsRefusedUnread)
{
    // 10 MB of opening braces, which a JSON parser would take as ever deeper nesting. The last
    // case below is well-formed JSON but still no bookmark.
    EXPECT_THROW(makeSystemBookmarking()->resolve(QByteArray(10 << 20, '{')), SystemError);
    EXPECT_THROW(makeSystemBookmarking()->resolve("not a bookmark"), SystemError);
    EXPECT_THROW(makeSystemBookmarking()->resolve(R"(["/tmp"])"), SystemError);
}
}
