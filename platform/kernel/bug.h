// Checks of what no sequence of calls can bring about.
#pragma once

#include "types.h"

// The condition `what`, at file:line, broke an invariant of the module. The
// kernel warns with a backtrace and lets the caller go on; the hosted
// platform aborts, so that the test that got there stops at the place.
void platform_invariant_broken(const char *what, const char *file, int line);

// As the kernel's: the condition's value, and the platform hears of the
// first time it holds at this place.
#define WARN_ON_ONCE(condition)                                                            \
    ({                                                                                     \
        static bool tr142_warned_;                                                         \
        const bool tr142_broken_ = static_cast<bool>(condition);                           \
        if (tr142_broken_ && !__atomic_exchange_n(&tr142_warned_, true, __ATOMIC_RELAXED)) \
            platform_invariant_broken(#condition, __FILE__, __LINE__);                     \
        tr142_broken_;                                                                     \
    })
