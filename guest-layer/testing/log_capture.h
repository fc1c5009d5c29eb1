// Captures what the layer logs (on desktop hosts: standard error) and reads its
// statistics lines back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrelyn::guest::testing {

// Redirects file descriptor 2 into a temporary file until finish() or destruction.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns everything written meanwhile.
  std::string finish();

 private:
  int savedFd_ = -1;
  int captureFd_ = -1;
  std::string text_;
};

struct CacheStats {
  int enabled = -1;
  uint64_t requests = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evictions = 0;
  uint64_t cached = 0;
};

// Every statistics line in `log`, in order.
std::vector<CacheStats> parseStatsLines(const std::string& log);

// Lines of `log` that the layer wrote, without the priority/tag prefix, e.g.
// "mode_changed enabled=0".
std::vector<std::string> layerMessages(const std::string& log);

// How often `message` appears as a whole layer message in `log`.
int countMessages(const std::string& log, const std::string& message);

}  // namespace kestrelyn::guest::testing
