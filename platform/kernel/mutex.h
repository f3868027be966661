// Sleeping mutual-exclusion lock.
#pragma once

#include "types.h"

// Storage for the platform's lock; only the platform looks inside.
struct mutex {
    alignas(16) unsigned char opaque[96];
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
