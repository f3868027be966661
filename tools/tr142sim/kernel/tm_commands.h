// Command values of the test module's control device and of the VFS's own
// ioctls, in this machine's encoding (see tm_commands.cpp). The kernel
// backend sees the module's headers, whose encoding macros are the target
// processor's; it takes every command of the real kernel from here.
#pragma once

namespace tr142sim::tm_cmd {
extern const unsigned long slot_call;
extern const unsigned long read_calls;
extern const unsigned long set_result;
extern const unsigned long clear_results;
extern const unsigned long set_cpu_port;
extern const unsigned long set_flow_qos;
extern const unsigned long status;
extern const unsigned long reset;
extern const unsigned long set_fault;
extern const unsigned long clear_faults;
extern const unsigned long snapshot;
extern const unsigned long trace;
extern const unsigned long agent_full;
extern const unsigned long log_mark;
} // namespace tr142sim::tm_cmd

namespace tr142sim::vfs_cmd {
// Commands the VFS answers before any driver sees them, as this kernel
// numbers them.
extern const unsigned long fioclex;
extern const unsigned long fionclex;
extern const unsigned long fionbio;
extern const unsigned long fioasync;
extern const unsigned long fioqsize;
extern const unsigned long ficlone;
extern const unsigned long ficlonerange;
} // namespace tr142sim::vfs_cmd
