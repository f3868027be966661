// Command values of the test module's control device (see tm_ioctl.cpp).
#pragma once

namespace tm_ioc {
extern const unsigned long slot_call;
extern const unsigned long read_calls;
extern const unsigned long set_result;
extern const unsigned long clear_results;
extern const unsigned long set_cpu_port;
extern const unsigned long set_flow_qos;
extern const unsigned long status;
extern const unsigned long reset;
extern const unsigned long tables;
} // namespace tm_ioc
