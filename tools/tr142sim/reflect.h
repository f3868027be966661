// A small reflection table per record type: field name, offset, size and
// the names of its enumeration values, built from the headers' own types.
// One generic mechanism sets "a.b[i].c=VALUE" paths in any record and names
// enumeration values when the trace is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tr142sim {

struct EnumEntry {
    const char *name;
    std::int64_t value;
};

struct EnumDesc {
    const char *type;
    std::vector<EnumEntry> entries;
    // Name of a value, or null.
    const char *name_of(std::int64_t value) const;
    std::optional<std::int64_t> value_of(const std::string &name) const;
};

enum class FieldKind { Unsigned, Signed, Enum, Mask, Record };

struct TypeDesc;

struct FieldDesc {
    const char *name;
    std::size_t offset;
    std::size_t size;  // size of one element
    std::size_t count; // 0 for a plain field, N for an array of N elements
    FieldKind kind;
    const EnumDesc *enums; // Enum and Mask fields; optional name table for integers
    const TypeDesc *sub;   // Record fields
};

struct TypeDesc {
    const char *name;
    std::size_t size;
    std::vector<FieldDesc> fields;
    const FieldDesc *find(const std::string &name) const;
};

// Record types whose fields a scenario may set, and those the module hands
// out (agent messages, switch rules), which the JSON trace names field by field.
extern const TypeDesc kFilterRuleType;
extern const TypeDesc kVlanActionType;
extern const TypeDesc kVeipInfoType;
extern const TypeDesc kL2InfoType;
extern const TypeDesc kMcBcInfoType;
extern const TypeDesc kFlowConfigType;
extern const TypeDesc kQosQueueConfType;
extern const TypeDesc kQosQueuesType;
extern const TypeDesc kWanifFlowqType;
extern const TypeDesc kDscp2pbitType;       // omci_dm_qos_dscp2pbit_t
extern const TypeDesc kNlmsghdrType;        // struct nlmsghdr
extern const TypeDesc kVlanRuleType;        // vlm_tr142_vlan_rule_t
extern const TypeDesc kIfType;              // vlm_tr142_if_t
extern const TypeDesc kFlowIdCtrlType;      // vlm_tr142_nlmsg_flow_id_ctrl_t
extern const TypeDesc kMcastCtrlType;       // vlm_tr142_nlmsg_mcast_ctrl_t
extern const TypeDesc kUniPortTypeCtrlType; // vlm_tr142_nlmsg_uni_port_type_ctrl_t
extern const TypeDesc kL2CtrlType;          // vlm_tr142_nlmsg_l2_ctrl_t
extern const TypeDesc kCarrierCtrlType;     // vlm_tr142_nlmsg_interface_carrier_ctrl_t
extern const TypeDesc kDscpCtrlType;        // vlm_tr142_nlmsg_dscp2pbit_ctrl_t
extern const TypeDesc kClsFilterRuleType;   // vx_cls_filter_rule_t
extern const TypeDesc kClsActionType;       // vx_cls_rule_action_t
extern const TypeDesc kClsRuleType;         // vx_cls_rule_t
extern const TypeDesc kSwitchDscpType;      // vx_qos_dscp2Pbit_t

// The record each message kind of the module carries, with the union
// member that holds it (the decoders and the expectations read it).
struct MessageRecord {
    std::int32_t cmd;
    const char *kind;   // "FLOW_ID": the command without its family prefix
    const char *member; // "flow_id_ctrl_info"
    const TypeDesc *type;
};
const std::vector<MessageRecord> &message_records();
const MessageRecord *message_record(std::int32_t cmd);
const MessageRecord *message_record(const std::string &kind);

// Every record type above, by its header name (help, completion).
const std::vector<const TypeDesc *> &record_types();
const TypeDesc *record_type(const std::string &name);
// Every settable path of a record: "usFilterRule.innerTagVid", "dscp[0..7]" for arrays.
std::vector<std::string> field_paths(const TypeDesc &type);

// Enumerations, also used by the trace decoders.
extern const EnumDesc kRuleDirEnum;
extern const EnumDesc kFilterMaskEnum;
extern const EnumDesc kTagActionEnum;
extern const EnumDesc kTpidActionEnum;
extern const EnumDesc kVidActionEnum;
extern const EnumDesc kPriActionEnum;
extern const EnumDesc kDeiActionEnum;
extern const EnumDesc kDsPriActEnum;
extern const EnumDesc kQueueTypeEnum;
extern const EnumDesc kSchedulerEnum;
extern const EnumDesc kPortTypeEnum;
extern const EnumDesc kWanModeEnum;
extern const EnumDesc kNlCmdEnum;
extern const EnumDesc kClsDirEnum;
extern const EnumDesc kClsFilterMaskEnum;
extern const EnumDesc kClsTagActionEnum;
extern const EnumDesc kClsTpidActionEnum;
extern const EnumDesc kClsVidActionEnum;
extern const EnumDesc kClsPriActionEnum;
extern const EnumDesc kClsDeiActionEnum;
extern const EnumDesc kClsDsPriActEnum;
const std::vector<const EnumDesc *> &enum_types();
const EnumDesc *enum_type(const std::string &name);

// A filter field with the mask bit that makes it count. The OMCI filter and
// the switch filter share names and bits; only the OMCI one has egressIfId.
struct FilterField {
    const char *name;
    std::uint32_t bit;
    bool shown_hex; // TPIDs, Ethernet type and port masks read better in hexadecimal
};
const std::vector<FilterField> &filter_fields(); // OMCI filter, in record order

// A parse failure with a message for the user.
struct FieldError {
    std::string message;
};

// Parses a scenario number: decimal, 0x hexadecimal, optionally negative.
std::optional<std::int64_t> parse_number(const std::string &word);

// Sets the field named by path (e.g. "usFilterRule.innerTagVid",
// "dsFilterRule.dscp[0]", "queue[2].type") in the record at base, which has
// layout type, from value (a number, an enumeration member name, or for a
// mask '|'-joined bit names and numbers). Throws FieldError.
void set_field(const TypeDesc &type, void *base, const std::string &path, const std::string &value);

// Applies "PATH=VALUE" words in order. Throws FieldError. A path given twice
// is a warning (the last one wins), as is a filter value whose mask bit the
// record does not set.
void set_fields(const TypeDesc &type, void *base, const std::vector<std::string> &assignments,
                std::vector<std::string> *warnings = nullptr);

// "did you mean" support: the closest of the candidates by edit distance
// (or the one that ends with "_WORD"), or empty when none is close enough.
std::string closest(const std::string &word, const std::vector<std::string> &candidates);
// "; did you mean 'X'?" or empty.
std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates);
// "a, b, c"
std::string joined(const std::vector<std::string> &names);
std::vector<std::string> member_names(const EnumDesc &e);

} // namespace tr142sim
