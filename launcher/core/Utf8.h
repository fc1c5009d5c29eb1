#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// Text read from tools and files: well formed UTF-8 or nothing.
namespace Utf8 {
// The text of `bytes` when they are valid UTF-8 (a character cut off at the end is not), else nothing.
std::optional<QString> strict(QByteArrayView bytes);
bool isValid(QByteArrayView bytes);
}
