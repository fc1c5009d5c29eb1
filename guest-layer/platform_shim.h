// The two platform services the layer uses: a system property and the system log.
// On Android they are bionic's property area and liblog; on other hosts a stand-in
// (platform_shim_host.cpp). Nothing else in the layer calls the host directly.
#pragma once

#include <cstddef>

namespace kestrelyn::guest {

// PROP_VALUE_MAX on Android: a value holds at most 91 characters and its terminator.
inline constexpr std::size_t kPropertyValueMax = 92;

enum class LogPriority { info, error };

// Copies the property's value into `value`, always NUL-terminated, and returns its
// length; an unset property reads as the empty string.
std::size_t readSystemProperty(const char* name, char (&value)[kPropertyValueMax]);

// Writes one line to the system log under `tag`.
void writeLog(LogPriority priority, const char* tag, const char* message);

}  // namespace kestrelyn::guest
