// Copies between user and kernel space. User pointers are host pointers;
// one page that nothing may touch stands for an unreadable address.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "internal.h"
#include "kernel/printk.h"
#include "kernel/uaccess.h"

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
std::size_t g_next_copy_budget = kUnlimited;

struct Guard {
    char *page = nullptr;
    std::size_t size = 0;
};

// A mapped page without access: a module that dereferences the address
// instead of copying from it crashes, as it would on the target.
const Guard &guard_page()
{
    static const Guard guard = [] {
        Guard g;
        g.size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, g.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        g.page = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
        return g;
    }();
    return guard;
}

} // namespace

namespace host {
namespace user {

void *bad_address()
{
    const Guard &g = guard_page();
    return g.page ? g.page + g.size / 2 : reinterpret_cast<void *>(static_cast<std::uintptr_t>(0x10));
}

void short_copy(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_next_copy_budget = bytes;
}

} // namespace user

namespace detail {

bool user_address_bad(const void *addr, std::size_t n)
{
    if (!addr)
        return true;
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    if (a < 0x1000)
        return true;
    const Guard &g = guard_page();
    if (!g.page)
        return false;
    const auto lo = reinterpret_cast<std::uintptr_t>(g.page);
    const auto hi = lo + g.size;
    const std::uintptr_t end = n == 0 ? a + 1 : a + n;
    return a < hi && end > lo;
}

std::size_t take_copy_budget(std::size_t n)
{
    std::lock_guard<std::mutex> lock(host_mutex());
    const std::size_t budget = g_next_copy_budget;
    g_next_copy_budget = kUnlimited;
    return budget < n ? budget : n;
}

void reset_user()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_next_copy_budget = kUnlimited;
}

} // namespace detail
} // namespace host

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
    // A cut-short copy is the very next one, whether or not it can succeed.
    std::size_t done = host::detail::take_copy_budget(n);
    if (host::detail::should_fail(TR142_FAULT_COPY_FROM_USER) || host::detail::user_address_bad(from, n))
        done = 0;
    if (done)
        std::memcpy(to, from, done);
    // The kernel zero-fills what it could not copy, so no stale bytes leak through.
    if (done < n)
        std::memset(static_cast<char *>(to) + done, 0, n - done);
    return n - done;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
    // A cut-short copy is the very next one, whether or not it can succeed.
    std::size_t done = host::detail::take_copy_budget(n);
    if (host::detail::should_fail(TR142_FAULT_COPY_TO_USER) || host::detail::user_address_bad(to, n))
        done = 0;
    if (done)
        std::memcpy(to, from, done);
    return n - done;
}

bool check_copy_size(const void *, std::size_t object_size, std::size_t n)
{
    if (n > object_size) {
        printk("Buffer overflow detected (%zu < %zu)!\n", object_size, n);
        return false;
    }
    return true;
}
