// Filled in by the following commits.
#include "internal.h"

void host::detail::reset_netlink() {}
