// Copies between user and kernel space.
#pragma once

#include "types.h"

// Both return the number of bytes NOT copied. The uncopied tail of a
// copy_from_user destination is zero-filled.
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

// Hardened-usercopy size check: false (and a kernel warning) when n bytes
// would not fit an object of object_size bytes.
bool check_copy_size(const void *addr, std::size_t object_size, std::size_t n);

// One whole object of type T, sized by its type; the bytes not copied, as
// copy_from_user and copy_to_user.
template <class T>
static inline unsigned long copy_obj_from_user(T *to, const void __user *from)
{
    return copy_from_user(to, from, sizeof(T));
}

template <class T>
static inline unsigned long copy_obj_to_user(void __user *to, const T *from)
{
    return copy_to_user(to, from, sizeof(T));
}

// n objects of type T; nothing is copied when their size would not fit.
template <class T>
static inline unsigned long copy_objs_to_user(void __user *to, const T *from, std::size_t n)
{
    unsigned long bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes))
        return ~0ul;
    return copy_to_user(to, from, bytes);
}
