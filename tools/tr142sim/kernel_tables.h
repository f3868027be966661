// The module's tables as its kernel layer copies them (tr142k_tables.h),
// turned into the runner's snapshot: what the kernel backend's state views
// read, field for field what the hosted snapshot reads.
#pragma once

#include <string>
#include <vector>

#include "bindings.h"
#include "tr142k_tables.h"

namespace tr142sim {

// The copy as a snapshot. A table longer than the record's room is told in
// `short_tables` (one line each), and only its copied entries are kept.
TableSnapshot tables_from_record(const tr142k_tables &t, std::vector<std::string> *short_tables);

} // namespace tr142sim
