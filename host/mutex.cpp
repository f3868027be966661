// Sleeping mutex: a real std::mutex that also knows its owner, so misuse
// that the kernel's lock debugging would report aborts here at once.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "kernel/mutex.h"

namespace {

constexpr std::uint32_t kInitMagic = 0x6d757478u;

struct HostMutex {
    std::mutex m;
    std::atomic<std::thread::id> owner;
    std::atomic<std::uint32_t> magic;
};

static_assert(sizeof(HostMutex) <= sizeof(mutex::opaque), "host mutex fits the opaque storage");
static_assert(alignof(HostMutex) <= alignof(mutex), "host mutex alignment fits");

[[noreturn]] void misuse(const char *what, const void *lock)
{
    std::fprintf(stderr, "hosted platform: mutex misuse: %s (lock %p)\n", what, lock);
    std::abort();
}

HostMutex *host_of(const struct mutex *lock, const char *op)
{
    auto *h = std::launder(reinterpret_cast<HostMutex *>(const_cast<unsigned char *>(lock->opaque)));
    if (h->magic.load(std::memory_order_relaxed) != kInitMagic)
        misuse(op, lock);
    return h;
}

} // namespace

void mutex_init(struct mutex *lock)
{
    auto *h = new (lock->opaque) HostMutex;
    h->owner.store(std::thread::id(), std::memory_order_relaxed);
    h->magic.store(kInitMagic, std::memory_order_relaxed);
}

// The platform's own side of the lock: what it takes is the std::mutex
// inside, which the analysis does not see as the capability.
void mutex_lock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
    HostMutex *h = host_of(lock, "mutex_lock on a mutex that was never initialised");
    if (h->owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
        misuse("recursive mutex_lock by the thread that already holds it", lock);
    h->m.lock();
    h->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void mutex_unlock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
    HostMutex *h = host_of(lock, "mutex_unlock on a mutex that was never initialised");
    if (h->owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        misuse("mutex_unlock by a thread that does not hold the mutex", lock);
    h->owner.store(std::thread::id(), std::memory_order_relaxed);
    h->m.unlock();
}

void lockdep_assert_held(const struct mutex *lock)
{
    HostMutex *h = host_of(lock, "lockdep_assert_held on a mutex that was never initialised");
    if (h->owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        misuse("lockdep_assert_held: the calling thread does not hold the mutex", lock);
}
