/*
 * Turns raw netlink datagrams, switch rules and event records into readable text lines or JSON.
 * For text, a datagram is checked for length, copied into a message struct, and passed to the
 * formatter that kMessageKinds gives for its command; bytes or header values that differ from what
 * is expected are then added as extra lines. For JSON, type descriptors are walked and each field
 * is read from the bytes by its offset and size. Event records go through a second table, keyed by
 * name and checked against the record size, which serves both forms. The code keeps no state
 * between calls, so its functions can be used in any order.
 */
#include "decode.h"

#include <cstdio>
#include <cstring>
#include <linux/netlink.h>

#include "json.h"
#include "reflect.h"

namespace tr142sim {

namespace {

std::string hex_u(std::uint64_t v)
{
    // The longest result is "0x", sixteen digits and the terminator, 19 bytes, so the buffer
    // cannot overflow.
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Name of an enumeration value without its family prefix, or the number.
std::string short_name(const EnumDesc &e, std::int64_t value, const char *prefix)
{
    // A value without a name comes back as its decimal number, so unknown values stay visible in
    // the output.
    const char *n = e.name_of(value);
    if (!n)
        return std::to_string(value);
    const std::size_t len = std::strlen(prefix);
    // With the prefix "OMCI_MODE_", a name "OMCI_MODE_X" is shortened to "X"; a name that does not
    // start with the prefix is kept whole.
    if (std::strncmp(n, prefix, len) == 0)
        return n + len;
    return n;
}

// Reads a field in the host's byte order. The wider sizes go through memcpy because the address
// may point into a plain byte buffer with no alignment for the type.
std::uint64_t read_unsigned(const std::uint8_t *at, std::size_t size)
{
    switch (size) {
    case 1:
        return *at;
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    // Every size other than 1, 2 or 4 reads eight bytes, so a descriptor must not give a size such
    // as 3 or 6.
    default: {
        std::uint64_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    }
}

std::int64_t read_signed(const std::uint8_t *at, std::size_t size)
{
    const std::uint64_t u = read_unsigned(at, size);
    if (size >= 8)
        return static_cast<std::int64_t>(u);
    // Sign extension by wraparound: flipping the sign bit and subtracting it again moves the upper
    // half of the range below zero. For one byte, 0xff ^ 0x80 is 0x7f, and 0x7f - 0x80 gives -1;
    // 0x7f becomes 0xff, and 0xff - 0x80 gives 127 again.
    const std::uint64_t sign = std::uint64_t{1} << (size * 8 - 1);
    return static_cast<std::int64_t>((u ^ sign) - sign);
}

// The fields whose mask bits are set, by the filter's own layout; then any
// bit that no field of this filter owns.
std::string filter_of(const TypeDesc &type, const void *record)
{
    const auto *base = static_cast<const std::uint8_t *>(record);
    // The type must have a filterMask field, as the result of the lookup is used without a test.
    const FieldDesc *mask_field = type.find("filterMask");
    const auto mask = static_cast<std::uint32_t>(read_unsigned(base + mask_field->offset, mask_field->size));
    std::string out = "{";
    std::uint32_t known = 0;
    for (const auto &ff : filter_fields()) {
        const FieldDesc *f = type.find(ff.name);
        if (!f)
            continue;
        // The bit is noted before the mask is tested, and only when this layout has the field. A
        // mask bit whose field is absent here therefore stays out of known and is reported at the
        // end.
        known |= ff.bit;
        if (!(mask & ff.bit))
            continue;
        out += (out.size() > 1 ? " " : "") + std::string(ff.name) + "=";
        const std::uint8_t *at = base + f->offset;
        // A nonzero count marks an array. The loop steps one byte per element, so it suits byte
        // arrays such as addresses, printed as two hex digits each.
        if (f->count) {
            for (std::size_t i = 0; i < f->count; ++i) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02x", at[i]);
                out += (i ? "," : "");
                out += buf;
            }
        } else {
            const std::uint64_t v = read_unsigned(at, f->size);
            out += ff.shown_hex ? hex_u(v) : std::to_string(v);
        }
    }
    // Example: with mask 0x5 and known 0x1, the remaining bit is printed as "mask+0x4", so a set
    // bit is never dropped silently.
    if (mask & ~known)
        out += (out.size() > 1 ? " " : "") + std::string("mask+") + hex_u(mask & ~known);
    return out + "}";
}

// A template because the two action structs share these field names but are separate types; both
// public tag_action_text overloads end up here.
template <typename A>
std::string tag_action_common(const A &a)
{
    std::string out = short_name(kTagActionEnum, a.tagAction, "OMCI_PON_WAN_VLAN_TAGIF_");
    const auto tag = static_cast<std::int32_t>(a.tagAction);
    // A tagging or modifying action gets its details even when they are all zero, since zero is
    // then a real value to write. Any other action gets them only if some field is nonzero;
    // otherwise its name alone is returned.
    const bool detail = tag == OMCI_PON_WAN_VLAN_TAGIF_TAGGING || tag == OMCI_PON_WAN_VLAN_TAGIF_MODIFY ||
                        a.tagTpidAction || a.tagVidAction || a.tagPriAction || a.tagDeiAction || a.assignedTpid ||
                        a.assignedVid || a.assignedPri || a.assignedDei;
    if (!detail)
        return out;
    // An assigned value is shown as the value; another source by its name,
    // with the assigned value when one is stored anyway.
    auto part = [](const char *label, const EnumDesc &e, std::int64_t act, const char *prefix, std::int64_t value,
                   bool as_hex) {
        // The cast to 32 bits keeps a negative value from being widened to sixteen hex digits: -1
        // prints as 0xffffffff.
        std::string v = as_hex ? hex_u(static_cast<std::uint32_t>(value)) : std::to_string(value);
        // Action 0 means the assigned value is the source. An assigned vid of 5 gives " vid=5";
        // with a nonzero action the source's name comes first and the stored value follows as
        // "(5)", or is left out when it is 0.
        if (act == 0)
            return std::string(" ") + label + "=" + v;
        std::string s = std::string(" ") + label + "=" + short_name(e, act, prefix);
        if (value)
            s += "(" + v + ")";
        return s;
    };
    out += part("tpid", kTpidActionEnum, a.tagTpidAction, "OMCI_PON_WAN_VLAN_TPID_", a.assignedTpid, true);
    out += part("vid", kVidActionEnum, a.tagVidAction, "OMCI_PON_WAN_VLAN_VID_", a.assignedVid, false);
    out += part("pri", kPriActionEnum, a.tagPriAction, "OMCI_PON_WAN_VLAN_PRI_", a.assignedPri, false);
    out += part("dei", kDeiActionEnum, a.tagDeiAction, "OMCI_PON_WAN_VLAN_DEI_", a.assignedDei, false);
    return out;
}

std::string direction_text(std::int32_t d)
{
    return short_name(kRuleDirEnum, d, "OMCI_RULE_DIR_");
}

std::string ds_pri_act_text(std::int64_t v)
{
    return short_name(kDsPriActEnum, v, "OMCI_DM_DS_PRI_ACT_");
}

std::string int_list(const std::int32_t *v, std::size_t n)
{
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

std::string byte_list(const std::uint8_t *v, std::size_t n)
{
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

std::string if_info_text(const vlm_tr142_if_t &i)
{
    return "ifInfo ifIndex=" + std::to_string(i.ifIndex) + " vid=" + std::to_string(i.vid) +
           " pri=" + std::to_string(i.pri) + " type=" + wan_type_text(i.type) + " mvid=" + std::to_string(i.mvid) +
           " specific_rule=" + std::to_string(i.specific_rule);
}

// Adds two blanks to each line, so nesting adds up: the filter lines of vlan_rule_lines already
// start with two and end up with four.
void indent_into(std::vector<std::string> &out, const std::vector<std::string> &lines)
{
    for (const auto &l : lines)
        out.push_back("  " + l);
}

std::vector<std::string> flow_id_lines(const vlm_tr142_nlmsg_flow_id_ctrl_t &m)
{
    constexpr std::size_t kMax = VLM_TR142_FLOW_NUM_MAX;
    // The count comes from the message itself, so it is capped at the array size before it is used
    // as an index bound. The raw count is added to the line below when it was too large.
    const std::size_t n = m.valid_flow_num < kMax ? m.valid_flow_num : kMax;
    std::string head = "FLOW_ID " + action_text(m.action) + " ifIndex=" + std::to_string(m.ifIndex) +
                       " connectionId=" + std::to_string(m.connectionId) + " flows=" + int_list(m.flowId, n) +
                       " queues=" + byte_list(m.queueId, n);
    if (m.valid_flow_num > kMax)
        head += " valid_flow_num=" + std::to_string(m.valid_flow_num);
    // Nonzero slots beyond the valid count would otherwise go unseen, so both arrays are then
    // printed in full. When n equals kMax the lengths are 0 and all_zero returns true without
    // reading past the arrays.
    if (!all_zero(m.flowId + n, (kMax - n) * sizeof m.flowId[0]) || !all_zero(m.queueId + n, kMax - n))
        head += " all_flowId=" + int_list(m.flowId, kMax) + " all_queueId=" + byte_list(m.queueId, kMax);
    head += " dsPriority=" + std::to_string(m.dsPriority) + " dsPriorityAct=" + ds_pri_act_text(m.dsPriorityAct);
    std::vector<std::string> out{head};
    out.push_back("  " + if_info_text(m.ifInfo));
    indent_into(out, vlan_rule_lines(m.vlan_rule));
    return out;
}

std::vector<std::string> mcast_lines(const vlm_tr142_nlmsg_mcast_ctrl_t &m)
{
    std::vector<std::string> out{"MCAST " + action_text(m.action) + " connectionId=" + std::to_string(m.connectionId) +
                                 " isMcRule=" + std::to_string(m.isMcRule) + " flowId=" + std::to_string(m.flowId) +
                                 " ifIndex=" + std::to_string(m.ifIndex) + " dsPriority=" +
                                 std::to_string(m.dsPriority) + " dsPriorityAct=" + ds_pri_act_text(m.dsPriorityAct)};
    out.push_back("  " + if_info_text(m.ifInfo));
    indent_into(out, vlan_rule_lines(m.vlan_rule));
    return out;
}

std::vector<std::string> l2_lines(const vlm_tr142_nlmsg_l2_ctrl_t &m)
{
    std::vector<std::string> out{"L2 " + action_text(m.action) + " connectionId=" + std::to_string(m.connectionId) +
                                 " flowId=" + std::to_string(m.flowId) +
                                 " ingressPortMask=" + hex_u(m.ingressPortMask) +
                                 " briIdx=" + std::to_string(m.briIdx) + " dsPriority=" + std::to_string(m.dsPriority) +
                                 " dsPriorityAct=" + ds_pri_act_text(m.dsPriorityAct)};
    indent_into(out, vlan_rule_lines(m.vlan_rule));
    return out;
}

} // namespace

// Each overload pairs its struct with the descriptor of that struct. The offsets come from the
// descriptor, so mixing the two would read the wrong bytes.
std::string filter_text(const omci_dm_filter_rule_t &f)
{
    return filter_of(kFilterRuleType, &f);
}

std::string filter_text(const vx_cls_filter_rule_t &f)
{
    return filter_of(kClsFilterRuleType, &f);
}

std::string tag_action_text(const omci_pon_wan_vlan_action_t &a)
{
    return tag_action_common(a);
}

std::string tag_action_text(const vx_cls_rule_action_t &a)
{
    return tag_action_common(a);
}

// An action outside the three known ones is printed with its number.
std::string action_text(unsigned action)
{
    switch (action) {
    case TR142_ACTION_DELETE:
        return "delete";
    case TR142_ACTION_ADD:
        return "add";
    case TR142_ACTION_UPDATE:
        return "update";
    default:
        return "action=" + std::to_string(action);
    }
}

std::string wan_type_text(std::int32_t type)
{
    return short_name(kWanModeEnum, type, "OMCI_MODE_");
}

std::vector<std::string> vlan_rule_lines(const vlm_tr142_vlan_rule_t &r)
{
    // The test covers every byte of the struct, including any padding. A rule with a single
    // nonzero byte gets the full header line with direction and priorities, even if neither the us
    // nor the ds line follows.
    if (all_zero(&r, sizeof r))
        return {"rule all zero"};
    std::vector<std::string> out{"rule direction=" + direction_text(r.direction) +
                                 " usFilterRulePriority=" + std::to_string(r.usFilterRulePriority) +
                                 " dsFilterRulePriority=" + std::to_string(r.dsFilterRulePriority)};
    // A part that is all zero (no filter bit, transparent actions) is not shown.
    const bool us_set = !all_zero(&r.usFilterRule, sizeof r.usFilterRule) ||
                        !all_zero(&r.usOuterTagAct, sizeof r.usOuterTagAct) ||
                        !all_zero(&r.usInnerTagAct, sizeof r.usInnerTagAct);
    const bool ds_set = !all_zero(&r.dsFilterRule, sizeof r.dsFilterRule) ||
                        !all_zero(&r.dsOuterTagAct, sizeof r.dsOuterTagAct) ||
                        !all_zero(&r.dsInnerTagAct, sizeof r.dsInnerTagAct);
    if (us_set)
        out.push_back("  us filter" + filter_text(r.usFilterRule) + " outer=" + tag_action_text(r.usOuterTagAct) +
                      " inner=" + tag_action_text(r.usInnerTagAct));
    if (ds_set)
        out.push_back("  ds filter" + filter_text(r.dsFilterRule) + " outer=" + tag_action_text(r.dsOuterTagAct) +
                      " inner=" + tag_action_text(r.dsInnerTagAct));
    return out;
}

namespace {

// The carrier message's action: the interface's carrier came up or went down.
constexpr unsigned kCarrierOn = 1;
constexpr unsigned kCarrierOff = 0;
// What the module puts in every header: one message per datagram, number 1,
// from the kernel (port 0), the whole payload after the header.
constexpr std::uint32_t kNlmsgLen = NLMSG_LENGTH(VLM_TR142_NL_PAYLOAD_LEN);
constexpr std::uint32_t kNlmsgSeq = 1;

std::vector<std::string> uni_port_type_lines(const vlm_tr142_msg_header_T &m)
{
    std::string s = "UNI_PORT_TYPE";
    for (auto t : m.uni_port_type_ctrl_info.uni_port_type)
        s += " " + short_name(kPortTypeEnum, t, "OMCI_PORT_TYPE_");
    return {s};
}

std::vector<std::string> carrier_lines(const vlm_tr142_msg_header_T &m)
{
    const auto &c = m.interface_carrier_ctrl_info;
    // The action is compared with both known values, so an unexpected one such as 7 is shown as
    // "action=7" and not taken for "on".
    const std::string a = c.action == kCarrierOn    ? "on"
                          : c.action == kCarrierOff ? "off"
                                                    : "action=" + std::to_string(c.action);
    return {"INTERFACE_CARRIER ifIndex=" + std::to_string(c.ifIndex) + " " + a};
}

std::vector<std::string> dscp_lines(const vlm_tr142_msg_header_T &m)
{
    const auto &c = m.dscp2pbit_ctrl_info;
    return {"DSCP2PBIT ifIndex=" + std::to_string(c.ifIndex) + " dscp=" + dscp_text(c.dscp, sizeof c.dscp)};
}

std::vector<std::string> flow_id_msg_lines(const vlm_tr142_msg_header_T &m)
{
    return flow_id_lines(m.flow_id_ctrl_info);
}

std::vector<std::string> mcast_msg_lines(const vlm_tr142_msg_header_T &m)
{
    return mcast_lines(m.mcast_ctrl_info);
}

std::vector<std::string> l2_msg_lines(const vlm_tr142_msg_header_T &m)
{
    return l2_lines(m.l2_ctrl_info);
}

// The readable form of each command the module sends; the record that
// carries it is in message_records().
struct MessageKind {
    std::int32_t cmd;
    // The formatter is given the whole message and picks the member that belongs to its command,
    // so it must be called only after cmd has matched.
    std::vector<std::string> (*lines)(const vlm_tr142_msg_header_T &);
};

const MessageKind kMessageKinds[] = {
    {VLM_TR142_NLMSG_CMD_FLOW_ID, flow_id_msg_lines},         {VLM_TR142_NLMSG_CMD_MCAST, mcast_msg_lines},
    {VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE, uni_port_type_lines}, {VLM_TR142_NLMSG_CMD_L2, l2_msg_lines},
    {VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, carrier_lines},   {VLM_TR142_NLMSG_CMD_DSCP2PBIT, dscp_lines},
};
// Adding or removing a row breaks the build until the number is changed too. A new command also
// needs an entry for message_record(), which the JSON side uses.
static_assert(sizeof kMessageKinds / sizeof kMessageKinds[0] == 6, "one readable form per message kind");

// Returns a pointer into the static table, or null for a command without a readable form.
const MessageKind *message_kind(std::int32_t cmd)
{
    for (const auto &k : kMessageKinds)
        if (k.cmd == cmd)
            return &k;
    return nullptr;
}

// The payload starts right after the header.
constexpr std::size_t kPayload = NLMSG_HDRLEN;
// The offset of flow_id_ctrl_info is used for the record of every command, so all the records have
// to start at the same place in the message.
constexpr std::size_t kRecord = kPayload + offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info);

} // namespace

// An empty range counts as zero and p is not read; callers rely on this when nothing is left after
// a record or an array.
bool all_zero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const std::uint8_t *>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

// Needs room for the header and a whole message, whatever the command. On false, *message is left
// untouched.
bool datagram_message(const std::vector<std::uint8_t> &datagram, vlm_tr142_msg_header_T *message)
{
    if (datagram.size() < kPayload + sizeof *message)
        return false;
    std::memcpy(message, datagram.data() + kPayload, sizeof *message);
    return true;
}

std::vector<std::string> datagram_lines(const std::vector<std::uint8_t> &d)
{
    std::vector<std::string> out;
    nlmsghdr h{};
    // This test comes before any copy: it guarantees that the header, the message and the tail
    // offset used below all lie inside the datagram. A shorter one is shown as plain hex.
    if (d.size() < kPayload + sizeof(vlm_tr142_msg_header_T)) {
        out.push_back("short datagram of " + std::to_string(d.size()) + " bytes: " + hex(d));
        return out;
    }
    std::memcpy(&h, d.data(), sizeof h);
    vlm_tr142_msg_header_T m{};
    std::memcpy(&m, d.data() + kPayload, sizeof m);

    const std::int32_t cmd = m.vlm_tr142_nlmsg_cmd;
    // An unknown command gives just its number; the checks for leftover bytes and the header still
    // run after it.
    if (const MessageKind *k = message_kind(cmd))
        out = k->lines(m);
    else
        out.push_back("command " + std::to_string(cmd));
    // Bytes that the command's record does not cover must be zero.
    const std::uint8_t *u = d.data() + kRecord;
    // The record size must not exceed union_size: the subtraction below is unsigned and would wrap
    // to a huge length.
    const std::size_t used = vlm_tr142_nlmsg_record_size(cmd);
    // The bytes from the start of the record to the end of the message. If the record began 8
    // bytes into a 100-byte message, this would be 92.
    const std::size_t union_size = sizeof m - (kRecord - kPayload);
    if (!all_zero(u + used, union_size - used))
        out.push_back("  nonzero bytes after the record: " + hex(u + used, union_size - used));
    // The header is printed only if one of its fields differs from what the module normally sends,
    // which keeps ordinary output short.
    if (h.nlmsg_len != kNlmsgLen || h.nlmsg_type != NLMSG_DONE || h.nlmsg_flags != 0 || h.nlmsg_seq != kNlmsgSeq ||
        h.nlmsg_pid != 0)
        out.push_back("  netlink header len=" + std::to_string(h.nlmsg_len) + " type=" + std::to_string(h.nlmsg_type) +
                      " flags=" + std::to_string(h.nlmsg_flags) + " seq=" + std::to_string(h.nlmsg_seq) +
                      " pid=" + std::to_string(h.nlmsg_pid));
    // The length check at the top ensures that d.size() - tail cannot go below zero.
    const std::size_t tail = kPayload + sizeof m;
    if (d.size() != VLM_TR142_NL_DATAGRAM_LEN || !all_zero(d.data() + tail, d.size() - tail))
        out.push_back("  datagram of " + std::to_string(d.size()) +
                      " bytes, after the record: " + hex(d.data() + tail, d.size() - tail));
    return out;
}

// Returns a pointer into d, so it is valid only while d exists and is not resized. For a short
// datagram *kind is not written; for an unknown command it is set to null. Test the returned
// pointer before using *kind.
const std::uint8_t *datagram_record(const std::vector<std::uint8_t> &d, const MessageRecord **kind)
{
    if (d.size() < kPayload + sizeof(vlm_tr142_msg_header_T))
        return nullptr;
    std::int32_t cmd = 0;
    // Copies the first bytes of the payload, which relies on the command being the first member of
    // the message.
    std::memcpy(&cmd, d.data() + kPayload, sizeof cmd);
    *kind = message_record(cmd);
    return *kind ? d.data() + kRecord : nullptr;
}

// A short datagram and an unknown command both give an empty string, so a caller cannot tell them
// apart from the result.
std::string message_kind_name(const std::vector<std::uint8_t> &d)
{
    if (d.size() < kPayload + sizeof(vlm_tr142_msg_header_T))
        return {};
    std::int32_t cmd = 0;
    std::memcpy(&cmd, d.data() + kPayload, sizeof cmd);
    if (!message_kind(cmd))
        return {};
    return short_name(kNlCmdEnum, cmd, "VLM_TR142_NLMSG_CMD_");
}

// The first line must stay the unindented summary, because rule_record_lines puts the record's
// name in front of it.
std::vector<std::string> cls_rule_lines(const vx_cls_rule_t &r)
{
    std::string dir = r.direction == VX_CLS_DIR_US   ? "US"
                      : r.direction == VX_CLS_DIR_DS ? "DS"
                                                     : "direction=" + std::to_string(r.direction);
    std::vector<std::string> out{
        "index=" + std::to_string(r.index) + " " + dir + " flowId=" + std::to_string(r.flowId) +
        " rulePriority=" + std::to_string(r.rulePriority) + " ingressPortMask=" + hex_u(r.ingressPortMask) +
        " dsPriAct=" + ds_pri_act_text(r.dsPriAct) + " dsPri=" + std::to_string(r.dsPri)};
    out.push_back("  filter" + filter_text(r.filterRule) + " outer=" + tag_action_text(r.outerTagAct) +
                  " inner=" + tag_action_text(r.innerTagAct));
    return out;
}

std::string flow_config_text(const omci_dm_flow_config_t &c)
{
    return "flowId=" + std::to_string(c.flowId) + " priority=" + std::to_string(c.priority) +
           " pir=" + std::to_string(c.pir) + " cir=" + std::to_string(c.cir) +
           " scheduleType=" + short_name(kSchedulerEnum, c.scheduleType, "VX_GPON_TCONT_QUEUE_SCHEDULER_") +
           " Weight=" + std::to_string(c.Weight);
}

std::string dscp_text(const std::uint8_t *table, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(table[i]);
    return out;
}

std::string mcbc_info_text(const omci_dm_ds_bc_mc_info_t &r)
{
    return "connectionId=" + std::to_string(r.connectionId) + " isMcRule=" + std::to_string(r.isMcRule) +
           " dsPriorityAct=" + ds_pri_act_text(r.dsPriorityAct) + " dsPriority=" + std::to_string(r.dsPriority) +
           " filter" + filter_text(r.filterRule) + " outer=" + tag_action_text(r.outerTagAct) +
           " inner=" + tag_action_text(r.innerTagAct);
}

namespace {

std::vector<std::string> rule_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    vx_cls_rule_t r{};
    // Copies sizeof r bytes without a check of its own. event_record_lines gets here only after
    // record_kind has matched the size against the rule's layout.
    std::memcpy(&r, bytes.data(), sizeof r);
    auto lines = cls_rule_lines(r);
    lines[0] = name + " " + lines[0];
    return lines;
}

std::vector<std::string> table_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    return {name + " " + dscp_text(bytes.data(), bytes.size())};
}

std::vector<std::string> config_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    // "configs" is an array of records even with one element.
    const std::size_t n = bytes.size() / sizeof(omci_dm_flow_config_t);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        omci_dm_flow_config_t c{};
        std::memcpy(&c, bytes.data() + i * sizeof c, sizeof c);
        // A lone "config" prints as "config flowId=...", while a single element of "configs"
        // prints as "configs[0] flowId=...". More than one record can occur only for "configs",
        // since record_kind wants the exact size for the others.
        out.push_back(name + (n > 1 || name == "configs" ? "[" + std::to_string(i) + "] " : " ") + flow_config_text(c));
    }
    return out;
}

// The records the platform names in its events, with their layouts.
struct RecordKind {
    const char *name;
    const TypeDesc *type;
    bool array; // one or more records of the type
    // Called with the record's name and its bytes, after the size has been accepted.
    std::vector<std::string> (*lines)(const std::string &, const std::vector<std::uint8_t> &);
};

const RecordKind kRecordKinds[] = {
    {"rule", &kClsRuleType, false, rule_record_lines},
    {"table", &kSwitchDscpType, false, table_record_lines},
    {"config", &kFlowConfigType, false, config_record_lines},
    {"configs", &kFlowConfigType, true, config_record_lines},
};

// The name decides the row and the size then accepts or rejects it. A known name with the wrong
// size gives null, just like an unknown name, and the callers fall back to a raw form.
const RecordKind *record_kind(const std::string &name, std::size_t size)
{
    for (const auto &k : kRecordKinds)
        if (name == k.name) {
            // The test for size > 0 is needed because 0 is a multiple of everything, so an empty
            // array would pass. With a 24-byte type, 48 bytes fit as two records and 50 do not.
            const bool fits = k.array ? size > 0 && size % k.type->size == 0 : size == k.type->size;
            return fits ? &k : nullptr;
        }
    return nullptr;
}

} // namespace

// For an array kind this is the type of one element; the number of elements is size divided by the
// type's size.
const TypeDesc *event_record_type(const std::string &name, std::size_t size)
{
    const RecordKind *k = record_kind(name, size);
    return k ? k->type : nullptr;
}

std::vector<std::string> event_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    if (const RecordKind *k = record_kind(name, bytes.size()))
        return k->lines(name, bytes);
    // Unknown names and sizes that do not fit are kept as hex, so no event record is lost from the
    // text.
    return {name + " " + hex(bytes)};
}

// ---- JSON ----

namespace {

// Formats one value, or one element of an array. A nested record goes back to record_json, so the
// recursion is as deep as the descriptors are nested.
std::string field_json(const FieldDesc &f, const std::uint8_t *at)
{
    switch (f.kind) {
    case FieldKind::Record:
        return record_json(*f.sub, at);
    case FieldKind::Signed:
        return std::to_string(read_signed(at, f.size));
    case FieldKind::Enum: {
        const std::int64_t v = read_signed(at, f.size);
        // A named value becomes a JSON string and an unnamed one a bare number, so a reader of the
        // JSON must accept both for an enumeration field.
        if (const char *n = f.enums->name_of(v))
            return json_string(n);
        return std::to_string(v);
    }
    // Plain unsigned values and masks leave the switch and share the decimal form below.
    case FieldKind::Unsigned:
    case FieldKind::Mask:
        break;
    }
    return std::to_string(read_unsigned(at, f.size));
}

} // namespace

std::string record_json(const TypeDesc &type, const void *record)
{
    const auto *base = static_cast<const std::uint8_t *>(record);
    JsonObject o;
    for (const auto &f : type.fields) {
        // A count of 0 marks a single value, written directly; any other count gives a JSON array,
        // even when it is 1.
        if (!f.count) {
            o.raw(f.name, field_json(f, base + f.offset));
            continue;
        }
        std::vector<std::string> items;
        // The field's size is that of one element. With offset 8, size 4 and count 3, the values
        // are read at 8, 12 and 16.
        for (std::size_t i = 0; i < f.count; ++i)
            items.push_back(field_json(f, base + f.offset + i * f.size));
        o.raw(f.name, json_array(items));
    }
    return o.text();
}

// Both keys are present in every result: a datagram too short for a message gets null for each, so
// readers need not test for missing keys.
std::string datagram_json(const std::vector<std::uint8_t> &d)
{
    JsonObject o;
    if (d.size() < kPayload + sizeof(vlm_tr142_msg_header_T)) {
        o.null("nlmsghdr").null("msg");
        return o.text();
    }
    o.raw("nlmsghdr", record_json(kNlmsghdrType, d.data()));
    std::int32_t cmd = 0;
    std::memcpy(&cmd, d.data() + kPayload, sizeof cmd);
    JsonObject m;
    if (const char *n = kNlCmdEnum.name_of(cmd))
        m.str("vlm_tr142_nlmsg_cmd", n);
    else
        m.num("vlm_tr142_nlmsg_cmd", cmd);
    // With an unknown command, "msg" holds just the command number and no record.
    if (const MessageRecord *k = message_record(cmd))
        m.raw(k->member, record_json(*k->type, d.data() + kRecord));
    o.raw("msg", m.text());
    return o.text();
}

std::string event_record_json(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    // On a mismatch the result is the JSON literal null and not an empty string, so it can be
    // placed in a larger document as it is.
    const RecordKind *k = record_kind(name, bytes.size());
    if (!k)
        return "null";
    if (!k->array)
        return record_json(*k->type, bytes.data());
    std::vector<std::string> items;
    // record_kind has already accepted only whole multiples of the type's size, so no bytes are
    // left over after the last record.
    for (std::size_t i = 0; i + k->type->size <= bytes.size(); i += k->type->size)
        items.push_back(record_json(*k->type, bytes.data() + i));
    return json_array(items);
}

// Gives printable ASCII on one line. The backslash is escaped as well, so a literal "\n" in the
// text cannot be confused with a real line end.
std::string escaped(const std::string &text)
{
    std::string out;
    for (const char ch : text) {
        // Without this cast a byte from 0x80 up could be negative where char is signed, and would
        // be printed with extra f digits. A UTF-8 character is escaped byte by byte: 0xc3 0xa9
        // becomes "\xc3\xa9".
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Takes off one final line end and reports it through had_line_end, which may be null. Other line
// ends are escaped: "a\n\n" gives "a" followed by a visible "\n", with the flag true.
std::string log_text(const std::string &text, bool *had_line_end)
{
    const bool nl = !text.empty() && text.back() == '\n';
    if (had_line_end)
        *had_line_end = nl;
    // Escaping has to come before the blanks are handled; the other way round, the backslash of
    // each "\x20" would be doubled.
    std::string out = escaped(nl ? text.substr(0, text.size() - 1) : text);
    // Trailing blanks stay visible (and survive editors that strip them).
    std::size_t end = out.size();
    // Finds the end of the text without its trailing blanks. For "ab" and two blanks, end is 2 and
    // the result is "ab\x20\x20"; blanks inside the text stay as they are.
    while (end > 0 && out[end - 1] == ' ')
        --end;
    std::string tail;
    for (std::size_t i = end; i < out.size(); ++i)
        tail += "\\x20";
    return out.substr(0, end) + tail;
}

} // namespace tr142sim
