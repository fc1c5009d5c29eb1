/*
 * Publishes a game's frame times through a memory-mapped file and reads them back for the
 * compositor's answers. The writer builds a complete ring, renames it into place, and from then on
 * records a present with plain stores into shared memory, without a system call. The reader takes
 * no lock: it copies the header, then the slots, then the count once more, and uses the second
 * count to drop slots that may have changed during the copy. A ring is used only while the pid
 * stored in it is still the package's process.
 */
#include "Presents.h"

#include "Files.h"
#include "Tool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {

namespace {
constexpr char ringMagic[8] = {'K', 'S', 'F', 'R', 'I', 'N', 'G', '1'};
constexpr std::size_t titleCapacity = 488;
}

// The file's layout: a 512-byte header, then the time stamps. Present number n (counting
// from 0) is in times[n % presentCapacity]; `count` is stored after its time stamp, so a
// reader never counts a slot that is not written yet.
struct PresentRing {
    char magic[8];
    std::int32_t pid;
    // Fills the space after pid, so count starts at offset 16, on the eight-byte boundary its
    // atomic access needs.
    std::uint32_t reserved;
    std::uint64_t count;
    char windowTitle[titleCapacity];
    std::uint64_t times[presentCapacity];
};
// 8 + 4 + 4 + 8 + 488 bytes make 512. The reader fetches the header and the slots separately and
// relies on this offset.
static_assert(offsetof(PresentRing, times) == 512);

namespace {
using Ring = PresentRing;

std::string ringPath(const Device &device, std::string_view package)
{
    return device.runFolder() + "/surfaces/" + std::string(package);
}

// True only when all the bytes arrived. A short read continues where it stopped, while end of
// file, as with a truncated ring, counts as failure.
bool readAt(int fd, void *into, std::size_t size, off_t at)
{
    auto *bytes = static_cast<char *>(into);
    while (size > 0) {
        const ssize_t count = ::pread(fd, bytes, size, at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= std::size_t(count);
        at += count;
    }
    return true;
}
}

std::uint64_t monotonicNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

PresentWriter::PresentWriter(const Device &device, std::string_view package, std::string_view windowTitle)
{
    const std::string path = ringPath(device, package);
    makeDirectories(parentPath(path));
    // Built under a temporary name and renamed, so a reader sees the last game's ring or this one, whole.
    const std::string building = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(building.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ToolError("game: cannot create " + building + ": " + std::strerror(errno));
    // Stays MAP_FAILED when ftruncate fails as well, so one check below covers both steps. The
    // mapping outlives the descriptor, which can be closed at once.
    void *memory = MAP_FAILED;
    if (::ftruncate(fd, sizeof(Ring)) == 0)
        memory = ::mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) {
        ::unlink(building.c_str());
        throw ToolError("game: cannot map " + building + ": " + std::strerror(errno));
    }
    m_ring = static_cast<Ring *>(memory);
    std::memcpy(m_ring->magic, ringMagic, sizeof ringMagic);
    m_ring->pid = ::getpid();
    // ftruncate filled the new file with zeros, so count starts at 0 and a title cut to 487 bytes
    // still ends in a zero byte.
    const std::size_t titleLength = std::min(windowTitle.size(), titleCapacity - 1);
    std::memcpy(m_ring->windowTitle, windowTitle.data(), titleLength);
    // The mapping belongs to the file and not to its name, so m_ring stays valid after the rename.
    if (::rename(building.c_str(), path.c_str()) != 0) {
        ::unlink(building.c_str());
        throw ToolError("game: cannot publish " + path + ": " + std::strerror(errno));
    }
}

PresentWriter::~PresentWriter()
{
    if (m_ring)
        ::munmap(m_ring, sizeof(Ring));
}

void PresentWriter::present(std::uint64_t monotonicNanoseconds)
{
    // The load and the store of count are separate steps, so only one thread may present at a
    // time. With count at 8192, the new time replaces present 0 in slot 0 and count becomes 8193.
    std::atomic_ref<std::uint64_t> count(m_ring->count);
    const std::uint64_t n = count.load(std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(m_ring->times[n % presentCapacity]).store(monotonicNanoseconds, std::memory_order_relaxed);
    count.store(n + 1, std::memory_order_release);
}

std::optional<SurfacePresents> readPresents(const Device &device, std::string_view package)
{
    const int fd = ::open(ringPath(device, package).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Header {
        char magic[8];
        std::int32_t pid;
        std::uint32_t reserved;
        std::uint64_t count;
        char windowTitle[titleCapacity];
    } header {};
    static_assert(sizeof(Header) == offsetof(Ring, times));
    std::vector<std::uint64_t> slots(presentCapacity);
    std::uint64_t countAfter = 0;
    const bool read = readAt(fd, &header, sizeof header, 0) &&
                      readAt(fd, slots.data(), slots.size() * sizeof(std::uint64_t), offsetof(Ring, times)) &&
                      readAt(fd, &countAfter, sizeof countAfter, offsetof(Ring, count));
    ::close(fd);
    if (!read || std::memcmp(header.magic, ringMagic, sizeof ringMagic) != 0 || header.pid <= 0 ||
        device.appProcess(package) != header.pid)
        return std::nullopt;

    SurfacePresents presents;
    presents.pid = header.pid;
    presents.windowTitle.assign(header.windowTitle, strnlen(header.windowTitle, titleCapacity));
    // Slots the game overwrote while they were read (or was writing, one past its count) are left out.
    const std::uint64_t reused = countAfter + 1;
    // With a count of 8200 before the copy and 8210 after it, present 8210 may be half done in
    // slot 18, so the first usable one is 8211 - 8192 = 19 and the result holds presents 19 to
    // 8199.
    const std::uint64_t first = std::max(header.count > presentCapacity ? header.count - presentCapacity : 0,
                                         reused > presentCapacity ? reused - presentCapacity : 0);
    for (std::uint64_t n = first; n < header.count; ++n)
        presents.times.push_back(slots[n % presentCapacity]);
    return presents;
}

}
