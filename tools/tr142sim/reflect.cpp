#include "reflect.h"

#include <cstring>
#include <limits>

#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace tr142sim {

const char *EnumDesc::name_of(std::int64_t value) const
{
    for (const auto &e : entries)
        if (e.value == value)
            return e.name;
    return nullptr;
}

std::optional<std::int64_t> EnumDesc::value_of(const std::string &name) const
{
    for (const auto &e : entries)
        if (name == e.name)
            return e.value;
    return std::nullopt;
}

const FieldDesc *TypeDesc::find(const std::string &field) const
{
    for (const auto &f : fields)
        if (field == f.name)
            return &f;
    return nullptr;
}

#define E(name) EnumEntry{#name, static_cast<std::int64_t>(name)}

const EnumDesc kRuleDirEnum{"omci_rule_dir_t",
                            {E(OMCI_RULE_DIR_ONLY_US), E(OMCI_RULE_DIR_ONLY_DS), E(OMCI_RULE_DIR_BOTH)}};

const EnumDesc kFilterMaskEnum{"omci_dm_filter_mask_t",
                               {E(OMCI_DM_FILTER_FLOWID_BIT), E(OMCI_DM_FILTER_OUTER_TAGIf_BIT),
                                E(OMCI_DM_FILTER_INNER_TAGIf_BIT), E(OMCI_DM_FILTER_OUTER_TPID_BIT),
                                E(OMCI_DM_FILTER_OUTER_VID_BIT), E(OMCI_DM_FILTER_OUTER_PRI_BIT),
                                E(OMCI_DM_FILTER_OUTER_DEI_BIT), E(OMCI_DM_FILTER_INNER_TPID_BIT),
                                E(OMCI_DM_FILTER_INNER_VID_BIT), E(OMCI_DM_FILTER_INNER_PRI_BIT),
                                E(OMCI_DM_FILTER_INNER_DEI_BIT), E(OMCI_DM_FILTER_ETHERTYPE),
                                E(OMCI_DM_FILTER_DSCP_BIT), E(OMCI_DM_FILTER_EGRESS_PORT_BIT),
                                E(OMCI_DM_FILTER_EGRESS_IF_ID_BIT)}};

const EnumDesc kTagActionEnum{"omci_pon_wan_vlan_tag_action_t",
                              {E(OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT), E(OMCI_PON_WAN_VLAN_TAGIF_TAGGING),
                               E(OMCI_PON_WAN_VLAN_TAGIF_MODIFY), E(OMCI_PON_WAN_VLAN_TAGIF_REMOVE),
                               E(OMCI_PON_WAN_VLAN_TAGIF_END)}};

const EnumDesc kTpidActionEnum{"omci_pon_wan_vlan_tpid_action_t",
                               {E(OMCI_PON_WAN_VLAN_TPID_ASSIGN), E(OMCI_PON_WAN_VLAN_TPID_COPY_FROM_1ST_TAG),
                                E(OMCI_PON_WAN_VLAN_TPID_COPY_FROM_2ND_TAG), E(OMCI_PON_WAN_VLAN_TPID_END)}};

const EnumDesc kVidActionEnum{"omci_pon_wan_vlan_vid_action_t",
                              {E(OMCI_PON_WAN_VLAN_VID_ASSIGN), E(OMCI_PON_WAN_VLAN_VID_COPY_FROM_1ST_TAG),
                               E(OMCI_PON_WAN_VLAN_VID_COPY_FROM_2ND_TAG), E(OMCI_PON_WAN_VLAN_VID_TRANSPARENT),
                               E(OMCI_PON_WAN_VLAN_VID_END)}};

const EnumDesc kPriActionEnum{"omci_pon_wan_vlan_pri_action_t",
                              {E(OMCI_PON_WAN_VLAN_PRI_ASSIGN), E(OMCI_PON_WAN_VLAN_PRI_COPY_FROM_1ST_TAG),
                               E(OMCI_PON_WAN_VLAN_PRI_COPY_FROM_2ND_TAG),
                               E(OMCI_PON_WAN_VLAN_PRI_COPY_FROM_DSCP_REMAP), E(OMCI_PON_WAN_VLAN_PRI_TRANSPARENT),
                               E(OMCI_PON_WAN_VLAN_PRI_END)}};

const EnumDesc kDeiActionEnum{"omci_pon_wan_vlan_dei_action_t",
                              {E(OMCI_PON_WAN_VLAN_DEI_ASSIGN), E(OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG),
                               E(OMCI_PON_WAN_VLAN_DEI_COPY_FROM_2ND_TAG), E(OMCI_PON_WAN_VLAN_DEI_END)}};

const EnumDesc kDsPriActEnum{"omci_dm_ds_pri_act_t", {E(OMCI_DM_DS_PRI_ACT_NOP), E(OMCI_DM_DS_PRI_ACT_ASSIGN)}};

const EnumDesc kQueueTypeEnum{"vlm_qos_queue_type_t", {E(WFQ_WRR_PRIORITY), E(STRICT_PRIORITY), E(QUEUE_TYPE_END)}};

const EnumDesc kSchedulerEnum{"vx_gpon_tcont_scheduler_mode_t",
                              {E(VX_GPON_TCONT_QUEUE_SCHEDULER_SP), E(VX_GPON_TCONT_QUEUE_SCHEDULER_WRR),
                               E(VX_GPON_TCONT_QUEUE_SCHEDULER_SP_WRR)}};

const EnumDesc kPortTypeEnum{"omci_port_type_t", {E(OMCI_PORT_TYPE_PPTP), E(OMCI_PORT_TYPE_VEIP),
                                                  E(OMCI_PORT_TYPE_HYBRID), E(OMCI_PORT_TYPE_END)}};

const EnumDesc kWanModeEnum{"WAN type", {E(OMCI_MODE_PPPOE), E(OMCI_MODE_IPOE), E(OMCI_MODE_BRIDGE),
                                         E(OMCI_MODE_PPPOE_V4NAPT_V6), E(OMCI_MODE_IPOE_V4NAPT_V6)}};

const EnumDesc kNlCmdEnum{"vlm_tr142_nlmsg_cmd_t",
                          {E(VLM_TR142_NLMSG_CMD_NONE), E(VLM_TR142_NLMSG_CMD_FLOW_ID), E(VLM_TR142_NLMSG_CMD_MCAST),
                           E(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE), E(VLM_TR142_NLMSG_CMD_L2),
                           E(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER), E(VLM_TR142_NLMSG_CMD_DSCP2PBIT)}};

#undef E

// Field descriptors. The size is that of one element; arrays give their count.
#define FU(T, f) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Unsigned, nullptr, nullptr}
#define FS(T, f) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Signed, nullptr, nullptr}
#define FUN(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Unsigned, &(en), nullptr}
#define FE(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Enum, &(en), nullptr}
#define FM(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Mask, &(en), nullptr}
#define FR(T, f, sub) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Record, nullptr, &(sub)}
#define FUA(T, f)                                                                                                \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Unsigned, nullptr, \
              nullptr}
#define FSA(T, f)                                                                                              \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Signed, nullptr, \
              nullptr}
#define FRA(T, f, sub)                                                                                           \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Record, nullptr, \
              &(sub)}

const TypeDesc kFilterRuleType{"omci_dm_filter_rule_t",
                               sizeof(omci_dm_filter_rule_t),
                               {FM(omci_dm_filter_rule_t, filterMask, kFilterMaskEnum),
                                FU(omci_dm_filter_rule_t, flowId), FU(omci_dm_filter_rule_t, outerTagIf),
                                FU(omci_dm_filter_rule_t, innerTagIf), FU(omci_dm_filter_rule_t, outerTagTpid),
                                FU(omci_dm_filter_rule_t, outerTagVid), FU(omci_dm_filter_rule_t, outerTagPri),
                                FU(omci_dm_filter_rule_t, outerTagDei), FU(omci_dm_filter_rule_t, innerTagTpid),
                                FU(omci_dm_filter_rule_t, innerTagVid), FU(omci_dm_filter_rule_t, innerTagPri),
                                FU(omci_dm_filter_rule_t, innerTagDei), FU(omci_dm_filter_rule_t, etherType),
                                FUA(omci_dm_filter_rule_t, dscp), FU(omci_dm_filter_rule_t, egressPortMask),
                                FU(omci_dm_filter_rule_t, egressIfId)}};

const TypeDesc kVlanActionType{"omci_pon_wan_vlan_action_t",
                               sizeof(omci_pon_wan_vlan_action_t),
                               {FE(omci_pon_wan_vlan_action_t, tagAction, kTagActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagTpidAction, kTpidActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagVidAction, kVidActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagPriAction, kPriActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagDeiAction, kDeiActionEnum),
                                FS(omci_pon_wan_vlan_action_t, assignedTpid), FS(omci_pon_wan_vlan_action_t, assignedVid),
                                FS(omci_pon_wan_vlan_action_t, assignedPri),
                                FS(omci_pon_wan_vlan_action_t, assignedDei)}};

const TypeDesc kVeipInfoType{"omci_dm_veip_info_t",
                             sizeof(omci_dm_veip_info_t),
                             {FU(omci_dm_veip_info_t, connectionId), FE(omci_dm_veip_info_t, direction, kRuleDirEnum),
                              FU(omci_dm_veip_info_t, flowId), FR(omci_dm_veip_info_t, usFilterRule, kFilterRuleType),
                              FR(omci_dm_veip_info_t, dsFilterRule, kFilterRuleType),
                              FR(omci_dm_veip_info_t, usOuterTagAct, kVlanActionType),
                              FR(omci_dm_veip_info_t, usInnerTagAct, kVlanActionType),
                              FR(omci_dm_veip_info_t, dsOuterTagAct, kVlanActionType),
                              FR(omci_dm_veip_info_t, dsInnerTagAct, kVlanActionType),
                              FE(omci_dm_veip_info_t, dsPriorityAct, kDsPriActEnum),
                              FU(omci_dm_veip_info_t, dsPriority)}};

const TypeDesc kL2InfoType{"omci_dm_l2_info_t",
                           sizeof(omci_dm_l2_info_t),
                           {FU(omci_dm_l2_info_t, connectionId), FE(omci_dm_l2_info_t, direction, kRuleDirEnum),
                            FU(omci_dm_l2_info_t, flowId), FU(omci_dm_l2_info_t, ingressPortMask),
                            FU(omci_dm_l2_info_t, isMcRule), FU(omci_dm_l2_info_t, usPriority),
                            FU(omci_dm_l2_info_t, dsPriority), FS(omci_dm_l2_info_t, briIdx),
                            FR(omci_dm_l2_info_t, usFilterRule, kFilterRuleType),
                            FR(omci_dm_l2_info_t, dsFilterRule, kFilterRuleType),
                            FR(omci_dm_l2_info_t, usOuterTagAct, kVlanActionType),
                            FR(omci_dm_l2_info_t, usInnerTagAct, kVlanActionType),
                            FR(omci_dm_l2_info_t, dsOuterTagAct, kVlanActionType),
                            FR(omci_dm_l2_info_t, dsInnerTagAct, kVlanActionType),
                            FE(omci_dm_l2_info_t, dsPriorityAct, kDsPriActEnum)}};

const TypeDesc kMcBcInfoType{"omci_dm_ds_bc_mc_info_t",
                             sizeof(omci_dm_ds_bc_mc_info_t),
                             {FU(omci_dm_ds_bc_mc_info_t, connectionId), FU(omci_dm_ds_bc_mc_info_t, isMcRule),
                              FE(omci_dm_ds_bc_mc_info_t, dsPriorityAct, kDsPriActEnum),
                              FU(omci_dm_ds_bc_mc_info_t, dsPriority),
                              FR(omci_dm_ds_bc_mc_info_t, filterRule, kFilterRuleType),
                              FR(omci_dm_ds_bc_mc_info_t, outerTagAct, kVlanActionType),
                              FR(omci_dm_ds_bc_mc_info_t, innerTagAct, kVlanActionType)}};

const TypeDesc kFlowConfigType{"omci_dm_flow_config_t",
                               sizeof(omci_dm_flow_config_t),
                               {FU(omci_dm_flow_config_t, flowId), FU(omci_dm_flow_config_t, priority),
                                FU(omci_dm_flow_config_t, pir), FU(omci_dm_flow_config_t, cir),
                                FUN(omci_dm_flow_config_t, scheduleType, kSchedulerEnum),
                                FU(omci_dm_flow_config_t, Weight)}};

const TypeDesc kQosQueueConfType{"vlm_tr142_qos_queue_conf_t",
                                 sizeof(vlm_tr142_qos_queue_conf_t),
                                 {FU(vlm_tr142_qos_queue_conf_t, enable),
                                  FE(vlm_tr142_qos_queue_conf_t, type, kQueueTypeEnum),
                                  FU(vlm_tr142_qos_queue_conf_t, priority), FU(vlm_tr142_qos_queue_conf_t, weight),
                                  FU(vlm_tr142_qos_queue_conf_t, pir), FU(vlm_tr142_qos_queue_conf_t, cir)}};

const TypeDesc kQosQueuesType{"vlm_tr142_qos_queues_t",
                              sizeof(vlm_tr142_qos_queues_t),
                              {FU(vlm_tr142_qos_queues_t, qos_Enable), FU(vlm_tr142_qos_queues_t, qos_user_QueueNum),
                               FU(vlm_tr142_qos_queues_t, qos_omci_QueueNum),
                               FRA(vlm_tr142_qos_queues_t, queue, kQosQueueConfType)}};

const TypeDesc kWanifFlowqType{"wanif_flowq",
                               sizeof(wanif_flowq),
                               {FU(wanif_flowq, wanIfidx), FSA(wanif_flowq, usflow)}};

#undef FU
#undef FS
#undef FUN
#undef FE
#undef FM
#undef FR
#undef FUA
#undef FSA
#undef FRA

std::optional<std::int64_t> parse_number(const std::string &word)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && word[i] == '-') {
        negative = true;
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < word.size() && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= word.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    // Values up to 2^63 - 1, or down to -2^63.
    if (!negative) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::nullopt;
    return static_cast<std::int64_t>(0 - value);
}

namespace {

bool looks_numeric(const std::string &word)
{
    const std::size_t i = (!word.empty() && word[0] == '-') ? 1 : 0;
    return i < word.size() && word[i] >= '0' && word[i] <= '9';
}

std::int64_t value_for(const FieldDesc &f, const std::string &path, const std::string &value)
{
    if (value.empty())
        throw FieldError{"missing value for field '" + path + "'"};
    if (auto n = parse_number(value))
        return *n;
    if (f.kind == FieldKind::Mask && f.enums) {
        std::int64_t mask = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t bar = value.find('|', start);
            const std::string part = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (auto n = parse_number(part))
                mask |= *n;
            else if (auto v = f.enums->value_of(part))
                mask |= *v;
            else if (looks_numeric(part))
                throw FieldError{"bad number '" + part + "' for field '" + path + "'"};
            else
                throw FieldError{"unknown bit name '" + part + "' for field '" + path + "' (" + f.enums->type + ")"};
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return mask;
    }
    if (f.enums) {
        if (auto v = f.enums->value_of(value))
            return *v;
    }
    if (looks_numeric(value))
        throw FieldError{"bad number '" + value + "' for field '" + path + "'"};
    if (f.enums)
        throw FieldError{"unknown value '" + value + "' for field '" + path + "' (" + f.enums->type + ")"};
    throw FieldError{"bad number '" + value + "' for field '" + path + "'"};
}

void store(void *at, std::size_t size, std::int64_t value, const std::string &path)
{
    // Accept what fits the field as unsigned or as signed (two's complement).
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (bits < 64) {
        const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
        const std::int64_t hi = static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
        if (value < lo || value > hi)
            throw FieldError{"value " + std::to_string(value) + " out of range for field '" + path + "' (" +
                             std::to_string(size) + " bytes)"};
    }
    switch (size) {
    case 1: {
        const auto v = static_cast<std::uint8_t>(value);
        std::memcpy(at, &v, 1);
        break;
    }
    case 2: {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v, 2);
        break;
    }
    case 4: {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(at, &v, 4);
        break;
    }
    case 8: {
        const auto v = static_cast<std::uint64_t>(value);
        std::memcpy(at, &v, 8);
        break;
    }
    default:
        throw FieldError{"field '" + path + "' has no integer size"};
    }
}

} // namespace

void set_field(const TypeDesc &type, void *base, const std::string &path, const std::string &value)
{
    const TypeDesc *t = &type;
    auto *p = static_cast<std::uint8_t *>(base);
    std::size_t pos = 0;
    std::string walked;
    while (true) {
        // One component: NAME or NAME[INDEX].
        std::size_t end = pos;
        while (end < path.size() && path[end] != '.' && path[end] != '[')
            ++end;
        const std::string name = path.substr(pos, end - pos);
        walked += name;
        if (name.empty())
            throw FieldError{"bad field path '" + path + "'"};
        const FieldDesc *f = t->find(name);
        if (!f)
            throw FieldError{"unknown field '" + walked + "' in " + t->name};
        std::uint8_t *at = p + f->offset;
        if (end < path.size() && path[end] == '[') {
            const std::size_t close = path.find(']', end);
            if (close == std::string::npos)
                throw FieldError{"missing ']' in field path '" + path + "'"};
            const std::string idx = path.substr(end + 1, close - end - 1);
            auto n = parse_number(idx);
            if (!n)
                throw FieldError{"bad number '" + idx + "' as index in '" + path + "'"};
            if (f->count == 0)
                throw FieldError{"field '" + walked + "' is not an array"};
            if (*n < 0 || static_cast<std::uint64_t>(*n) >= f->count)
                throw FieldError{"index " + idx + " out of range for '" + walked + "' (" + std::to_string(f->count) +
                                 " elements)"};
            at += static_cast<std::size_t>(*n) * f->size;
            walked += "[" + idx + "]";
            end = close + 1;
        } else if (f->count != 0) {
            throw FieldError{"field '" + walked + "' is an array; give an index, e.g. '" + walked + "[0]'"};
        }
        if (f->kind == FieldKind::Record) {
            if (end >= path.size() || path[end] != '.')
                throw FieldError{"field '" + walked + "' is a record (" + f->sub->name + "); name one of its fields"};
            t = f->sub;
            p = at;
            pos = end + 1;
            walked += ".";
            continue;
        }
        if (end != path.size())
            throw FieldError{"field '" + walked + "' has no parts"};
        store(at, f->size, value_for(*f, path, value), path);
        return;
    }
}

void set_fields(const TypeDesc &type, void *base, const std::vector<std::string> &assignments)
{
    for (const auto &a : assignments) {
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos)
            throw FieldError{"expected FIELD=VALUE, got '" + a + "'"};
        set_field(type, base, a.substr(0, eq), a.substr(eq + 1));
    }
}

} // namespace tr142sim
