// Lock-free access to fields shared between contexts (READ_ONCE/WRITE_ONCE
// and atomic_t of the kernel), on plain fields so record layouts stay as declared.
#pragma once

template <typename T>
static inline T READ_ONCE(const T &v)
{
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

template <typename T, typename V>
static inline void WRITE_ONCE(T &v, V value)
{
    __atomic_store_n(&v, static_cast<T>(value), __ATOMIC_RELAXED);
}

template <typename T>
static inline void atomic_inc_field(T &v)
{
    __atomic_fetch_add(&v, static_cast<T>(1), __ATOMIC_RELAXED);
}

// Raise v to at least value; concurrent raises never lose the larger one.
template <typename T, typename V>
static inline void atomic_raise_field(T &v, V value)
{
    T target = static_cast<T>(value);
    T cur = __atomic_load_n(&v, __ATOMIC_RELAXED);
    while (cur < target && !__atomic_compare_exchange_n(&v, &cur, target, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}
