// The test module's commands, in the encoding of the kernel this runs on
// (the C library's macros), in one place for the kernel backend.
#include "tm_commands.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "tr142_testmod_uapi.h"

namespace tr142sim::tm_cmd {
const unsigned long slot_call = TR142_TM_IOC_SLOT_CALL;
const unsigned long read_calls = TR142_TM_IOC_READ_CALLS;
const unsigned long set_result = TR142_TM_IOC_SET_RESULT;
const unsigned long clear_results = TR142_TM_IOC_CLEAR_RESULTS;
const unsigned long set_cpu_port = TR142_TM_IOC_SET_CPU_PORT;
const unsigned long set_flow_qos = TR142_TM_IOC_SET_FLOW_QOS;
const unsigned long status = TR142_TM_IOC_STATUS;
const unsigned long reset = TR142_TM_IOC_RESET;
const unsigned long set_fault = TR142_TM_IOC_SET_FAULT;
const unsigned long clear_faults = TR142_TM_IOC_CLEAR_FAULTS;
const unsigned long snapshot = TR142_TM_IOC_SNAPSHOT;
const unsigned long trace = TR142_TM_IOC_TRACE;
const unsigned long agent_full = TR142_TM_IOC_AGENT_FULL;
const unsigned long log_mark = TR142_TM_IOC_LOG_MARK;
} // namespace tr142sim::tm_cmd

namespace tr142sim::vfs_cmd {
const unsigned long fioclex = FIOCLEX;
const unsigned long fionclex = FIONCLEX;
const unsigned long fionbio = FIONBIO;
const unsigned long fioasync = FIOASYNC;
const unsigned long fioqsize = FIOQSIZE;
const unsigned long ficlone = FICLONE;
const unsigned long ficlonerange = FICLONERANGE;
} // namespace tr142sim::vfs_cmd
