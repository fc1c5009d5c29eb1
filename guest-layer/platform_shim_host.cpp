// Desktop hosts: there is no system property area, so the value comes from whatever
// `__system_property_get` the process provides (the test stand-in in
// testing/system_properties.cpp); without one every property reads as unset. The log
// goes to standard error, one line per message, prefixed like logcat.
#include "platform_shim.h"

#include <cstdio>
#include <cstring>

// Resolved against the process at load time; null when nothing provides it.
extern "C" int __system_property_get(const char* name, char* value) __attribute__((weak));

namespace kestrelyn::guest {

std::size_t readSystemProperty(const char* name, char (&value)[kPropertyValueMax]) {
  value[0] = '\0';
  if (__system_property_get != nullptr) {
    __system_property_get(name, value);
  }
  value[kPropertyValueMax - 1] = '\0';
  return std::strlen(value);
}

void writeLog(LogPriority priority, const char* tag, const char* message) {
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%c/%s: %s\n",
                                   priority == LogPriority::error ? 'E' : 'I', tag, message);
  if (length <= 0) {
    return;
  }
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {  // truncated: keep the line ending
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  // One write per line, so lines from different threads never interleave.
  std::fwrite(line, 1, size, stderr);
}

}  // namespace kestrelyn::guest
