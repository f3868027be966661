// Basic kernel types as the module sees them.
#pragma once

#include <cstddef>
#include <cstdint>
// Hosted, the platform shares the process with the C library, so the few
// type names both define (loff_t, ssize_t, dev_t) are the library's; the
// kernel build supplies the kernel's own under the same header name.
#include <sys/types.h>

#define __user

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;
using umode_t = unsigned short;
using gfp_t = unsigned int;

// Allocation context: a sleeping allocation may block, an atomic one never does.
#define GFP_KERNEL 0x0cc0u
#define GFP_ATOMIC 0x0820u

// Error numbers the module uses; the same values as the C library's.
#ifndef EAGAIN
#define EAGAIN 11
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EFAULT
#define EFAULT 14
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENOTTY
#define ENOTTY 25
#endif

#define MINORBITS 20
#define MINORMASK ((1u << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev)&MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

#define container_of(ptr, type, member) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))
