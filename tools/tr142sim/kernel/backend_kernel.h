// The kernel backend: the module as vlm_tr142.ko in the running kernel,
// driven through its real interfaces (module loading, proc files, the
// control device, netlink sockets of its protocol, the kernel log) and the
// test module that plays the OMCI manager and the switch driver
// (tests/kernel/testmod). Runs as root on a kernel with both modules at hand.
#pragma once

#include <string>
#include <vector>

#include "backend.h"
#include "scenario.h"

namespace tr142sim {

struct KernelModules {
    std::string testmod = "/lib/tr142/tr142_testmod.ko";
    std::string module = "/lib/tr142/vlm_tr142.ko";
};

Backend &kernel_backend(const KernelModules &modules);
// How often the backend could not do what it was asked (each also shows in
// the trace where it happened, unless it happened between scenarios).
unsigned kernel_backend_problems();

// Commands that cannot mean here what they mean on the target (and so on
// the hosted platform), as errors "FILE:LINE: why"; such an input is refused
// whole, before anything runs.
std::vector<ParseError> kernel_refusals(const std::vector<Command> &commands);

} // namespace tr142sim
