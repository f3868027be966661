// The ordered event trace, fault injection and the platform reset.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "internal.h"

namespace host {

namespace {

// Guarded by host_mutex(). Events stay in arrival order, and an index into this vector is what
// trace_since() takes as its mark.
std::vector<Event> g_events;

struct FaultState {
    unsigned after = 0; // successes still to let through before failing
    unsigned times = 0; // failures still to give (kForever: no end)
    // Calls seen at this point, whether or not they failed.
    unsigned hits = 0;
};
std::array<FaultState, TR142_FAULT_POINTS> g_faults;
// What runs, once, the next time a point is reached.
std::array<std::function<void()>, TR142_FAULT_POINTS> g_point_actions;

// The number of a point that fail() and at_point() are given: a misspelt
// point would silently never fire, so it is refused loudly instead.
unsigned known_point(const std::string &point)
{
    const unsigned n = tr142_fault_point_number(point.c_str(), "");
    if (n == TR142_FAULT_POINTS)
        throw std::invalid_argument("unknown fault point \"" + point + "\"");
    return n;
}

} // namespace

namespace detail {

std::mutex &host_mutex()
{
    static std::mutex m;
    return m;
}

// The caller must already hold host_mutex(). It is not recursive, so calling record() with the
// lock held would deadlock.
void record_locked(Event event)
{
    g_events.push_back(std::move(event));
}

void record(Event event)
{
    std::lock_guard<std::mutex> lock(host_mutex());
    record_locked(std::move(event));
}

Record bytes_record(const std::string &name, const void *data, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(data);
    return Record{name, std::vector<std::uint8_t>(p, p + size)};
}

bool should_fail(unsigned point)
{
    if (point >= TR142_FAULT_POINTS)
        return false;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(host_mutex());
        action = std::exchange(g_point_actions[point], nullptr);
    }
    // Outside the platform's lock: the action may call the module, which
    // calls back into the platform (and may reach this point again).
    if (action)
        action();
    std::lock_guard<std::mutex> lock(host_mutex());
    FaultState &f = g_faults[point];
    f.hits++;
    if (f.times == 0)
        return false;
    if (f.after > 0) {
        f.after--;
        return false;
    }
    if (f.times != kForever)
        f.times--;
    return true;
}

} // namespace detail

std::optional<std::int64_t> Event::scalar(const std::string &name) const
{
    for (const auto &s : scalars)
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

// The pointer leads into this event's own records, so it dangles once the event is destroyed or
// its records change.
const Record *Event::record(const std::string &name) const
{
    for (const auto &r : records)
        if (r.name == name)
            return &r;
    return nullptr;
}

std::vector<Event> trace()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_events;
}

std::size_t trace_size()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_events.size();
}

// Take mark from trace_size() before the action under test. With mark 3 and five events, the
// result holds events 3 and 4.
std::vector<Event> trace_since(std::size_t mark)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    if (mark >= g_events.size())
        return {};
    return std::vector<Event>(g_events.begin() + static_cast<std::ptrdiff_t>(mark), g_events.end());
}

void trace_clear()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_events.clear();
}

std::vector<std::string> log_lines()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    std::vector<std::string> out;
    for (const auto &e : g_events)
        if (e.kind == EventKind::Log)
            out.push_back(e.text);
    return out;
}

const std::vector<std::string> &fault_points()
{
    static const std::vector<std::string> points = [] {
        std::vector<std::string> names;
        for (unsigned p = 0; p < TR142_FAULT_POINTS; ++p)
            names.emplace_back(tr142_fault_point_name(p));
        return names;
    }();
    return points;
}

void fail(const std::string &point, unsigned after, unsigned times)
{
    const unsigned n = known_point(point);
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    FaultState &f = g_faults[n];
    f.after = after;
    f.times = times;
}

void at_point(const std::string &point, std::function<void()> action)
{
    const unsigned n = known_point(point);
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_point_actions[n] = std::move(action);
}

void fail_clear()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    for (auto &f : g_faults) {
        f.after = 0;
        f.times = 0;
    }
}

unsigned hits(const std::string &point)
{
    const unsigned n = tr142_fault_point_number(point.c_str(), "");
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return n < TR142_FAULT_POINTS ? g_faults[n].hits : 0u;
}

// Tests and tools call this before loading the module: a stale registration,
// socket or proc entry of an earlier run must not leak into the next one.
// Live allocations stay counted; they are leaks of whoever made them.
void reset()
{
    {
        std::lock_guard<std::mutex> lock(detail::host_mutex());
        g_events.clear();
        g_faults.fill(FaultState{});
        g_point_actions.fill(nullptr);
    }
    detail::reset_slab();
    detail::reset_netlink();
    detail::reset_user();
    detail::reset_proc();
    detail::reset_chardev();
    detail::reset_omci();
    detail::reset_switch();
}

} // namespace host
