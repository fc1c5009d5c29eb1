// Android: bionic's system properties and liblog.
#include "platform_shim.h"

#include <android/log.h>
#include <sys/system_properties.h>

#include <cstring>

namespace kestrelyn::guest {

static_assert(kPropertyValueMax == PROP_VALUE_MAX);

std::size_t readSystemProperty(const char* name, char (&value)[kPropertyValueMax]) {
  value[0] = '\0';
  // The return value is not needed: the terminator written above keeps the result an empty string
  // when the call stores nothing.
  __system_property_get(name, value);
  value[kPropertyValueMax - 1] = '\0';
  return std::strlen(value);
}

void writeLog(LogPriority priority, const char* tag, const char* message) {
  const int androidPriority = priority == LogPriority::error ? ANDROID_LOG_ERROR : ANDROID_LOG_INFO;
  // Passed as an argument to "%s", so percent signs in the message are not read as format
  // directives.
  __android_log_print(androidPriority, tag, "%s", message);
}

}  // namespace kestrelyn::guest
