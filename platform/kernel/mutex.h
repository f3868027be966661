// Sleeping mutual-exclusion lock.
#pragma once

#include "types.h"

// Lock rules the compiler checks: clang's thread-safety analysis follows
// which locks a function holds and refuses a guarded access or a call of a
// REQUIRES operation without them. The macros vanish for other compilers.
#if defined(__clang__)
#define TR142_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TR142_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) TR142_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY TR142_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) TR142_THREAD_ANNOTATION(guarded_by(lock))
#define REQUIRES(...) TR142_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TR142_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TR142_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TR142_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(lock) TR142_THREAD_ANNOTATION(assert_capability(lock))
#define NO_THREAD_SAFETY_ANALYSIS TR142_THREAD_ANNOTATION(no_thread_safety_analysis)

// Storage for the platform's lock; only the platform looks inside. A platform
// whose lock needs other room says so before this header (the kernel build
// takes it from the kernel it builds against: lock debugging makes the
// kernel's lock several times bigger).
#ifndef PLATFORM_MUTEX_SIZE
#define PLATFORM_MUTEX_SIZE 96
#endif
#ifndef PLATFORM_MUTEX_ALIGN
#define PLATFORM_MUTEX_ALIGN 16
#endif
struct CAPABILITY("mutex") mutex {
    alignas(PLATFORM_MUTEX_ALIGN) unsigned char opaque[PLATFORM_MUTEX_SIZE];
};

void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock) ACQUIRE(lock);
void mutex_unlock(struct mutex *lock) RELEASE(lock);
// Aborts when the calling context does not hold the lock; from here on the
// compiler takes the lock as held.
void lockdep_assert_held(const struct mutex *lock) ASSERT_CAPABILITY(lock);

// Holds a mutex for the rest of a scope; for functions with several exits.
class SCOPED_CAPABILITY mutex_guard {
public:
    explicit mutex_guard(struct mutex *lock) ACQUIRE(lock) : lock_(lock) { mutex_lock(lock); }
    ~mutex_guard() RELEASE() { mutex_unlock(lock_); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    struct mutex *lock_;
};
