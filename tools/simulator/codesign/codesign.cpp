// Simulator stand-in for macOS codesign. It keeps an ad hoc "signature" inside the
// signed file itself, as a trailer after the code bytes, so it travels with the file
// through copies and renames like an embedded signature:
//
//   code bytes | identifier | entitlements | footer
//   footer = u64 code length | u32 identifier length | u32 entitlements length
//            | SHA-256(code, identifier, entitlements) | "KSTRSIG1"   (little-endian)
//
// Supported forms (one or more files each):
//   codesign [-f|--force] -s|--sign - [--timestamp=none] [--preserve-metadata=identifier,...]
//            [-i|--identifier ID] [--entitlements PLIST] FILE
//   codesign -v|--verify [--strict] [-v...] FILE
//   codesign -d|--display [-v...] [--entitlements -|:-] FILE
//   codesign --remove-signature FILE
// A FILE that is an application bundle (a folder) is signed, verified and displayed through
// its main executable, the one Info.plist names in CFBundleExecutable.
// When KESTRELYN_CODESIGN_JOURNAL names a file, every invocation appends its arguments
// there, tab-separated, one line per call, so tests can see what was asked.
#include <openssl/evp.h>
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// These are the last eight bytes of a signed file, so a trailer can be recognised from the end
// without knowing any length. The array has no terminating zero, which makes sizeof exactly 8.
constexpr char magic[8] = {'K', 'S', 'T', 'R', 'S', 'I', 'G', '1'};
constexpr std::size_t digestSize = 32;
// Adds up to 56 bytes. read() uses the offsets 0, 8, 12 and 16 within it, and sign() appends the
// fields in the same order, so a change of layout must touch all three places.
constexpr std::size_t footerSize = 8 + 4 + 4 + digestSize + sizeof magic;

// Thrown for trouble with a single file. main() catches it per file, prints the message and goes
// on with the next, whereas usage() ends the process.
struct Failure {
    std::string message;
};

// Closes the descriptor on every path.
struct Fd {
    // A negative value means nothing is open. Copying is deleted because two owners would close
    // the same descriptor twice.
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads errno, so call it before anything else can overwrite the failing call's value.
std::string systemMessage(const std::string &file) { return file + ": " + std::strerror(errno); }

// Uses explicit offsets and leaves the descriptor's position alone, so footer, names and code can
// be read in any order from one descriptor. The loop joins short reads, and reaching the end early
// is an error, never a partly filled buffer.
void readExactly(int fd, std::uint64_t offset, void *buffer, std::size_t size, const std::string &file)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char *>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure{n < 0 ? systemMessage(file) : file + ": unexpected end of file"};
        done += std::size_t(n);
    }
}

// One write may take only part of the buffer, so the loop continues from the first byte not yet
// written.
void writeAll(int fd, const void *buffer, std::size_t size, const std::string &file)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, static_cast<const char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{systemMessage(file)};
        done += std::size_t(n);
    }
}

// Starts with the last, most significant byte: for 34 12 the value is first 0x12, then 0x1234. The
// result does not depend on the host's byte order. `width` can be at most 8.
std::uint64_t readLittleEndian(const unsigned char *bytes, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The counterpart of readLittleEndian(): 0x1234 with width 4 gives 34 12 00 00. Bits beyond
// `width` bytes are dropped.
void appendLittleEndian(std::string &out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// A file opened for inspection, with its signature trailer if it has one.
struct SignatureRead {
    std::uint64_t size = 0;
    bool hasTrailer = false; // the footer's magic is present
    bool wellFormed = false; // and its lengths add up to the file's size
    // Holds the whole file's size unless the trailer is well formed, so ask codeLengthOf() before
    // cutting a file here.
    std::uint64_t codeLength = 0;
    std::string identifier;
    std::string entitlements;
    std::array<unsigned char, digestSize> digest{};
};

// Signing and verifying both call this, so they hash the same sequence: code, the two lengths,
// identifier, entitlements. The lengths fix the border between the last two; without them "ab"
// with "c" would hash like "a" with "bc".
std::array<unsigned char, digestSize> computeDigest(int fd, std::uint64_t codeLength, const std::string &identifier,
                                                    const std::string &entitlements, const std::string &file)
{
    // The smart pointer also frees the context when readExactly() throws halfway through.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw Failure{"codesign: SHA-256 is unavailable"};
    // Reading in pieces of 1 MiB keeps memory use flat for large files; 2.5 MiB of code takes two
    // full pieces and one of half the size.
    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < codeLength;) {
        const std::size_t chunk = std::size_t(std::min<std::uint64_t>(buffer.size(), codeLength - offset));
        readExactly(fd, offset, buffer.data(), chunk, file);
        EVP_DigestUpdate(context.get(), buffer.data(), chunk);
        offset += chunk;
    }
    std::string lengths;
    appendLittleEndian(lengths, identifier.size(), 4);
    appendLittleEndian(lengths, entitlements.size(), 4);
    EVP_DigestUpdate(context.get(), lengths.data(), lengths.size());
    EVP_DigestUpdate(context.get(), identifier.data(), identifier.size());
    EVP_DigestUpdate(context.get(), entitlements.data(), entitlements.size());
    std::array<unsigned char, digestSize> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return digest;
}

// Sorts a file into three cases: no trailer, a trailer whose lengths do not fit, or a well-formed
// one. The first two are returned, not thrown, because callers treat them differently. The digest
// is only loaded here; verified() compares it.
SignatureRead read(int fd, const std::string &file)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw Failure{systemMessage(file)};
    // Opening a folder for reading can succeed, so the file type has to be checked separately.
    if (!S_ISREG(info.st_mode))
        throw Failure{file + ": bundle format unrecognized, invalid, or unsuitable"};
    SignatureRead result;
    result.size = std::uint64_t(info.st_size);
    result.codeLength = result.size;
    // Too short to hold a footer, hence unsigned. The early return also keeps the subtraction
    // below from wrapping round to a huge offset.
    if (result.size < footerSize)
        return result;
    unsigned char footer[footerSize];
    readExactly(fd, result.size - footerSize, footer, footerSize, file);
    if (std::memcmp(footer + footerSize - sizeof magic, magic, sizeof magic) != 0)
        return result;
    result.hasTrailer = true;
    const std::uint64_t codeLength = readLittleEndian(footer, 8);
    const std::uint64_t identifierLength = readLittleEndian(footer + 8, 4);
    const std::uint64_t entitlementsLength = readLittleEndian(footer + 12, 4);
    // Each length is compared with the file size first, so the sum cannot overflow. Otherwise a
    // code length near the 64-bit limit could wrap round and match the size by accident. It also
    // bounds the two resizes below.
    if (codeLength > result.size || identifierLength > result.size || entitlementsLength > result.size ||
        codeLength + identifierLength + entitlementsLength + footerSize != result.size)
        return result;
    result.wellFormed = true;
    result.codeLength = codeLength;
    result.identifier.resize(identifierLength);
    result.entitlements.resize(entitlementsLength);
    readExactly(fd, codeLength, result.identifier.data(), identifierLength, file);
    readExactly(fd, codeLength + identifierLength, result.entitlements.data(), entitlementsLength, file);
    // The digest follows the three lengths, which take 8 + 4 + 4 = 16 bytes.
    std::memcpy(result.digest.data(), footer + 16, digestSize);
    return result;
}

// The caller owns the returned descriptor and should hand it straight to an Fd.
int openForReading(const std::string &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure{systemMessage(file)};
    return fd;
}

// The signature of `file`, checked; throws the messages codesign gives.
SignatureRead verified(const std::string &file)
{
    Fd fd(openForReading(file));
    SignatureRead signature = read(fd.fd, file);
    if (!signature.hasTrailer)
        throw Failure{file + ": code object is not signed at all"};
    // The digest is computed only when the lengths fit, because otherwise there is no known range
    // of code bytes to hash.
    if (!signature.wellFormed ||
        computeDigest(fd.fd, signature.codeLength, signature.identifier, signature.entitlements, file) != signature.digest)
        throw Failure{file + ": invalid signature (code or signature have been modified)"};
    return signature;
}

// Reads until the end instead of trusting a size obtained beforehand. An empty file gives an empty
// string, which callers must handle.
std::string readWholeFile(const std::string &file)
{
    Fd fd(openForReading(file));
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure{systemMessage(file)};
        if (n == 0)
            return content;
        content.append(buffer, std::size_t(n));
    }
}

// Supplies the default identifier when signing: "build/game" gives "game", and a name without a
// slash is returned whole.
std::string baseName(const std::string &file)
{
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Follows symbolic links, so a link to a bundle counts as one. A path that does not exist gives
// false and is reported later, when it is opened as a file.
bool isDirectory(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a bundle's Info.plist says, for the bundle forms of the commands.
struct BundleInfo {
    std::string executable; // the main executable's path
    std::string identifier; // CFBundleIdentifier, empty when absent
    unsigned entries = 0;
};

// A missing key and a value of another type both give an empty string, so callers have one case to
// handle.
std::string plistString(plist_t dictionary, const char *key)
{
    plist_t node = plist_dict_get_item(dictionary, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *value = nullptr;
    plist_get_string_val(node, &value);
    std::string result = value ? value : "";
    // The library hands out an allocated copy, which is released once the std::string holds its
    // own.
    std::free(value);
    return result;
}

// The bundle's main executable: Contents/MacOS/<CFBundleExecutable> in a Mac-style
// bundle, <bundle>/<CFBundleExecutable> in a flat one.
BundleInfo bundleInfo(const std::string &bundle)
{
    // The presence of a Contents folder alone selects the layout, for the property list here and
    // for the executable's folder below.
    const bool macStyle = isDirectory(bundle + "/Contents");
    const std::string plistPath = bundle + (macStyle ? "/Contents/Info.plist" : "/Info.plist");
    std::string data;
    try {
        data = readWholeFile(plistPath);
    } catch (const Failure &) {
        // Replaces the system's message, so a plain folder without Info.plist is reported as an
        // unsuitable bundle and not as a missing file.
        throw Failure{bundle + ": bundle format unrecognized, invalid, or unsuitable"};
    }
    plist_t root = nullptr;
    // The 8 MiB limit also makes the cast to 32 bits lossless. When parsing is skipped or fails,
    // `root` stays null and the next check rejects the bundle.
    if (!data.empty() && data.size() < (8u << 20))
        plist_from_memory(data.data(), uint32_t(data.size()), &root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        if (root)
            plist_free(root);
        throw Failure{bundle + ": bundle format unrecognized, invalid, or unsuitable"};
    }
    BundleInfo info;
    // Everything needed is copied out before plist_free(), since the nodes belong to `root` and go
    // with it.
    const std::string executable = plistString(root, "CFBundleExecutable");
    info.identifier = plistString(root, "CFBundleIdentifier");
    info.entries = plist_dict_get_size(root);
    plist_free(root);
    // The name has to be a bare file name; something like "../tool" would lead out of the folder
    // it is joined to.
    if (executable.empty() || executable.find('/') != std::string::npos)
        throw Failure{bundle + ": bundle format unrecognized, invalid, or unsuitable"};
    info.executable = bundle + (macStyle ? "/Contents/MacOS/" : "/") + executable;
    return info;
}

// Filled by parse() and shared by all files of the call. The optional members tell an option that
// was not given from one given an empty value.
struct Options {
    enum class Operation { none, sign, verify, display, removeSignature } operation = Operation::none;
    bool force = false;
    // For a display, 0 prints just the executable's path, 1 adds the signature's details and 2
    // adds the hashes. For a verification, anything above 0 prints the success lines.
    int verbosity = 0;
    std::optional<std::string> identity;
    std::optional<std::string> identifier;
    std::optional<std::string> entitlements; // for signing a file path, for display "-" or ":-"
    bool preserveIdentifier = false;
    std::vector<std::string> files;
};

// The length of the code bytes of an opened file: all of it when unsigned.
std::uint64_t codeLengthOf(const SignatureRead &inspected, const std::string &file)
{
    // Lengths that do not add up give no place to cut the file, so signing with --force and
    // removing a signature both stop here and leave the file as it was.
    if (inspected.hasTrailer && !inspected.wellFormed)
        throw Failure{file + ": invalid signature (code or signature have been modified)"};
    return inspected.hasTrailer ? inspected.codeLength : inspected.size;
}

// Rewrites `file` as its first `codeLength` bytes followed by `trailer`, through a
// temporary file in the same folder that replaces it by rename.
void rewrite(int in, const std::string &file, std::uint64_t codeLength, const std::string &trailer)
{
    struct stat info {};
    // The mode is taken from the open original, because the temporary file starts with its own.
    if (::fstat(in, &info) != 0)
        throw Failure{systemMessage(file)};
    const std::string temporary = file + ".cstemp";
    // Only the owner has access until the content is complete. Truncating discards what an
    // interrupted run may have left under this name.
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.fd < 0)
        throw Failure{systemMessage(temporary)};
    // The original is untouched until the rename, so after any failure it is enough to delete the
    // temporary file and pass the error on.
    try {
        std::vector<char> buffer(1 << 20);
        for (std::uint64_t offset = 0; offset < codeLength;) {
            const std::size_t chunk = std::size_t(std::min<std::uint64_t>(buffer.size(), codeLength - offset));
            readExactly(in, offset, buffer.data(), chunk, file);
            writeAll(out.fd, buffer.data(), chunk, temporary);
            offset += chunk;
        }
        writeAll(out.fd, trailer.data(), trailer.size(), temporary);
        // The mask keeps the permission bits and drops the file type: 0100755 becomes 0755.
        // Syncing before the rename avoids giving the final name to data that has not reached the
        // disk.
        if (::fchmod(out.fd, info.st_mode & 07777) != 0 || ::fsync(out.fd) != 0)
            throw Failure{systemMessage(temporary)};
        if (std::rename(temporary.c_str(), file.c_str()) != 0)
            throw Failure{systemMessage(file)};
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// An unsigned file is not rewritten and counts as success.
void removeSignature(const std::string &file)
{
    Fd fd(openForReading(file));
    const SignatureRead existing = read(fd.fd, file);
    if (existing.hasTrailer)
        rewrite(fd.fd, file, codeLengthOf(existing, file), std::string());
}

void sign(const Options &options, const std::string &file)
{
    // Only the ad hoc identity "-" is supported, and an identity that was never set compares
    // unequal to it too.
    if (options.identity != "-")
        throw Failure{"error: The specified item could not be found in the keychain."};
    std::string entitlements;
    if (options.entitlements) {
        try {
            entitlements = readWholeFile(*options.entitlements);
        } catch (const Failure &) {
            throw Failure{"Failed to parse entitlements: " + systemMessage(*options.entitlements)};
        }
        // This looks for the opening tag and does not parse the XML. A binary property list has no
        // such tag and is refused.
        if (entitlements.find("<plist") == std::string::npos)
            throw Failure{"Failed to parse entitlements: AMFIUnserializeXML: syntax error near line 1"};
    }

    Fd fd(openForReading(file));
    const SignatureRead existing = read(fd.fd, file);
    // The weakest choice of three: an identifier kept from the old signature replaces it, and one
    // in the options replaces both. For a bundle, main() may have filled the latter from
    // Info.plist.
    std::string identifier = baseName(file);
    if (existing.hasTrailer) {
        // Replacing a signature needs --force, even if the new one would be identical.
        if (!options.force)
            throw Failure{file + ": is already signed"};
        if (options.preserveIdentifier && existing.wellFormed && !existing.identifier.empty())
            identifier = existing.identifier;
    }
    if (options.identifier)
        identifier = *options.identifier;

    // Any previous trailer is dropped, so the digest covers exactly the code bytes.
    const std::uint64_t codeLength = codeLengthOf(existing, file);
    const auto digest = computeDigest(fd.fd, codeLength, identifier, entitlements, file);
    // The order must match what read() expects. With 1000 bytes of code, the identifier "game" and
    // no entitlements, the trailer has 4 + 0 + 56 = 60 bytes and the file ends up at 1060.
    std::string trailer = identifier + entitlements;
    appendLittleEndian(trailer, codeLength, 8);
    appendLittleEndian(trailer, identifier.size(), 4);
    appendLittleEndian(trailer, entitlements.size(), 4);
    trailer.append(reinterpret_cast<const char *>(digest.data()), digest.size());
    trailer.append(magic, sizeof magic);
    rewrite(fd.fd, file, codeLength, trailer);
    const bool replacing = existing.hasTrailer;
    // Reported after the rewrite, so the message appears only when the replacement has succeeded.
    if (replacing)
        std::fprintf(stderr, "%s: replacing existing signature\n", file.c_str());
}

// Verifies first, so an unsigned or altered file throws before anything is printed. Details go to
// stderr and entitlements to stdout, which lets a caller capture the entitlements alone.
void display(const Options &options, const std::string &file, bool bundle = false, unsigned infoEntries = 0)
{
    const SignatureRead signature = verified(file);
    char path[PATH_MAX];
    // If the path cannot be resolved, it is printed as given.
    std::fprintf(stderr, "Executable=%s\n", ::realpath(file.c_str(), path) ? path : file.c_str());
    if (options.verbosity > 0) {
        std::fprintf(stderr, "Identifier=%s\n", signature.identifier.c_str());
        std::fprintf(stderr, "Format=%s\n", bundle ? "app bundle with generic" : "generic");
        std::fprintf(stderr, "CodeDirectory v=20400 size=%llu flags=0x2(adhoc) hashes=1+0 location=embedded\n",
                     static_cast<unsigned long long>(signature.codeLength));
        if (options.verbosity >= 2) {
            // The code directory hash, as the real tool prints it: the digest's first 20 bytes.
            std::string cdhash;
            for (std::size_t i = 0; i < 20; ++i) {
                // Two digits and the terminating zero; 20 bytes make 40 digits.
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", signature.digest[i]);
                cdhash += hex;
            }
            std::fprintf(stderr, "Hash type=sha256 size=32\nCandidateCDHash sha256=%s\nHash choices=sha256\nCDHash=%s\n",
                         cdhash.c_str(), cdhash.c_str());
        }
        std::fprintf(stderr, "Signature=adhoc\n");
        if (bundle)
            std::fprintf(stderr, "Info.plist entries=%u\n", infoEntries);
        std::fprintf(stderr, "TeamIdentifier=not set\n");
        if (options.verbosity >= 2)
            std::fprintf(stderr, "Internal requirements count=0 size=12\n");
    }
    // Both spellings print the stored bytes unchanged, without an added line feed. Any other value
    // prints no entitlements.
    if (options.entitlements && (*options.entitlements == "-" || *options.entitlements == ":-"))
        std::fwrite(signature.entitlements.data(), 1, signature.entitlements.size(), stdout);
}

// Called before parse(), so calls that end in the usage text are recorded as well. The program's
// own name is left out, and an unset or empty variable turns recording off.
void journal(int argc, char **argv)
{
    const char *path = std::getenv("KESTRELYN_CODESIGN_JOURNAL");
    if (!path || !*path)
        return;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += '\t';
        line += argv[i];
    }
    line += '\n';
    // Append mode places each write at the current end of the file. If opening fails the line is
    // skipped, so the journal does not affect the exit status.
    Fd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.fd >= 0)
        (void)!::write(fd.fd, line.data(), line.size()); // one write keeps concurrent lines whole
}

// Exits with 2, which sets a malformed command line apart from the 1 main() returns when a file
// failed. Because it never returns, callers need no code after it.
[[noreturn]] void usage()
{
    std::fputs("Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... # sign\n"
               "       codesign -v [-v*] [-R=<req string>|-R <req file path>] path|[+]pid ... # verify\n"
               "       codesign -d [options] path ... # display contents\n",
               stderr);
    std::exit(2);
}

// Goes through the arguments once and accepts options and files in any order, so completeness is
// checked only at the end.
Options parse(int argc, char **argv)
{
    Options options;
    // Naming the same operation twice is fine, while two different ones, such as signing and
    // displaying, end in the usage text. Verification is the exception and gives way to a later
    // operation.
    auto setOperation = [&](Options::Operation operation) {
        if (options.operation == Options::Operation::verify && operation != Options::Operation::verify)
            ++options.verbosity; // "-v -d": the -v was a verbosity flag
        else if (options.operation != Options::Operation::none && options.operation != operation)
            usage();
        options.operation = operation;
    };
    // -v verifies on its own, and raises the detail of a display or another -v.
    auto verifyOrVerbose = [&] {
        // So "-vv" verifies with verbosity 1, and "-dvv" displays with verbosity 2.
        if (options.operation == Options::Operation::none)
            options.operation = Options::Operation::verify;
        else
            ++options.verbosity;
    };
    // Moves the caller's index forward, so the value is not parsed again as an option or a file.
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc)
            usage();
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--force") {
            options.force = true;
        } else if (argument == "--sign") {
            setOperation(Options::Operation::sign);
            options.identity = value(i);
        } else if (argument == "--verify") {
            verifyOrVerbose();
        } else if (argument == "--display") {
            setOperation(Options::Operation::display);
        } else if (argument == "--remove-signature") {
            setOperation(Options::Operation::removeSignature);
        } else if (argument == "--strict" || argument.rfind("--strict=", 0) == 0 || argument.rfind("--timestamp", 0) == 0 ||
                   argument == "--deep" || argument == "--xml") {
            // Accepted: the embedded trailer is always checked strictly and never timestamped.
        } else if (argument == "--verbose") {
            // Unlike -v this does not select an operation, so --verbose with just a file ends in
            // the usage text.
            ++options.verbosity;
        } else if (argument.rfind("--verbose=", 0) == 0) {
            // --verbose=N asks for detail level N, as with the real tool.
            options.verbosity = std::max(options.verbosity, std::atoi(argument.c_str() + std::strlen("--verbose=")));
        } else if (argument.rfind("--preserve-metadata=", 0) == 0) {
            // The added commas make the search match whole entries: "identifier,flags" becomes
            // ",identifier,flags," and matches, while "identifiers" does not.
            const std::string list = "," + argument.substr(std::strlen("--preserve-metadata=")) + ",";
            options.preserveIdentifier = list.find(",identifier,") != std::string::npos;
        } else if (argument == "--identifier") {
            options.identifier = value(i);
        } else if (argument.rfind("--identifier=", 0) == 0) {
            options.identifier = argument.substr(std::strlen("--identifier="));
        } else if (argument == "--entitlements") {
            options.entitlements = value(i);
        } else if (argument.rfind("--entitlements=", 0) == 0) {
            options.entitlements = argument.substr(std::strlen("--entitlements="));
        } else if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
            // Letters can be grouped, as in "-fs -". A letter that takes a value must come last,
            // since the value is the next argument; "-sf" ends in the usage text. A lone "-" does
            // not reach this branch and counts as a file.
            for (std::size_t c = 1; c < argument.size(); ++c) {
                switch (argument[c]) {
                case 'f': options.force = true; break;
                case 'v': verifyOrVerbose(); break;
                case 'd': setOperation(Options::Operation::display); break;
                case 's':
                    setOperation(Options::Operation::sign);
                    if (c + 1 != argument.size())
                        usage();
                    options.identity = value(i);
                    break;
                case 'i':
                    if (c + 1 != argument.size())
                        usage();
                    options.identifier = value(i);
                    break;
                default: usage();
                }
            }
        } else if (argument == "--") {
            // What follows is taken as files even with a leading dash. The loop uses up the outer
            // index, so parsing ends here.
            for (++i; i < argc; ++i)
                options.files.push_back(argv[i]);
        } else if (argument.rfind("--", 0) == 0) {
            usage();
        } else {
            options.files.push_back(argument);
        }
    }
    if (options.operation == Options::Operation::none || options.files.empty())
        usage();
    return options;
}
}

// Files are handled independently: one that fails prints its message and sets the status to 1, and
// the remaining ones are still processed.
int main(int argc, char **argv)
{
    journal(argc, argv);
    const Options options = parse(argc, argv);
    int status = 0;
    for (const std::string &file : options.files) {
        try {
            if (isDirectory(file)) {
                const BundleInfo bundle = bundleInfo(file);
                // A copy per bundle, because the identifier filled in below must not carry over to
                // the next file.
                Options forBundle = options;
                // The bundle's identifier only fills a gap. An explicit one wins, and with
                // preservation requested the choice is left to sign(), which uses the old
                // signature's identifier or else the executable's base name.
                if (!forBundle.identifier && !bundle.identifier.empty() && !forBundle.preserveIdentifier)
                    forBundle.identifier = bundle.identifier;
                switch (options.operation) {
                case Options::Operation::sign: sign(forBundle, bundle.executable); break;
                case Options::Operation::verify:
                    verified(bundle.executable);
                    // The messages name the bundle as it was given, although its main executable
                    // is what was checked.
                    if (options.verbosity > 0)
                        std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n",
                                     file.c_str(), file.c_str());
                    break;
                case Options::Operation::display: display(options, bundle.executable, true, bundle.entries); break;
                case Options::Operation::removeSignature: removeSignature(bundle.executable); break;
                // parse() does not return without an operation; the case keeps the switch
                // complete.
                case Options::Operation::none: usage();
                }
                continue;
            }
            // Paths that do not exist also arrive here, and opening them produces the error
            // message.
            switch (options.operation) {
            case Options::Operation::sign: sign(options, file); break;
            case Options::Operation::verify:
                verified(file);
                if (options.verbosity > 0)
                    std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n", file.c_str(),
                                 file.c_str());
                break;
            case Options::Operation::display: display(options, file); break;
            case Options::Operation::removeSignature: removeSignature(file); break;
            case Options::Operation::none: usage();
            }
        } catch (const Failure &failure) {
            std::fprintf(stderr, "%s\n", failure.message.c_str());
            status = 1;
        }
    }
    return status;
}
