// Readable decoding of what the module produced: agent datagrams, switch
// rules, OMCI records. Every decoder reads the bytes into the headers' own
// records (host byte order) and prints numbers, so the text is the same on
// every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace tr142sim {

// "{innerTagIf=1 innerTagVid=100}": only the fields whose mask bits are set.
std::string filter_text(const omci_dm_filter_rule_t &f);
std::string filter_text(const vx_cls_filter_rule_t &f);
// "TRANSPARENT", "TAGGING tpid=0x8100 vid=100 pri=0 dei=0", ...
std::string tag_action_text(const omci_pon_wan_vlan_action_t &a);
std::string tag_action_text(const vx_cls_rule_action_t &a);
std::string action_text(unsigned action); // delete / add / update / action=N
std::string wan_type_text(std::int32_t type);

// Lines of a VLAN rule (first line "rule direction=...").
std::vector<std::string> vlan_rule_lines(const vlm_tr142_vlan_rule_t &r);
// The agent message a datagram carries after its netlink header; false for a
// datagram too short to hold one.
bool datagram_message(const std::vector<std::uint8_t> &datagram, vlm_tr142_msg_header_T *message);
// Whether n bytes at p are all zero.
bool all_zero(const void *p, std::size_t n);
// Lines of one datagram: a summary line and indented detail lines.
std::vector<std::string> datagram_lines(const std::vector<std::uint8_t> &datagram);
// Lines of a switch rule.
std::vector<std::string> cls_rule_lines(const vx_cls_rule_t &r);
std::string flow_config_text(const omci_dm_flow_config_t &c);
std::string dscp_text(const std::uint8_t *table, std::size_t n);
std::string mcbc_info_text(const omci_dm_ds_bc_mc_info_t &r);

// The record a datagram carries (its kind in *kind), or null when it
// carries none.
struct MessageRecord;
const std::uint8_t *datagram_record(const std::vector<std::uint8_t> &datagram, const MessageRecord **kind);
// The layout of a record of a switch or OMCI manager event by its name
// ("rule", "config", "configs": an array of them), or null.
struct TypeDesc;
const TypeDesc *event_record_type(const std::string &name, std::size_t size);

// The message kind of a datagram ("FLOW_ID", ...), or empty when it carries none.
std::string message_kind_name(const std::vector<std::uint8_t> &datagram);

// Lines of one record carried by a switch or OMCI manager event, chosen by
// its name ("rule", "table", "config", "configs"); a record of another name
// or of the wrong size is shown as hexadecimal.
std::vector<std::string> event_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes);

// The same records as JSON objects whose keys are the headers' field names,
// nested as the records are. Enumeration fields are member names (a number
// when no member has the value); every other field is a number.
struct TypeDesc;
std::string record_json(const TypeDesc &type, const void *record);
// {"nlmsghdr":{...},"msg":{"vlm_tr142_nlmsg_cmd":"...","flow_id_ctrl_info":{...}}}
std::string datagram_json(const std::vector<std::uint8_t> &datagram);
// The record decoded, or null for a record of unknown name or size.
std::string event_record_json(const std::string &name, const std::vector<std::uint8_t> &bytes);

// The kernel log text made visible: one trailing line end removed, other
// control characters, backslashes and trailing blanks escaped.
std::string log_text(const std::string &text, bool *had_line_end);
// Any text with control characters escaped (for proc read texts).
std::string escaped(const std::string &text);

} // namespace tr142sim
