// An atomic read-modify-write, as the module's reference counts do it: on
// arm64 g++ calls an outline-atomics helper (__aarch64_ldadd4_relax) unless
// told -mno-outline-atomics, and the kernel exports no such helper.
int g_count;

int count_up()
{
    return __atomic_add_fetch(&g_count, 1, __ATOMIC_RELAXED);
}
