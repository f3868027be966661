/* Sizes of kernel objects that the platform declarations hold in place,
 * read from the kernel being built against, so that the module's storage
 * follows the kernel's configuration (a lock-debugging kernel's mutex is
 * several times the size of a stock one). */
#include <linux/kbuild.h>
#include "../glue/tr142k_mutex.h"

void tr142k_platform_sizes(void);
void tr142k_platform_sizes(void)
{
	DEFINE(PLATFORM_MUTEX_SIZE, sizeof(struct tr142k_mutex));
	DEFINE(PLATFORM_MUTEX_ALIGN, __alignof__(struct tr142k_mutex));
}
