#include "decode.h"

#include <cstdio>
#include <cstring>

#include "json.h"
#include "reflect.h"

namespace tr142sim {

namespace {

std::string hex_u(std::uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Name of an enumeration value without its family prefix, or the number.
std::string short_name(const EnumDesc &e, std::int64_t value, const char *prefix)
{
    const char *n = e.name_of(value);
    if (!n)
        return std::to_string(value);
    const std::size_t len = std::strlen(prefix);
    if (std::strncmp(n, prefix, len) == 0)
        return n + len;
    return n;
}

template <typename F>
std::string filter_common(const F &f, std::uint32_t mask)
{
    std::string out = "{";
    auto add = [&](const std::string &s) {
        if (out.size() > 1)
            out += ' ';
        out += s;
    };
    if (mask & 0x0001)
        add("flowId=" + std::to_string(f.flowId));
    if (mask & 0x0002)
        add("outerTagIf=" + std::to_string(f.outerTagIf));
    if (mask & 0x0004)
        add("innerTagIf=" + std::to_string(f.innerTagIf));
    if (mask & 0x0008)
        add("outerTagTpid=" + hex_u(f.outerTagTpid));
    if (mask & 0x0010)
        add("outerTagVid=" + std::to_string(f.outerTagVid));
    if (mask & 0x0020)
        add("outerTagPri=" + std::to_string(f.outerTagPri));
    if (mask & 0x0040)
        add("outerTagDei=" + std::to_string(f.outerTagDei));
    if (mask & 0x0080)
        add("innerTagTpid=" + hex_u(f.innerTagTpid));
    if (mask & 0x0100)
        add("innerTagVid=" + std::to_string(f.innerTagVid));
    if (mask & 0x0200)
        add("innerTagPri=" + std::to_string(f.innerTagPri));
    if (mask & 0x0400)
        add("innerTagDei=" + std::to_string(f.innerTagDei));
    if (mask & 0x0800)
        add("etherType=" + hex_u(f.etherType));
    if (mask & 0x1000) {
        std::string d = "dscp=";
        for (std::size_t i = 0; i < sizeof f.dscp; ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", f.dscp[i]);
            d += (i ? "," : "");
            d += buf;
        }
        add(d);
    }
    if (mask & 0x2000)
        add("egressPortMask=" + hex_u(f.egressPortMask));
    return out;
}

template <typename A>
std::string tag_action_common(const A &a)
{
    std::string out = short_name(kTagActionEnum, a.tagAction, "OMCI_PON_WAN_VLAN_TAGIF_");
    const auto tag = static_cast<std::int32_t>(a.tagAction);
    const bool detail = tag == OMCI_PON_WAN_VLAN_TAGIF_TAGGING || tag == OMCI_PON_WAN_VLAN_TAGIF_MODIFY || a.tagTpidAction || a.tagVidAction ||
                        a.tagPriAction || a.tagDeiAction || a.assignedTpid || a.assignedVid || a.assignedPri ||
                        a.assignedDei;
    if (!detail)
        return out;
    // An assigned value is shown as the value; another source by its name,
    // with the assigned value when one is stored anyway.
    auto part = [](const char *label, const EnumDesc &e, std::int64_t act, const char *prefix, std::int64_t value,
                   bool as_hex) {
        std::string v = as_hex ? hex_u(static_cast<std::uint32_t>(value)) : std::to_string(value);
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

bool all_zero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const std::uint8_t *>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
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

void indent_into(std::vector<std::string> &out, const std::vector<std::string> &lines)
{
    for (const auto &l : lines)
        out.push_back("  " + l);
}

std::vector<std::string> flow_id_lines(const vlm_tr142_nlmsg_flow_id_ctrl_t &m)
{
    const std::size_t n = m.valid_flow_num < 8 ? m.valid_flow_num : 8;
    std::string head = "FLOW_ID " + action_text(m.action) + " ifIndex=" + std::to_string(m.ifIndex) +
                       " connectionId=" + std::to_string(m.connectionId) + " flows=" + int_list(m.flowId, n) +
                       " queues=" + byte_list(m.queueId, n);
    if (m.valid_flow_num > 8)
        head += " valid_flow_num=" + std::to_string(m.valid_flow_num);
    if (!all_zero(m.flowId + n, (8 - n) * sizeof m.flowId[0]) || !all_zero(m.queueId + n, 8 - n))
        head += " all_flowId=" + int_list(m.flowId, 8) + " all_queueId=" + byte_list(m.queueId, 8);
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
                                 " flowId=" + std::to_string(m.flowId) + " ingressPortMask=" +
                                 hex_u(m.ingressPortMask) + " briIdx=" + std::to_string(m.briIdx) + " dsPriority=" +
                                 std::to_string(m.dsPriority) + " dsPriorityAct=" + ds_pri_act_text(m.dsPriorityAct)};
    indent_into(out, vlan_rule_lines(m.vlan_rule));
    return out;
}

} // namespace

std::string filter_text(const omci_dm_filter_rule_t &f)
{
    const auto mask = static_cast<std::uint32_t>(f.filterMask);
    std::string out = filter_common(f, mask);
    if (mask & 0x4000)
        out += (out.size() > 1 ? " " : "") + std::string("egressIfId=") + std::to_string(f.egressIfId);
    if (mask & ~0x7fffu)
        out += (out.size() > 1 ? " " : "") + std::string("mask+") + hex_u(mask & ~0x7fffu);
    return out + "}";
}

std::string filter_text(const vx_cls_filter_rule_t &f)
{
    const auto mask = static_cast<std::uint32_t>(f.filterMask);
    std::string out = filter_common(f, mask);
    // The switch filter has no egress interface id; a bit for it is shown as such.
    if (mask & ~0x3fffu)
        out += (out.size() > 1 ? " " : "") + std::string("mask+") + hex_u(mask & ~0x3fffu);
    return out + "}";
}

std::string tag_action_text(const omci_pon_wan_vlan_action_t &a)
{
    return tag_action_common(a);
}

std::string tag_action_text(const vx_cls_rule_action_t &a)
{
    return tag_action_common(a);
}

std::string action_text(unsigned action)
{
    switch (action) {
    case 0:
        return "delete";
    case 1:
        return "add";
    case 2:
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

std::vector<std::string> datagram_lines(const std::vector<std::uint8_t> &d)
{
    std::vector<std::string> out;
    struct Header {
        std::uint32_t len;
        std::uint16_t type;
        std::uint16_t flags;
        std::uint32_t seq;
        std::uint32_t pid;
    } h{};
    static_assert(sizeof(Header) == 16);
    if (d.size() < sizeof h + sizeof(vlm_tr142_msg_header_T)) {
        out.push_back("short datagram of " + std::to_string(d.size()) + " bytes: " + hex(d));
        return out;
    }
    std::memcpy(&h, d.data(), sizeof h);
    vlm_tr142_msg_header_T m{};
    std::memcpy(&m, d.data() + sizeof h, sizeof m);

    const std::int32_t cmd = m.vlm_tr142_nlmsg_cmd;
    const std::uint8_t *u = d.data() + sizeof h + sizeof(std::int32_t);
    switch (cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        out = flow_id_lines(m.flow_id_ctrl_info);
        break;
    case VLM_TR142_NLMSG_CMD_MCAST:
        out = mcast_lines(m.mcast_ctrl_info);
        break;
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE: {
        std::string s = "UNI_PORT_TYPE";
        for (auto t : m.uni_port_type_ctrl_info.uni_port_type)
            s += " " + short_name(kPortTypeEnum, t, "OMCI_PORT_TYPE_");
        out.push_back(s);
        break;
    }
    case VLM_TR142_NLMSG_CMD_L2:
        out = l2_lines(m.l2_ctrl_info);
        break;
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER: {
        const auto &c = m.interface_carrier_ctrl_info;
        std::string a = c.action == 1 ? "on" : c.action == 0 ? "off" : "action=" + std::to_string(c.action);
        out.push_back("INTERFACE_CARRIER ifIndex=" + std::to_string(c.ifIndex) + " " + a);
        break;
    }
    case VLM_TR142_NLMSG_CMD_DSCP2PBIT: {
        const auto &c = m.dscp2pbit_ctrl_info;
        out.push_back("DSCP2PBIT ifIndex=" + std::to_string(c.ifIndex) + " dscp=" + dscp_text(c.dscp, sizeof c.dscp));
        break;
    }
    default:
        out.push_back("command " + std::to_string(cmd));
        break;
    }
    // Bytes that the command's record does not cover must be zero.
    const std::size_t used = vlm_tr142_nlmsg_record_size(cmd);
    const std::size_t union_size = sizeof m - sizeof(std::int32_t);
    if (!all_zero(u + used, union_size - used))
        out.push_back("  nonzero bytes after the record: " + hex(u + used, union_size - used));
    if (h.len != 397 || h.type != 3 || h.flags != 0 || h.seq != 1 || h.pid != 0)
        out.push_back("  netlink header len=" + std::to_string(h.len) + " type=" + std::to_string(h.type) +
                      " flags=" + std::to_string(h.flags) + " seq=" + std::to_string(h.seq) +
                      " pid=" + std::to_string(h.pid));
    const std::size_t tail = sizeof h + sizeof m;
    if (d.size() != VLM_TR142_NL_DATAGRAM_LEN || !all_zero(d.data() + tail, d.size() - tail))
        out.push_back("  datagram of " + std::to_string(d.size()) + " bytes, after the record: " +
                      hex(d.data() + tail, d.size() - tail));
    return out;
}

std::vector<std::string> cls_rule_lines(const vx_cls_rule_t &r)
{
    std::string dir = r.direction == VX_CLS_DIR_US   ? "US"
                      : r.direction == VX_CLS_DIR_DS ? "DS"
                                                     : "direction=" + std::to_string(r.direction);
    std::vector<std::string> out{"index=" + std::to_string(r.index) + " " + dir + " flowId=" +
                                 std::to_string(r.flowId) + " rulePriority=" + std::to_string(r.rulePriority) +
                                 " ingressPortMask=" + hex_u(r.ingressPortMask) + " dsPriAct=" +
                                 ds_pri_act_text(r.dsPriAct) + " dsPri=" + std::to_string(r.dsPri)};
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

std::vector<std::string> event_record_lines(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::string> out;
    if ((name == "rule" || bytes.size() == sizeof(vx_cls_rule_t)) && bytes.size() == sizeof(vx_cls_rule_t)) {
        vx_cls_rule_t r{};
        std::memcpy(&r, bytes.data(), sizeof r);
        auto lines = cls_rule_lines(r);
        out.push_back(name + " " + lines[0]);
        for (std::size_t i = 1; i < lines.size(); ++i)
            out.push_back(lines[i]);
        return out;
    }
    if (bytes.size() == sizeof(vx_qos_dscp2Pbit_t)) {
        out.push_back(name + " " + dscp_text(bytes.data(), bytes.size()));
        return out;
    }
    if (bytes.size() == sizeof(vx_switch_devInfo_t)) {
        vx_switch_devInfo_t info{};
        std::memcpy(&info, bytes.data(), sizeof info);
        out.push_back(name + " cpuPort=" + std::to_string(info.cpuPort));
        return out;
    }
    if (!bytes.empty() && bytes.size() % sizeof(omci_dm_flow_config_t) == 0) {
        const std::size_t n = bytes.size() / sizeof(omci_dm_flow_config_t);
        for (std::size_t i = 0; i < n; ++i) {
            omci_dm_flow_config_t c{};
            std::memcpy(&c, bytes.data() + i * sizeof c, sizeof c);
            out.push_back(name + (n > 1 || name == "configs" ? "[" + std::to_string(i) + "] " : " ") +
                          flow_config_text(c));
        }
        return out;
    }
    out.push_back(name + " " + hex(bytes));
    return out;
}

std::string escaped(const std::string &text)
{
    std::string out;
    for (const char ch : text) {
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

std::string log_text(const std::string &text, bool *had_line_end)
{
    const bool nl = !text.empty() && text.back() == '\n';
    if (had_line_end)
        *had_line_end = nl;
    std::string out = escaped(nl ? text.substr(0, text.size() - 1) : text);
    // Trailing blanks stay visible (and survive editors that strip them).
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ')
        --end;
    std::string tail;
    for (std::size_t i = end; i < out.size(); ++i)
        tail += "\\x20";
    return out.substr(0, end) + tail;
}

} // namespace tr142sim
