// Kernel log.
#pragma once

#include "types.h"

// Gives the module printf-style kernel logging, with arguments checked against fmt.
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
