// The kernel's own definitions of the type names that the platform takes
// from <sys/types.h> when hosted. The C library's differ (its dev_t is 64
// bits, its loff_t is long): the kernel's are what the glue passes through.
#pragma once

typedef __UINT32_TYPE__ dev_t;
typedef long long loff_t;
typedef __PTRDIFF_TYPE__ ssize_t;
