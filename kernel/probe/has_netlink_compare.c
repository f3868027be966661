/* Compiles only where struct netlink_kernel_cfg still has compare, which
 * "netlink: remove unused 'compare' function" took out (after 6.1, before
 * 6.12). The glue then refuses a caller's compare instead of dropping it. */
#include <linux/netlink.h>

static struct netlink_kernel_cfg tr142k_probe_cfg __attribute__((used)) = { .compare = NULL };
