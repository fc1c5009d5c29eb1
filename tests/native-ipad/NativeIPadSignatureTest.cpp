#include "CodeSignReading.h"
#include "IPadBundleFixture.h"
#include "LauncherError.h"
#include "NativeIPadRuntimeValidator.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What `codesign -d --verbose=4` prints for a notarised Developer ID application.
const char *developerIDDisplay = R"(Executable=/Applications/Game.app/Contents/MacOS/Game
Identifier=com.example.game
Format=app bundle with Mach-O universal (x86_64 arm64)
CodeDirectory v=20500 size=1234 flags=0x10000(runtime) hashes=27+7 location=embedded
VersionPlatform=1
Hash type=sha256 size=32
CDHash=0123456789abcdef0123456789abcdef01234567
Signature size=9054
Authority=Developer ID Application: Example Games Ltd (ABCDE12345)
Authority=Developer ID Certification Authority
Authority=Apple Root CA
Timestamp=12 Jan 2026 at 10:00:00
Info.plist entries=31
TeamIdentifier=ABCDE12345
Runtime Version=14.0.0
Sealed Resources version=2 rules=13 files=120
Internal requirements count=1 size=204
)";

TEST(CodeSignOutput, ReadsFlagsAndAuthorities)
{
    // The number is taken from "flags=0x10000(runtime)", without the name in brackets. Each
    // Authority line becomes one summary, in printed order, so the signing certificate comes first
    // and the root last.
    const CodeSignatureInformation developerID = CodeSignOutput::parseDisplay(developerIDDisplay);
    EXPECT_EQ(developerID.flags, 0x10000u);
    EXPECT_EQ(developerID.certificateSummaries,
              (QStringList{"Developer ID Application: Example Games Ltd (ABCDE12345)", "Developer ID Certification Authority",
                           "Apple Root CA"}));

    // An ad hoc signature has no Authority lines, so the list must be empty; "Signature=adhoc"
    // must not end up in it. The flags hold two bits at once: 0x20002 is 0x20000 plus 0x2.
    const CodeSignatureInformation adHoc = CodeSignOutput::parseDisplay(
        "Executable=/tmp/A.app/Contents/MacOS/A\nIdentifier=a\nFormat=app bundle with generic\n"
        "CodeDirectory v=20400 size=10 flags=0x20002(adhoc,linker-signed) hashes=1+0 location=embedded\n"
        "Signature=adhoc\nTeamIdentifier=not set\n");
    EXPECT_EQ(adHoc.flags, 0x20002u);
    EXPECT_TRUE(adHoc.certificateSummaries.isEmpty());

    // Without a CodeDirectory line the flags are absent, not zero, so "unknown" stays distinct
    // from "no flags set".
    EXPECT_EQ(CodeSignOutput::parseDisplay("Executable=/x\n").flags, std::nullopt);
}

TEST(CodeSignOutput, MapsRefusalsToStatusCodes)
{
    // The phrase has to be found inside a longer text: a path comes before it and, here, a second
    // line about the architecture follows.
    EXPECT_EQ(CodeSignOutput::verificationStatus("/A.app: code object is not signed at all\nIn architecture: arm64"),
              CodeSignOutput::unsignedCode);
    EXPECT_EQ(CodeSignOutput::verificationStatus("/A.app: invalid signature (code or signature have been modified)"),
              CodeSignOutput::signatureFailed);
    EXPECT_EQ(CodeSignOutput::verificationStatus("/A.app: a sealed resource is missing or invalid"),
              CodeSignOutput::badResource);
}

// The information a Mac's code-signing services would report, for the classification rules.
class ReportedSignature final : public CodeSignReading {
public:
    explicit ReportedSignature(CodeSignatureInformation information) : m_information(std::move(information)) {}
    CodeSignatureInformation read(const QString &) const override { return m_information; }

private:
    CodeSignatureInformation m_information;
};

// Fails each read with the same stored failure. Throwing the member throws a copy, so read can
// stay const and be called again.
class RefusedSignature final : public CodeSignReading {
public:
    RefusedSignature(CodeSignatureFailure::Step step, qint32 status) : m_failure(step, status) {}
    CodeSignatureInformation read(const QString &) const override { throw m_failure; }

private:
    CodeSignatureFailure m_failure;
};

TEST(NativeIPadSignatureKind, ClassifiesByFlagsReceiptAndCertificates)
{
    // Stays empty, so rows that use it can be classified by flags and certificates alone.
    QTemporaryDir plain;
    QTemporaryDir withReceipt;
    testsupport::writeFile(withReceipt.filePath("Contents/_MASReceipt/receipt"), "receipt");
    QTemporaryDir withFlatReceipt;
    testsupport::writeFile(withFlatReceipt.filePath("_MASReceipt/receipt"), "receipt");

    // The rows also fix the precedence: the ad hoc bit 0x2 beats a receipt, and a receipt gives
    // appStore even when flags and certificates are absent. Developer ID is looked for in the
    // whole chain, so it wins although "Apple Development" stands before it in one row.
    const struct {
        const char *name;
        std::optional<quint32> flags;
        QStringList certificates;
        QString bundle;
        NativeIPadSignatureKind expected;
    } cases[] = {
        {"ad hoc flag wins over a receipt", 0x2, {}, withReceipt.path(), NativeIPadSignatureKind::adHoc},
        {"receipt", 0x0, {"Apple Mac OS Application Signing"}, withReceipt.path(), NativeIPadSignatureKind::appStore},
        {"receipt in a flat bundle", std::nullopt, {}, withFlatReceipt.path(), NativeIPadSignatureKind::appStore},
        {"Developer ID", 0x10000, {"Developer ID Application: A (X)", "Apple Root CA"}, plain.path(),
         NativeIPadSignatureKind::developerID},
        {"Developer ID anywhere in the chain", 0x0, {"Apple Development: B (Y)", "Developer ID Application: A (X)"},
         plain.path(), NativeIPadSignatureKind::developerID},
        {"Apple Development", 0x0, {"Apple Development: B (Y)"}, plain.path(), NativeIPadSignatureKind::appleDevelopment},
        {"Mac Developer", 0x0, {"Mac Developer: C (Z)"}, plain.path(), NativeIPadSignatureKind::appleDevelopment},
        {"other authority", 0x0, {"Example Root"}, plain.path(), NativeIPadSignatureKind::otherValid},
        {"no certificates", std::nullopt, {}, plain.path(), NativeIPadSignatureKind::otherValid},
    };
    for (const auto &c : cases) {
        const SystemNativeIPadSignatureReader reader(
            std::make_shared<ReportedSignature>(CodeSignatureInformation{c.flags, c.certificates}));
        EXPECT_EQ(reader.signatureKind(QUrl::fromLocalFile(c.bundle)), c.expected) << c.name;
    }
}

TEST(NativeIPadSignatureKind, ReportsEachFailingStepWithItsStatus)
{
    // The status is the same for each step, so only the step can account for the different
    // wording.
    const struct {
        CodeSignatureFailure::Step step;
        const char *message;
    } cases[] = {
        {CodeSignatureFailure::Step::staticCode, "Code signature inspection failed (OSStatus -67068)"},
        {CodeSignatureFailure::Step::validity, "The selected application has an invalid code signature (OSStatus -67068)"},
        {CodeSignatureFailure::Step::signingInformation, "Code signature metadata is unavailable (OSStatus -67068)"},
    };
    for (const auto &c : cases) {
        const SystemNativeIPadSignatureReader reader(std::make_shared<RefusedSignature>(c.step, -67068));
        try {
            reader.signatureKind(QUrl::fromLocalFile("/Applications/Game.app"));
            // Reached only when nothing was thrown; without it a reader that accepts the bundle
            // would pass the test unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const LauncherError &error) {
            EXPECT_EQ(error.kind(), LauncherError::Kind::integrity);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(NativeIPadSignatureKind, AMissingCodesignToolIsPassedOn)
{
    ToolPaths tools = ipadfixture::tools();
    // The failure to start the tool must surface as SystemError, not as a verdict on the bundle's
    // signature.
    tools.codesign = "/nonexistent/codesign";
    const SystemNativeIPadSignatureReader reader(makeSystemCodeSignReader(tools));
    EXPECT_THROW(reader.signatureKind(QUrl::fromLocalFile("/tmp")), SystemError);
}

TEST(NativeIPadArchitectures, EmptyLipoOutputIsNotAMachOBinary)
{
    // The lambda takes the place of running lipo, so the path passed below does not decide the
    // result. Output of nothing but white space must count as no architectures and be refused.
    const SystemNativeIPadArchitectureReader reader(ipadfixture::tools(), [](const QString &, const QStringList &) {
        return QStringLiteral(" \n ");
    });
    EXPECT_EQ(testsupport::failureOf([&] { reader.architectures(QUrl::fromLocalFile("/bin/true")); }),
              "The selected application executable is not a Mach-O binary");
    // With no replacement function the configured tool really runs. The reader keeps the tool's
    // order, x86_64 before arm64; the validator's descriptor lists the same pair as arm64, x86_64.
    const SystemNativeIPadArchitectureReader lipo(ipadfixture::tools());
    EXPECT_EQ(lipo.architectures(QUrl::fromLocalFile(ipadfixture::machO("universal"))), (QStringList{"x86_64", "arm64"}));
}
}
