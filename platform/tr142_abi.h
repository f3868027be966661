/*
 * What the public headers (vlm_tr142.h, omci_dm_sd.h, omci_dm_cb.h,
 * vx_switch.h) need to read the same in C99 and later, in C++14 and later,
 * in user space and in a kernel build: the fixed-width types, a layout
 * assertion, 32-bit enum types and the anonymous union of the agent's
 * message.
 */
#ifndef TR142_ABI_H
#define TR142_ABI_H

#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#elif defined(__KERNEL__)
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

/* A layout fact checked by the compiler, in either language. C99 has no
 * _Static_assert of its own; GCC and clang accept it there as an extension. */
#if defined(__cplusplus)
#define TR142_ABI_ASSERT(expr) static_assert(expr, #expr)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TR142_ABI_ASSERT(expr) _Static_assert(expr, #expr)
#else
#define TR142_ABI_ASSERT(expr) __extension__ _Static_assert(expr, #expr)
#endif

/*
 * Enum types that records carry are 32 bits wide on both sides. C++ says so
 * with a fixed underlying type; C has none before C23, so there the list
 * ends with an enumerator of 0x7fffffff, which no compiler fits in less
 * than 32 bits (not even with -fshort-enums). Every such type is asserted
 * to be 4 bytes. Usage:
 *     typedef enum name_e TR142_ENUM32 { A = 0, B = 1, TR142_ENUM32_END(NAME) } name_t;
 */
#if defined(__cplusplus)
#define TR142_ENUM32 : int32_t
#define TR142_ENUM32_END(prefix)
#else
#define TR142_ENUM32
#define TR142_ENUM32_END(prefix) prefix##_ENUM32_END = 0x7fffffff
#endif

/* An anonymous union member: C11 and C++ have them, C99 as a GCC and clang
 * extension. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define TR142_ANONYMOUS_UNION union
#else
#define TR142_ANONYMOUS_UNION __extension__ union
#endif

/* A small function of the headers: constexpr in C++, static inline in C. */
#if defined(__cplusplus)
#define TR142_HEADER_FN constexpr
#else
#define TR142_HEADER_FN static inline
#endif

#endif /* TR142_ABI_H */
