/*
 * Collects what is written to file descriptor 2 and picks the layer's lines out of it.
 * StderrCapture swaps the descriptor for an unlinked temporary file; finish() swaps it back, reads
 * the file and echoes the text. layerMessages() strips the prefix, and the statistics parser and
 * the message counter both work on its result.
 */
#include "testing/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace kestrelyn::guest::testing {

StderrCapture::StderrCapture() {
  char path[] = "/tmp/kestrelyn-guest-log-XXXXXX";
  captureFd_ = ::mkstemp(path);
  if (captureFd_ < 0) {
    throw std::runtime_error("cannot create a capture file");
  }
  ::unlink(path);
  // Text still buffered by stdio belongs to the old target, so it is flushed before the descriptor
  // changes.
  std::fflush(stderr);
  savedFd_ = ::dup(2);
  ::dup2(captureFd_, 2);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  // The capture has already ended; a repeated call returns the same text.
  if (savedFd_ < 0) {
    return text_;
  }
  std::fflush(stderr);
  ::dup2(savedFd_, 2);
  ::close(savedFd_);
  savedFd_ = -1;
  ::lseek(captureFd_, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(captureFd_, buffer, sizeof buffer)) > 0) {
    text_.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(captureFd_);
  captureFd_ = -1;
  // Keep the captured text visible in the test's own output.
  std::fwrite(text_.data(), 1, text_.size(), stderr);
  return text_;
}

std::vector<std::string> layerMessages(const std::string& log) {
  static const std::string tag = "/KestrelynVkView: ";
  std::vector<std::string> messages;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(tag);
    // Position 1 leaves room for exactly one priority letter, so a tag further along the line does
    // not count.
    if (at == 1) {  // "I/KestrelynVkView: ..." or "E/..."
      messages.push_back(line.substr(at + tag.size()));
    }
  }
  return messages;
}

std::vector<CacheStats> parseStatsLines(const std::string& log) {
  std::vector<CacheStats> found;
  for (const std::string& message : layerMessages(log)) {
    CacheStats stats;
    unsigned long long requests = 0, hits = 0, misses = 0, evictions = 0, cached = 0;
    int consumed = 0;
    // %n is not part of the 6 conversions counted; comparing it with the length rejects lines with
    // trailing text.
    if (std::sscanf(message.c_str(), "enabled=%d requests=%llu hits=%llu misses=%llu evictions=%llu cached=%llu%n",
                    &stats.enabled, &requests, &hits, &misses, &evictions, &cached, &consumed) == 6 &&
        static_cast<std::size_t>(consumed) == message.size()) {
      stats.requests = requests;
      stats.hits = hits;
      stats.misses = misses;
      stats.evictions = evictions;
      stats.cached = cached;
      found.push_back(stats);
    }
  }
  return found;
}

int countMessages(const std::string& log, const std::string& message) {
  int count = 0;
  for (const std::string& line : layerMessages(log)) {
    count += line == message ? 1 : 0;
  }
  return count;
}

}  // namespace kestrelyn::guest::testing
