// One JSON object per line, built key by key in the order given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tr142sim {

// The text as a JSON string literal, quotes included. Quotes, backslashes
// and control characters are escaped, and so is every byte of 0x80 and above
// (as \u00XX), so the output is plain ASCII whatever the module logged.
std::string json_string(const std::string &text);
// Lowercase hexadecimal of the bytes, two digits each.
std::string hex(const std::vector<std::uint8_t> &bytes);
std::string hex(const void *data, std::size_t size);

class JsonObject {
public:
    JsonObject &str(const std::string &key, const std::string &value);
    JsonObject &num(const std::string &key, std::int64_t value);
    JsonObject &null(const std::string &key);
    JsonObject &opt(const std::string &key, std::optional<std::int64_t> value);
    // A value already in JSON form (array, object).
    JsonObject &raw(const std::string &key, const std::string &json);
    std::string text() const { return "{" + body_ + "}"; }

private:
    void key(const std::string &k);
    std::string body_;
};

std::string json_array(const std::vector<std::string> &json_values);

} // namespace tr142sim
