// The OMCI data-model manager: keeps the module's callback table, calls its
// slots for the harness, and keeps a flow table for the three QoS operations.
#include <condition_variable>
#include <map>

#include "internal.h"
#include "omci_dm_cb.h"

namespace {

// Keeps one borrowed callback table and a map of flows, both guarded by the shared host mutex.
// Harness calls go through call_slot, which picks the function under the lock but runs it with the
// lock released, so a callback can use the QoS functions here. Unregistering first clears the
// table pointer, so no new call finds it, then waits until the running calls have finished. The
// table is not copied, so its owner must keep it valid until unregistration returns.
const omci_dmm_cb_t *g_table = nullptr;
// Raised in the same locked step that reads g_table, so an unregistration either sees the call
// counted or the call sees no table.
unsigned g_in_flight = 0;     // slot calls running now
unsigned g_unregistering = 0; // unregistrations waiting for them
std::condition_variable_any g_idle;
// Sub-flows are entries of their own here; the flow they came from lists their ids in expanded.
std::map<unsigned int, host::omci::Flow> g_flows;
// Only moves forward until the reset, so the id of a forgotten sub-flow is not soon handed out
// again.
unsigned int g_next_sub_flow = host::omci::kFirstSubFlowId;

host::Event omci_event(const char *op, int result)
{
    host::Event e;
    e.kind = host::EventKind::Omci;
    e.op = op;
    e.result = result;
    return e;
}

// A sub-flow id that no flow of the table holds yet.
unsigned int new_sub_flow_id_locked()
{
    // Plain sets may have taken ids in this range. If the counter stands at N and flow N exists,
    // the result is N+1 and the counter moves to N+2.
    while (g_flows.count(g_next_sub_flow))
        g_next_sub_flow++;
    return g_next_sub_flow++;
}

// Drops the entries made by the last expansion but keeps the flow itself.
void forget_sub_flows_locked(unsigned int flowId)
{
    auto it = g_flows.find(flowId);
    if (it == g_flows.end())
        return;
    // The list starts with the flow's own id; erasing that entry would destroy the list while it
    // is being walked.
    for (unsigned int id : it->second.expanded)
        if (id != flowId)
            g_flows.erase(id);
    it->second.expanded.clear();
}

// Creates the entry if needed and replaces only its qos, so an expansion list survives a plain
// set. The id is written from the key, which keeps the two equal.
void store_qos_locked(unsigned int flowId, const omci_dm_flow_config_t &cfg)
{
    host::omci::Flow &f = g_flows[flowId];
    f.qos = cfg;
    f.qos.flowId = flowId;
}

// Calls one slot outside the platform lock; unregistration waits for it.
template <typename Slot, typename... Args>
std::optional<int> call_slot(Slot omci_dmm_cb_t::*slot, Args... args)
{
    Slot fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(host::detail::host_mutex());
        // An empty result means nothing was called, which callers can tell apart from any number a
        // slot returns.
        if (!g_table || !(g_table->*slot))
            return std::nullopt;
        fn = g_table->*slot;
        g_in_flight++;
    }
    // The mutex is not recursive, so a callback that reached a QoS function with it held would
    // deadlock.
    const int r = fn(args...);
    {
        std::lock_guard<std::mutex> lock(host::detail::host_mutex());
        g_in_flight--;
    }
    g_idle.notify_all();
    return r;
}

} // namespace

// Keeps the pointer only; a later registration replaces an earlier one.
int omci_dmm_cb_register(omci_dmm_cb_t *cb)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    g_table = cb;
    host::Event e = omci_event("omci_dmm_cb_register", 0);
    host::detail::record_locked(std::move(e));
    return 0;
}

// Must not be called from inside a slot: that call is itself counted as running, so the wait would
// never end.
int omci_dmm_cb_unregister(void)
{
    std::unique_lock<std::mutex> lock(host::detail::host_mutex());
    g_table = nullptr;
    // No callback of the table may run after this returns.
    g_unregistering++;
    // The wait gives up the mutex while asleep, which lets running callbacks use the platform and
    // lower the count.
    g_idle.wait(lock, [] { return g_in_flight == 0; });
    g_unregistering--;
    // Recorded after the wait, so this event follows those of the callbacks that were still
    // running.
    host::detail::record_locked(omci_event("omci_dmm_cb_unregister", 0));
    return 0;
}

// An unknown flow is not an error: the caller gets 0 and a zeroed record that carries the
// requested id.
int omci_dmm_qos_flow_get(omci_dm_flow_config_t *config)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = omci_event("omci_dmm_qos_flow_get", 0);
    if (!config) {
        e.result = -1;
        host::detail::record_locked(std::move(e));
        return -1;
    }
    // Saved first because the whole record is overwritten below.
    const unsigned int id = config->flowId;
    auto it = g_flows.find(id);
    omci_dm_flow_config_t current{};
    if (it != g_flows.end())
        current = it->second.qos;
    *config = current;
    config->flowId = id;
    e.scalars.push_back({"flowId", id});
    e.records.push_back(host::detail::as_record("config", *config));
    host::detail::record_locked(std::move(e));
    return 0;
}

int omci_dmm_qos_flow_set(omci_dm_flow_config_t *config)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = omci_event("omci_dmm_qos_flow_set", 0);
    if (!config) {
        e.result = -1;
        host::detail::record_locked(std::move(e));
        return -1;
    }
    store_qos_locked(config->flowId, *config);
    e.scalars.push_back({"flowId", config->flowId});
    e.records.push_back(host::detail::as_record("config", *config));
    host::detail::record_locked(std::move(e));
    return 0;
}

// The configs are both input and output: the assigned ids are written back. With flow 7, num 3 and
// free ids from N, they become 7, N and N+1, and that list is kept as the expansion. With num 1
// the list stays empty, which is the fold back.
int omci_dmm_qos_flow_expand(unsigned int flowId, unsigned int num, omci_dm_flow_config_t *configs)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e = omci_event("omci_dmm_qos_flow_expand", 0);
    e.scalars.push_back({"flowId", flowId});
    e.scalars.push_back({"num", num});
    if (num == 0 || !configs) {
        e.result = -1;
        host::detail::record_locked(std::move(e));
        return -1;
    }
    // A new expansion, or a fold back, replaces whatever served the flow before.
    forget_sub_flows_locked(flowId);
    configs[0].flowId = flowId;
    store_qos_locked(flowId, configs[0]);
    if (num >= 2) {
        std::vector<unsigned int> ids{flowId};
        for (unsigned int i = 1; i < num; ++i) {
            configs[i].flowId = new_sub_flow_id_locked();
            store_qos_locked(configs[i].flowId, configs[i]);
            ids.push_back(configs[i].flowId);
        }
        g_flows[flowId].expanded = std::move(ids);
    }
    // Taken after the loop so that the trace shows the assigned ids.
    e.records.push_back(host::detail::bytes_record("configs", configs, sizeof(omci_dm_flow_config_t) * num));
    host::detail::record_locked(std::move(e));
    return 0;
}

namespace host {
namespace omci {

bool registered()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_table != nullptr;
}

// The count is raised under the lock, so a non-zero value here means an unregistration has reached
// its wait and given up the mutex.
unsigned unregistrations_waiting()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_unregistering;
}

const omci_dmm_cb_t *table()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_table;
}

// This and the wrappers below return nothing when no table is registered or the slot is null,
// otherwise the slot's own result.
std::optional<int> veip_set(omci_dm_veip_info_t *rec)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_veip_info_set, rec);
}

std::optional<int> veip_del(unsigned int connectionId)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_veip_info_del, connectionId);
}

std::optional<int> l2_set(omci_dm_l2_info_t *rec)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_l2_info_set, rec);
}

std::optional<int> l2_del(unsigned int connectionId)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_l2_info_del, connectionId);
}

std::optional<int> mcbc_set(omci_dm_ds_bc_mc_info_t *rec)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_ds_mc_bc_info_set, rec);
}

std::optional<int> mcbc_del(unsigned int connectionId)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_ds_mc_bc_info_del, connectionId);
}

std::optional<int> dscp2pbit_set(omci_dm_qos_dscp2pbit_t *table)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_qos_dscp2pbit_set, table);
}

std::optional<int> maclimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_l2_vlanGroupMacLimit_add, portId, limiter, vlanGroupId);
}

std::optional<int> maclimit_set(int vlanGroupId, int vid, int limiter)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_l2_vlanGroupMacLimit_set, vlanGroupId, vid, limiter);
}

std::optional<int> maclimit_del(int vlanGroupId, int vid)
{
    return call_slot(&omci_dmm_cb_t::omci_dm_l2_vlanGroupMacLimit_del, vlanGroupId, vid);
}

// Stores like omci_dmm_qos_flow_set but leaves no event in the trace.
void set_flow_qos(const omci_dm_flow_config_t &cfg)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    store_qos_locked(cfg.flowId, cfg);
}

std::optional<omci_dm_flow_config_t> flow_qos(unsigned int flowId)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_flows.find(flowId);
    if (it == g_flows.end())
        return std::nullopt;
    return it->second.qos;
}

// Empty both for an unknown flow and for one that is not expanded.
std::vector<unsigned int> expansion(unsigned int flowId)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_flows.find(flowId);
    if (it == g_flows.end())
        return {};
    return it->second.expanded;
}

std::vector<Flow> flows()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    std::vector<Flow> out;
    for (const auto &[id, f] : g_flows)
        out.push_back(f);
    return out;
}

} // namespace omci

namespace detail {

// The in-flight count is left alone: a call still running will lower it, and from zero the
// unsigned value would wrap.
void reset_omci()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_table = nullptr;
    g_flows.clear();
    g_next_sub_flow = omci::kFirstSubFlowId;
}

} // namespace detail
} // namespace host
