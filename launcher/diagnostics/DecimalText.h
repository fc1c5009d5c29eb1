#pragma once

#include <QStringView>

#include <optional>

// A decimal integer with an optional sign and nothing around it, as the device's tools
// print counts and identifiers; nothing when any character is out of place or the value
// does not fit in 64 bits.
std::optional<qint64> strictDecimal(QStringView text);
