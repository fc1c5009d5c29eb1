#pragma once

#include "CodeSignInspection.h"
#include "NativeIPadAppDescriptor.h"
#include "ToolPaths.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Reads the architectures of a Mach-O executable.
class NativeIPadArchitectureInspecting {
public:
    virtual ~NativeIPadArchitectureInspecting() = default;
    virtual QStringList architectures(const QUrl &executable) const = 0;
};

// Checks a bundle's code signature and tells how it is signed.
class NativeIPadSignatureInspecting {
public:
    virtual ~NativeIPadSignatureInspecting() = default;
    virtual NativeIPadSignatureKind signatureKind(const QUrl &bundle) const = 0;
};

// Architectures through `lipo -archs` of the tool table.
class SystemNativeIPadArchitectureInspector final : public NativeIPadArchitectureInspecting {
public:
    // Runs a tool with arguments and returns its standard output; throws on failure.
    using Runner = std::function<QString(const QString &executable, const QStringList &arguments)>;

    explicit SystemNativeIPadArchitectureInspector(ToolPaths tools = ToolPaths::fromEnvironment(),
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
class SystemNativeIPadSignatureInspector final : public NativeIPadSignatureInspecting {
public:
    explicit SystemNativeIPadSignatureInspector(
        std::shared_ptr<const CodeSignInspecting> codeSigning = makeSystemCodeSignInspector(ToolPaths::fromEnvironment()));
    NativeIPadSignatureKind signatureKind(const QUrl &bundle) const override;

private:
    std::shared_ptr<const CodeSignInspecting> m_codeSigning;
};

// Decides whether a chosen bundle is an iPad application the launcher may remember and
// launch. A value: copies share the inspectors, which hold no state.
struct NativeIPadRuntimeValidator {
    std::shared_ptr<const NativeIPadArchitectureInspecting> architectureInspector =
        std::make_shared<SystemNativeIPadArchitectureInspector>();
    std::shared_ptr<const NativeIPadSignatureInspecting> signatureInspector =
        std::make_shared<SystemNativeIPadSignatureInspector>();
    // The launcher is built for Apple Silicon only.
    std::function<QString()> hostArchitecture = [] { return QStringLiteral("arm64"); };
    std::function<std::optional<QUrl>()> kestrelynBundleURL = launcherBundleURL;

    // The validator whose inspectors use the given tool table.
    static NativeIPadRuntimeValidator withTools(const ToolPaths &tools);
    // The application bundle this launcher runs from.
    static std::optional<QUrl> launcherBundleURL();

    // The descriptor of an acceptable bundle; otherwise throws the LauncherError of the
    // first check that failed (errors of the inspectors' tools pass through).
    NativeIPadAppDescriptor validate(const QUrl &url) const;
};
