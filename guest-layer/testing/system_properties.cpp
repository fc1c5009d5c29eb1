#include "testing/system_properties.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace kestrelyn::guest::testing {
namespace {

// Bionic's limit: a value holds at most 91 characters and its terminator.
constexpr std::size_t kValueMax = 92;

std::mutex& propertiesLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::string>& properties() {
  static std::map<std::string, std::string> values;
  return values;
}

}  // namespace

void setSystemProperty(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(propertiesLock());
  properties()[name] = value;
}

void clearSystemProperty(const std::string& name) {
  std::lock_guard<std::mutex> guard(propertiesLock());
  properties().erase(name);
}

}  // namespace kestrelyn::guest::testing

// Same contract as bionic's: copies at most kValueMax - 1 characters plus the
// terminator and returns the length copied; an unset property gives "" and 0.
extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name, char* value) {
  using namespace kestrelyn::guest::testing;
  std::lock_guard<std::mutex> guard(propertiesLock());
  const auto found = properties().find(name);
  if (found == properties().end()) {
    value[0] = '\0';
    return 0;
  }
  const std::size_t length = std::min(found->second.size(), kValueMax - 1);
  std::memcpy(value, found->second.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}
