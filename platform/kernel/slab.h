// Slab allocation.
#pragma once

#include "types.h"

void *kmalloc(std::size_t size, gfp_t flags);
void *kzalloc(std::size_t size, gfp_t flags);
void kfree(const void *ptr);
