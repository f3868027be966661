// Fault sweeps. Every scenario walks some of the module's roads through the
// harness and ends by deleting everything it created. It is run once clean,
// to learn how often each fault point is reached, and then once for every
// point and every N at which that point is reached, with the N-th hit failing
// once (transient) or from then on (persistent). Switch results and the
// agent's queue cannot be failed at the N-th call, so they are failed from
// the N-th step of the scenario on instead. After every step the module's
// tables must be consistent; after the final deletes (made with every fault
// cleared and the agent reachable) the switch must hold no rule and the
// agent's last word on every flow must be a delete; after unload no
// allocation may be left.
//
// Looking into a failure: TR142_SWEEP_RUN="scenario family N mode" replays
// one run with its trace, TR142_SWEEP_DUMP=scenario prints a clean run's
// trace, TR142_SWEEP_SHOW_KNOWN=1 prints the problems that known faults
// explain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"
#include "invariants.h"
#include "records.h"
#include "tr142_test.h"
#include "vlm_tr142_module.h"

namespace {

constexpr int kAgent = host::agent::kDefaultPort;
constexpr int kSecondAgent = kAgent + 1;
constexpr int kSwitchFailure = -1; // VX_ERR_FAILED
// Hits of a point beyond this many are sampled rather than swept one by one.
constexpr unsigned kFullSweepLimit = 400;
constexpr unsigned kSampledPoints = 200;

// ------------------------------------------------------------- records --

using tr142_test::tagged_filter;

// A VEIP flow whose frames carry VLAN vid (upstream untagged when vid < 0),
// with downstream priority 3.
omci_dm_veip_info_t veip_record(unsigned cid, unsigned flowId, int vid, omci_rule_dir_t dir = OMCI_RULE_DIR_BOTH)
{
    return tr142_test::with_ds_priority(vid < 0 ? tr142_test::untagged_veip(cid, flowId, dir)
                                                : tr142_test::tagged_veip(cid, flowId, static_cast<unsigned>(vid), dir),
                                        3);
}

omci_dm_l2_info_t l2_record(unsigned cid, unsigned flowId, unsigned vid, omci_rule_dir_t dir)
{
    omci_dm_l2_info_t r{};
    r.connectionId = cid;
    r.direction = dir;
    r.flowId = flowId;
    r.ingressPortMask = 0x3;
    r.briIdx = 1;
    r.usFilterRule = tagged_filter(vid);
    r.dsFilterRule = tagged_filter(vid);
    r.dsFilterRule.filterMask =
        static_cast<omci_dm_filter_mask_t>(r.dsFilterRule.filterMask | OMCI_DM_FILTER_INNER_PRI_BIT);
    r.dsFilterRule.innerTagPri = 5;
    r.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    r.dsPriority = 2;
    return r;
}

omci_dm_ds_bc_mc_info_t mcbc_record(unsigned cid, unsigned flowId, bool multicast, unsigned vid)
{
    omci_dm_ds_bc_mc_info_t r{};
    r.connectionId = cid;
    r.isMcRule = multicast ? 1 : 0;
    r.filterRule = tagged_filter(vid);
    r.filterRule.flowId = flowId;
    r.filterRule.filterMask = static_cast<omci_dm_filter_mask_t>(r.filterRule.filterMask | OMCI_DM_FILTER_FLOWID_BIT);
    r.innerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
    return r;
}

// n weighted queues (weights 30, 45, 60, ...); QoS off when n is 0.
vlm_tr142_qos_queues_t queues(unsigned n)
{
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = n > 0 ? 1 : 0;
    q.qos_user_QueueNum = static_cast<std::uint8_t>(n);
    for (unsigned i = 0; i < n && i < VLM_TR142_QUEUE_NUM_MAX; ++i) {
        q.queue[i].enable = 1;
        q.queue[i].type = i == 0 ? STRICT_PRIORITY : WFQ_WRR_PRIORITY;
        q.queue[i].priority = i;
        q.queue[i].weight = 30 + 15 * i;
        q.queue[i].pir = 1000 * (i + 1);
        q.queue[i].cir = 500 * (i + 1);
    }
    return q;
}

// ---------------------------------------------------------- the fault --

enum class FaultKind { None, Point, SwitchOp, AgentFull, AgentClosed };
// Transient: the fault fires once. Persistent: it fires from then on.
// LostOnce (agent queue only): the queue stays full for as many attempts as
// the sender makes for one message, so exactly one message is lost.
enum class Mode { Transient, Persistent, LostOnce };

struct Fault {
    FaultKind kind = FaultKind::None;
    std::string name; // point or switch operation
    unsigned n = 0;   // N-th hit (Point) or N-th step (the others), from 1
    Mode mode = Mode::Transient;

    std::string describe() const
    {
        static const char *const kinds[] = {"none", "point", "switch", "agent-full", "agent-closed"};
        std::ostringstream out;
        out << kinds[static_cast<int>(kind)];
        if (!name.empty())
            out << " " << name;
        if (kind != FaultKind::None)
            out << (kind == FaultKind::Point ? " hit " : " from step ") << n
                << (mode == Mode::Transient    ? " transient"
                    : mode == Mode::Persistent ? " persistent"
                                               : " lost once");
        return out.str();
    }
};

// ------------------------------------------------- what the agent heard --

// A flow as the agent knows it, and the action of one message about it.
struct FlowWord {
    std::string key;
    int action;
};

std::optional<FlowWord> flow_word(const vlm_tr142_msg_header_T &m)
{
    std::ostringstream key;
    switch (m.vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        key << "FLOW_ID connectionId " << m.flow_id_ctrl_info.connectionId << " ifIndex "
            << m.flow_id_ctrl_info.ifIndex;
        return FlowWord{key.str(), m.flow_id_ctrl_info.action};
    case VLM_TR142_NLMSG_CMD_L2:
        key << "L2 connectionId " << m.l2_ctrl_info.connectionId;
        return FlowWord{key.str(), m.l2_ctrl_info.action};
    case VLM_TR142_NLMSG_CMD_MCAST:
        if (m.mcast_ctrl_info.connectionId != 0)
            key << "MCAST connectionId " << m.mcast_ctrl_info.connectionId;
        else
            key << "MCAST of WAN ifIndex " << m.mcast_ctrl_info.ifIndex;
        return FlowWord{key.str(), m.mcast_ctrl_info.action};
    default:
        return std::nullopt;
    }
}

// Last action the agent received for each flow, over the delivered datagrams
// of a trace slice.
std::map<std::string, int> last_words(const std::vector<host::Event> &events)
{
    std::map<std::string, int> out;
    for (const auto &e : events) {
        if (e.kind != host::EventKind::Netlink || e.result < 0 || e.bytes.size() != VLM_TR142_NL_DATAGRAM_LEN)
            continue;
        vlm_tr142_msg_header_T m{};
        std::memcpy(&m, e.bytes.data() + NLMSG_HDRLEN, sizeof(m));
        if (auto w = flow_word(m))
            out[w->key] = w->action;
    }
    return out;
}

// How a scenario ends: final deletes, VEIP flows or WANs first, or a stop
// with everything in place.
enum class End { DeleteVeipsFirst, DeleteWansFirst, StopPopulated };

// ------------------------------------------------------------ one run --

struct StepInfo {
    std::string what;
    std::size_t begin = 0; // trace positions
    std::size_t end = 0;
};

// What a clean run tells the faulty ones.
struct CleanRun {
    std::map<std::string, unsigned> hits;             // per fault point, load and body
    std::vector<std::map<std::string, unsigned>> ops; // per step: switch calls by operation
    std::vector<unsigned> unicasts;                   // per step: netlink attempts
    std::set<std::string> alive_after_body;           // flows whose last word before the final deletes was not a delete
    std::vector<host::Event> trace;
    std::size_t steps = 0;
};

class Driver {
public:
    Driver(const Fault &fault, const CleanRun *clean) : fault_(fault), clean_(clean) {}

    // ---- steps of a scenario ----
    void agent(int port)
    {
        step("agent registers at " + std::to_string(port), [&] {
            port_ = port;
            host::agent::open(port);
            host::agent::send(port, true);
        });
    }
    void wan(unsigned ifIndex, int action, int vid, int pri, int type, int mvid = 0)
    {
        std::ostringstream line;
        line << ifIndex << " " << action << " " << vid << " " << pri << " " << type << " " << mvid << " 1 " << ifIndex;
        wans_.insert(ifIndex);
        step("wan_info \"" + line.str() + "\"", [&] { host::proc::write("vlm_tr142/wan_info", line.str()); });
    }
    void options(const std::string &text)
    {
        step("options \"" + text + "\"", [&] { host::proc::write("vlm_tr142/options", text); });
    }
    void resend(const std::string &text)
    {
        step("resend_status \"" + text + "\"", [&] { host::proc::write("vlm_tr142/resend_status", text); });
    }
    void read(const std::string &file)
    {
        step("read " + file, [&] { host::proc::read("vlm_tr142/" + file); });
    }
    void veip_set(omci_dm_veip_info_t rec)
    {
        veips_.insert(rec.connectionId);
        step("veip set " + std::to_string(rec.connectionId), [&] { host::omci::veip_set(&rec); });
    }
    void veip_del(unsigned cid)
    {
        step("veip del " + std::to_string(cid), [&] { host::omci::veip_del(cid); });
    }
    void l2_set(omci_dm_l2_info_t rec)
    {
        l2s_.insert(rec.connectionId);
        step("l2 set " + std::to_string(rec.connectionId), [&] { host::omci::l2_set(&rec); });
    }
    void l2_del(unsigned cid)
    {
        step("l2 del " + std::to_string(cid), [&] { host::omci::l2_del(cid); });
    }
    void mcbc_set(omci_dm_ds_bc_mc_info_t rec)
    {
        mcbcs_.insert(rec.connectionId);
        step("mcbc set " + std::to_string(rec.connectionId), [&] { host::omci::mcbc_set(&rec); });
    }
    void mcbc_del(unsigned cid)
    {
        step("mcbc del " + std::to_string(cid), [&] { host::omci::mcbc_del(cid); });
    }
    void dscp()
    {
        step("dscp2pbit set", [&] {
            omci_dm_qos_dscp2pbit_t t{};
            for (unsigned i = 0; i < sizeof(t.dscp); ++i)
                t.dscp[i] = static_cast<std::uint8_t>(i / 8);
            host::omci::dscp2pbit_set(&t);
        });
    }
    void mac_limits()
    {
        step("MAC limit add, set, del", [&] {
            int group = 0;
            host::omci::maclimit_add(1, 8, &group);
            host::omci::maclimit_set(group, 100, 4);
            host::omci::maclimit_del(group, 100);
        });
    }
    void set_qos(unsigned n)
    {
        step("ioctl SET_QOS_QUEUES " + std::to_string(n), [&] {
            vlm_tr142_qos_queues_t q = queues(n);
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_SET_QOS_QUEUES, &q);
        });
    }
    void query(unsigned wanIfidx)
    {
        step("ioctl queries", [&] {
            std::uint32_t count = 0;
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &count);
            std::vector<omci_dm_ds_bc_mc_info_t> records(64);
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, records.data());
            wanif_flowq q{};
            q.wanIfidx = wanIfidx;
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q);
        });
    }
    void other_ioctls()
    {
        step("unused, reserved and unknown ioctls", [&] {
            std::uint8_t arg[sizeof(vlm_tr142_qos_queues_t)] = {};
            for (unsigned cmd : {VLM_TR142_IOCTL_GET_QOS_QUEUES, VLM_TR142_IOCTL_SET_HTTP_SPEEDUP,
                                 VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER, VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER,
                                 VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH, VLM_TR142_IOCTL_SET_RESERVED,
                                 VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF, 0x80045203u})
                host::chardev::ioctl(VLM_TR142_DEV_NAME, cmd, arg);
        });
    }

    // Any other action, as one step (used to test the sweep's own checks).
    void action(const std::string &what, const std::function<void()> &body) { step(what, body); }

    // ---- the end of every scenario ----
    // Clears every fault, makes the agent reachable again and deletes
    // everything the scenario created, in the order asked for; or leaves
    // everything in place for the module's stop to free.
    void finish(End end)
    {
        body_end_ = host::trace_size();
        host::fail_clear();
        host::sw::clear_results();
        host::agent::full(port_, 0);
        final_ = true;
        if (end == End::StopPopulated)
            return;
        const bool wans_first = end == End::DeleteWansFirst;
        agent(port_);
        if (wans_first)
            delete_wans();
        for (unsigned cid : veips_)
            veip_del(cid);
        for (unsigned cid : l2s_)
            l2_del(cid);
        for (unsigned cid : mcbcs_)
            mcbc_del(cid);
        if (!wans_first)
            delete_wans();
        check_final_state();
    }

    const std::vector<std::string> &problems() const { return problems_; }
    const std::vector<StepInfo> &steps() const { return steps_; }
    std::size_t body_end() const { return body_end_; }

private:
    void delete_wans()
    {
        for (unsigned ifIndex : wans_)
            wan(ifIndex, TR142_ACTION_DELETE, 0, 0, 0);
    }

    template <typename F>
    void step(const std::string &what, F body)
    {
        const std::size_t k = steps_.size() + 1;
        if (!final_)
            arm_step_fault(k);
        const Counters before = counters();
        StepInfo info{what, host::trace_size(), 0};
        body();
        info.end = host::trace_size();
        steps_.push_back(info);
        if (!final_) {
            disarm_step_fault(k);
            note_losses(before, info);
        }
        for (const auto &v : tr142_test::table_violations({true}))
            problem("after step " + std::to_string(k) + " (" + what + "): " + v);
    }

    void arm_step_fault(std::size_t k)
    {
        if (k != fault_.n)
            return;
        const unsigned times = fault_.mode == Mode::Transient ? 1u : host::kForever;
        switch (fault_.kind) {
        case FaultKind::SwitchOp:
            host::sw::set_result(fault_.name, kSwitchFailure, times);
            break;
        case FaultKind::AgentFull:
            host::agent::full(port_,
                              fault_.mode == Mode::LostOnce ? READ_ONCE(g_vlm_tr142_ctrl.resend_loop_max) : times);
            break;
        case FaultKind::AgentClosed:
            host::agent::close(port_);
            break;
        default:
            break;
        }
    }

    void disarm_step_fault(std::size_t k)
    {
        // A transiently closed agent comes back right after the step; the
        // module keeps its port id, so it reaches the agent again.
        if (k == fault_.n && fault_.kind == FaultKind::AgentClosed && fault_.mode == Mode::Transient)
            host::agent::open(port_);
    }

    struct Counters {
        std::uint32_t no_mem, no_skb, send_fail;
    };
    static Counters counters()
    {
        return {READ_ONCE(g_vlm_tr142_ctrl.no_mem), READ_ONCE(g_vlm_tr142_ctrl.no_skb),
                READ_ONCE(g_vlm_tr142_ctrl.send_fail)};
    }

    // Whether the module may have lost a message to the agent in this step:
    // a refused unicast, a counted send failure, or no agent to send to.
    void note_losses(const Counters &before, const StepInfo &info)
    {
        const Counters after = counters();
        if (after.no_mem > before.no_mem || after.no_skb > before.no_skb || after.send_fail > before.send_fail)
            lost_ = true;
        for (const auto &e : host::trace_since(info.begin))
            if (e.kind == host::EventKind::Netlink && e.result < 0)
                lost_ = true;
        if (registered_once_ && (READ_ONCE(vlm_tr142_nl_pid) == 0 || !host::module_socket_exists()))
            lost_ = true;
        if (READ_ONCE(vlm_tr142_nl_pid) != 0)
            registered_once_ = true;
    }

    void check_final_state()
    {
        for (const auto &node : tr142_test::table_contents())
            problem(node + " left after the final deletes");
        const std::vector<host::Event> all = host::trace();
        check_switch(all);
        check_agent(all);
    }

    // Every rule left in the switch must be one whose last delete the
    // switch refused: the module takes a delete as done, whatever the driver
    // answers, and never repeats it.
    void check_switch(const std::vector<host::Event> &all)
    {
        std::map<std::int64_t, bool> last_delete_failed;
        for (const auto &e : all)
            if (e.kind == host::EventKind::Switch && e.op == "vx_cls_rule_delete")
                if (auto index = e.scalar("index"))
                    last_delete_failed[*index] = e.result != 0;
        for (const auto &r : host::sw::rules()) {
            auto it = last_delete_failed.find(r.index);
            if (it == last_delete_failed.end() || !it->second)
                problem("switch rule of index " + std::to_string(r.index) + " (direction " +
                        std::to_string(r.direction) + ") left after the final deletes");
        }
    }

    // The agent's last word on every flow it heard of must be a delete. A
    // delete that the module sent before the final deletes can be lost while
    // a fault is active (notifications are best effort and never repeated);
    // so when this run lost a message, flows that the clean run had already
    // deleted by then are excused.
    void check_agent(const std::vector<host::Event> &all)
    {
        check_uni_port_type(all);
        for (const auto &[key, action] : last_words(all)) {
            if (action == TR142_ACTION_DELETE)
                continue;
            if (lost_ && clean_ && clean_->alive_after_body.count(key) == 0)
                continue;
            problem("the agent's last word on " + key + " is action " + std::to_string(action));
        }
    }

    // Once no flow rides the transparent WAN any more, the agent's UNI ports
    // must be back to VEIP type (the last UNI port type message, if any was
    // sent, names VEIP), unless a message was lost to a fault.
    void check_uni_port_type(const std::vector<host::Event> &all)
    {
        std::optional<vlm_tr142_nlmsg_uni_port_type_ctrl_t> last;
        for (const auto &e : all)
            if (e.kind == host::EventKind::Netlink && e.result >= 0) {
                const auto m = tr142_test::decode_datagram(e.bytes);
                if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE)
                    last = m.uni_port_type_ctrl_info;
            }
        if (!last || lost_)
            return;
        for (auto type : last->uni_port_type)
            if (type != OMCI_PORT_TYPE_VEIP) {
                problem("the agent's last UNI port type is " + std::to_string(type) +
                        " after every transparently carried flow is gone");
                return;
            }
    }

    void problem(const std::string &text) { problems_.push_back(text); }

    Fault fault_;
    const CleanRun *clean_;
    std::set<unsigned> veips_, l2s_, mcbcs_, wans_;
    std::vector<StepInfo> steps_;
    std::vector<std::string> problems_;
    int port_ = kAgent;
    bool final_ = false;
    bool lost_ = false;
    bool registered_once_ = false;
    std::size_t body_end_ = 0;
};

// ------------------------------------------------------- known faults --

// Faults of the module that the sweep has found and that are reported but
// not yet mended. A problem that one of them explains is counted instead of
// failing the sweep, so that every other problem still fails it; once the
// module is mended the count drops to zero and the entry can go.
struct KnownFault {
    const char *what;
    // Whether the fault explains this problem of a run with this trace.
    bool (*explains)(const std::string &problem, const std::vector<host::Event> &trace);
};

// ifIndexes that the module ever reported as the transparent WAN.
std::set<unsigned> transparent_ifindexes(const std::vector<host::Event> &trace)
{
    static const std::string prefix = "[vlm_tr142_veip_get_transparent_ifIndex] ifIndex = ";
    std::set<unsigned> out;
    for (const auto &e : trace)
        if (e.kind == host::EventKind::Log && e.text.rfind(prefix, 0) == 0) {
            const unsigned t = static_cast<unsigned>(std::stoul(e.text.substr(prefix.size())));
            if (t != 0)
                out.insert(t);
        }
    return out;
}

// The flow (connectionId, ifIndex) of a problem about the agent's last word
// on a FLOW_ID, if it is one.
bool last_word_flow(const std::string &p, unsigned &connectionId, unsigned &ifIndex)
{
    static const std::string prefix = "the agent's last word on FLOW_ID connectionId ";
    const std::size_t at = p.find(prefix);
    if (at == std::string::npos)
        return false;
    return std::sscanf(p.c_str() + at + prefix.size(), "%u ifIndex %u is action", &connectionId, &ifIndex) == 2;
}

// Whether, within one WAN line that gave the transparent WAN t values that
// make it an ordinary WAN, the transparent rules' FLOW_ID message of this
// very flow could not be sent.
bool delete_lost_while_transparent_wan_turned_ordinary(const std::vector<host::Event> &trace, unsigned connectionId,
                                                       unsigned t)
{
    const std::string line = "[vlm_tr142_waninfo_update] ";
    const std::string turns = line + "Add ifIndex[" + std::to_string(t) + "], ";
    const std::string still = turns + "vid = -1, pri = -1, type = 2,";
    const std::string lost =
        "[vlm_tr142_veip_transparent_flow_id_set] connectionId " + std::to_string(connectionId) + " flowID set fail";
    bool inside = false;
    for (const auto &e : trace) {
        if (e.kind != host::EventKind::Log)
            continue;
        if (e.text.rfind(line, 0) == 0)
            inside = e.text.rfind(turns, 0) == 0 && e.text.rfind(still, 0) != 0;
        else if (inside && e.text.rfind(lost, 0) == 0)
            return true;
    }
    return false;
}

const KnownFault kKnownFaults[] = {
    {"when a WAN line turns the transparent WAN into an ordinary one and the FLOW_ID delete of a flow "
     "leaving it cannot be sent, the flow leaves all the same and the delete is not sent again: the agent "
     "keeps that flow id on the former transparent WAN (a lost message, as for any send that fails)",
     [](const std::string &p, const std::vector<host::Event> &trace) {
         unsigned id = 0;
         unsigned ifIndex = 0;
         if (!last_word_flow(p, id, ifIndex) || transparent_ifindexes(trace).count(ifIndex) == 0)
             return false;
         return delete_lost_while_transparent_wan_turned_ordinary(trace, id, ifIndex);
     }},
};

std::map<std::string, unsigned> &known_fault_runs()
{
    static std::map<std::string, unsigned> runs;
    return runs;
}

// Drops the problems that known faults explain, counting the runs they
// showed up in.
std::vector<std::string> unexplained(const std::vector<std::string> &problems, const std::vector<host::Event> &trace)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto &p : problems) {
        const KnownFault *known = nullptr;
        for (const auto &k : kKnownFaults)
            if (k.explains(p, trace))
                known = &k;
        if (known) {
            seen.insert(known->what);
            if (std::getenv("TR142_SWEEP_SHOW_KNOWN"))
                std::cout << "[known] " << p << "\n";
        } else
            out.push_back(p);
    }
    for (const auto &what : seen)
        known_fault_runs()[what]++;
    return out;
}

// ----------------------------------------------------------- scenarios --

struct Scenario {
    const char *name;
    void (*body)(Driver &);
    End end;
};

// A VEIP flow arrives before its WAN; a WAN update that changes nothing the
// match looks at; a VEIP delete while connected.
void veip_then_wan(Driver &d)
{
    d.agent(kAgent);
    d.veip_set(veip_record(1, 10, 100));
    d.veip_set(veip_record(2, 20, 200, OMCI_RULE_DIR_ONLY_US));
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE, 300);
    d.wan(6, TR142_ACTION_ADD, 200, 0, OMCI_MODE_PPPOE);
    d.wan(5, TR142_ACTION_UPDATE, 100, -1, OMCI_MODE_IPOE, 301);
    d.query(5);
    d.veip_del(2);
    d.read("wan_info");
}

// WANs first, then a VEIP flow for one of them and a wildcard flow that
// every WAN takes; a repeated set; a WAN delete while connected.
void wan_then_veip(Driver &d)
{
    d.agent(kAgent);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.wan(6, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
    d.wan(7, TR142_ACTION_ADD, 300, -1, OMCI_MODE_BRIDGE);
    d.veip_set(veip_record(1, 10, 100));
    d.veip_set(veip_record(TR142_VEIP_WILDCARD_CONNECTION_ID, 11, 999));
    d.veip_set(veip_record(1, 10, 100));
    d.wan(6, TR142_ACTION_DELETE, 0, 0, 0);
    d.query(7);
}

// The QoS queues go from one to four to two, by ioctl and by option, while
// connections exist and while a new one arrives.
void qos_changes(Driver &d)
{
    d.agent(kAgent);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.veip_set(veip_record(1, 10, 100));
    d.set_qos(1);
    d.set_qos(4);
    d.veip_set(veip_record(2, 20, 100, OMCI_RULE_DIR_ONLY_US));
    d.set_qos(2);
    d.set_qos(12);
    d.set_qos(2);
    d.options("qos_omci_QueueNum 1");
    d.options("qos_omci_QueueNum 0");
    d.query(5);
    d.read("wan_info");
}

// TR-247: unmatched VEIP flows ride the transparent WAN with flow ids and
// classification rules, the option goes off and on, a new WAN takes them
// over and gives them back when it goes.
void tr247_transparent(Driver &d)
{
    d.agent(kAgent);
    d.options("tr247_rule_type_for_unmatched_veip 3");
    d.wan(9, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    d.veip_set(veip_record(3, 30, 300));
    d.veip_set(veip_record(4, 40, -1, OMCI_RULE_DIR_ONLY_US));
    d.options("tr247_set_rule_for_unmatched_veip 1");
    d.veip_set(veip_record(5, 50, 500, OMCI_RULE_DIR_ONLY_DS));
    d.options("tr247_set_rule_for_unmatched_veip 0");
    d.options("tr247_set_rule_for_unmatched_veip 1");
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.read("wan_info");
    d.wan(5, TR142_ACTION_DELETE, 0, 0, 0);
}

// The transparent WAN is also held by a connection (a wildcard flow takes
// every WAN), so its isRuleCfg byte has both owners; the connection goes
// while unmatched flows still ride the WAN. With device_type 1 the
// transparent WAN matches like any other.
void tr247_shared_wan(Driver &d)
{
    d.options("tr247_set_rule_for_unmatched_veip 1 tr247_rule_type_for_unmatched_veip 3");
    d.agent(kAgent);
    d.wan(9, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    d.veip_set(veip_record(TR142_VEIP_WILDCARD_CONNECTION_ID, 90, 900));
    d.veip_set(veip_record(3, 30, 300));
    d.veip_del(TR142_VEIP_WILDCARD_CONNECTION_ID);
    d.veip_set(veip_record(4, 40, 400, OMCI_RULE_DIR_ONLY_US));
    d.wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    d.read("wan_info");
    d.veip_del(3);
}

// L2 bridge and downstream MC/BC flows with switch rules and messages, a
// VEIP flow on a bridged WAN that gets classification rules while L2 flows
// exist, deletes while others remain, the MC/BC queries.
void l2_and_mcbc(Driver &d)
{
    d.options("rule_type_for_pptp 3 device_type 0");
    d.agent(kAgent);
    d.l2_set(l2_record(10, 100, 100, OMCI_RULE_DIR_BOTH));
    d.l2_set(l2_record(11, 110, 110, OMCI_RULE_DIR_ONLY_US));
    d.l2_set(l2_record(10, 100, 101, OMCI_RULE_DIR_BOTH));
    d.mcbc_set(mcbc_record(20, 200, true, 200));
    d.mcbc_set(mcbc_record(21, 210, false, 210));
    d.mcbc_set(mcbc_record(20, 200, true, 201));
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_BRIDGE, 200);
    d.veip_set(veip_record(1, 10, 100));
    d.query(5);
    d.l2_del(11);
    d.mcbc_del(21);
    d.l2_del(10);
    d.l2_set(l2_record(12, 120, 120, OMCI_RULE_DIR_ONLY_DS));
    d.query(5);
}

// Pass-through tables, the P-bit option, log and resend settings, every
// read, and the control device's commands that change nothing.
void tables_and_settings(Driver &d)
{
    d.agent(kAgent);
    d.options("log_level 4 log_module 0x1f ds_ignore_pbit 1");
    d.dscp();
    d.mac_limits();
    d.options("rule_type_for_pptp 3");
    d.l2_set(l2_record(10, 100, 100, OMCI_RULE_DIR_BOTH));
    d.resend("resend_loop_max 5");
    d.read("options");
    d.read("resend_status");
    d.resend("resend_reset");
    d.other_ioctls();
    d.options("LOG_LEVEL 3 bogus");
    d.read("wan_info");
}

// The specific rule: an untagged VEIP flow that no WAN matches is tied to
// every free WAN, and gives a WAN up when a matching flow takes it.
void specific_rule(Driver &d)
{
    d.options("specific_rule_for_unmatched_veip 1");
    d.agent(kAgent);
    d.wan(6, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.wan(7, TR142_ACTION_ADD, 200, -1, OMCI_MODE_PPPOE);
    d.veip_set(veip_record(1, 10, -1, OMCI_RULE_DIR_ONLY_US));
    d.veip_set(veip_record(2, 20, 100));
    d.wan(8, TR142_ACTION_ADD, 300, -1, OMCI_MODE_IPOE);
    d.wan(7, TR142_ACTION_UPDATE, 200, -1, OMCI_MODE_PPPOE);
    d.query(6);
    d.veip_del(2);
    d.veip_del(1);
    d.wan(9, TR142_ACTION_ADD, 400, -1, OMCI_MODE_IPOE);
}

// The agent goes away and another one registers; the first comes back.
void agent_changes(Driver &d)
{
    d.agent(kAgent);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.veip_set(veip_record(1, 10, 100));
    d.agent(kSecondAgent);
    d.veip_set(veip_record(2, 20, 100));
    d.resend("resend_loop_max 1");
    d.agent(kAgent);
    d.wan(6, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE);
    d.read("resend_status");
}

// Values change under existing connections: a WAN's VLAN changes while a
// flow is connected to it, a VEIP record is replaced by one that matches
// another WAN, and the transparent WAN stops being transparent while
// unmatched flows ride it.
void values_change(Driver &d)
{
    d.agent(kAgent);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.wan(6, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
    d.veip_set(veip_record(1, 10, 100));
    d.wan(5, TR142_ACTION_ADD, 300, -1, OMCI_MODE_IPOE);
    d.veip_set(veip_record(2, 20, 200));
    d.veip_set(veip_record(2, 20, 300));
    d.wan(5, TR142_ACTION_DELETE, 0, 0, 0);
    d.veip_del(2);
}

void transparent_wan_changes(Driver &d)
{
    d.options("tr247_set_rule_for_unmatched_veip 1 tr247_rule_type_for_unmatched_veip 3");
    d.agent(kAgent);
    d.wan(9, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    d.veip_set(veip_record(3, 30, 300));
    d.wan(9, TR142_ACTION_ADD, 100, -1, OMCI_MODE_BRIDGE);
    d.read("wan_info");
}

// Every road at once: QoS queues, plain, bridged and transparent WANs,
// matched, specific and unmatched flows, L2 and MC/BC flows with switch
// rules, TR-247 switched on while flows exist, then part of it taken down.
void everything(Driver &d)
{
    d.options("specific_rule_for_unmatched_veip 1 rule_type_for_pptp 3 device_type 0 "
              "tr247_rule_type_for_unmatched_veip 3");
    d.agent(kAgent);
    d.set_qos(3);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE, 500);
    d.wan(6, TR142_ACTION_ADD, 200, -1, OMCI_MODE_PPPOE);
    d.wan(7, TR142_ACTION_ADD, 300, -1, OMCI_MODE_BRIDGE, 700);
    d.wan(9, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    d.veip_set(veip_record(1, 10, 100));
    d.veip_set(veip_record(2, 20, 200, OMCI_RULE_DIR_ONLY_US));
    d.veip_set(veip_record(3, 30, 300));
    d.veip_set(veip_record(4, 40, -1, OMCI_RULE_DIR_ONLY_US));
    d.veip_set(veip_record(5, 50, 500));
    d.l2_set(l2_record(10, 100, 100, OMCI_RULE_DIR_BOTH));
    d.l2_set(l2_record(11, 110, 110, OMCI_RULE_DIR_ONLY_DS));
    d.mcbc_set(mcbc_record(20, 200, true, 200));
    d.mcbc_set(mcbc_record(21, 210, false, 210));
    d.options("tr247_set_rule_for_unmatched_veip 1");
    d.set_qos(4);
    d.query(5);
    d.dscp();
    d.mac_limits();
    d.read("wan_info");
    d.wan(6, TR142_ACTION_DELETE, 0, 0, 0);
    d.veip_del(2);
    d.l2_del(11);
    d.mcbc_del(21);
    d.set_qos(0);
    d.query(7);
}

// Stop with every table populated: the module's stop frees it all.
void stop_populated(Driver &d)
{
    d.options("rule_type_for_pptp 3 device_type 0 specific_rule_for_unmatched_veip 1");
    d.agent(kAgent);
    d.set_qos(3);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_BRIDGE);
    d.wan(6, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
    d.veip_set(veip_record(1, 10, 100));
    d.veip_set(veip_record(2, 20, -1, OMCI_RULE_DIR_ONLY_US));
    d.l2_set(l2_record(10, 100, 100, OMCI_RULE_DIR_BOTH));
    d.mcbc_set(mcbc_record(20, 200, true, 200));
}

const Scenario kScenarios[] = {
    {"veip_then_wan", veip_then_wan, End::DeleteVeipsFirst},
    {"wan_then_veip", wan_then_veip, End::DeleteWansFirst},
    {"qos_changes", qos_changes, End::DeleteVeipsFirst},
    {"tr247_transparent", tr247_transparent, End::DeleteVeipsFirst},
    {"tr247_shared_wan", tr247_shared_wan, End::DeleteWansFirst},
    {"l2_and_mcbc", l2_and_mcbc, End::DeleteWansFirst},
    {"tables_and_settings", tables_and_settings, End::DeleteVeipsFirst},
    {"specific_rule", specific_rule, End::DeleteVeipsFirst},
    {"agent_changes", agent_changes, End::DeleteWansFirst},
    {"stop_populated", stop_populated, End::StopPopulated},
    {"everything", everything, End::DeleteVeipsFirst},
    {"values_change", values_change, End::DeleteVeipsFirst},
    {"transparent_wan_changes", transparent_wan_changes, End::DeleteVeipsFirst},
};

const Scenario &scenario(const std::string &name)
{
    for (const auto &s : kScenarios)
        if (name == s.name)
            return s;
    throw std::invalid_argument("no scenario " + name);
}

// -------------------------------------------------------------- runner --

struct Outcome {
    std::vector<std::string> problems;
    std::vector<StepInfo> steps;
    std::size_t body_end = 0;
};

Outcome run(const Scenario &s, const Fault &fault, const CleanRun *clean)
{
    host::reset();
    if (fault.kind == FaultKind::Point)
        host::fail(fault.name, fault.n - 1, fault.mode == Mode::Transient ? 1u : host::kForever);
    vlm_tr142_module_init();
    Driver d(fault, clean);
    Outcome out;
    for (const auto &v : tr142_test::table_violations({true}))
        out.problems.push_back("after load: " + v);
    s.body(d);
    d.finish(s.end);
    vlm_tr142_module_exit();
    out.problems.insert(out.problems.end(), d.problems().begin(), d.problems().end());
    if (host::slab_live() != 0)
        out.problems.push_back(std::to_string(host::slab_live()) + " allocations left after unload");
    out.steps = d.steps();
    out.body_end = d.body_end();
    host::fail_clear();
    host::sw::clear_results();
    return out;
}

// One line per event, for looking into a scenario (TR142_SWEEP_DUMP=name).
void dump_trace(const std::vector<host::Event> &trace, const std::vector<StepInfo> &steps = {})
{
    for (std::size_t i = 0; i < trace.size(); ++i) {
        for (std::size_t k = 0; k < steps.size(); ++k)
            if (steps[k].begin == i)
                std::cout << "---- step " << k + 1 << ": " << steps[k].what << "\n";
        const host::Event &e = trace[i];
        switch (e.kind) {
        case host::EventKind::Log:
            std::cout << "log  " << e.text << (e.text.empty() || e.text.back() != '\n' ? "\n" : "");
            break;
        case host::EventKind::Netlink: {
            const auto m = tr142_test::decode_datagram(e.bytes);
            const auto w = flow_word(m);
            std::cout << "nl   port " << e.port << " result " << e.result << " cmd " << m.vlm_tr142_nlmsg_cmd
                      << (w ? " " + w->key + " action " + std::to_string(w->action) : std::string()) << "\n";
            break;
        }
        default:
            std::cout << (e.kind == host::EventKind::Switch ? "sw   " : "omci ") << e.op << " -> " << e.result << "\n";
        }
    }
}

const CleanRun &clean_run(const Scenario &s)
{
    static std::map<std::string, CleanRun> cache;
    auto it = cache.find(s.name);
    if (it != cache.end())
        return it->second;
    CleanRun c;
    // Hits are counted up to the end of the body: the final deletes run
    // with every fault cleared.
    host::reset();
    vlm_tr142_module_init();
    {
        Driver d(Fault{}, nullptr);
        s.body(d);
        for (const auto &p : host::fault_points())
            c.hits[p] = host::hits(p);
        const std::vector<host::Event> body = host::trace();
        for (const auto &[key, action] : last_words(body))
            if (action != TR142_ACTION_DELETE)
                c.alive_after_body.insert(key);
        for (const auto &st : d.steps()) {
            std::map<std::string, unsigned> ops;
            unsigned unicasts = 0;
            for (std::size_t i = st.begin; i < st.end && i < body.size(); ++i) {
                if (body[i].kind == host::EventKind::Switch && body[i].op.rfind("vx_", 0) == 0)
                    ops[body[i].op.substr(3)]++;
                if (body[i].kind == host::EventKind::Netlink)
                    unicasts++;
            }
            c.ops.push_back(ops);
            c.unicasts.push_back(unicasts);
        }
        c.steps = d.steps().size();
        d.finish(s.end);
    }
    vlm_tr142_module_exit();
    c.trace = host::trace();
    if (const char *dump = std::getenv("TR142_SWEEP_DUMP"); dump && s.name == std::string(dump))
        dump_trace(c.trace);
    return cache.emplace(s.name, std::move(c)).first->second;
}

// 1..hits, or a sample of it that keeps the first and the last hits.
std::vector<unsigned> sweep_range(unsigned hits)
{
    std::vector<unsigned> out;
    if (hits <= kFullSweepLimit) {
        for (unsigned n = 1; n <= hits; ++n)
            out.push_back(n);
        return out;
    }
    for (unsigned n = 1; n <= kSampledPoints / 2; ++n)
        out.push_back(n);
    const unsigned rest = hits - kSampledPoints / 2;
    for (unsigned i = 1; i <= kSampledPoints / 2; ++i)
        out.push_back(kSampledPoints / 2 + (rest * i + kSampledPoints / 4) / (kSampledPoints / 2));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Every fault family the sweep knows: each injection point, each switch
// operation, a full agent queue and a closed agent.
struct Family {
    FaultKind kind;
    std::string name;
    std::string label; // for test names
};

std::vector<Family> families()
{
    std::vector<Family> out;
    for (const auto &p : host::fault_points())
        out.push_back({FaultKind::Point, p, p});
    for (const auto &op : host::sw::operations())
        out.push_back({FaultKind::SwitchOp, op, "switch " + op});
    out.push_back({FaultKind::AgentFull, "", "agent full"});
    out.push_back({FaultKind::AgentClosed, "", "agent closed"});
    return out;
}

std::string test_label(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// The values of N at which a family's fault can matter in the scenario.
std::vector<unsigned> sweep_points(const Family &f, const CleanRun &c)
{
    if (f.kind == FaultKind::Point)
        return sweep_range(c.hits.at(f.name));
    std::vector<unsigned> out;
    for (std::size_t k = 0; k < c.steps; ++k) {
        const bool reached = f.kind == FaultKind::SwitchOp ? c.ops[k].count(f.name) != 0 : c.unicasts[k] != 0;
        if (reached)
            out.push_back(static_cast<unsigned>(k + 1));
    }
    return out;
}

struct SweepStats {
    unsigned runs = 0;
    unsigned points = 0;
    double seconds = 0;
};
std::map<std::string, SweepStats> &stats()
{
    static std::map<std::string, SweepStats> s;
    return s;
}

// ---------------------------------------------------------------- tests --

class CleanScenario : public ::testing::TestWithParam<int> {};

// Each scenario passes every check without faults, and reaches the roads it
// is meant to walk (so that the sweeps below have something to break).
TEST_P(CleanScenario, PassesEveryCheckAndReachesItsRoads)
{
    const Scenario &s = kScenarios[GetParam()];
    const Outcome o = run(s, Fault{}, nullptr);
    const std::vector<std::string> problems = unexplained(o.problems, host::trace());
    EXPECT_TRUE(problems.empty()) << tr142_test::describe_violations(problems);
    const CleanRun &c = clean_run(s);
    EXPECT_GT(c.hits.at("kmalloc"), 0u);
    const auto words = last_words(c.trace);
    EXPECT_FALSE(words.empty()) << "the agent heard of no flow";
    if (s.end == End::StopPopulated) {
        // Stop neither tells the agent nor clears the switch.
        EXPECT_FALSE(host::sw::rules().empty());
        return;
    }
    for (const auto &[key, action] : words)
        EXPECT_EQ(action, TR142_ACTION_DELETE) << key;
    EXPECT_TRUE(host::sw::rules().empty());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CleanScenario, ::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                         [](const auto &p) { return std::string(kScenarios[p.param].name); });

// The roads that the scenarios are meant to walk are walked.
TEST(CleanScenarioRoads, ScenariosReachTheirDistinctiveEffects)
{
    auto commands = [](const CleanRun &c) {
        std::set<int> out;
        for (const auto &m : tr142_test::sent_messages(c.trace))
            out.insert(m.vlm_tr142_nlmsg_cmd);
        return out;
    };
    auto ops = [](const CleanRun &c) {
        std::set<std::string> out;
        for (const auto &e : c.trace)
            if (e.kind == host::EventKind::Switch || e.kind == host::EventKind::Omci)
                out.insert(e.op);
        return out;
    };
    const CleanRun &qos = clean_run(scenario("qos_changes"));
    EXPECT_TRUE(ops(qos).count("omci_dmm_qos_flow_expand")) << "QoS scenario never expanded a flow";
    const CleanRun &tr247 = clean_run(scenario("tr247_transparent"));
    EXPECT_TRUE(commands(tr247).count(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE)) << "TR-247 scenario sent no UNI port type";
    EXPECT_TRUE(ops(tr247).count("vx_cls_rule_add")) << "TR-247 scenario installed no transparent rule";
    const CleanRun &l2 = clean_run(scenario("l2_and_mcbc"));
    EXPECT_TRUE(commands(l2).count(VLM_TR142_NLMSG_CMD_L2));
    EXPECT_TRUE(commands(l2).count(VLM_TR142_NLMSG_CMD_MCAST));
    const CleanRun &tables = clean_run(scenario("tables_and_settings"));
    EXPECT_TRUE(commands(tables).count(VLM_TR142_NLMSG_CMD_DSCP2PBIT));
    EXPECT_TRUE(ops(tables).count("vx_misc_vlanGroupMacLimit_add"));
    const CleanRun &specific = clean_run(scenario("specific_rule"));
    bool specific_seen = false;
    for (const auto &m : tr142_test::sent_messages(specific.trace))
        if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_FLOW_ID && m.flow_id_ctrl_info.ifInfo.specific_rule == 1)
            specific_seen = true;
    EXPECT_TRUE(specific_seen) << "specific-rule scenario made no specific connection";
}

// The sweep's own checks catch what they are meant to catch: a scenario
// that leaves an allocation, a switch rule, a flow the agent was never told
// to delete, or damaged tables fails with the matching problem.
struct Sabotage {
    const char *name;
    const char *reported;
    void (*body)(Driver &);
};

void *g_sabotage_leak = nullptr;

void leak_allocation(Driver &d)
{
    d.agent(kAgent);
    d.action("allocate and forget", [] { g_sabotage_leak = kmalloc(16, GFP_KERNEL); });
}

void leave_switch_rule(Driver &d)
{
    d.agent(kAgent);
    d.action("add a rule behind the module's back", [] {
        vx_cls_rule_t rule{};
        rule.index = 77;
        vx_cls_rule_add(&rule);
    });
}

void leave_agent_flow(Driver &d)
{
    d.agent(kAgent);
    d.action("announce a flow that nothing deletes", [] {
        vlm_tr142_nlmsg_flow_id_ctrl_t flow{};
        flow.connectionId = 88;
        flow.ifIndex = 8;
        flow.action = TR142_ACTION_ADD;
        vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_FLOW_ID, &flow);
    });
}

void damage_tables(Driver &d)
{
    d.agent(kAgent);
    d.wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    d.action("mark a free WAN as held", [] {
        mutex_guard guard(&update_waninfo_lock);
        for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
            w->isRuleCfg = 1;
    });
}

const Sabotage kSabotages[] = {
    {"Leak", "1 allocations left after unload", leak_allocation},
    {"SwitchRule", "switch rule of index 77 (direction 0) left after the final deletes", leave_switch_rule},
    {"AgentFlow", "the agent's last word on FLOW_ID connectionId 88 ifIndex 8 is action 1", leave_agent_flow},
    {"Tables", "WAN 5: isRuleCfg 1, expected 0", damage_tables},
};

class SweepChecks : public ::testing::TestWithParam<Sabotage> {};

TEST_P(SweepChecks, CatchTheirProblem)
{
    const Scenario s{GetParam().name, GetParam().body, End::DeleteVeipsFirst};
    const Outcome o = run(s, Fault{}, nullptr);
    bool found = false;
    for (const auto &p : o.problems)
        found = found || p.find(GetParam().reported) != std::string::npos;
    EXPECT_TRUE(found) << "expected \"" << GetParam().reported << "\" in:\n"
                       << tr142_test::describe_violations(o.problems);
    // Undo the sabotage, so that later runs start clean.
    kfree(g_sabotage_leak);
    g_sabotage_leak = nullptr;
    host::reset();
    EXPECT_EQ(host::slab_live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sabotages, SweepChecks, ::testing::ValuesIn(kSabotages),
                         [](const auto &p) { return std::string(p.param.name); });

class FaultSweep : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaultSweep, EveryNTransientAndPersistent)
{
    const Scenario &s = kScenarios[std::get<0>(GetParam())];
    const Family f = families()[static_cast<std::size_t>(std::get<1>(GetParam()))];
    const CleanRun &clean = clean_run(s);
    const std::vector<unsigned> ns = sweep_points(f, clean);
    const auto start = std::chrono::steady_clock::now();
    unsigned runs = 0;
    unsigned failures = 0;
    std::vector<Mode> modes = {Mode::Transient, Mode::Persistent};
    if (f.kind == FaultKind::AgentFull)
        modes.push_back(Mode::LostOnce);
    for (unsigned n : ns)
        for (Mode mode : modes) {
            const Fault fault{f.kind, f.name, n, mode};
            const Outcome o = run(s, fault, &clean);
            ++runs;
            const std::vector<std::string> problems =
                o.problems.empty() ? o.problems : unexplained(o.problems, host::trace());
            if (problems.empty())
                continue;
            ADD_FAILURE() << s.name << " with " << fault.describe() << ":\n"
                          << tr142_test::describe_violations(problems);
            if (++failures >= 3)
                return;
        }
    SweepStats &st = stats()[f.label];
    st.runs += runs;
    st.points += static_cast<unsigned>(ns.size());
    st.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("runs", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(ScenariosByFault, FaultSweep,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                                            ::testing::Range(0, static_cast<int>(families().size()))),
                         [](const auto &p) {
                             return std::string(kScenarios[std::get<0>(p.param)].name) + "_" +
                                    test_label(families()[static_cast<std::size_t>(std::get<1>(p.param))].label);
                         });

// TR142_SWEEP_RUN="scenario family N mode" (mode: transient, persistent or
// lost-once; family as in the test names' labels, e.g. "kmalloc" or
// "agent full") runs that one faulty run, prints its trace and problems, and
// exits without running the tests.
class OneRunTool : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char *wanted = std::getenv("TR142_SWEEP_RUN");
        if (!wanted)
            return;
        std::istringstream in(wanted);
        std::string name, family, mode;
        unsigned n = 0;
        in >> name >> family;
        if (family == "agent" || family == "switch") {
            std::string rest;
            in >> rest;
            family += " " + rest;
        }
        in >> n >> mode;
        const Scenario &s = scenario(name);
        for (const auto &f : families())
            if (f.label == family) {
                const Fault fault{f.kind, f.name, n,
                                  mode == "persistent"  ? Mode::Persistent
                                  : mode == "lost-once" ? Mode::LostOnce
                                                        : Mode::Transient};
                const Outcome o = run(s, fault, &clean_run(s));
                dump_trace(host::trace(), o.steps);
                std::cout << fault.describe() << ":\n" << tr142_test::describe_violations(o.problems);
                std::exit(0);
            }
        std::cerr << "no fault family " << family << "\n";
        std::exit(2);
    }
};
[[maybe_unused]] const auto *const kOneRunTool = ::testing::AddGlobalTestEnvironment(new OneRunTool);

// Prints how much was swept, per fault family.
class SweepReport : public ::testing::Environment {
public:
    void TearDown() override
    {
        unsigned total = 0;
        for (const auto &[label, st] : stats()) {
            std::cout << "[sweep] " << label << ": " << st.points << " values of N, " << st.runs << " runs, "
                      << st.seconds << " s\n";
            total += st.runs;
        }
        std::cout << "[sweep] total runs: " << total << "\n";
        for (const auto &[what, runs] : known_fault_runs())
            std::cout << "[sweep] known fault in " << runs << " runs: " << what << "\n";
    }
};
[[maybe_unused]] const auto *const kReport = ::testing::AddGlobalTestEnvironment(new SweepReport);

} // namespace
