// Shared by the pieces of the hosted platform; not for tests or tools.
#pragma once

#include <string>

#include "harness.h"

namespace host::detail {

// Appends one event to the trace (thread-safe).
void record(Event event);
// Counts a hit of the fault point and says whether this hit fails.
bool should_fail(const std::string &point);
// Byte view of a record, for events.
template <typename T>
Record as_record(const std::string &name, const T &value)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    return Record{name, std::vector<std::uint8_t>(p, p + sizeof(T))};
}
// Resets of the individual pieces, called by host::reset().
void reset_slab();
void reset_netlink();
void reset_user();
void reset_proc();
void reset_chardev();
void reset_omci();
void reset_switch();

} // namespace host::detail
