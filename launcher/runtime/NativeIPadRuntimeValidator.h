#pragma once

#include "CodeSignReading.h"
#include "NativeIPadAppDescriptor.h"
#include "ToolPaths.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Reads the architectures of a Mach-O executable.
class NativeIPadArchitectureReading {
public:
    virtual ~NativeIPadArchitectureReading() = default;
    virtual QStringList architectures(const QUrl &executable) const = 0;
};

// Checks a bundle's code signature and tells how it is signed.
class NativeIPadSignatureReading {
public:
    virtual ~NativeIPadSignatureReading() = default;
    virtual NativeIPadSignatureKind signatureKind(const QUrl &bundle) const = 0;
};

// Architectures through `lipo -archs` of the tool table.
class SystemNativeIPadArchitectureReader final : public NativeIPadArchitectureReading {
public:
    // Runs a tool with arguments and returns its standard output; throws on failure.
    using Runner = std::function<QString(const QString &executable, const QStringList &arguments)>;

    explicit SystemNativeIPadArchitectureReader(ToolPaths tools = ToolPaths::fromEnvironment(),
                                                   Runner runner = systemRunner());
    QStringList architectures(const QUrl &executable) const override;

    // Runs the tool with a deadline and an output cap; a failure throws
    // LauncherError::process with the tool's message.
    static Runner systemRunner();

private:
    ToolPaths m_tools;
    Runner m_runner;
};

// The signature through the host's code-signing layer, classified by its flags, a store
// receipt and the certificate chain.
class SystemNativeIPadSignatureReader final : public NativeIPadSignatureReading {
public:
    explicit SystemNativeIPadSignatureReader(
        std::shared_ptr<const CodeSignReading> codeSigning = makeSystemCodeSignReader(ToolPaths::fromEnvironment()));
    NativeIPadSignatureKind signatureKind(const QUrl &bundle) const override;

private:
    std::shared_ptr<const CodeSignReading> m_codeSigning;
};

// Decides whether a chosen bundle is an iPad application the launcher may remember and
// launch. A value: copies share the readers, which hold no state.
struct NativeIPadRuntimeValidator {
    std::shared_ptr<const NativeIPadArchitectureReading> architectureReader =
        std::make_shared<SystemNativeIPadArchitectureReader>();
    std::shared_ptr<const NativeIPadSignatureReading> signatureReader =
        std::make_shared<SystemNativeIPadSignatureReader>();
    // The launcher is built for Apple Silicon only.
    std::function<QString()> hostArchitecture = [] { return QStringLiteral("arm64"); };
    std::function<std::optional<QUrl>()> kestrelynBundleURL = launcherBundleURL;

    // The validator whose readers use the given tool table.
    static NativeIPadRuntimeValidator withTools(const ToolPaths &tools);
    // The application bundle this launcher runs from.
    static std::optional<QUrl> launcherBundleURL();

    // The descriptor of an acceptable bundle; otherwise throws the LauncherError of the
    // first check that failed (errors of the readers' tools pass through).
    NativeIPadAppDescriptor validate(const QUrl &url) const;
};
