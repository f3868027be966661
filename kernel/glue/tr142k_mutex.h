/* What the platform's mutex storage holds in the kernel: the lock and, so
 * that lock debugging tells the module's locks apart, a class key of its
 * own. The storage has static lifetime (the module's locks are globals),
 * which is what lock debugging requires of a key. */
#ifndef TR142K_MUTEX_H
#define TR142K_MUTEX_H

#include <linux/mutex.h>
#include <linux/lockdep.h>

struct tr142k_mutex {
	struct mutex lock;
	struct lock_class_key key;
};

#endif
