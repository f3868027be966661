// Slab allocation through malloc, with a header that makes every block
// checkable: live blocks are counted, new kmalloc memory carries a pattern
// (so code that forgets to initialise shows it), freed memory is poisoned.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "kernel/slab.h"

namespace {

constexpr std::uint32_t kLiveMagic = 0x51ab0c8du;
constexpr unsigned char kNewPattern = 0x5a;
constexpr unsigned char kFreePoison = 0x6b;

struct alignas(alignof(std::max_align_t)) BlockHeader {
    std::size_t size;
    std::uint32_t magic;
};

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_allocations{0};

BlockHeader *header_of(const void *ptr)
{
    return reinterpret_cast<BlockHeader *>(const_cast<char *>(static_cast<const char *>(ptr))) - 1;
}

// The kernel's sleeping allocations carry the direct-reclaim bit; atomic ones do not.
bool sleeping(gfp_t flags)
{
    return (flags & 0x400u) != 0;
}

void *allocate(std::size_t size, gfp_t flags, bool zero)
{
    if (host::detail::should_fail(sleeping(flags) ? TR142_FAULT_KMALLOC : TR142_FAULT_KMALLOC_ATOMIC))
        return nullptr;
    void *p = host::detail::alloc_counted(size);
    if (p)
        std::memset(p, zero ? 0 : kNewPattern, size);
    return p;
}

} // namespace

namespace host {

std::size_t slab_live()
{
    return g_live.load();
}

std::size_t slab_allocations()
{
    return g_allocations.load();
}

namespace detail {

void *alloc_counted(std::size_t size)
{
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!h)
        return nullptr;
    h->size = size;
    h->magic = kLiveMagic;
    g_live.fetch_add(1);
    g_allocations.fetch_add(1);
    return h + 1;
}

void free_counted(const void *ptr)
{
    if (!ptr)
        return;
    BlockHeader *h = header_of(ptr);
    if (h->magic != kLiveMagic) {
        std::fprintf(stderr,
                     "hosted platform: kfree(%p) of memory that is not a live allocation "
                     "(double free or foreign pointer)\n",
                     ptr);
        std::abort();
    }
    std::memset(h, kFreePoison, sizeof(BlockHeader) + h->size);
    std::free(h);
    g_live.fetch_sub(1);
}

// Live allocations are not forgotten: they are leaks of whoever made them.
void reset_slab()
{
    g_allocations.store(0);
}

} // namespace detail
} // namespace host

void *kmalloc(std::size_t size, gfp_t flags)
{
    return allocate(size, flags, false);
}

void *kzalloc(std::size_t size, gfp_t flags)
{
    return allocate(size, flags, true);
}

void kfree(const void *ptr)
{
    host::detail::free_counted(ptr);
}
