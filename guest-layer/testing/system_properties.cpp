#include "testing/system_properties.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrelyn::guest::testing {
namespace {

// Bionic's limit: a value holds at most 91 characters and its terminator.
constexpr std::size_t kValueMax = 92;

// Readers take no lock, as bionic's do (they read a shared area under a serial): a lock
// here would make every poll of the layer's mode write a line all threads share. Writers
// publish a new immutable copy; the old ones stay alive, since a reader may still hold one
// (tests set a handful of properties).
using Values = std::map<std::string, std::string>;

std::mutex& writersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<const Values>>& published() {
  static std::vector<std::unique_ptr<const Values>> copies;
  return copies;
}

std::atomic<const Values*> current{nullptr};

void publish(Values values) {
  published().push_back(std::make_unique<const Values>(std::move(values)));
  current.store(published().back().get(), std::memory_order_release);
}

Values copyOfCurrent() {
  const Values* values = current.load(std::memory_order_acquire);
  return values != nullptr ? *values : Values{};
}

}  // namespace

void setSystemProperty(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(writersLock());
  Values values = copyOfCurrent();
  values[name] = value;
  publish(std::move(values));
}

void clearSystemProperty(const std::string& name) {
  std::lock_guard<std::mutex> guard(writersLock());
  Values values = copyOfCurrent();
  values.erase(name);
  publish(std::move(values));
}

}  // namespace kestrelyn::guest::testing

// Same contract as bionic's: copies at most kValueMax - 1 characters plus the
// terminator and returns the length copied; an unset property gives "" and 0.
extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name, char* value) {
  using namespace kestrelyn::guest::testing;
  const Values* values = current.load(std::memory_order_acquire);
  const auto found = values != nullptr ? values->find(name) : Values::const_iterator();
  if (values == nullptr || found == values->end()) {
    value[0] = '\0';
    return 0;
  }
  const std::size_t length = std::min(found->second.size(), kValueMax - 1);
  std::memcpy(value, found->second.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
