/* Compiles only where struct netlink_kernel_cfg still has cb_mutex, which
 * "netlink: remove the cb_mutex "feature"" took out (in 6.9; 6.1 has it).
 * The glue then refuses a caller's dump mutex instead of dropping it. */
#include <linux/netlink.h>

static struct netlink_kernel_cfg tr142k_probe_cfg __attribute__((used)) = { .cb_mutex = NULL };
