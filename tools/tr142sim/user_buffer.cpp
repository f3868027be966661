/*
 * Builds one anonymous mapping of argument pages, spare pages and a final no-access page, then
 * reads from page residency whether the spare pages were used.
 */
#include "user_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace tr142sim {

namespace {

std::size_t pages_of(std::size_t bytes, std::size_t page)
{
    // Rounds up: with 4096-byte pages, 0 bytes need 0 pages, 4096 need 1 and 4097 need 2.
    return (bytes + page - 1) / page;
}

} // namespace

UserBuffer::UserBuffer(const std::vector<std::uint8_t> &bytes, std::size_t spare)
    : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), size_(bytes.size()), spare_(spare)
{
    const std::size_t arg_pages = pages_of(size_, page_);
    const std::size_t spare_pages = pages_of(spare_, page_);
    mapped_ = (arg_pages + spare_pages + 1) * page_;
    base_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Throwing here means the destructor does not run, so munmap never gets MAP_FAILED.
    if (base_ == MAP_FAILED)
        throw std::bad_alloc();
    auto *base = static_cast<std::uint8_t *>(base_);
    spare_at_ = base + arg_pages * page_;
    guard_ = spare_at_ + spare_pages * page_;
    ::mprotect(guard_, page_, PROT_NONE);
    // Right-aligned: 100 bytes in a 4096-byte page start at offset 3996.
    data_ = spare_at_ - size_;
    if (size_)
        std::memcpy(data_, bytes.data(), size_);
}

UserBuffer::~UserBuffer()
{
    ::munmap(base_, mapped_);
}

bool UserBuffer::spare_touched() const
{
    // The spare pages were never touched by this process: only a copy in
    // the call can have brought one in, whatever bytes it wrote.
    const std::size_t n = pages_of(spare_, page_);
    if (n == 0)
        return false;
    std::vector<unsigned char> in(n, 0);
    if (::mincore(spare_at_, n * page_, in.data()) != 0)
        return false;
    // mincore fills one byte per page; only its lowest bit tells residency.
    for (unsigned char c : in)
        if (c & 1)
            return true;
    return false;
}

} // namespace tr142sim
