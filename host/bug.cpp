// A broken invariant of the module ends the hosted run at once, with the
// place: a test must not go on from a state the module says cannot be.
#include <cstdio>
#include <cstdlib>

#include "kernel/bug.h"

void platform_invariant_broken(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "hosted platform: invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}
