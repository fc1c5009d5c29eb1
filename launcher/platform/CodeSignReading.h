#pragma once

#include "ToolPaths.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

// What the platform's code-signing services report about a signed bundle.
struct CodeSignatureInformation {
    // The code directory's flags (0x2 marks an ad hoc signature); absent when not reported.
    std::optional<quint32> flags;
    // The subject summary of each certificate in the signing chain, leaf first.
    QStringList certificateSummaries;
};

// The signature check that failed, with the platform's status code (an OSStatus on a Mac).
class CodeSignatureFailure : public std::exception {
public:
    enum class Step { staticCode, validity, signingInformation };
    CodeSignatureFailure(Step step, qint32 status) : m_step(step), m_status(status) {}
    Step step() const { return m_step; }
    qint32 status() const { return m_status; }
    const char *what() const noexcept override { return "code signature check failed"; }

private:
    Step m_step;
    qint32 m_status;
};

// Checks a bundle's signature strictly (every architecture, nested code) and reads its
// signing information. Throws CodeSignatureFailure for a refused signature; errors of the
// platform itself (a tool that cannot start) pass through unchanged.
class CodeSignReading {
public:
    virtual ~CodeSignReading() = default;
    virtual CodeSignatureInformation read(const QString &bundlePath) const = 0;
};

// The host's reader: the code-signing services on a Mac, the `codesign` tool of the
// tool table elsewhere.
std::shared_ptr<const CodeSignReading> makeSystemCodeSignReader(const ToolPaths &tools);

namespace CodeSignOutput {
// Status codes of the code-signing services for the refusals the tool reports.
inline constexpr qint32 unsignedCode = -67062;     // errSecCSUnsigned
inline constexpr qint32 signatureFailed = -67061;  // errSecCSSignatureFailed
inline constexpr qint32 badResource = -67054;      // errSecCSBadResource
inline constexpr qint32 staticCodeNotFound = -67068; // errSecCSStaticCodeNotFound

// The status matching what `codesign --verify` printed when it refused a bundle.
qint32 verificationStatus(const QString &output);
// Flags and authorities from the output of `codesign -d --verbose=4`, read after its last
// "Format=" line.
CodeSignatureInformation parseDisplay(const QString &output);
}
