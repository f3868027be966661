/*
 * Builds JSON text by appending to strings. JsonObject's methods each write a key and then its
 * value, and return the object so calls can be chained; strings are escaped, while ready-made JSON
 * is inserted as it is.
 */
#include "json.h"

namespace tr142sim {

std::string json_string(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed; without the cast, high bytes would become negative and index
        // outside digits.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string hex(const void *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *p = static_cast<const std::uint8_t *>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xf];
    }
    return out;
}

std::string hex(const std::vector<std::uint8_t> &bytes)
{
    return hex(bytes.data(), bytes.size());
}

void JsonObject::key(const std::string &k)
{
    // The comma depends on what is already there, so a value must follow each key at once.
    if (!body_.empty())
        body_ += ',';
    body_ += json_string(k);
    body_ += ':';
}

JsonObject &JsonObject::str(const std::string &k, const std::string &value)
{
    key(k);
    body_ += json_string(value);
    return *this;
}

JsonObject &JsonObject::num(const std::string &k, std::int64_t value)
{
    key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::null(const std::string &k)
{
    key(k);
    body_ += "null";
    return *this;
}

JsonObject &JsonObject::opt(const std::string &k, std::optional<std::int64_t> value)
{
    return value ? num(k, *value) : null(k);
}

JsonObject &JsonObject::raw(const std::string &k, const std::string &json)
{
    // The value is not escaped or checked; it must already be valid JSON, as must the elements
    // given to json_array.
    key(k);
    body_ += json;
    return *this;
}

std::string json_array(const std::vector<std::string> &json_values)
{
    std::string out = "[";
    for (std::size_t i = 0; i < json_values.size(); ++i) {
        if (i)
            out += ',';
        out += json_values[i];
    }
    return out + "]";
}

} // namespace tr142sim
