/*
 * Checks a bundle through the Security framework and reads its flags and certificate names. The
 * steps run in a fixed order: path to URL, URL to static code object, validity check, then signing
 * information. Each needs the result of the one before, and a failure throws with the step's name
 * and status. Objects obtained from Create and Copy calls are held by a scope owner, so a throw
 * releases them too.
 */
#include "CodeSignReading.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace {

// Releases a Core Foundation object when the scope ends.
template <typename T>
struct CFOwned {
    // Public so that its address can serve as an out parameter; it must still be null then, or the
    // object held before would leak.
    T ref = nullptr;
    CFOwned() = default;
    explicit CFOwned(T value) : ref(value) {}
    // A copy would release the same reference twice.
    CFOwned(const CFOwned &) = delete;
    CFOwned &operator=(const CFOwned &) = delete;
    ~CFOwned()
    {
        // CFRelease does not accept null.
        if (ref)
            CFRelease(ref);
    }
};

QString toQString(CFStringRef string)
{
    if (!string)
        return {};
    // The length counts UTF-16 units, the same units QString stores, so the characters are copied
    // without conversion.
    const CFIndex length = CFStringGetLength(string);
    QString result(int(length), Qt::Uninitialized);
    CFStringGetCharacters(string, CFRangeMake(0, length), reinterpret_cast<UniChar *>(result.data()));
    return result;
}

class SecurityServicesReader final : public CodeSignReading {
public:
    CodeSignatureInformation read(const QString &bundlePath) const override
    {
        const QByteArray path = bundlePath.toUtf8();
        CFOwned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(path.constData()), path.size(), true));
        CFOwned<SecStaticCodeRef> code;
        OSStatus status = url.ref ? SecStaticCodeCreateWithPath(url.ref, kSecCSDefaultFlags, &code.ref)
                                  : OSStatus(errSecCSStaticCodeNotFound);
        if (status != errSecSuccess)
            throw CodeSignatureFailure(CodeSignatureFailure::Step::staticCode, status);

        // check-all-architectures | check-nested-code | strict-validation
        status = SecStaticCodeCheckValidity(code.ref, SecCSFlags(25), nullptr);
        // Signing information is read only after this check, so flags and names are not returned
        // for a bundle that was refused.
        if (status != errSecSuccess)
            throw CodeSignatureFailure(CodeSignatureFailure::Step::validity, status);

        CFOwned<CFDictionaryRef> info;
        status = SecCodeCopySigningInformation(code.ref, SecCSFlags(2), &info.ref); // signing information
        if (status != errSecSuccess || !info.ref)
            throw CodeSignatureFailure(CodeSignatureFailure::Step::signingInformation, status);

        CodeSignatureInformation result;
        // Values from a Get call are borrowed from the dictionary and must not be released here.
        const void *flags = CFDictionaryGetValue(info.ref, kSecCodeInfoFlags);
        quint32 value = 0;
        // The signed 32-bit read keeps the bit pattern, so the top flag bit survives in the
        // unsigned value. A missing or mistyped entry leaves the flags absent.
        if (flags && CFGetTypeID(flags) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(flags), kCFNumberSInt32Type, &value))
            result.flags = value;
        const void *certificates = CFDictionaryGetValue(info.ref, kSecCodeInfoCertificates);
        if (certificates && CFGetTypeID(certificates) == CFArrayGetTypeID()) {
            const auto list = static_cast<CFArrayRef>(certificates);
            for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
                auto certificate = static_cast<SecCertificateRef>(const_cast<void *>(CFArrayGetValueAtIndex(list, i)));
                // This Copy call may return null; such a certificate is skipped, so the list can
                // be shorter than the chain.
                CFOwned<CFStringRef> summary(SecCertificateCopySubjectSummary(certificate));
                if (summary.ref)
                    result.certificateSummaries.append(toQString(summary.ref));
            }
        }
        return result;
    }
};
}

std::shared_ptr<const CodeSignReading> makeSystemCodeSignReader(const ToolPaths &)
{
    return std::make_shared<SecurityServicesReader>();
}
