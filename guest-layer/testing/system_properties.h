// In-process stand-in for Android's system properties. The layer's host shim reads it
// through `__system_property_get`, which this library defines and the executable exports,
// so tests can change a property while the layer is running.
#pragma once

#include <string>

namespace kestrelyn::guest::testing {

void setSystemProperty(const std::string& name, const std::string& value);
void clearSystemProperty(const std::string& name);

}  // namespace kestrelyn::guest::testing
