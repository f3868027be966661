/*
 * Replays the module's trace events into a picture of what each agent port has been told, then
 * prints that picture or compares it with the module's tables. Events enter through apply(), which
 * sorts netlink attempts into delivered, lost or still waiting; deliver() decodes a delivered
 * datagram and changes the port's maps. An attempt refused by a full queue waits in pending_ until
 * the next attempt on that port, or a read through ports(), settles its fate. Both report
 * functions read through ports() or port(), so their loss counts include attempts that were still
 * waiting. Events must come in trace order, since later messages replace earlier state.
 */
#include "agent_view.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "decode.h"
#include "reflect.h"

namespace tr142sim {

namespace {

// The unicast results the platform gives, in the target's error numbers.
constexpr int kQueueFull = -EAGAIN;
// A send refused this way is final: apply() counts it lost at once, while a full queue leaves the
// datagram waiting for a retry.
constexpr int kNoSocket = -ECONNREFUSED;

template <typename T>
std::string ints(const std::vector<T> &v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

std::string pair_text(std::uint32_t ifIndex, std::uint32_t connectionId)
{
    return "connection " + std::to_string(connectionId) + " on ifIndex " + std::to_string(ifIndex);
}

} // namespace

// The result is also the first half of the key in PortView::lost, so datagrams of one command are
// counted together. A command the enum table has no name for keeps its number.
std::string datagram_command_name(const std::vector<std::uint8_t> &datagram)
{
    vlm_tr142_msg_header_T m{};
    if (!datagram_message(datagram, &m))
        return "short datagram";
    const char *n = kNlCmdEnum.name_of(m.vlm_tr142_nlmsg_cmd);
    if (!n)
        return "command " + std::to_string(m.vlm_tr142_nlmsg_cmd);
    const char *prefix = "VLM_TR142_NLMSG_CMD_";
    // "VLM_TR142_NLMSG_CMD_FLOW_ID" comes out as "FLOW_ID"; a name without the prefix is returned
    // whole.
    return std::strncmp(n, prefix, std::strlen(prefix)) == 0 ? n + std::strlen(prefix) : n;
}

std::string send_failure_text(int result)
{
    if (result == kNoSocket)
        return "no socket";
    if (result == kQueueFull)
        return "queue full";
    return "result " + std::to_string(result);
}

void AgentView::clear()
{
    // Waiting attempts have to go together with the ports: one left behind would be settled into
    // the emptied view at the next read and show up as a loss.
    ports_.clear();
    pending_.clear();
    unsent_ = 0;
}

// Turns the port's waiting attempt, if there is one, into a loss. It is const because reads call
// it too, which is why ports_ and pending_ are mutable.
void AgentView::settle(int port) const
{
    auto it = pending_.find(port);
    if (it == pending_.end())
        return;
    // Both halves of the key are taken from the pending entry, so the count has to come before the
    // erase.
    ports_[port].lost[{datagram_command_name(it->second.bytes), send_failure_text(it->second.result)}]++;
    pending_.erase(it);
}

const std::map<int, PortView> &AgentView::ports() const
{
    // Each settle() erases the entry it is given, so the loop takes a fresh begin() every time and
    // ends when none is left. A read between a refused send and its retry therefore fixes the
    // first attempt as lost, and the retry then counts as a message of its own.
    while (!pending_.empty())
        settle(pending_.begin()->first);
    return ports_;
}

const PortView *AgentView::port(int p) const
{
    // Going through ports() settles the waiting attempts of all ports, not just this one. A port
    // that no netlink event named gives null.
    const auto &all = ports();
    auto it = all.find(p);
    return it == all.end() ? nullptr : &it->second;
}

CarrierMap AgentView::carrier(int port) const
{
    // The parameter hides the method of the same name, hence this->.
    const PortView *v = this->port(port);
    return v ? CarrierMap(v->carrier.begin(), v->carrier.end()) : CarrierMap{};
}

void AgentView::apply(const plat::Event &e)
{
    if (e.kind == plat::EventKind::Log) {
        // The line is recognised by its text alone, so a change of the module's wording has to be
        // made here too. The count is kept for the view as a whole, not per port.
        if (e.text.find("Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid") != std::string::npos)
            ++unsent_;
        return;
    }
    if (e.kind != plat::EventKind::Netlink)
        return;
    // The waiting attempt is judged before this one's result is looked at, because a new refusal
    // would overwrite the port's single pending slot.
    auto pending = pending_.find(e.port);
    if (pending != pending_.end()) {
        // Identical bytes mean a retry, and the earlier failure counts as retried whatever becomes
        // of this attempt. Three refusals of one datagram in a row give retried 2, and the third
        // becomes one loss when it is settled.
        if (pending->second.bytes == e.bytes) {
            ++ports_[e.port].retried;
            pending_.erase(pending);
        } else {
            settle(e.port);
        }
    }
    // This creates the entry even when the send failed, so a port with nothing but losses still
    // shows in the reports.
    PortView &v = ports_[e.port];
    if (e.result >= 0) {
        deliver(v, e.bytes);
        return;
    }
    // Only a full queue is tried again with the same datagram.
    if (e.result == kQueueFull)
        pending_[e.port] = Pending{e.bytes, e.result};
    else
        v.lost[{datagram_command_name(e.bytes), send_failure_text(e.result)}]++;
}

// Entries are stored whole under their key, so a later message replaces an earlier one and nothing
// is merged. A datagram too short to decode leaves a note and is not counted as delivered.
void AgentView::deliver(PortView &v, const std::vector<std::uint8_t> &d)
{
    vlm_tr142_msg_header_T m{};
    if (!datagram_message(d, &m)) {
        v.notes.push_back("a datagram of " + std::to_string(d.size()) + " bytes");
        return;
    }
    // Counted before the command is looked at, so an unknown command or an action that is not
    // applied still counts as delivered.
    ++v.delivered;
    switch (m.vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID: {
        const auto &f = m.flow_id_ctrl_info;
        const auto key = std::make_pair(f.ifIndex, f.connectionId);
        if (f.action == TR142_ACTION_DELETE) {
            if (v.flows.erase(key) == 0)
                v.notes.push_back("FLOW_ID delete of " + pair_text(f.ifIndex, f.connectionId) +
                                  ", which the agent did not hold");
            break;
        }
        // An unknown action leaves the held flows as they were.
        if (f.action != TR142_ACTION_ADD && f.action != TR142_ACTION_UPDATE) {
            v.notes.push_back("FLOW_ID with action " + std::to_string(f.action) + " for " +
                              pair_text(f.ifIndex, f.connectionId));
            break;
        }
        AgentFlow a;
        // The count comes from the datagram, so it is capped before it bounds the loop; a larger
        // one yields just the first VLM_TR142_FLOW_NUM_MAX pairs.
        const std::uint32_t n = f.valid_flow_num < VLM_TR142_FLOW_NUM_MAX ? f.valid_flow_num : VLM_TR142_FLOW_NUM_MAX;
        for (std::uint32_t i = 0; i < n; ++i) {
            a.flows.push_back(f.flowId[i]);
            a.queues.push_back(f.queueId[i]);
        }
        a.vlan_rule = f.vlan_rule;
        a.ifInfo = f.ifInfo;
        // This has to look before the assignment below, which creates the key. The repeated add
        // still takes effect, and an update for a pair not held is stored without a note.
        if (f.action == TR142_ACTION_ADD && v.flows.count(key))
            v.notes.push_back("FLOW_ID add of " + pair_text(f.ifIndex, f.connectionId) +
                              " again, with no delete before it");
        v.flows[key] = a;
        break;
    }
    case VLM_TR142_NLMSG_CMD_MCAST: {
        const auto &mc = m.mcast_ctrl_info;
        // The WAN form names an interface and carries no flow.
        const bool wan_form = mc.connectionId == 0 && mc.flowId == 0 && mc.isMcRule == 0 &&
                              all_zero(&mc.vlan_rule, sizeof mc.vlan_rule) &&
                              (mc.ifIndex != 0 || !all_zero(&mc.ifInfo, sizeof mc.ifInfo));
        // One command carries two kinds of message, kept in separate maps: mcast_wans by ifIndex,
        // mcbc by connectionId. A message with all the tested fields zero falls to the flow form,
        // under connection 0. Deletes of something not held pass without a note here, unlike those
        // of FLOW_ID and L2.
        if (wan_form) {
            if (mc.action == TR142_ACTION_DELETE)
                v.mcast_wans.erase(mc.ifIndex);
            else
                v.mcast_wans[mc.ifIndex] = mc.ifInfo;
        } else if (mc.action == TR142_ACTION_DELETE) {
            v.mcbc.erase(mc.connectionId);
        } else {
            v.mcbc[mc.connectionId] = mc;
        }
        break;
    }
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE: {
        std::array<std::int32_t, VLM_TR142_UNI_PORT_NUM> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = m.uni_port_type_ctrl_info.uni_port_type[i];
        // Setting the optional is what separates a port told all zeros from one never told.
        v.uni_port_type = t;
        break;
    }
    case VLM_TR142_NLMSG_CMD_L2: {
        const auto &l = m.l2_ctrl_info;
        if (l.action == TR142_ACTION_DELETE) {
            if (v.l2.erase(l.connectionId) == 0)
                v.notes.push_back("L2 delete of connection " + std::to_string(l.connectionId) +
                                  ", which the agent did not hold");
        } else {
            // Anything but a delete is stored, whatever its action value.
            v.l2[l.connectionId] = l;
        }
        break;
    }
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER:
        // Only action 1 means on; any other value is recorded as off.
        v.carrier[m.interface_carrier_ctrl_info.ifIndex] = m.interface_carrier_ctrl_info.action == 1;
        break;
    case VLM_TR142_NLMSG_CMD_DSCP2PBIT: {
        std::array<std::uint8_t, 64> t{};
        std::memcpy(t.data(), m.dscp2pbit_ctrl_info.dscp, t.size());
        v.dscp = t;
        break;
    }
    default:
        v.notes.push_back("a datagram with command " + std::to_string(m.vlm_tr142_nlmsg_cmd));
        break;
    }
}

namespace {

// Gives, say, "2 FLOW_ID (queue full), 1 MCAST (no socket)", in the map's order: by command, then
// by reason.
std::string lost_text(const PortView &v)
{
    std::string s;
    for (const auto &[k, n] : v.lost)
        s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + k.first + " (" + k.second + ")";
    return s;
}

unsigned lost_total(const PortView &v)
{
    unsigned n = 0;
    for (const auto &[k, c] : v.lost)
        n += c;
    return n;
}

std::string port_types(const std::array<std::int32_t, VLM_TR142_UNI_PORT_NUM> &t)
{
    std::string s;
    for (auto x : t) {
        const char *n = kPortTypeEnum.name_of(x);
        std::string name = n ? n : std::to_string(x);
        const std::string prefix = "OMCI_PORT_TYPE_";
        // rfind from position 0 tests for a leading prefix without searching the rest. A type
        // without a name stays a number and passes through unchanged.
        if (name.rfind(prefix, 0) == 0)
            name = name.substr(prefix.size());
        s += (s.empty() ? "" : " ") + name;
    }
    return s;
}

std::string if_text(const vlm_tr142_if_t &i)
{
    if (all_zero(&i, sizeof i))
        return "no WAN values (all-zero ifInfo)";
    return "vid=" + std::to_string(i.vid) + " pri=" + std::to_string(i.pri) + " type=" + wan_type_text(i.type) +
           " mvid=" + std::to_string(i.mvid) + (i.specific_rule ? " specific_rule=1" : "");
}

} // namespace

std::vector<std::string> agent_view_lines(const AgentView &view)
{
    std::vector<std::string> out;
    // This read settles the waiting attempts, so the loss counts printed below are final.
    const auto &ports = view.ports();
    if (ports.empty())
        out.push_back("agent view: no message was ever addressed to an agent");
    if (view.unsent())
        out.push_back("not sent, no agent registered: " + std::to_string(view.unsent()) + " message(s)");
    for (const auto &[port, v] : ports) {
        out.push_back("agent " + std::to_string(port) + ": " + std::to_string(v.delivered) + " message(s) delivered, " +
                      std::to_string(lost_total(v)) + " lost" +
                      (v.lost.empty() ? std::string() : " (" + lost_text(v) + ")") +
                      (v.retried ? ", " + std::to_string(v.retried) + " attempt(s) retried" : std::string()));
        std::string carrier;
        for (const auto &[i, on] : v.carrier)
            carrier += (carrier.empty() ? "" : ", ") + std::to_string(i) + (on ? " on" : " off");
        out.push_back("  carrier: " + (carrier.empty() ? std::string("never told") : carrier));
        out.push_back("  flows: " + std::to_string(v.flows.size()));
        for (const auto &[k, f] : v.flows) {
            out.push_back("    ifIndex " + std::to_string(k.first) + " connection " + std::to_string(k.second) +
                          " flows=" + ints(f.flows) + " queues=" + ints(f.queues) + " (" + if_text(f.ifInfo) + ")");
            const auto rule = vlan_rule_lines(f.vlan_rule);
            for (const auto &l : rule)
                out.push_back("      " + l);
        }
        out.push_back("  UNI port type: " +
                      (v.uni_port_type ? port_types(*v.uni_port_type) : std::string("never told")));
        out.push_back("  L2 flows: " + std::to_string(v.l2.size()));
        for (const auto &[id, l] : v.l2)
            out.push_back("    connection " + std::to_string(id) + " flowId=" + std::to_string(l.flowId) +
                          " direction=" + direction_name(l.vlan_rule.direction) +
                          " briIdx=" + std::to_string(l.briIdx));
        out.push_back("  MC/BC flows: " + std::to_string(v.mcbc.size()));
        for (const auto &[id, mc] : v.mcbc)
            out.push_back("    connection " + std::to_string(id) + (mc.isMcRule ? " multicast" : " broadcast") +
                          " flowId=" + std::to_string(mc.flowId) + " filter" + filter_text(mc.vlan_rule.dsFilterRule));
        std::string wans;
        for (const auto &[i, info] : v.mcast_wans)
            wans += (wans.empty() ? "" : ", ") + std::to_string(i);
        out.push_back("  multicast WANs: " + (wans.empty() ? std::string("none") : wans));
        out.push_back("  DSCP table: " +
                      (v.dscp ? dscp_text(v.dscp->data(), v.dscp->size()) : std::string("never told")));
        for (const auto &n : v.notes)
            out.push_back("  note: " + n);
    }
    return out;
}

// Compares flows, L2, MC/BC and multicast WANs in both directions: entries the agent holds beyond
// the tables, and entries in the tables that it lacks. Carrier and port type are not read from the
// tables directly; their expected values are derived from the flows.
std::vector<std::string> divergence_lines(const AgentView &view, int port, const TableSnapshot &t,
                                          const std::optional<vx_qos_dscp2Pbit_t> &dscp)
{
    std::vector<std::string> out;
    // Used for a port that was never addressed, so the tables are then compared with an empty
    // state instead of not at all.
    static const PortView kNothing;
    const PortView *found = view.port(port);
    const PortView &v = found ? *found : kNothing;
    if (view.unsent())
        out.push_back(std::to_string(view.unsent()) + " message(s) not sent: no agent registered");
    if (!v.lost.empty())
        out.push_back("lost on the way to agent " + std::to_string(port) + ": " + lost_text(v));

    // The flows the module has told, or should have told, the agent.
    std::uint32_t transparent = 0;
    for (const auto &w : t.wans)
        if (w.type == OMCI_MODE_BRIDGE && w.vid == -1 && w.pri == -1) {
            // The first such WAN counts, and 0 stays as the mark for none.
            transparent = w.ifIndex;
            break;
        }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::int32_t>> expected;
    // A connection yields one entry per interface: connection 5 on ifIndexes 10 and 11 with flows
    // 101 and 4096 gives (10,5) and (11,5), each with [101,4096].
    for (const auto &c : t.connections)
        for (auto i : c.ifIndexes) {
            std::vector<std::int32_t> f;
            for (auto id : c.flowIds)
                f.push_back(static_cast<std::int32_t>(id));
            expected[{i, c.connectionId}] = f;
        }
    // Counts every unmatched VEIP flow that has a switch rule, while only those with the SMUX bit
    // add an expected flow. A CF-only flow expects nothing in the agent's flow table, yet still
    // counts for the carrier and the port type below.
    std::size_t carried = 0;
    for (const auto &n : t.veips)
        if (n.is_match_waninfo == 0 && n.isRuleCfg != 0) {
            ++carried;
            if (transparent && (n.isRuleCfg & TR142_RULE_TYPE_SMUX))
                expected[{transparent, n.info.connectionId}] = {static_cast<std::int32_t>(n.info.flowId)};
        }
    for (const auto &[k, f] : v.flows) {
        // Flow ids compare as ordered lists, so the same ids in another order count as a
        // difference.
        auto it = expected.find(k);
        if (it == expected.end())
            out.push_back("agent still holds flows " + ints(f.flows) + " of " + pair_text(k.first, k.second) +
                          ", which the module has let go");
        else if (it->second != f.flows)
            out.push_back(pair_text(k.first, k.second) + ": the agent holds flows " + ints(f.flows) + ", the module " +
                          ints(it->second));
    }
    for (const auto &[k, f] : expected)
        if (!v.flows.count(k))
            out.push_back("the module ties " + pair_text(k.first, k.second) + " (flows " + ints(f) +
                          "), the agent does not know it");

    // Carrier: up while an interface carries flows.
    std::set<std::uint32_t> wan_ids;
    for (const auto &w : t.wans)
        wan_ids.insert(w.ifIndex);
    std::set<std::uint32_t> interfaces = wan_ids;
    // Interfaces the agent was told about are added, so a carrier left on for a WAN that is gone
    // from the table is still checked.
    for (const auto &[i, on] : v.carrier)
        interfaces.insert(i);
    for (auto i : interfaces) {
        bool flows = false;
        for (const auto &[k, f] : expected)
            flows = flows || k.first == i;
        if (i == transparent && carried > 0)
            flows = true;
        auto it = v.carrier.find(i);
        // A carrier never told counts as off, so an idle interface without one gives no line.
        const bool agent_on = it != v.carrier.end() && it->second;
        if (agent_on && !flows)
            out.push_back("carrier of ifIndex " + std::to_string(i) + " is on at the agent, but no flow uses it");
        else if (!agent_on && flows)
            out.push_back("ifIndex " + std::to_string(i) + " carries flows, but the agent's carrier is " +
                          (it == v.carrier.end() ? "unknown" : "off"));
    }

    // UNI port type: PPTP while unmatched flows have switch rules on the transparent WAN.
    if (t.options.tr247_rule_type & TR142_RULE_TYPE_CF) {
        const bool pptp = transparent != 0 && carried > 0;
        bool agent_pptp = false;
        if (v.uni_port_type) {
            // Each port has to be PPTP for the agent to count as told so; one that differs, or no
            // message at all, counts as the VEIP state.
            agent_pptp = true;
            for (auto x : *v.uni_port_type)
                agent_pptp = agent_pptp && x == OMCI_PORT_TYPE_PPTP;
        }
        if (pptp != agent_pptp)
            out.push_back(
                std::string("UNI port type: the module has ") +
                (pptp ? "unmatched flows on the transparent WAN (PPTP)" : "no transparently carried flow (VEIP)") +
                ", the agent was told " + (v.uni_port_type ? port_types(*v.uni_port_type) : std::string("nothing")));
    }

    // L2 flows are compared by id alone. Leftovers are reported under any options, but a missing
    // flow only when rule_type_for_pptp has the SMUX bit.
    std::set<std::uint32_t> l2;
    for (const auto &r : t.l2)
        l2.insert(r.connectionId);
    for (const auto &[id, r] : v.l2)
        if (!l2.count(id))
            out.push_back("agent still holds L2 flow " + std::to_string(id) + ", which the module has let go");
    if (t.options.rule_type_for_pptp & TR142_RULE_TYPE_SMUX)
        for (auto id : l2)
            if (!v.l2.count(id))
                out.push_back("the module holds L2 flow " + std::to_string(id) + ", the agent does not know it");

    // Ids alone are compared here too, and no option gates either direction.
    std::set<std::uint32_t> mcbc;
    for (const auto &r : t.mcbc)
        mcbc.insert(r.connectionId);
    for (const auto &[id, r] : v.mcbc)
        if (!mcbc.count(id))
            out.push_back("agent still holds MC/BC flow " + std::to_string(id) + ", which the module has let go");
    for (auto id : mcbc)
        if (!v.mcbc.count(id))
            out.push_back("the module holds MC/BC flow " + std::to_string(id) + ", the agent does not know it");
    for (const auto &[i, info] : v.mcast_wans)
        if (!wan_ids.count(i))
            out.push_back("agent still holds the multicast WAN " + std::to_string(i) +
                          ", which the WAN table has let go");
    for (const auto &w : t.wans)
        if (!v.mcast_wans.count(w.ifIndex))
            out.push_back("WAN " + std::to_string(w.ifIndex) +
                          " is in the WAN table, the agent's multicast WANs lack it");

    // Compared only when the caller passes the switch's table; an agent that never got one then
    // counts as differing.
    if (dscp && (!v.dscp || std::memcmp(v.dscp->data(), dscp->dscp, v.dscp->size()) != 0))
        out.push_back(std::string("DSCP table: the switch has ") + dscp_text(dscp->dscp, sizeof dscp->dscp) +
                      ", the agent " +
                      (v.dscp ? dscp_text(v.dscp->data(), v.dscp->size()) : std::string("never got one")));
    return out;
}

} // namespace tr142sim
