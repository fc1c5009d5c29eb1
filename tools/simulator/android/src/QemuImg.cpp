/*
 * Stands in for qemu-img with a single command, which writes an empty qcow2 image. The entry point
 * records the call in the journal, looks the command up in a table, applies the fault configured
 * for its step and only then runs it. The command checks its options and size first, builds the
 * whole image in memory and writes it out in one pass. Errors leave as ToolError exceptions.
 */
#include "StandIns.h"

#include "Commands.h"
#include "Files.h"
#include "Home.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace sim {
namespace {

struct QemuImgContext {
    Home home;
};

using Arguments = std::span<const std::string>;

constexpr uint64_t clusterSize = 65536;

// "12G", "512M", "1048576": power-of-two suffixes, as qemu-img reads them.
std::optional<uint64_t> parseSize(const std::string &text)
{
    // strtoull reports trouble in three ways: end stays at the start when there are no digits,
    // errno is set on overflow, and a leading minus is accepted and wrapped around, so the sign is
    // checked separately.
    char *end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || errno != 0 || text[0] == '-')
        return std::nullopt;
    const std::string suffix(end);
    int shift = 0;
    if (suffix.empty() || suffix == "b" || suffix == "B")
        shift = 0;
    else if (suffix == "k" || suffix == "K")
        shift = 10;
    else if (suffix == "M")
        shift = 20;
    else if (suffix == "G")
        shift = 30;
    else if (suffix == "T")
        shift = 40;
    else
        return std::nullopt;
    // The first test keeps the shift from losing high bits, the second leaves room for the 511
    // added by the rounding. A text of "1000" becomes 1024, and "1K" stays 1024.
    if (number > (UINT64_MAX >> shift) || (uint64_t(number) << shift) > UINT64_MAX - 511)
        return std::nullopt;
    // Rounded up to whole sectors.
    return ((uint64_t(number) << shift) + 511) & ~uint64_t(511);
}

// The most significant byte goes first: the value 3 in 4 bytes is stored as 00 00 00 03. The
// caller must keep offset + bytes within the image, because the index is not checked.
void putBigEndian(std::string &image, size_t offset, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image[offset + size_t(i)] = char((value >> (8 * (bytes - 1 - i))) & 0xff);
}

// An empty qcow2 version 3 image laid out as qemu-img lays it out: header cluster,
// refcount table, one refcount block, then the L1 table.
std::string emptyQcow2(uint64_t virtualSize)
{
    // An L2 table fills one cluster with 8192 eight-byte entries, each for a 64 KiB cluster, so
    // one L1 entry covers 512 MiB. A 12G image needs 24 entries, or 192 bytes, and the file is
    // 196608 + 192 = 196800 bytes long.
    const uint64_t bytesPerL1Entry = clusterSize * (clusterSize / 8);
    const uint64_t l1Entries = (virtualSize + bytesPerL1Entry - 1) / bytesPerL1Entry;
    const uint64_t l1Clusters = std::max<uint64_t>(1, (l1Entries * 8 + clusterSize - 1) / clusterSize);
    const uint64_t refcountTable = clusterSize, refcountBlock = 2 * clusterSize, l1Table = 3 * clusterSize;
    // The zero fill matters: header fields not set below stay 0, and a zero L1 entry means that
    // nothing is allocated there.
    std::string image(l1Table + l1Entries * 8, '\0');
    putBigEndian(image, 0, 0x514649fb, 4);          // "QFI\xfb"
    putBigEndian(image, 4, 3, 4);                   // version
    putBigEndian(image, 20, 16, 4);                 // cluster bits
    putBigEndian(image, 24, virtualSize, 8);        // virtual size
    putBigEndian(image, 36, l1Entries, 4);          // L1 entries
    putBigEndian(image, 40, l1Table, 8);            // L1 table offset
    putBigEndian(image, 48, refcountTable, 8);      // refcount table offset
    putBigEndian(image, 56, 1, 4);                  // refcount table clusters
    putBigEndian(image, 96, 4, 4);                  // refcount order: 16-bit refcounts
    putBigEndian(image, 100, 112, 4);               // header length (compression type zlib, padded)
    // Header extensions end right after the header: an all-zero end marker.
    putBigEndian(image, refcountTable, refcountBlock, 8);
    // Each cluster in use gets a two-byte refcount of 1: the header, the refcount table, the
    // refcount block and the L1 table. For 12G these are clusters 0 to 3.
    for (uint64_t cluster = 0; cluster < 3 + l1Clusters; ++cluster)
        putBigEndian(image, refcountBlock + cluster * 2, 1, 2);
    return image;
}

int create(QemuImgContext &, Arguments arguments)
{
    // Without -f the format stays raw and is refused below, so callers must ask for qcow2. A
    // trailing -f with no value ends up as an unsupported option.
    std::string format = "raw";
    bool quiet = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-f" && i + 1 < arguments.size())
            format = arguments[++i];
        else if (arguments[i] == "-q")
            quiet = true;
        else if (startsWith(arguments[i], "-"))
            throw ToolError("qemu-img: unsupported option " + arguments[i]);
        else
            positional.push_back(arguments[i]);
    }
    if (format != "qcow2")
        throw ToolError("qemu-img: the simulator creates only qcow2 images, not '" + format + "'");
    if (positional.size() != 2)
        throw ToolError("qemu-img: Expecting one image file name and a size");
    const std::string &path = positional[0];
    const auto size = parseSize(positional[1]);
    if (!size)
        throw ToolError("qemu-img: Invalid image size specified: '" + positional[1] + "'");
    // The arguments are checked before this point, so a bad size or format leaves an existing file
    // as it was; the open below truncates it.
    const std::string image = emptyQcow2(*size);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ToolError("qemu-img: " + path + ": Could not create '" + path + "': " + std::strerror(errno));
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from the bytes already done.
    while (done < image.size()) {
        const ssize_t written = ::write(fd, image.data() + done, image.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            // Saved first, because close may change errno before the message is built.
            const int error = errno;
            ::close(fd);
            throw ToolError("qemu-img: " + path + ": Could not write: " + std::strerror(error));
        }
        done += static_cast<size_t>(written);
    }
    ::close(fd);
    if (!quiet)
        writeOut("Formatting '" + path + "', fmt=qcow2 cluster_size=65536 extended_l2=off compression_type=zlib size=" +
                 std::to_string(*size) + " lazy_refcounts=off refcount_bits=16\n");
    return 0;
}

// The middle entry is the step name that qemuImgMain passes to applyFault; it has to match the one
// listed in Steps.h.
const Command<QemuImgContext> commands[] = {
    {"create", "qemu-img-create", create},
};

}

int qemuImgMain(const std::vector<std::string> &arguments)
{
    const Home home = Home::resolve();
    // Journaled before the lookup, so calls with an unknown command are recorded too.
    home.journal("qemu-img", arguments);
    QemuImgContext context{home};
    size_t wordCount = 0;
    const auto *command = findCommand(commands, Arguments(arguments), wordCount);
    if (!command)
        throw ToolError("qemu-img: Command not found: " + (arguments.empty() ? std::string() : arguments[0]));
    home.applyFault(command->step);
    // wordCount is set by findCommand; that many leading words are dropped, so create sees only
    // its own options and operands.
    return command->run(context, Arguments(arguments).subspan(wordCount));
}

}
