// What each agent port has been told: the state an agent that applied every
// datagram queued for it would hold, and where that state differs from the
// module's tables. Messages that never reached a socket are counted by kind.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "platform_types.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace tr142sim {

struct AgentFlow {
    std::vector<std::int32_t> flows;
    std::vector<int> queues;
    vlm_tr142_vlan_rule_t vlan_rule{};
    vlm_tr142_if_t ifInfo{};
};

struct PortView {
    std::map<std::uint32_t, bool> carrier;                              // ifIndex -> on
    std::map<std::pair<std::uint32_t, std::uint32_t>, AgentFlow> flows; // (ifIndex, connectionId)
    std::optional<std::array<std::int32_t, VLM_TR142_UNI_PORT_NUM>> uni_port_type;
    std::map<std::uint32_t, vlm_tr142_nlmsg_l2_ctrl_t> l2;      // connectionId
    std::map<std::uint32_t, vlm_tr142_nlmsg_mcast_ctrl_t> mcbc; // connectionId (flow form)
    std::map<std::uint32_t, vlm_tr142_if_t> mcast_wans;         // ifIndex (WAN form)
    std::optional<std::array<std::uint8_t, 64>> dscp;
    std::size_t delivered = 0;
    // Messages that never reached the socket: (command name, reason) -> count.
    std::map<std::pair<std::string, std::string>, unsigned> lost;
    // Failed attempts that a retry of the same datagram then delivered.
    unsigned retried = 0;
    // Oddities in what was delivered (an action the agent cannot apply, ...).
    std::vector<std::string> notes;
};

class AgentView {
public:
    // Feeds one trace event; only netlink events and the module's "no agent"
    // log line change the view.
    void apply(const plat::Event &e);
    void apply(const std::vector<plat::Event> &events)
    {
        for (const auto &e : events)
            apply(e);
    }
    // A failed attempt counts as lost once the next attempt to its port is
    // not the same datagram, or when the view is read.
    const std::map<int, PortView> &ports() const;
    const PortView *port(int p) const;
    // Messages the module gave up before any attempt: no agent registered.
    unsigned unsent() const { return unsent_; }
    // The carrier of each ifIndex as the port was last told.
    CarrierMap carrier(int port) const;
    void clear();

private:
    void settle(int port) const;
    void deliver(PortView &v, const std::vector<std::uint8_t> &datagram);
    mutable std::map<int, PortView> ports_;
    struct Pending {
        std::vector<std::uint8_t> bytes;
        int result = 0;
    };
    mutable std::map<int, Pending> pending_;
    unsigned unsent_ = 0;
};

// Name of a message command ("FLOW_ID", "MCAST", ...) of a datagram.
std::string datagram_command_name(const std::vector<std::uint8_t> &datagram);
// "no socket" for -111, "queue full" for -11, "result N" otherwise.
std::string send_failure_text(int result);

std::vector<std::string> agent_view_lines(const AgentView &view);

// Where the agent at `port` believes something else than the module's
// tables (and, for the DSCP table, the switch) say. One line per difference;
// empty when they agree. `dscp` is the switch's table, when set.
std::vector<std::string> divergence_lines(const AgentView &view, int port, const TableSnapshot &tables,
                                          const std::optional<vx_qos_dscp2Pbit_t> &dscp);

} // namespace tr142sim
