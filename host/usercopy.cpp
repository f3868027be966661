// Copies between user and kernel space. User pointers are host pointers;
// one page that nothing may touch stands for an unreadable address, and the
// harness may name more such pages (those that end a caller's buffer).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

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

// Pages that the harness mapped without access, by their first address.
// Their own lock: copies are checked also where the platform's lock is held.
std::mutex g_guards_mutex;
std::map<std::uintptr_t, std::size_t> g_guards;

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

void add_guard(const void *page, std::size_t size)
{
    std::lock_guard<std::mutex> lock(g_guards_mutex);
    g_guards[reinterpret_cast<std::uintptr_t>(page)] = size;
}

void remove_guard(const void *page)
{
    std::lock_guard<std::mutex> lock(g_guards_mutex);
    g_guards.erase(reinterpret_cast<std::uintptr_t>(page));
}

} // namespace user

namespace detail {

std::size_t user_accessible(const void *addr, std::size_t n)
{
    const auto a = reinterpret_cast<std::uintptr_t>(addr);
    if (a < 0x1000)
        return 0;
    // A copy moves bytes up to the first one it cannot touch, as the
    // kernel's fault fixup does.
    std::size_t ok = n;
    const auto clip = [&](std::uintptr_t lo, std::size_t size) {
        const std::uintptr_t hi = lo + size;
        if (a >= lo && a < hi)
            ok = 0;
        else if (a < lo && lo - a < ok)
            ok = lo - a;
    };
    const Guard &g = guard_page();
    if (g.page)
        clip(reinterpret_cast<std::uintptr_t>(g.page), g.size);
    std::lock_guard<std::mutex> lock(g_guards_mutex);
    for (const auto &[lo, size] : g_guards)
        clip(lo, size);
    return ok;
}

bool user_address_bad(const void *addr, std::size_t n)
{
    // An empty range is bad where its first byte would be.
    return n == 0 ? user_accessible(addr, 1) == 0 : user_accessible(addr, n) < n;
}

std::size_t take_copy_budget(std::size_t n)
{
    std::lock_guard<std::mutex> lock(host_mutex());
    const std::size_t budget = g_next_copy_budget;
    g_next_copy_budget = kUnlimited;
    return budget < n ? budget : n;
}

unsigned long kernel_copy_to_user(void __user *to, const void *from, unsigned long n)
{
    // A cut-short copy is the very next one, whether or not it can succeed.
    const std::size_t done = std::min(take_copy_budget(n), user_accessible(to, n));
    if (done)
        std::memcpy(to, from, done);
    return n - done;
}

void reset_user()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_next_copy_budget = kUnlimited;
    std::lock_guard<std::mutex> guards(g_guards_mutex);
    g_guards.clear();
}

} // namespace detail
} // namespace host

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
    // A cut-short copy is the very next one, whether or not it can succeed.
    std::size_t done = std::min(host::detail::take_copy_budget(n), host::detail::user_accessible(from, n));
    if (host::detail::should_fail("copy-from-user"))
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
    if (host::detail::should_fail("copy-to-user")) {
        host::detail::take_copy_budget(n);
        return n;
    }
    return host::detail::kernel_copy_to_user(to, from, n);
}

bool check_copy_size(const void *, std::size_t object_size, std::size_t n)
{
    if (n > object_size) {
        printk("Buffer overflow detected (%zu < %zu)!\n", object_size, n);
        return false;
    }
    return true;
}
