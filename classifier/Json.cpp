/*
 * Builds JSON values and writes them as compact text. serialized starts the recursive write, which
 * sends strings and object keys through writeString; that in turn asks isValidUtf8 before emitting
 * anything. A single invalid string makes each level return false, and serialized then discards
 * the partial text.
 */
#include "Json.h"

#include <cstdio>

namespace scenewright {

JsonValue JsonValue::strings(const std::vector<std::string>& values)
{
    Array array;
    for (const auto& v : values)
        array.emplace_back(v);
    return array;
}

JsonValue JsonValue::integers(const std::vector<int>& values)
{
    Array array;
    for (const int v : values)
        array.emplace_back(v);
    return array;
}

// Decodes each sequence and checks the resulting number as well as the byte pattern. E2 82 AC
// gives 0x02, then 0x82, then 0x20AC, which is accepted as a three-byte character.
bool isValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            // A continuation byte in leading position, or a byte from 0xF8 up.
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end of a truncated
        // sequence.
        if (i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and numbers beyond Unicode. C0 80 decodes to 0, below
        // the two-byte minimum 0x80; ED A0 80 decodes to the surrogate 0xD800.
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

namespace {

// Validates first, so an invalid text leaves `out` untouched.
bool writeString(const std::string& text, std::string& out)
{
    if (!isValidUtf8(text))
        return false;
    out += '"';
    for (const char ch : text) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass the `<
        // 0x20` test below; as unsigned they are copied through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return true;
}

} // namespace

// Appends to `out`. After a false return it may hold an unfinished array or object, so the caller
// must not use it.
bool JsonValue::write(std::string& out) const
{
    if (std::holds_alternative<std::monostate>(value_)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&value_)) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*i);
    } else if (const std::string* s = std::get_if<std::string>(&value_)) {
        return writeString(*s, out);
    } else if (const Array* a = std::get_if<Array>(&value_)) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k)
                out += ',';
            if (!(*a)[k].write(out))
                return false;
        }
        out += ']';
    } else if (const Object* o = std::get_if<Object>(&value_)) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : *o) {
            if (!first)
                out += ',';
            first = false;
            if (!writeString(key, out))
                return false;
            out += ':';
            if (!value.write(out))
                return false;
        }
        out += '}';
    }
    return true;
}

std::optional<std::string> JsonValue::serialized() const
{
    std::string out;
    if (!write(out))
        return std::nullopt;
    return out;
}

} // namespace scenewright
