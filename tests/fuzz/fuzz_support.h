// What every fuzz target shares: the module started on a fresh platform for
// each input and stopped at its end, table checks that abort on a
// violation, a leak check, and a reader over the input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tr142_fuzz {

// Prints the message and aborts, so that libFuzzer records the input.
[[noreturn]] void fail(const std::string &message);

// A fresh platform with the module started.
void start();
// Violations of the module's tables (empty when consistent).
std::vector<std::string> violations();
// The module's tables must be consistent; aborts otherwise.
void check(const std::string &after);
void check(const std::string &after, const std::vector<std::string> &found);
// Stops the module; aborts unless every allocation was freed.
void stop();

// A registered agent, two WANs, a connected and an unmatched VEIP flow, an
// L2 and two MC/BC flows: something for every input to act on.
void populate();

// Reads the input from the front; past its end every read gives zeros.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - pos_; }
    std::uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    // Up to n bytes into out (zero-filled beyond the input); the count taken.
    std::size_t bytes(void *out, std::size_t n)
    {
        const std::size_t take = n < left() ? n : left();
        std::memset(out, 0, n);
        if (take)
            std::memcpy(out, data_ + pos_, take);
        pos_ += take;
        return take;
    }
    std::string text(std::size_t n)
    {
        std::string s(n < left() ? n : left(), '\0');
        bytes(s.data(), s.size());
        return s;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace tr142_fuzz
