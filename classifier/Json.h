#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scenewright {

// The small JSON subset the program prints: objects come out with keys in byte order.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;

    JsonValue() = default; // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : value_(value) {}
    JsonValue(int value) : value_(static_cast<std::int64_t>(value)) {}
    JsonValue(std::int64_t value) : value_(value) {}
    JsonValue(const char* value) : value_(std::string(value)) {}
    JsonValue(std::string value) : value_(std::move(value)) {}
    JsonValue(Array value) : value_(std::move(value)) {}
    JsonValue(Object value) : value_(std::move(value)) {}

    template <typename T>
    static JsonValue optional(const std::optional<T>& value)
    {
        return value ? JsonValue(*value) : JsonValue();
    }
    static JsonValue strings(const std::vector<std::string>& values);
    static JsonValue integers(const std::vector<int>& values);

    // Compact text with "/" escaped as "\/"; nothing when a string is not valid UTF-8.
    std::optional<std::string> serialized() const;

private:
    bool write(std::string& out) const;

    std::variant<std::monostate, bool, std::int64_t, std::string, Array, Object> value_;
};

bool isValidUtf8(const std::string& text);

} // namespace scenewright
