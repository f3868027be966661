// Compact views of the event trace and of the connection engine's tables,
// shared by the tests of the engine (the records: records.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "tr142_test.h"

namespace tr142_test {

// Keeps the sending order. The command is checked first because it tells which part of the message
// to read.
inline std::vector<vlm_tr142_nlmsg_flow_id_ctrl_t> flow_id_messages(const std::vector<host::Event> &events)
{
    std::vector<vlm_tr142_nlmsg_flow_id_ctrl_t> out;
    for (const auto &m : sent_messages(events))
        if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_FLOW_ID)
            out.push_back(m.flow_id_ctrl_info);
    return out;
}

// The tests compare this text literally: connection 7 added on interface 10 becomes "flow_id add
// 7@10", so a change of wording breaks their expected lists.
inline std::string describe_message(const vlm_tr142_msg_header_T &m)
{
    switch (m.vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID: {
        const auto &f = m.flow_id_ctrl_info;
        // An action other than ADD reads as del here, while the multicast line below prints the
        // action's number.
        return std::string("flow_id ") + (f.action == TR142_ACTION_ADD ? "add" : "del") + " " +
               std::to_string(f.connectionId) + "@" + std::to_string(f.ifIndex);
    }
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER: {
        const auto &c = m.interface_carrier_ctrl_info;
        return "carrier " + std::to_string(c.ifIndex) + (c.action ? " on" : " off");
    }
    case VLM_TR142_NLMSG_CMD_MCAST:
        return "mcast " + std::to_string(m.mcast_ctrl_info.ifIndex) + " action " +
               std::to_string(m.mcast_ctrl_info.action);
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE:
        return m.uni_port_type_ctrl_info.uni_port_type[0] == OMCI_PORT_TYPE_PPTP ? "uni pptp" : "uni veip";
    default:
        // An unknown command still yields a line, so a message that no test expects shows up in
        // the comparison.
        return "cmd " + std::to_string(m.vlm_tr142_nlmsg_cmd);
    }
}

// What the agent, the OMCI manager and the switch were asked, in order; log
// lines that contain one of `log_keys` are kept too, without their line end.
inline std::vector<std::string> story(const std::vector<host::Event> &events,
                                      const std::vector<std::string> &log_keys = {})
{
    std::vector<std::string> out;
    for (const auto &e : events) {
        switch (e.kind) {
        case host::EventKind::Netlink:
            out.push_back(describe_message(decode_datagram(e.bytes)));
            break;
        case host::EventKind::Omci:
        case host::EventKind::Switch:
            // Keeps the name of the call without its arguments, so a story checks the order of
            // calls and not what they were given.
            out.push_back(e.op);
            break;
        case host::EventKind::Log:
            // With no keys no log line is kept, so an empty story means that nothing was sent or
            // asked, not that nothing was logged.
            for (const auto &key : log_keys)
                if (e.text.find(key) != std::string::npos) {
                    std::string t = e.text;
                    if (!t.empty() && t.back() == '\n')
                        t.pop_back();
                    out.push_back(t);
                    // One matching key is enough; going on would list the line twice when two keys
                    // match it.
                    break;
                }
            break;
        }
    }
    return out;
}

// Only the agent messages, described.
inline std::vector<std::string> messages(const std::vector<host::Event> &events)
{
    std::vector<std::string> out;
    for (const auto &m : sent_messages(events))
        out.push_back(describe_message(m));
    return out;
}

// An empty result covers both an unknown connection and one without interfaces. It takes the lock,
// so call it without holding it.
inline std::vector<unsigned> ifindexes_of(unsigned connectionId)
{
    mutex_guard lock(&update_waninfo_lock);
    std::vector<unsigned> out;
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId);
    if (!conn)
        return out;
    for (auto *node : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
        out.push_back(node->ifIndex);
    return out;
}

inline std::size_t connection_count()
{
    mutex_guard lock(&update_waninfo_lock);
    std::size_t n = 0;
    for (auto *conn : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
        (void)conn;
        n++;
    }
    return n;
}

// -1 stands for no record, which keeps it apart from {0, 0}, a stored flow that has neither a
// match nor rules.
struct VeipFlags {
    int is_match_waninfo = -1;
    int isRuleCfg = -1;
    bool operator==(const VeipFlags &) const = default;
};

inline VeipFlags veip_flags(unsigned connectionId)
{
    mutex_guard lock(&update_waninfo_lock);
    const vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(connectionId);
    if (!node)
        return {};
    return {node->is_match_waninfo, node->isRuleCfg};
}

// Returns -1 for an unknown interface, so 0 means that the WAN exists and its flag is clear.
inline int wan_rule_cfg(unsigned ifIndex)
{
    mutex_guard lock(&update_waninfo_lock);
    const vlm_tr142_waninfo_list_t *w = vlm_tr142_waninfo_entry_get(ifIndex);
    return w ? w->isRuleCfg : -1;
}

// Sits in the namespace of VeipFlags so that GoogleTest finds it by argument-dependent lookup and
// prints both values on a failure.
inline std::ostream &operator<<(std::ostream &os, const VeipFlags &f)
{
    return os << "{match " << f.is_match_waninfo << ", rules " << f.isRuleCfg << "}";
}

} // namespace tr142_test
