// The rules the module's tables keep, over a copy of the tables in the form
// their debugfs files give (tools/tr142sim/tables_text.h parses the files).
// The hosted checker (invariants.h) copies the live tables into this form
// under the module's locks; the guest programs parse the files. Free of the
// module's internals and of GoogleTest, so that every test program, hosted
// or in a guest, links the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"

namespace tr142_test {

struct InvariantOptions {
    // Also require that every connection belongs to a stored VEIP flow. The
    // module can legitimately break that (a VEIP record replaced by one
    // that matches other WANs), so only drivers that avoid that road ask
    // for it. That every interface a connection holds is in the WAN table
    // is checked always.
    bool strict = false;
};

// The bits of a VEIP node's isRuleCfg (the module's rule types).
inline constexpr std::uint8_t kRuleTypeSmux = 1;
inline constexpr std::uint8_t kRuleTypeAll = 3;

// The rules that tie the VEIP, connection and WAN tables together: the
// three must come from one moment (the module changes them under one lock).
// One line per violation; empty when the tables are consistent.
std::vector<std::string> engine_violations(const tr142sim::TableSnapshot &s, const InvariantOptions &options = {});

// The rules of the L2 and MC/BC lists, each within its own table.
std::vector<std::string> list_violations(const tr142sim::TableSnapshot &s);

} // namespace tr142_test
