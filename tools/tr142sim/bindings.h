// Which VEIP flow is tied to which WAN, and why: a copy of the module's
// tables taken under its locks, the ties worked out from it, and their text
// and Graphviz renderings. Reading and rendering are separate so the
// rendering can be checked on tables built by hand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace tr142sim {

// ------------------------------------------------------------ snapshot --
struct SnapWan {
    std::uint32_t ifIndex = 0;
    std::int32_t vid = 0, pri = 0, type = 0, mvid = 0;
    std::uint8_t isRuleCfg = 0;
};
struct SnapVeip {
    omci_dm_veip_info_t info{};
    std::uint8_t is_match_waninfo = 0;
    std::uint8_t isRuleCfg = 0;
};
struct SnapConnection {
    std::uint32_t connectionId = 0;
    std::uint8_t specific_rule = 0;
    std::uint32_t valid_queue_num = 0;
    std::vector<std::uint32_t> flowIds; // flow_qos_config[i].flowId for i < valid_queue_num (at most 8)
    vlm_tr142_vlan_rule_t vlan_rule{};
    std::vector<std::uint32_t> ifIndexes;
};
struct SnapOptions {
    unsigned tr247 = 0;           // tr247_set_rule_for_unmatched_veip
    unsigned tr247_rule_type = 0; // tr247_rule_type_for_unmatched_veip
    unsigned specific_rule = 0;   // specific_rule_for_unmatched_veip
    unsigned rule_type_for_pptp = 0;
    unsigned device_type = 0;
};
struct TableSnapshot {
    std::vector<SnapWan> wans;
    std::vector<SnapVeip> veips;
    std::vector<SnapConnection> connections;
    std::vector<omci_dm_l2_info_t> l2;
    std::vector<omci_dm_ds_bc_mc_info_t> mcbc;
    vlm_tr142_qos_queues_t qos{};
    int queues_in_use = 1;
    SnapOptions options;
    std::int32_t nl_pid = 0; // the agent's port the module sends to (0: none)
};

// --------------------------------------------------------------- match --
// The module's VEIP/WAN match, told as a reason: whether the flow belongs to
// the WAN and which rule decided ("wildcard", "TR-247 on", "filter passed",
// "TR-247 pass: transparent WAN", or the first filter test that failed).
struct MatchReason {
    bool matched = false;
    std::string why;
};
MatchReason explain_match(const omci_dm_veip_info_t &veip, int vid, int pri, int type, const SnapOptions &options);

// ------------------------------------------------------------ bindings --
enum class TieKind { Match, Wildcard, Specific, Transparent };
const char *tie_kind_text(TieKind k);

struct Tie {
    std::uint32_t connectionId = 0;
    TieKind kind = TieKind::Match;
    std::uint32_t omciFlowId = 0;    // the VEIP record's flow id (0 without a record)
    std::vector<std::int64_t> flows; // flow ids the agent is told
    std::vector<int> queues;         // their queue ids (255: no QoS queue)
    bool tr247 = false;              // TR-247 is on and the filter alone would not take this WAN
    std::vector<std::string> stale;  // parts of the copied rule that differ from the VEIP record now
    bool no_record = false;          // no VEIP record has the connection's id
    std::string no_longer_matches;   // Match: why the VEIP record now fails this WAN
    std::string carried;             // Transparent: "SMUX", "CF", "SMUX+CF"
};

struct WanBinding {
    std::uint32_t ifIndex = 0;
    bool in_table = true; // false: a connection holds an ifIndex that has no WAN entry
    std::int32_t vid = 0, pri = 0, type = 0, mvid = 0;
    bool transparent = false;
    std::vector<Tie> ties;
};

struct UnmatchedVeip {
    std::uint32_t connectionId = 0;
    std::uint32_t flowId = 0;
    std::vector<std::pair<std::uint32_t, std::string>> reasons; // per WAN: why it did not match
    std::vector<std::uint32_t> would_match;                     // WANs it matches now without being tied
    bool specific_candidate = false;                            // asks for untagged frames upstream
};

struct SwitchFlow {
    std::uint32_t connectionId = 0;
    std::string text;                 // the record in one line
    std::vector<vx_cls_rule_t> rules; // switch rules under its index
};

struct Bindings {
    SnapOptions options;
    std::vector<WanBinding> wans;
    std::vector<UnmatchedVeip> unmatched;
    std::vector<SwitchFlow> veip_rules; // VEIP flows with switch rules of their own
    std::vector<SwitchFlow> l2;
    std::vector<SwitchFlow> mcbc;
    vlm_tr142_qos_queues_t qos{};
    int queues_in_use = 1;
    std::size_t stale_ties() const;
};

// The ties of a snapshot; `rules` are the switch rules in force.
Bindings compute_bindings(const TableSnapshot &tables, const std::vector<vx_cls_rule_t> &rules);

// Carrier of each ifIndex as the agent was last told (absent: never told).
using CarrierMap = std::map<std::uint32_t, bool>;

std::vector<std::string> bindings_lines(const Bindings &b, const CarrierMap *carrier = nullptr);
// A Graphviz digraph: VEIP flows, connections and WANs with their ties.
std::string bindings_dot(const Bindings &b, const CarrierMap *carrier = nullptr);

// Draws a Graphviz graph into an SVG file with Graphviz's dot program;
// false, with the reason, when the program is missing or fails.
bool dot_to_svg(const std::string &dot, const std::string &svg_file, std::string *why);

// "BOTH", "ONLY_US", ... or the number.
std::string direction_name(std::int32_t d);

// The parts of a connection's copied rule that differ from a VEIP record,
// as "us filter{...} kept, record now {...}" lines.
std::vector<std::string> rule_differences(const vlm_tr142_vlan_rule_t &copied, const omci_dm_veip_info_t &record);

} // namespace tr142sim
