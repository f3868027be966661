// What the runner sees of a platform that runs the module, in values of its
// own: the module's trace, the agent's sockets, the OMCI manager's flows and
// the switch's MAC-limit groups. Every backend reports in these types, so
// the language (parser, printers, views) knows no platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "omci_dm_sd.h"

namespace tr142sim::plat {

// A fault that keeps failing, a switch result that stays forced.
constexpr unsigned kForever = ~0u;

// The points `fail` names and the switch operations `switch fail` names, as
// every platform knows them (the scenario language checks its lines
// against them before anything runs).
const std::vector<std::string> &fault_points();
namespace sw {
const std::vector<std::string> &operations();
} // namespace sw

// ---------------------------------------------------------------- trace --
enum class EventKind { Log, Netlink, Switch, Omci };

struct Scalar {
    std::string name;
    std::int64_t value;
};

struct Record {
    std::string name;                // "rule", "table", "config", "configs", ...
    std::vector<std::uint8_t> bytes; // the record as it was after the call
};

// One printk, netlink unicast attempt, switch call or OMCI manager call.
struct Event {
    EventKind kind = EventKind::Log;
    std::string text;                // Log: the exact formatted text
    int port = 0;                    // Netlink: destination port id
    int result = 0;                  // Netlink / Switch / Omci: what the call returned
    std::vector<std::uint8_t> bytes; // Netlink: the whole datagram as the module built it
    std::string op;                  // Switch / Omci: "vx_cls_rule_add", "omci_dmm_qos_flow_expand", ...
    std::vector<Scalar> scalars;     // scalar arguments by name, in argument order
    std::vector<Record> records;     // record arguments

    std::optional<std::int64_t> scalar(const std::string &name) const
    {
        for (const auto &s : scalars)
            if (s.name == name)
                return s.value;
        return std::nullopt;
    }
    const Record *record(const std::string &name) const
    {
        for (const auto &r : records)
            if (r.name == name)
                return &r;
        return nullptr;
    }
};

// -------------------------------------------------------------- agents --
namespace agent {
constexpr int kDefaultPort = 100;
// A socket's receive buffer unless it asks for another (net.core.rmem_default).
constexpr int kDefaultRcvbuf = 212992;
// How an agent socket is opened.
struct Socket {
    bool live = false; // reads every datagram as it arrives, so its queue never fills
    int rcvbuf = 0;    // bytes asked for with SO_RCVBUF(FORCE); 0: the default
};
enum class Open { Opened, AlreadyOpen, InUse };
} // namespace agent

// ---------------------------------------------------------------- OMCI --
namespace omci {
// Ids the manager gives the further flows of an expansion start here.
constexpr unsigned int kFirstSubFlowId = 0x1000;
struct Flow {
    omci_dm_flow_config_t qos{};        // current QoS (flowId = the flow)
    std::vector<unsigned int> expanded; // ids serving this OMCI flow when expanded, own id first
};
} // namespace omci

// -------------------------------------------------------------- switch --
namespace sw {
struct MacGroup {
    int id = 0;
    unsigned int portId = 0;
    int limiter = 0;
    std::vector<std::pair<int, int>> vids; // (vid, limiter)
};
} // namespace sw

} // namespace tr142sim::plat
