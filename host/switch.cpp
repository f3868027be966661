// The switch driver: a rule table keyed by index, device information, the
// DSCP table and VLAN-group MAC limits. Every operation's result can be set
// by the harness; a call made to fail changes nothing.
#include <algorithm>
#include <map>
#include <stdexcept>

#include "internal.h"
#include "vx_switch.h"

namespace {

// Models the switch as tables in memory behind the shared host mutex. An operation takes the lock,
// builds an event under its own name, rejects a null pointer, asks forced_locked for a preset
// result, and only then touches the tables. Every path ends in finish, so a call leaves one event
// whether it worked or not. A forced result skips the work even when its value is VX_ERR_OK. The
// functions in host::sw give the harness copies of the tables and set up results without leaving
// events.
constexpr int kDefaultCpuPort = 9;
// Returned by the set and del operations for a group id that is not in the table.
constexpr int kUnknownGroup = 2;

// A count of 0 means used up; such an entry may stay in the map and has no effect.
struct Forced {
    int result = 0;
    unsigned count = 0;
};

// Kept in the order of adding, and several rules may share one index.
std::vector<vx_cls_rule_t> g_rules;
int g_cpu_port = kDefaultCpuPort;
std::optional<vx_qos_dscp2Pbit_t> g_dscp;
std::vector<host::sw::MacGroup> g_groups;
// Groups stay until the reset and ids only go up, so no two groups share an id.
int g_next_group = 1;
std::map<std::string, Forced> g_forced;

host::Event switch_event(const char *op)
{
    host::Event e;
    e.kind = host::EventKind::Switch;
    e.op = op;
    return e;
}

// The forced result of the next call of op ("vx_" stripped), if one is set.
std::optional<int> forced_locked(const char *op)
{
    // Callers pass __func__, so skipping three characters turns "vx_cls_rule_add" into the key
    // "cls_rule_add".
    auto it = g_forced.find(op + 3);
    if (it == g_forced.end() || it->second.count == 0)
        return std::nullopt;
    // With a count of 2, two calls get the result and the third runs normally; kForever is never
    // counted down.
    if (it->second.count != host::kForever)
        it->second.count--;
    return it->second.result;
}

// The pointer leads into g_groups, so use it only under the lock and before another group is
// added.
host::sw::MacGroup *group_locked(int id)
{
    for (auto &g : g_groups)
        if (g.id == id)
            return &g;
    return nullptr;
}

// Needs the host mutex held, and the event's scalars and records complete, since the event is
// handed over here.
int finish(host::Event e, int result)
{
    e.result = result;
    host::detail::record_locked(std::move(e));
    return result;
}

// Describes num consecutive ports from first on. First 0 and num 4 give min 0, max 3 and mask 0xf;
// CPU port 9 gives min and max 9 and mask 0x200. No ports give -1, -1 and an empty mask.
void fill_port_type(vx_portType_info_t &info, std::uint32_t first, std::uint32_t num)
{
    info.portNum = num;
    info.min = num ? static_cast<std::int32_t>(first) : -1;
    info.max = num ? static_cast<std::int32_t>(first + num - 1) : -1;
    info.portmask.bits = 0;
    // The range test is written as a subtraction so that it cannot wrap. The shift is done in 64
    // bits because num may be 32, and shifting a 32-bit value that far is undefined.
    if (num > 0 && first < 32 && num <= 32 - first)
        info.portmask.bits = static_cast<std::uint32_t>(((std::uint64_t{1} << num) - 1u) << first);
}

} // namespace

int vx_cls_rule_add(vx_cls_rule_t *rule)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    if (!rule)
        return finish(std::move(e), VX_ERR_FAILED);
    // Noted before the forced check, so the trace shows the rule even when the call is made to
    // fail.
    e.records.push_back(host::detail::as_record("rule", *rule));
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    g_rules.push_back(*rule);
    return finish(std::move(e), VX_ERR_OK);
}

// Removes every rule with the index, and succeeds even if there was none.
int vx_cls_rule_delete(unsigned int index)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    e.scalars.push_back({"index", index});
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    std::erase_if(g_rules, [index](const vx_cls_rule_t &r) { return r.index == index; });
    return finish(std::move(e), VX_ERR_OK);
}

// Apart from the CPU port the answer is fixed. It is built in a local record, so a failing call
// leaves the caller's record untouched.
int vx_switch_deviceInfo_get(vx_switch_devInfo_t *devInfo)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    if (!devInfo)
        return finish(std::move(e), VX_ERR_FAILED);
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    // A small gateway switch: four GE ports, the PON port, and the CPU port.
    vx_switch_devInfo_t info{};
    info.chipId = 0x9607;
    info.revision = 1;
    info.port_number = 11;
    // A negative port becomes a huge unsigned number, which fails the range test in fill_port_type
    // and leaves the mask empty.
    const auto cpu = static_cast<std::uint32_t>(g_cpu_port);
    fill_port_type(info.cpu, cpu, 1);
    fill_port_type(info.ge, 0, 4);
    fill_port_type(info.ether, 0, 4);
    fill_port_type(info.all, 0, 11);
    for (auto &limit : info.capacityInfo.limit)
        limit = 1024;
    info.cpuPort = g_cpu_port;
    info.rgmiiPort = -1;
    info.ponPort = 5;
    info.swPboLbPort = -1;
    *devInfo = info;
    e.scalars.push_back({"cpuPort", info.cpuPort});
    return finish(std::move(e), VX_ERR_OK);
}

int vx_qos_dscp2pbit_set(vx_qos_dscp2Pbit_t *table)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    if (!table)
        return finish(std::move(e), VX_ERR_FAILED);
    e.records.push_back(host::detail::as_record("table", *table));
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    g_dscp = *table;
    return finish(std::move(e), VX_ERR_OK);
}

// A failing call uses up no id and does not write to vlanGroupId; the trace has the new id only on
// success.
int vx_misc_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    e.scalars.push_back({"portId", portId});
    e.scalars.push_back({"limiter", limiter});
    if (!vlanGroupId)
        return finish(std::move(e), VX_ERR_FAILED);
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    host::sw::MacGroup g;
    g.id = g_next_group++;
    g.portId = portId;
    g.limiter = limiter;
    g_groups.push_back(g);
    *vlanGroupId = g.id;
    e.scalars.push_back({"vlanGroupId", g.id});
    return finish(std::move(e), VX_ERR_OK);
}

int vx_misc_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    e.scalars.push_back({"vlanGroupId", vlanGroupId});
    e.scalars.push_back({"vid", vid});
    e.scalars.push_back({"limiter", limiter});
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    host::sw::MacGroup *g = group_locked(vlanGroupId);
    if (!g)
        return finish(std::move(e), kUnknownGroup);
    // Keeps one limit per vid: setting vid 10 to 4 and then to 8 leaves the single pair (10, 8).
    auto it = std::find_if(g->vids.begin(), g->vids.end(), [vid](const auto &p) { return p.first == vid; });
    if (it != g->vids.end())
        it->second = limiter;
    else
        g->vids.emplace_back(vid, limiter);
    return finish(std::move(e), VX_ERR_OK);
}

// Takes out only the vid's limit. The group stays, even with no vids left, and an absent vid still
// gives VX_ERR_OK.
int vx_misc_vlanGroupMacLimit_del(int vlanGroupId, int vid)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = switch_event(__func__);
    e.scalars.push_back({"vlanGroupId", vlanGroupId});
    e.scalars.push_back({"vid", vid});
    if (auto r = forced_locked(__func__))
        return finish(std::move(e), *r);
    host::sw::MacGroup *g = group_locked(vlanGroupId);
    if (!g)
        return finish(std::move(e), kUnknownGroup);
    std::erase_if(g->vids, [vid](const auto &p) { return p.first == vid; });
    return finish(std::move(e), VX_ERR_OK);
}

namespace host {
namespace sw {

std::vector<vx_cls_rule_t> rules()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_rules;
}

std::vector<vx_cls_rule_t> rules_of(unsigned int index)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    std::vector<vx_cls_rule_t> out;
    for (const auto &r : g_rules)
        if (r.index == index)
            out.push_back(r);
    return out;
}

// Takes effect at the next vx_switch_deviceInfo_get.
void set_cpu_port(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_cpu_port = port;
}

// The names must match the vx_ functions without their prefix, because forced_locked derives its
// key from __func__. An operation missing here cannot be forced, as set_result refuses it.
const std::vector<std::string> &operations()
{
    static const std::vector<std::string> ops = {
        "cls_rule_add",
        "cls_rule_delete",
        "switch_deviceInfo_get",
        "qos_dscp2pbit_set",
        "misc_vlanGroupMacLimit_add",
        "misc_vlanGroupMacLimit_set",
        "misc_vlanGroupMacLimit_del",
    };
    return ops;
}

// Replaces an earlier setting for the operation together with its remaining count; a count of 0
// forces nothing.
void set_result(const std::string &op, int result, unsigned count)
{
    const auto &ops = operations();
    // A misspelt operation would silently never be forced; refuse it loudly instead.
    if (std::find(ops.begin(), ops.end(), op) == ops.end())
        throw std::invalid_argument("unknown switch operation \"" + op + "\"");
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_forced[op] = Forced{result, count};
}

void clear_results()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_forced.clear();
}

// Empty until a set has succeeded without a forced result.
std::optional<vx_qos_dscp2Pbit_t> dscp_table()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_dscp;
}

std::vector<MacGroup> mac_groups()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_groups;
}

} // namespace sw

namespace detail {

void reset_switch()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_rules.clear();
    g_cpu_port = kDefaultCpuPort;
    g_dscp.reset();
    g_groups.clear();
    // Goes back to 1 only together with clearing the groups; otherwise old ids would be handed out
    // again.
    g_next_group = 1;
    g_forced.clear();
}

} // namespace detail
} // namespace host
