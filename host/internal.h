// Shared by the pieces of the hosted platform; not for tests or tools.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "harness.h"

namespace host::detail {

// The one lock of the hosted platform's own state. It is never held while
// module code runs (handlers, callbacks, input functions), since that code
// calls back into the platform.
std::mutex &host_mutex();

// Appends one event to the trace (thread-safe).
void record(Event event);
// Same, for a caller that already holds host_mutex().
void record_locked(Event event);
// Counts a hit of the fault point and says whether this hit fails.
bool should_fail(const std::string &point);
// A copy to user space that the kernel makes itself (a sequential file's
// read): real faults and a cut-short copy reach it, the module's copy-to-user
// fault point does not.
unsigned long kernel_copy_to_user(void *to, const void *from, unsigned long n);
// Byte view of a record, for events.
template <typename T>
Record as_record(const std::string &name, const T &value)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    return Record{name, std::vector<std::uint8_t>(p, p + sizeof(T))};
}
Record bytes_record(const std::string &name, const void *data, std::size_t size);

// Counted platform allocations (no fault point): the platform's own objects
// that the module must give back (netlink buffers, sequential files), so a
// missing release shows up as a live allocation.
void *alloc_counted(std::size_t size);
void free_counted(const void *ptr);

// How many bytes from addr on (at most n) a copy can move before it meets an
// address no copy may use.
std::size_t user_accessible(const void *addr, std::size_t n);
// Whether [addr, addr + n) touches an address no copy may use.
bool user_address_bad(const void *addr, std::size_t n);
// The byte budget of the next copy, consumed by that copy (n when unlimited).
std::size_t take_copy_budget(std::size_t n);

// Resets of the individual pieces, called by host::reset().
void reset_slab();
void reset_netlink();
void reset_user();
void reset_proc();
void reset_chardev();
void reset_omci();
void reset_switch();

} // namespace host::detail
