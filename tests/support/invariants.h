// Consistency checks over the module's own tables, for tests, fuzz targets
// and stress tests. Free of GoogleTest so that every kind of test program can
// link it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "table_rules.h"

namespace tr142_test {

// Reads the VEIP, connection and WAN tables under update_waninfo_lock and
// the L2 and MC/BC lists under their own locks, checks them by the table
// rules (table_rules.h) and by what only the live tables show (the lookups
// by key, each WAN's kept counts and ties), and returns one line per
// violation; empty when the tables are consistent. Call only while the
// module is loaded (or after it was stopped), from a thread that holds none
// of the module's locks.
std::vector<std::string> table_violations(const InvariantOptions &options = {});

// The violations joined into one text, for failure messages.
std::string describe_violations(const std::vector<std::string> &violations);

// One line per node of every table ("VEIP 3", "specific connection 1",
// "WAN 5", "L2 10", "MC/BC 20"), in table order.
std::vector<std::string> table_contents();

// Number of nodes in each table, read under the same locks.
struct TableSizes {
    std::size_t veip = 0;
    std::size_t connections = 0;
    std::size_t wan = 0;
    std::size_t l2 = 0;
    std::size_t mcbc = 0;
    std::size_t total() const { return veip + connections + wan + l2 + mcbc; }
};
TableSizes table_sizes();

} // namespace tr142_test
