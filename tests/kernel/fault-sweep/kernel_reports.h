// Report headers of the kernel's checkers that fail a guest program when
// they show in the kernel log (lockdep by its headers, not by the word, which
// also shows up in backtrace frames; a hung task by its "blocked for more
// than"). One list for the fault sweep and the stress.
#pragma once

namespace tr142_guest {

inline constexpr const char *kKernelReports[] = {
    "BUG: ",
    "WARNING: ",
    "Oops",
    "Kernel panic",
    "general protection fault",
    "Unable to handle kernel",
    "UBSAN: ",
    "possible circular locking dependency",
    "possible recursive locking",
    "inconsistent lock state",
    "lock inversion dependency",
    "bad unlock balance",
    "suspicious RCU usage",
    "held lock freed",
    "blocked for more than",
    "list_add corruption",
    "list_del corruption",
    "Call Trace:",
};

} // namespace tr142_guest
