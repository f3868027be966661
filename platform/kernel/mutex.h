// Sleeping mutual-exclusion lock.
#pragma once

#include "types.h"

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
struct mutex {
    alignas(PLATFORM_MUTEX_ALIGN) unsigned char opaque[PLATFORM_MUTEX_SIZE];
};

void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
// Aborts when the calling context does not hold the lock.
void lockdep_assert_held(const struct mutex *lock);

// Holds a mutex for the rest of a scope; for functions with several exits.
class mutex_guard {
public:
    explicit mutex_guard(struct mutex *lock) : lock_(lock) { mutex_lock(lock_); }
    ~mutex_guard() { mutex_unlock(lock_); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    struct mutex *lock_;
};
