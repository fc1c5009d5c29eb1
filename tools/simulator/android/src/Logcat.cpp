#include "Logcat.h"

#include "Files.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

constexpr std::string_view priorities = "VDIWEFS";

int priorityRank(char priority)
{
    const size_t at = priorities.find(priority);
    return at == std::string_view::npos ? -1 : int(at);
}

// Which lines pass: "tag:P" filters, then "*:P", else everything (as logcat without filters).
class TagFilter {
public:
    bool add(std::string_view filter)
    {
        const size_t colon = filter.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 2 != filter.size() || priorityRank(filter.back()) < 0)
            return false;
        const std::string tag(filter.substr(0, colon));
        if (tag == "*")
            m_default = priorityRank(filter.back());
        else
            m_tags.emplace_back(tag, priorityRank(filter.back()));
        return true;
    }
    // `header` is the start of a line: enough of it to hold "P/Tag(" or "P/Tag:".
    bool passes(std::string_view header) const
    {
        if (m_tags.empty() && m_default == 0)
            return true;
        if (header.size() < 3 || header[1] != '/')
            return false;
        const int rank = priorityRank(header[0]);
        if (rank < 0)
            return false;
        std::string_view tag = header.substr(2);
        tag = tag.substr(0, std::min(tag.find('('), tag.find(':')));
        while (!tag.empty() && tag.back() == ' ')
            tag.remove_suffix(1);
        int minimum = m_default;
        for (const auto &[name, level] : m_tags)
            if (name == tag)
                minimum = level;
        return minimum < priorityRank('S') && rank >= minimum;
    }

private:
    std::vector<std::pair<std::string, int>> m_tags;
    int m_default = 0; // V: everything
};

// Cuts a byte stream into lines without holding more than a line's header: each line's fate
// is decided from its first bytes, the rest is passed on or dropped as it comes.
class LineStream {
public:
    static constexpr size_t headerLimit = 256;
    explicit LineStream(const TagFilter &filter) : m_filter(filter) {}

    // Feeds bytes that start at buffer offset `offset`; appends what passes to `out` and calls
    // onLine(start) for each passing line as soon as it is decided.
    template <typename OnLine>
    void feed(std::string_view bytes, long long offset, std::string &out, OnLine onLine)
    {
        for (size_t at = 0; at < bytes.size();) {
            if (!m_decided) {
                if (m_header.empty())
                    m_lineStart = offset + (long long)at;
                const size_t stop = std::min(bytes.size(), at + (headerLimit - m_header.size()));
                size_t end = at;
                while (end < stop && bytes[end] != '\n' && bytes[end] != '(' && bytes[end] != ':')
                    ++end;
                const bool complete = end < stop || m_header.size() + (end - at) >= headerLimit;
                m_header.append(bytes.substr(at, end - at));
                at = end;
                if (!complete)
                    break; // the header goes on in the next read
                m_decided = true;
                m_passing = m_filter.passes(m_header + (at < bytes.size() ? std::string(1, bytes[at]) : ""));
                if (m_passing) {
                    out += m_header;
                    onLine(m_lineStart);
                }
                m_header.clear();
                continue;
            }
            const size_t newline = bytes.find('\n', at);
            const size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
            if (m_passing)
                out.append(bytes.substr(at, end - at));
            at = end;
            if (newline != std::string_view::npos)
                m_decided = false;
        }
    }
    void reset()
    {
        m_header.clear();
        m_decided = false;
    }

private:
    const TagFilter &m_filter;
    std::string m_header;
    bool m_decided = false;
    bool m_passing = false;
    long long m_lineStart = 0;
};

struct Options {
    bool dump = false, clear = false;
    std::optional<size_t> tail; // -t / -T: start with the newest N passing lines
    TagFilter filter;
};

size_t count(const std::string &text, std::string_view option)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0)
        throw ToolError("logcat: " + std::string(option) + " needs a positive line count, not '" + text + "'");
    return size_t(value);
}

Options parse(std::span<const std::string> arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (word == "-d")
            options.dump = true;
        else if (word == "-c")
            options.clear = true;
        else if (word == "-s")
            options.filter.add("*:S");
        else if ((word == "-v" || word == "-b") && hasValue)
            ++i; // one buffer, and every line is stored in the brief format
        else if ((word == "-t" || word == "-T") && hasValue) {
            options.tail = count(arguments[++i], word);
            options.dump = options.dump || word == "-t";
        } else if (!options.filter.add(word))
            throw ToolError("logcat: unknown option or filter '" + word + "'");
    }
    return options;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// Writes everything; false once the reader has gone, which ends a following logcat as it
// ends the real one (an orphan must not follow the buffer forever).
bool writeAllOut(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(size_t(written));
    }
    return true;
}

// Where to begin so that what is printed comes from the newest `lines` lines before `end`:
// logd hands the reader the buffer's last N entries and logcat filters tags only after, so
// a filter can leave fewer than N (or none).
long long tailStart(int fd, long long end, size_t lines)
{
    const TagFilter everything;
    LineStream stream(everything);
    std::deque<long long> starts;
    std::string discard;
    std::vector<char> buffer(64 * 1024);
    for (long long offset = 0; offset < end;) {
        const ssize_t read = ::pread(fd, buffer.data(), size_t(std::min<long long>(end - offset, (long long)buffer.size())), offset);
        if (read <= 0)
            break;
        stream.feed(std::string_view(buffer.data(), size_t(read)), offset, discard, [&](long long start) {
            starts.push_back(start);
            if (starts.size() > lines)
                starts.pop_front();
        });
        discard.clear();
        offset += read;
    }
    return starts.empty() ? end : starts.front();
}

}

std::string logcatBuffer(const Device &device) { return device.runFolder() + "/logcat"; }

void appendLogcat(const Device &device, std::string_view line)
{
    const std::string text = std::string(line) + "\n";
    const int fd = ::open(logcatBuffer(device).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

std::string briefLine(char priority, std::string_view tag, long pid, std::string_view message)
{
    // logprint.cpp's FORMAT_BRIEF, "%c/%-8s(%5d): ": the tag padded to eight columns.
    std::string line(1, priority);
    line += '/';
    line += tag;
    if (tag.size() < 8)
        line.append(8 - tag.size(), ' ');
    char number[24];
    std::snprintf(number, sizeof number, "(%5ld): ", pid);
    return line + number + std::string(message);
}

int logcatMain(const Device &device, std::span<const std::string> arguments)
{
    const Options options = parse(arguments);
    const std::string path = logcatBuffer(device);
    if (options.clear) {
        removeTree(path);
        return 0;
    }
    LineStream stream(options.filter);
    std::vector<char> buffer(64 * 1024);
    int fd = -1;
    FileIdentity identity;
    long long offset = 0;
    bool first = true;
    for (;;) {
        if (fd < 0) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            if (fd >= 0 && ::fstat(fd, &status) == 0) {
                identity = {status.st_dev, status.st_ino};
                offset = first && options.tail ? tailStart(fd, status.st_size, *options.tail) : 0;
                stream.reset();
            }
            first = false;
        }
        if (fd >= 0) {
            for (;;) {
                const ssize_t read = ::pread(fd, buffer.data(), buffer.size(), offset);
                if (read < 0 && errno == EINTR)
                    continue;
                if (read <= 0)
                    break;
                std::string out;
                stream.feed(std::string_view(buffer.data(), size_t(read)), offset, out, [](long long) {});
                offset += read;
                if (!writeAllOut(out))
                    return 0;
            }
        }
        if (options.dump)
            return 0;
        // While nothing new comes, poll tells whether the reader has gone.
        pollfd output{STDOUT_FILENO, 0, 0};
        if (::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Cleared (-c removes the file) or replaced: start again from the new file's beginning.
        struct stat status {};
        const bool present = ::stat(path.c_str(), &status) == 0;
        if (fd >= 0 && (!present || FileIdentity{status.st_dev, status.st_ino} != identity || status.st_size < offset)) {
            ::close(fd);
            fd = -1;
        } else if (fd < 0 && !present) {
            continue;
        }
    }
}

}
