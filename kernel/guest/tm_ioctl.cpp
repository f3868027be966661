// The test module's ioctl commands, in this machine's own encoding: this
// file alone sees the C library's ioctl macros, the rest of the guest
// program sees the module's (the target processor's) encoding.
#include "tm_ioctl.h"

#include "tr142_testmod_uapi.h"

namespace tm_ioc {
const unsigned long slot_call = TR142_TM_IOC_SLOT_CALL;
const unsigned long read_calls = TR142_TM_IOC_READ_CALLS;
const unsigned long set_result = TR142_TM_IOC_SET_RESULT;
const unsigned long clear_results = TR142_TM_IOC_CLEAR_RESULTS;
const unsigned long set_cpu_port = TR142_TM_IOC_SET_CPU_PORT;
const unsigned long set_flow_qos = TR142_TM_IOC_SET_FLOW_QOS;
const unsigned long status = TR142_TM_IOC_STATUS;
const unsigned long reset = TR142_TM_IOC_RESET;
const unsigned long tables = TR142_TM_IOC_TABLES;
} // namespace tm_ioc
