// Slab allocation.
#pragma once

#include "types.h"

void *kmalloc(std::size_t size, gfp_t flags);
void *kzalloc(std::size_t size, gfp_t flags);
void kfree(const void *ptr);

// One zeroed object of type T: the size comes from the type, so it cannot
// disagree with the pointer it is assigned to.
template <class T>
static inline T *kzalloc_obj(gfp_t flags)
{
    return static_cast<T *>(kzalloc(sizeof(T), flags));
}

// One object of type T whose bytes the caller defines, every one of them.
template <class T>
static inline T *kmalloc_obj(gfp_t flags)
{
    return static_cast<T *>(kmalloc(sizeof(T), flags));
}

// n zeroed objects of type T; null when n objects would not fit a size_t.
template <class T>
static inline T *kzalloc_objs(std::size_t n, gfp_t flags)
{
    std::size_t bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes))
        return nullptr;
    return static_cast<T *>(kzalloc(bytes, flags));
}
