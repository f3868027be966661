// The hosted backend: the module linked into this process, on host/.
#pragma once

#include <string>
#include <vector>

#include "backend.h"
#include "harness.h"
#include "platform_types.h"

namespace tr142sim {

// The module linked into this process on the hosted platform.
Backend &hosted_backend();

// The module's tables as its debugfs files on the hosted platform tell them
// (each file written under the lock of its table). Call only while the
// module is loaded, from a thread that holds none of its locks. Files that
// cannot be read or lines that do not parse are told in `problems`.
TableSnapshot snapshot_tables(std::vector<std::string> *problems = nullptr);

// The hosted platform's trace in the runner's own values.
plat::Event neutral(const host::Event &e);
std::vector<plat::Event> neutral(const std::vector<host::Event> &events);

} // namespace tr142sim
