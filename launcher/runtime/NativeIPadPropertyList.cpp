/*
 * Reads a property list into a libplist tree and answers typed lookups on its top dictionary. Data
 * flows from the file into memory, through a nesting check made on the raw bytes, and then to the
 * parser. The check must come first because it bounds what the parser will recurse into and copy.
 * Binary data is checked by walking its object graph, other data by counting tags as XML text. A
 * parsed tree has shared ownership, so copies of the object use the same nodes.
 */
#include "NativeIPadPropertyList.h"

#include "UniqueFd.h"

#include <QFile>

#include <plist/plist.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Counts <array> and <dict> nesting in XML text; comments are counted too, which only
// ever overestimates.
bool xmlNestingWithinLimit(const QByteArray &data, int limit)
{
    int depth = 0;
    const char *text = data.constData();
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] != '<')
            continue;
        const auto startsWith = [&](const char *tag) {
            const qsizetype length = qsizetype(std::strlen(tag));
            return i + length <= size && std::memcmp(text + i, tag, size_t(length)) == 0;
        };
        if (startsWith("</array") || startsWith("</dict")) {
            --depth;
        } else if (startsWith("<array") || startsWith("<dict")) {
            const void *end = std::memchr(text + i, '>', size_t(size - i));
            const bool selfClosing = end && static_cast<const char *>(end) > text + i &&
                                     static_cast<const char *>(end)[-1] == '/';
            // An empty "<array/>" opens no level, so it must not raise the depth: no closing tag
            // will lower it again. A tag without ">" counts as open.
            if (!selfClosing && ++depth > limit)
                return false;
        }
    }
    return true;
}

quint64 bigEndian(const unsigned char *bytes, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Walks the object graph of a binary property list from its top object, with every
// offset and reference checked against the data. Loops and deep nesting fail.
bool binaryNestingWithinLimit(const QByteArray &data, int limit)
{
    constexpr quint64 maximumObjects = 1000000;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const quint64 size = quint64(data.size());
    // The smallest input accepted holds the 8-byte header and the 32-byte trailer, so the trailer
    // reads below stay inside the data.
    if (size < 8 + 32)
        return false;
    const unsigned char *trailer = bytes + size - 32;
    const int offsetSize = trailer[6];
    const int referenceSize = trailer[7];
    const quint64 objectCount = bigEndian(trailer + 8, 8);
    const quint64 topObject = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    // The order matters: the sizes are known to be non-zero before the division, and tableOffset
    // is below size before the subtraction. Dividing the remaining space, rather than multiplying
    // the count, keeps a huge count from overflowing past the check.
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objectCount == 0 ||
        objectCount > maximumObjects || topObject >= objectCount || tableOffset >= size || objectCount > (size - tableOffset) / quint64(offsetSize))
        return false;
    const auto offsetOf = [&](quint64 object) { return bigEndian(bytes + tableOffset + object * quint64(offsetSize), offsetSize); };

    // The references a container object holds; nothing for other objects.
    const auto referencesOf = [&](quint64 object, std::vector<quint64> &references) {
        references.clear();
        quint64 at = offsetOf(object);
        // Objects must start before the offset table, so tableOffset is the upper bound for the
        // reads that follow.
        if (at >= tableOffset)
            return false;
        const unsigned char marker = bytes[at++];
        const int type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        quint64 count = marker & 0x0F;
        // A low nibble of 15 means the count follows as an integer object. Bytes AF 11 01 00
        // describe an array: 0x11 gives a width of 1 << 1 = 2, and 01 00 gives 256 entries.
        if (count == 0x0F) {
            if (at >= tableOffset || (bytes[at] >> 4) != 0x1)
                return false;
            const int width = 1 << (bytes[at] & 0x0F);
            if (width > 8 || at + 1 + quint64(width) > tableOffset)
                return false;
            count = bigEndian(bytes + at + 1, width);
            at += 1 + quint64(width);
        }
        // A dictionary stores a key and a value reference per entry, so marker D3 has 6
        // references. The doubling may wrap for a huge count, but such a count exceeds tableOffset
        // and is refused on the next line.
        const quint64 entries = type == 0xD ? count * 2 : count;
        if (count > tableOffset || entries > (tableOffset - at) / quint64(referenceSize))
            return false;
        for (quint64 i = 0; i < entries; ++i) {
            const quint64 reference = bigEndian(bytes + at + i * quint64(referenceSize), referenceSize);
            // Accepted references can index state, height and expanded without further checks.
            if (reference >= objectCount)
                return false;
            references.push_back(reference);
        }
        return true;
    };

    // Depth-first, each object once, with the height and the expanded size (libplist
    // copies a shared object at every reference to it) of every finished object.
    // State: 0 unvisited, 1 on the current path, 2 done.
    constexpr quint64 maximumExpandedObjects = 1000000;
    std::vector<unsigned char> state(size_t(objectCount), 0);
    std::vector<int> height(size_t(objectCount), 1);
    std::vector<quint64> expanded(size_t(objectCount), 1);
    struct Frame {
        quint64 object;
        std::vector<quint64> references;
        size_t next = 0;
    };
    // The walk keeps its own stack, so depth in the data does not use up the call stack.
    std::vector<Frame> path;
    std::vector<quint64> references;
    if (!referencesOf(topObject, references))
        return false;
    path.push_back({topObject, references, 0});
    state[size_t(topObject)] = 1;
    while (!path.empty()) {
        // The push_back at the end of the loop may move the frames, so this reference must not be
        // used after it.
        Frame &frame = path.back();
        if (frame.next == frame.references.size()) {
            // An object without references gets height 1, and an array of such objects gets 2.
            int tallest = 0;
            quint64 total = 1;
            for (quint64 child : frame.references) {
                tallest = std::max(tallest, height[size_t(child)]);
                // Capping the sum one above the limit keeps it from overflowing while still
                // showing the excess. In a chain of 20 arrays where each names the next twice and
                // the last is empty, the first expands to 2^20 - 1 = 1048575 objects and is
                // refused.
                total = std::min(maximumExpandedObjects + 1, total + expanded[size_t(child)]);
            }
            height[size_t(frame.object)] = tallest + 1;
            expanded[size_t(frame.object)] = total;
            // Height catches what the path length misses: a finished object of height 200, reached
            // again below 100 other containers, makes the top 300 high although the path never
            // grew that long.
            if (tallest + 1 > limit || total > maximumExpandedObjects)
                return false;
            state[size_t(frame.object)] = 2;
            path.pop_back();
            continue;
        }
        const quint64 child = frame.references[frame.next++];
        if (state[size_t(child)] == 1)
            return false; // a reference loop
        // A shared object is not walked again; its stored height and size are added when the
        // parent finishes.
        if (state[size_t(child)] == 2)
            continue;
        if (!referencesOf(child, references))
            return false;
        // Stops on the way down, before the path can grow beyond the limit.
        if (int(path.size()) >= limit)
            return false;
        state[size_t(child)] = 1;
        path.push_back({child, references, 0});
    }
    return true;
}
}

bool NativeIPadPropertyList::nestingWithinLimit(const QByteArray &data)
{
    // The header decides the form; data without it is scanned as XML.
    if (data.startsWith("bplist00"))
        return binaryNestingWithinLimit(data, maximumNesting);
    return xmlNestingWithinLimit(data, maximumNesting);
}

// Frees the whole tree below the root, so a node found by a lookup must not be used after the last
// owner is gone.
void NativeIPadPropertyList::Free::operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }

std::optional<NativeIPadPropertyList> NativeIPadPropertyList::readDictionary(const QString &file)
{
    // Non-blocking, so a FIFO in place of the file cannot hold validation up.
    UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Checking the open descriptor rather than the path ensures that the file examined is the one
    // read. The size is limited before a buffer of that size is allocated.
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumFileSize)
        return std::nullopt;
    QByteArray data(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        // A read may return fewer bytes than asked for, so the loop continues from done; an
        // interrupted call is repeated.
        const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // The file became shorter after fstat. The truncation below then removes the uninitialised
        // tail of the buffer.
        if (n == 0)
            break;
        done += n;
    }
    data.truncate(done);
    return parseDictionary(data);
}

std::optional<NativeIPadPropertyList> NativeIPadPropertyList::parseDictionary(const QByteArray &data)
{
    // The size limit of 8388608 bytes also makes the cast to uint32_t below lossless.
    if (data.isEmpty() || data.size() > maximumFileSize || !nestingWithinLimit(data))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return std::nullopt;
    // Until the shared pointer takes over, root has no owner, so this early return has to free it.
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return std::nullopt;
    }
    return NativeIPadPropertyList(std::shared_ptr<void>(root, Free{}));
}

std::optional<QString> NativeIPadPropertyList::nonEmptyString(const char *key) const
{
    plist_t node = plist_dict_get_item(static_cast<plist_t>(m_root.get()), key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    // Read with its length: libplist's copying getter aborts on a string holding a NUL.
    uint64_t length = 0;
    // The pointer refers to memory inside the tree and is not freed here; the QString built below
    // is a copy.
    const char *value = plist_get_string_ptr(node, &length);
    if (!value || length > quint64(maximumFileSize) || std::memchr(value, '\0', size_t(length)))
        return std::nullopt;
    const QString trimmed = QString::fromUtf8(value, qsizetype(length)).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QList<double> NativeIPadPropertyList::numbers(const char *key) const
{
    plist_t node = plist_dict_get_item(static_cast<plist_t>(m_root.get()), key);
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return {};
    QList<double> values;
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(node, i);
        // A missing item is treated like a wrong type and discards the whole result: [1, 2.5]
        // gives 1.0 and 2.5, but [1, "x"] gives an empty list rather than a partial one.
        switch (item ? plist_get_node_type(item) : PLIST_NONE) {
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(item, &value);
            values.append(double(value));
            break;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(item, &value);
            values.append(value);
            break;
        }
        default: return {};
        }
    }
    return values;
}
