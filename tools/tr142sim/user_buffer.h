// A user-space argument as a real process has it: `size` bytes that end where
// a page ends, `spare` mapped bytes after them that nothing touches before the
// call, then a page without access. A copy past the argument (and past the
// spare bytes) fails as it would on the target, and whether anything wrote
// into the spare bytes is seen whatever it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tr142sim {

class UserBuffer {
public:
    UserBuffer(const std::vector<std::uint8_t> &bytes, std::size_t spare);
    ~UserBuffer();
    UserBuffer(const UserBuffer &) = delete;
    UserBuffer &operator=(const UserBuffer &) = delete;

    // The argument's first byte (the guard page itself when it is empty).
    std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t spare() const { return spare_; }
    // The page without access right behind the spare bytes.
    void *guard() const { return guard_; }
    std::size_t guard_size() const { return page_; }
    // Whether anything was written into (or read from) the spare bytes.
    bool spare_touched() const;

private:
    std::size_t page_ = 0;
    std::size_t mapped_ = 0;
    void *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
    std::uint8_t *spare_at_ = nullptr;
    void *guard_ = nullptr;
    std::size_t size_ = 0;
    std::size_t spare_ = 0;
};

} // namespace tr142sim
