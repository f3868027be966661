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
