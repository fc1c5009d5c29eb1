#include "CodeSignReading.h"

#include "LauncherError.h"
#include "WorkspaceToolRun.h"

#include <QStringDecoder>

namespace {

QString text(const WorkspaceToolResult &result)
{
    // The real tool reports on standard error; the stand-in may use either stream.
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(result.standardError) + QLatin1Char('\n') + decoder.decode(result.standardOutput);
}

// Verifies and reads a bundle through `codesign`: `--verify --deep --strict` for the
// checks the Mac's services run with all architectures, nested code and strict
// validation, then `-d --verbose=4` for the flags and the certificate chain.
class CodeSignToolReader final : public CodeSignReading {
public:
    explicit CodeSignToolReader(QString codesign) : m_codesign(std::move(codesign)) {}

    CodeSignatureInformation read(const QString &bundlePath) const override
    {
        const WorkspaceToolResult verify = WorkspaceToolRun::run(
            m_codesign, {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), bundlePath});
        if (!verify.succeeded())
            throw CodeSignatureFailure(CodeSignatureFailure::Step::validity,
                                       CodeSignOutput::verificationStatus(text(verify)));
        const WorkspaceToolResult display =
            WorkspaceToolRun::run(m_codesign, {QStringLiteral("-d"), QStringLiteral("--verbose=4"), bundlePath});
        if (!display.succeeded())
            throw CodeSignatureFailure(CodeSignatureFailure::Step::signingInformation,
                                       display.timedOut ? CodeSignOutput::signatureFailed : display.exitCode);
        return CodeSignOutput::parseDisplay(text(display));
    }

private:
    QString m_codesign;
};
}

std::shared_ptr<const CodeSignReading> makeSystemCodeSignReader(const ToolPaths &tools)
{
    return std::make_shared<CodeSignToolReader>(tools.codesign);
}
