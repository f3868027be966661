/*
 * Turns text such as usFilterRule.outerTagVid=100 into bytes inside C structures, and describes
 * those structures and their enums by tables of names, offsets and sizes. set_fields() splits the
 * assignments, set_field() walks a path through nested type tables to an address, value_for()
 * reads the number or enum name, and store() checks the range and writes. Lookups scan their list
 * in order and give null or nullopt when nothing fits, while bad assignments throw FieldError. A
 * new table must also go into enum_types() or record_types() to be found by name.
 */
#include "reflect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <linux/netlink.h>
#include <set>

#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace tr142sim {

const char *EnumDesc::name_of(std::int64_t value) const
{
    // The first match wins, so of two members with the same value the earlier one in the table
    // gives the name. A mask with several bits set is not split up: it gives null unless one
    // member has exactly that value.
    for (const auto &e : entries)
        if (e.value == value)
            return e.name;
    return nullptr;
}

std::optional<std::int64_t> EnumDesc::value_of(const std::string &name) const
{
    // Names must match exactly, case included. Slips are dealt with by did_you_mean(), which
    // value_for() uses for its error text.
    for (const auto &e : entries)
        if (name == e.name)
            return e.value;
    return std::nullopt;
}

const FieldDesc *TypeDesc::find(const std::string &field) const
{
    // The pointer leads into the table itself, so it belongs to the TypeDesc and is good as long
    // as that is.
    for (const auto &f : fields)
        if (field == f.name)
            return &f;
    return nullptr;
}

// clang-format off
#define E(name) EnumEntry{#name, static_cast<std::int64_t>(name)}
// clang-format on

const EnumDesc kRuleDirEnum{"omci_rule_dir_t",
                            {E(OMCI_RULE_DIR_ONLY_US), E(OMCI_RULE_DIR_ONLY_DS), E(OMCI_RULE_DIR_BOTH)}};

// These members are bit values, not a running choice: value_for() ORs them together when a field
// is declared with FM. Each name is the enumerator's own spelling, made by the E macro, so a
// renamed enumerator stops the build instead of leaving an old name in the table.
const EnumDesc kFilterMaskEnum{"omci_dm_filter_mask_t",
                               {E(OMCI_DM_FILTER_FLOWID_BIT), E(OMCI_DM_FILTER_OUTER_TAGIf_BIT),
                                E(OMCI_DM_FILTER_INNER_TAGIf_BIT), E(OMCI_DM_FILTER_OUTER_TPID_BIT),
                                E(OMCI_DM_FILTER_OUTER_VID_BIT), E(OMCI_DM_FILTER_OUTER_PRI_BIT),
                                E(OMCI_DM_FILTER_OUTER_DEI_BIT), E(OMCI_DM_FILTER_INNER_TPID_BIT),
                                E(OMCI_DM_FILTER_INNER_VID_BIT), E(OMCI_DM_FILTER_INNER_PRI_BIT),
                                E(OMCI_DM_FILTER_INNER_DEI_BIT), E(OMCI_DM_FILTER_ETHERTYPE),
                                E(OMCI_DM_FILTER_DSCP_BIT), E(OMCI_DM_FILTER_EGRESS_PORT_BIT),
                                E(OMCI_DM_FILTER_EGRESS_IF_ID_BIT)}};

// The END member is listed like the others, so it can be written by name and turns up in the list
// of values that an error prints.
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

// These names share no common prefix, so here the suffix rule in closest() helps less than for the
// other enums: "PRIORITY" fits two of them, and the first in the table is suggested.
const EnumDesc kQueueTypeEnum{"vlm_qos_queue_type_t", {E(WFQ_WRR_PRIORITY), E(STRICT_PRIORITY), E(QUEUE_TYPE_END)}};

// Used for scheduleType in kFlowConfigType, which is declared as an unsigned number with names
// (FUN) and not as an enum field.
const EnumDesc kSchedulerEnum{"vx_gpon_tcont_scheduler_mode_t",
                              {E(VX_GPON_TCONT_QUEUE_SCHEDULER_SP), E(VX_GPON_TCONT_QUEUE_SCHEDULER_WRR),
                               E(VX_GPON_TCONT_QUEUE_SCHEDULER_SP_WRR)}};

const EnumDesc kPortTypeEnum{"omci_port_type_t",
                             {E(OMCI_PORT_TYPE_PPTP), E(OMCI_PORT_TYPE_VEIP), E(OMCI_PORT_TYPE_HYBRID),
                              E(OMCI_PORT_TYPE_END)}};

// Serves the type field of kIfType, a signed number with names (FSN).
const EnumDesc kWanModeEnum{"OMCI_MODE",
                            {E(OMCI_MODE_PPPOE), E(OMCI_MODE_IPOE), E(OMCI_MODE_BRIDGE), E(OMCI_MODE_PPPOE_V4NAPT_V6),
                             E(OMCI_MODE_IPOE_V4NAPT_V6)}};

// The NONE member has a name here but no row in message_records(), so message_record() gives null
// for it.
const EnumDesc kNlCmdEnum{"vlm_tr142_nlmsg_cmd_t",
                          {E(VLM_TR142_NLMSG_CMD_NONE), E(VLM_TR142_NLMSG_CMD_FLOW_ID), E(VLM_TR142_NLMSG_CMD_MCAST),
                           E(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE), E(VLM_TR142_NLMSG_CMD_L2),
                           E(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER), E(VLM_TR142_NLMSG_CMD_DSCP2PBIT)}};

const EnumDesc kClsDirEnum{"vx_cls_dir_t", {E(VX_CLS_DIR_DS), E(VX_CLS_DIR_US), E(VX_CLS_DIR_END)}};

// The same set as kFilterMaskEnum less the egress interface bit, for which the switch filter table
// has no field either. The static_asserts in filter_fields() compare three of the shared bits.
const EnumDesc kClsFilterMaskEnum{"vx_cls_filter_mask_t",
                                  {E(VX_CLS_FILTER_FLOWID_BIT), E(VX_CLS_FILTER_OUTER_TAGIf_BIT),
                                   E(VX_CLS_FILTER_INNER_TAGIf_BIT), E(VX_CLS_FILTER_OUTER_TPID_BIT),
                                   E(VX_CLS_FILTER_OUTER_VID_BIT), E(VX_CLS_FILTER_OUTER_PRI_BIT),
                                   E(VX_CLS_FILTER_OUTER_DEI_BIT), E(VX_CLS_FILTER_INNER_TPID_BIT),
                                   E(VX_CLS_FILTER_INNER_VID_BIT), E(VX_CLS_FILTER_INNER_PRI_BIT),
                                   E(VX_CLS_FILTER_INNER_DEI_BIT), E(VX_CLS_FILTER_ETHERTYPE),
                                   E(VX_CLS_FILTER_DSCP_BIT), E(VX_CLS_FILTER_EGRESS_PORT_BIT)}};

const EnumDesc kClsTagActionEnum{"vx_cls_tag_action_t",
                                 {E(VX_CLS_TAG_TRANSPARENT), E(VX_CLS_TAG_TAGGING), E(VX_CLS_TAG_MODIFY),
                                  E(VX_CLS_TAG_REMOVE), E(VX_CLS_TAG_END)}};

const EnumDesc kClsTpidActionEnum{"vx_cls_tpid_action_t",
                                  {E(VX_CLS_TPID_ASSIGN), E(VX_CLS_TPID_COPY_FROM_1ST_TAG),
                                   E(VX_CLS_TPID_COPY_FROM_2ND_TAG), E(VX_CLS_TPID_END)}};

const EnumDesc kClsVidActionEnum{"vx_cls_vid_action_t",
                                 {E(VX_CLS_VID_ASSIGN), E(VX_CLS_VID_COPY_FROM_1ST_TAG),
                                  E(VX_CLS_VID_COPY_FROM_2ND_TAG), E(VX_CLS_VID_TRANSPARENT), E(VX_CLS_VID_END)}};

const EnumDesc kClsPriActionEnum{"vx_cls_pri_action_t",
                                 {E(VX_CLS_PRI_ASSIGN), E(VX_CLS_PRI_COPY_FROM_1ST_TAG),
                                  E(VX_CLS_PRI_COPY_FROM_2ND_TAG), E(VX_CLS_PRI_COPY_FROM_DSCP_REMAP),
                                  E(VX_CLS_PRI_TRANSPARENT), E(VX_CLS_PRI_END)}};

const EnumDesc kClsDeiActionEnum{"vx_cls_dei_action_t",
                                 {E(VX_CLS_DEI_ASSIGN), E(VX_CLS_DEI_COPY_FROM_1ST_TAG),
                                  E(VX_CLS_DEI_COPY_FROM_2ND_TAG), E(VX_CLS_DEI_END)}};

const EnumDesc kClsDsPriActEnum{"vx_cls_ds_pri_act_t", {E(VX_CLS_DS_PRI_ACT_NOP), E(VX_CLS_DS_PRI_ACT_ASSIGN)}};

#undef E

const std::vector<const EnumDesc *> &enum_types()
{
    // Built on the first call and kept for the run. It stores addresses only, so building it does
    // not read the tables themselves.
    static const std::vector<const EnumDesc *> all = {&kRuleDirEnum,      &kFilterMaskEnum,    &kTagActionEnum,
                                                      &kTpidActionEnum,   &kVidActionEnum,     &kPriActionEnum,
                                                      &kDeiActionEnum,    &kDsPriActEnum,      &kQueueTypeEnum,
                                                      &kSchedulerEnum,    &kPortTypeEnum,      &kWanModeEnum,
                                                      &kNlCmdEnum,        &kClsDirEnum,        &kClsFilterMaskEnum,
                                                      &kClsTagActionEnum, &kClsTpidActionEnum, &kClsVidActionEnum,
                                                      &kClsPriActionEnum, &kClsDeiActionEnum,  &kClsDsPriActEnum};
    return all;
}

const EnumDesc *enum_type(const std::string &name)
{
    for (const auto *e : enum_types())
        if (name == e->type)
            return e;
    return nullptr;
}

// Pairs each filter value with the mask bit that switches it on; check_filters() walks this list.
// A name here must also be a field of kFilterRuleType, because check_filters() uses the result of
// find() without a null test.
const std::vector<FilterField> &filter_fields()
{
    static const std::vector<FilterField> fields = {
        {"flowId", OMCI_DM_FILTER_FLOWID_BIT, false},
        {"outerTagIf", OMCI_DM_FILTER_OUTER_TAGIf_BIT, false},
        {"innerTagIf", OMCI_DM_FILTER_INNER_TAGIf_BIT, false},
        {"outerTagTpid", OMCI_DM_FILTER_OUTER_TPID_BIT, true},
        {"outerTagVid", OMCI_DM_FILTER_OUTER_VID_BIT, false},
        {"outerTagPri", OMCI_DM_FILTER_OUTER_PRI_BIT, false},
        {"outerTagDei", OMCI_DM_FILTER_OUTER_DEI_BIT, false},
        {"innerTagTpid", OMCI_DM_FILTER_INNER_TPID_BIT, true},
        {"innerTagVid", OMCI_DM_FILTER_INNER_VID_BIT, false},
        {"innerTagPri", OMCI_DM_FILTER_INNER_PRI_BIT, false},
        {"innerTagDei", OMCI_DM_FILTER_INNER_DEI_BIT, false},
        {"etherType", OMCI_DM_FILTER_ETHERTYPE, true},
        {"dscp", OMCI_DM_FILTER_DSCP_BIT, false},
        {"egressPortMask", OMCI_DM_FILTER_EGRESS_PORT_BIT, true},
        {"egressIfId", OMCI_DM_FILTER_EGRESS_IF_ID_BIT, false},
    };
    // The switch filter uses the same bits for the same fields.
    static_assert(int{VX_CLS_FILTER_FLOWID_BIT} == int{OMCI_DM_FILTER_FLOWID_BIT});
    // int{...} brings the two enum types to a common type before they are compared. If the values
    // part ways the build stops here, before one list could serve the wrong bits.
    static_assert(int{VX_CLS_FILTER_INNER_VID_BIT} == int{OMCI_DM_FILTER_INNER_VID_BIT});
    static_assert(int{VX_CLS_FILTER_EGRESS_PORT_BIT} == int{OMCI_DM_FILTER_EGRESS_PORT_BIT});
    return fields;
}

// Field descriptors. The size is that of one element; arrays give their count.
// clang-format off
#define FU(T, f) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Unsigned, nullptr, nullptr}
// Signed and unsigned kinds are written alike: store() goes by size alone and accepts both
// readings. The count of 0 in the single-value macros means "not an array", which makes
// set_field() refuse an index. offsetof and sizeof cannot take a bit-field, so such a member
// cannot be described this way.
#define FS(T, f) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Signed, nullptr, nullptr}
// A plain integer that also takes names: value_for() looks at the enum pointer, not at the kind,
// so both type=OMCI_MODE_IPOE and a bare number work.
#define FSN(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Signed, &(en), nullptr}
#define FUN(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Unsigned, &(en), nullptr}
#define FE(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Enum, &(en), nullptr}
// The Mask kind is what lets a value be joined from parts with '|'. With FE the same text would be
// looked up as one name and refused.
#define FM(T, f, en) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Mask, &(en), nullptr}
// The sub table is taken by address, and set_field() steps into it at the next '.'. Such a field
// has no value of its own to assign.
#define FR(T, f, sub) FieldDesc{#f, offsetof(T, f), sizeof(T::f), 0, FieldKind::Record, nullptr, &(sub)}
// With eight elements of 4 bytes, size is 4 and count is 8. set_field() relies on this: it
// multiplies the index by size and checks it against count, so a whole-array size here would send
// writes past the field.
#define FUA(T, f)                                                                                                \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Unsigned, nullptr, \
              nullptr}
#define FSA(T, f)                                                                                              \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Signed, nullptr, \
              nullptr}
// Joins both forms: the index picks the record, then the path goes on inside it, as in
// queue[0].weight.
#define FRA(T, f, sub)                                                                                           \
    FieldDesc{#f, offsetof(T, f), sizeof(T::f[0]), sizeof(T::f) / sizeof(T::f[0]), FieldKind::Record, nullptr, \
              &(sub)}
// clang-format on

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

// The five actions take names from their own enums, while the four assigned values have no enum
// and take numbers alone. The same table describes outer and inner tags in both directions.
const TypeDesc kVlanActionType{"omci_pon_wan_vlan_action_t",
                               sizeof(omci_pon_wan_vlan_action_t),
                               {FE(omci_pon_wan_vlan_action_t, tagAction, kTagActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagTpidAction, kTpidActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagVidAction, kVidActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagPriAction, kPriActionEnum),
                                FE(omci_pon_wan_vlan_action_t, tagDeiAction, kDeiActionEnum),
                                FS(omci_pon_wan_vlan_action_t, assignedTpid),
                                FS(omci_pon_wan_vlan_action_t, assignedVid),
                                FS(omci_pon_wan_vlan_action_t, assignedPri),
                                FS(omci_pon_wan_vlan_action_t, assignedDei)}};

// Filters and tag actions are nested tables, so a path reads usFilterRule.outerTagVid or
// dsInnerTagAct.tagAction. The two filter rules sit directly in this record, where check_filters()
// finds them at its first level.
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

// The connection, direction and flow fields match kVeipInfoType by name but have offsets of their
// own, so a pointer to one record must not be passed with the other's table.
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

// One filterRule and one pair of tag actions, without the us and ds prefixes of the other rule
// records; paths written for those are refused here.
const TypeDesc kMcBcInfoType{"omci_dm_ds_bc_mc_info_t",
                             sizeof(omci_dm_ds_bc_mc_info_t),
                             {FU(omci_dm_ds_bc_mc_info_t, connectionId), FU(omci_dm_ds_bc_mc_info_t, isMcRule),
                              FE(omci_dm_ds_bc_mc_info_t, dsPriorityAct, kDsPriActEnum),
                              FU(omci_dm_ds_bc_mc_info_t, dsPriority),
                              FR(omci_dm_ds_bc_mc_info_t, filterRule, kFilterRuleType),
                              FR(omci_dm_ds_bc_mc_info_t, outerTagAct, kVlanActionType),
                              FR(omci_dm_ds_bc_mc_info_t, innerTagAct, kVlanActionType)}};

// Field names keep the spelling of the structure and are compared with case, so this one takes
// Weight while kQosQueueConfType takes weight.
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

// Per-queue settings need an index first: queue[1].priority=3 works, while queue.priority=3 is
// refused because an array must be given an index.
const TypeDesc kQosQueuesType{"vlm_tr142_qos_queues_t",
                              sizeof(vlm_tr142_qos_queues_t),
                              {FU(vlm_tr142_qos_queues_t, qos_Enable), FU(vlm_tr142_qos_queues_t, qos_user_QueueNum),
                               FU(vlm_tr142_qos_queues_t, qos_omci_QueueNum),
                               FRA(vlm_tr142_qos_queues_t, queue, kQosQueueConfType)}};

// The signed elements may be given as -1 or as the unsigned number with the same bits; both store
// the same bytes.
const TypeDesc kWanifFlowqType{"wanif_flowq",
                               sizeof(wanif_flowq),
                               {FU(wanif_flowq, wanIfidx), FSA(wanif_flowq, usflow)}};

// An array cannot be set in one go: each element needs an assignment of its own, such as
// dscp[0]=1, and the rest keep what the record already held.
const TypeDesc kDscp2pbitType{"omci_dm_qos_dscp2pbit_t",
                              sizeof(omci_dm_qos_dscp2pbit_t),
                              {FUA(omci_dm_qos_dscp2pbit_t, dscp)}};

// The kernel's own netlink header, described so that its fields can be named like those of the
// other records. A length or type set through it is stored as given; nothing here works out
// nlmsg_len.
const TypeDesc kNlmsghdrType{"nlmsghdr",
                             sizeof(nlmsghdr),
                             {FU(nlmsghdr, nlmsg_len), FU(nlmsghdr, nlmsg_type), FU(nlmsghdr, nlmsg_flags),
                              FU(nlmsghdr, nlmsg_seq), FU(nlmsghdr, nlmsg_pid)}};

// Shared by the flow, multicast and L2 messages, where it sits under vlan_rule. Filter paths there
// have one more step, as in vlan_rule.usFilterRule.flowId, and check_filters() goes down that step
// as well.
const TypeDesc kVlanRuleType{"vlm_tr142_vlan_rule_t",
                             sizeof(vlm_tr142_vlan_rule_t),
                             {FE(vlm_tr142_vlan_rule_t, direction, kRuleDirEnum),
                              FR(vlm_tr142_vlan_rule_t, usFilterRule, kFilterRuleType),
                              FR(vlm_tr142_vlan_rule_t, dsFilterRule, kFilterRuleType),
                              FU(vlm_tr142_vlan_rule_t, usFilterRulePriority),
                              FU(vlm_tr142_vlan_rule_t, dsFilterRulePriority),
                              FR(vlm_tr142_vlan_rule_t, usOuterTagAct, kVlanActionType),
                              FR(vlm_tr142_vlan_rule_t, usInnerTagAct, kVlanActionType),
                              FR(vlm_tr142_vlan_rule_t, dsOuterTagAct, kVlanActionType),
                              FR(vlm_tr142_vlan_rule_t, dsInnerTagAct, kVlanActionType)}};

// An all-zero record is still a readable one, with type 0. Whoever shows it must test for zero
// bytes apart from this table, as datagram_notes() does.
const TypeDesc kIfType{"vlm_tr142_if_t",
                       sizeof(vlm_tr142_if_t),
                       {FU(vlm_tr142_if_t, ifIndex), FS(vlm_tr142_if_t, vid), FS(vlm_tr142_if_t, pri),
                        FSN(vlm_tr142_if_t, type, kWanModeEnum), FS(vlm_tr142_if_t, mvid),
                        FU(vlm_tr142_if_t, specific_rule)}};

// flowId and queueId are separate arrays with separate counts, and valid_flow_num is not updated
// when an element is set. dsPriorityAct is a plain number here, so the names in kDsPriActEnum,
// accepted by kVeipInfoType, are refused.
const TypeDesc kFlowIdCtrlType{
    "vlm_tr142_nlmsg_flow_id_ctrl_t",
    sizeof(vlm_tr142_nlmsg_flow_id_ctrl_t),
    {FU(vlm_tr142_nlmsg_flow_id_ctrl_t, ifIndex), FU(vlm_tr142_nlmsg_flow_id_ctrl_t, valid_flow_num),
     FU(vlm_tr142_nlmsg_flow_id_ctrl_t, connectionId), FSA(vlm_tr142_nlmsg_flow_id_ctrl_t, flowId),
     FUA(vlm_tr142_nlmsg_flow_id_ctrl_t, queueId), FR(vlm_tr142_nlmsg_flow_id_ctrl_t, vlan_rule, kVlanRuleType),
     FU(vlm_tr142_nlmsg_flow_id_ctrl_t, action), FR(vlm_tr142_nlmsg_flow_id_ctrl_t, ifInfo, kIfType),
     FU(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriority), FU(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriorityAct)}};

// Here flowId is one signed value and takes no index, unlike the array of the same name in
// kFlowIdCtrlType. action and dsPriorityAct take numbers only.
const TypeDesc kMcastCtrlType{"vlm_tr142_nlmsg_mcast_ctrl_t",
                              sizeof(vlm_tr142_nlmsg_mcast_ctrl_t),
                              {FU(vlm_tr142_nlmsg_mcast_ctrl_t, connectionId),
                               FU(vlm_tr142_nlmsg_mcast_ctrl_t, isMcRule), FS(vlm_tr142_nlmsg_mcast_ctrl_t, flowId),
                               FR(vlm_tr142_nlmsg_mcast_ctrl_t, vlan_rule, kVlanRuleType),
                               FU(vlm_tr142_nlmsg_mcast_ctrl_t, action), FU(vlm_tr142_nlmsg_mcast_ctrl_t, ifIndex),
                               FU(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriority),
                               FU(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriorityAct),
                               FR(vlm_tr142_nlmsg_mcast_ctrl_t, ifInfo, kIfType)}};

// Written out by hand because no macro covers an array of enum values. Size must be that of one
// element and count the number of ports, just as FUA would work them out; a valid index is below
// VLM_TR142_UNI_PORT_NUM.
const TypeDesc kUniPortTypeCtrlType{"vlm_tr142_nlmsg_uni_port_type_ctrl_t",
                                    sizeof(vlm_tr142_nlmsg_uni_port_type_ctrl_t),
                                    {FieldDesc{"uni_port_type",
                                               offsetof(vlm_tr142_nlmsg_uni_port_type_ctrl_t, uni_port_type),
                                               sizeof(omci_port_type_t), VLM_TR142_UNI_PORT_NUM, FieldKind::Enum,
                                               &kPortTypeEnum, nullptr}}};

// Both direction filters come in through vlan_rule, while in kL2InfoType they are fields of the
// record itself. A path cannot be carried over from one to the other unchanged.
const TypeDesc kL2CtrlType{"vlm_tr142_nlmsg_l2_ctrl_t",
                           sizeof(vlm_tr142_nlmsg_l2_ctrl_t),
                           {FS(vlm_tr142_nlmsg_l2_ctrl_t, flowId), FU(vlm_tr142_nlmsg_l2_ctrl_t, ingressPortMask),
                            FU(vlm_tr142_nlmsg_l2_ctrl_t, connectionId), FU(vlm_tr142_nlmsg_l2_ctrl_t, dsPriority),
                            FU(vlm_tr142_nlmsg_l2_ctrl_t, dsPriorityAct), FS(vlm_tr142_nlmsg_l2_ctrl_t, briIdx),
                            FR(vlm_tr142_nlmsg_l2_ctrl_t, vlan_rule, kVlanRuleType),
                            FU(vlm_tr142_nlmsg_l2_ctrl_t, action)}};

const TypeDesc kCarrierCtrlType{"vlm_tr142_nlmsg_interface_carrier_ctrl_t",
                                sizeof(vlm_tr142_nlmsg_interface_carrier_ctrl_t),
                                {FU(vlm_tr142_nlmsg_interface_carrier_ctrl_t, ifIndex),
                                 FU(vlm_tr142_nlmsg_interface_carrier_ctrl_t, action)}};

const TypeDesc kDscpCtrlType{"vlm_tr142_nlmsg_dscp2pbit_ctrl_t",
                             sizeof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t),
                             {FU(vlm_tr142_nlmsg_dscp2pbit_ctrl_t, ifIndex),
                              FUA(vlm_tr142_nlmsg_dscp2pbit_ctrl_t, dscp)}};

// A table of its own although its fields resemble kFilterRuleType. check_filters() recognises a
// filter by the address of its table, so values set in this one bring no warning about missing
// mask bits.
const TypeDesc kClsFilterRuleType{"vx_cls_filter_rule_t",
                                  sizeof(vx_cls_filter_rule_t),
                                  {FM(vx_cls_filter_rule_t, filterMask, kClsFilterMaskEnum),
                                   FU(vx_cls_filter_rule_t, flowId), FU(vx_cls_filter_rule_t, outerTagIf),
                                   FU(vx_cls_filter_rule_t, innerTagIf), FU(vx_cls_filter_rule_t, outerTagTpid),
                                   FU(vx_cls_filter_rule_t, outerTagVid), FU(vx_cls_filter_rule_t, outerTagPri),
                                   FU(vx_cls_filter_rule_t, outerTagDei), FU(vx_cls_filter_rule_t, innerTagTpid),
                                   FU(vx_cls_filter_rule_t, innerTagVid), FU(vx_cls_filter_rule_t, innerTagPri),
                                   FU(vx_cls_filter_rule_t, innerTagDei), FU(vx_cls_filter_rule_t, etherType),
                                   FUA(vx_cls_filter_rule_t, dscp), FU(vx_cls_filter_rule_t, egressPortMask)}};

// The enums are the switch's own, so an action must be written as VX_CLS_TAG_MODIFY here; the OMCI
// name for a similar action is not found.
const TypeDesc kClsActionType{"vx_cls_rule_action_t",
                              sizeof(vx_cls_rule_action_t),
                              {FE(vx_cls_rule_action_t, tagAction, kClsTagActionEnum),
                               FE(vx_cls_rule_action_t, tagTpidAction, kClsTpidActionEnum),
                               FE(vx_cls_rule_action_t, tagVidAction, kClsVidActionEnum),
                               FE(vx_cls_rule_action_t, tagPriAction, kClsPriActionEnum),
                               FE(vx_cls_rule_action_t, tagDeiAction, kClsDeiActionEnum),
                               FS(vx_cls_rule_action_t, assignedTpid), FS(vx_cls_rule_action_t, assignedVid),
                               FS(vx_cls_rule_action_t, assignedPri), FS(vx_cls_rule_action_t, assignedDei)}};

// One rule holds one direction with a single filter, in contrast to the us and ds pairs of the
// OMCI records.
const TypeDesc kClsRuleType{"vx_cls_rule_t",
                            sizeof(vx_cls_rule_t),
                            {FU(vx_cls_rule_t, index), FU(vx_cls_rule_t, flowId), FU(vx_cls_rule_t, rulePriority),
                             FE(vx_cls_rule_t, direction, kClsDirEnum), FU(vx_cls_rule_t, ingressPortMask),
                             FR(vx_cls_rule_t, filterRule, kClsFilterRuleType),
                             FR(vx_cls_rule_t, outerTagAct, kClsActionType),
                             FR(vx_cls_rule_t, innerTagAct, kClsActionType),
                             FE(vx_cls_rule_t, dsPriAct, kClsDsPriActEnum), FU(vx_cls_rule_t, dsPri)}};

const TypeDesc kSwitchDscpType{"vx_qos_dscp2Pbit_t", sizeof(vx_qos_dscp2Pbit_t), {FUA(vx_qos_dscp2Pbit_t, dscp)}};

// Ties a netlink command number to the word used for it, to the name of the member that carries
// its data and to the table describing that member. The four must agree row by row: a wrong table
// would make set_field() write at offsets that belong to another message.
const std::vector<MessageRecord> &message_records()
{
    static const std::vector<MessageRecord> all = {
        {VLM_TR142_NLMSG_CMD_FLOW_ID, "FLOW_ID", "flow_id_ctrl_info", &kFlowIdCtrlType},
        {VLM_TR142_NLMSG_CMD_MCAST, "MCAST", "mcast_ctrl_info", &kMcastCtrlType},
        {VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE, "UNI_PORT_TYPE", "uni_port_type_ctrl_info", &kUniPortTypeCtrlType},
        {VLM_TR142_NLMSG_CMD_L2, "L2", "l2_ctrl_info", &kL2CtrlType},
        {VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, "INTERFACE_CARRIER", "interface_carrier_ctrl_info", &kCarrierCtrlType},
        {VLM_TR142_NLMSG_CMD_DSCP2PBIT, "DSCP2PBIT", "dscp2pbit_ctrl_info", &kDscpCtrlType},
    };
    return all;
}

const MessageRecord *message_record(std::int32_t cmd)
{
    // Commands without a row, VLM_TR142_NLMSG_CMD_NONE among them, give null, so a caller has to
    // test the result before using its type.
    for (const auto &m : message_records())
        if (m.cmd == cmd)
            return &m;
    return nullptr;
}

const MessageRecord *message_record(const std::string &kind)
{
    // Matches the short word exactly as listed: FLOW_ID is found, while flow_id or the full
    // enumerator name is not.
    for (const auto &m : message_records())
        if (kind == m.kind)
            return &m;
    return nullptr;
}

const std::vector<const TypeDesc *> &record_types()
{
    // Holds nested tables such as kVlanActionType as well as whole messages, so a part can be
    // looked up by itself. The order matters only to code that lists the types, since the names
    // are distinct.
    static const std::vector<const TypeDesc *> all = {&kVeipInfoType,    &kL2InfoType,          &kMcBcInfoType,
                                                      &kFilterRuleType,  &kVlanActionType,      &kFlowConfigType,
                                                      &kDscp2pbitType,   &kQosQueuesType,       &kQosQueueConfType,
                                                      &kWanifFlowqType,  &kNlmsghdrType,        &kFlowIdCtrlType,
                                                      &kMcastCtrlType,   &kUniPortTypeCtrlType, &kL2CtrlType,
                                                      &kCarrierCtrlType, &kDscpCtrlType,        &kVlanRuleType,
                                                      &kIfType,          &kClsRuleType,         &kClsFilterRuleType,
                                                      &kClsActionType,   &kSwitchDscpType};
    return all;
}

const TypeDesc *record_type(const std::string &name)
{
    for (const auto *t : record_types())
        if (name == t->name)
            return t;
    return nullptr;
}

namespace {

// Depth first, so paths come out in table order. An array field named queue with a count of 8 and
// a sub-field weight gives "queue[0..7].weight". The range is for reading: set_field() refuses it
// as an index because "0..7" is not a number. The recursion ends because a structure cannot
// contain itself by value.
void collect_paths(const TypeDesc &type, const std::string &prefix, std::vector<std::string> &out)
{
    for (const auto &f : type.fields) {
        std::string p = prefix + f.name;
        if (f.count)
            p += "[0.." + std::to_string(f.count - 1) + "]";
        if (f.kind == FieldKind::Record)
            collect_paths(*f.sub, p + ".", out);
        else
            out.push_back(p);
    }
}

} // namespace

std::vector<std::string> field_paths(const TypeDesc &type)
{
    std::vector<std::string> out;
    collect_paths(type, "", out);
    return out;
}

std::vector<std::string> member_names(const EnumDesc &e)
{
    std::vector<std::string> out;
    for (const auto &m : e.entries)
        out.push_back(m.name);
    return out;
}

std::string joined(const std::vector<std::string> &names)
{
    // No separator goes before the first name, and an empty list gives an empty string.
    std::string out;
    for (const auto &n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

namespace {

// Levenshtein distance, ignoring case, kept in one row instead of a full table. After round i,
// row[j] is the number of single-letter inserts, deletions and changes that turn the first i
// letters of a into the first j letters of b.
std::size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    // Starting from nothing, j letters take j inserts. This also answers the case of an empty a,
    // where the loop below does not run.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, as the next column needs it as its
            // diagonal. At the min(), row[j] is still the round before, row[j - 1] is already this
            // round, and diag is the round before one column to the left. Changing this order
            // would mix the rounds and give wrong distances.
            const std::size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

} // namespace

// Tries two rules in turn: first a candidate that ends in "_" plus the word, then the nearest by
// edit distance. The suffix rule must come first, as a long family prefix would put the right
// member far outside the distance limit. An empty result means that nothing is near enough to
// suggest.
std::string closest(const std::string &word, const std::vector<std::string> &candidates)
{
    if (word.empty())
        return {};
    // A member written without its family prefix ("BOTH" for OMCI_RULE_DIR_BOTH).
    for (const auto &c : candidates)
        if (c.size() > word.size() + 1 && c.compare(c.size() - word.size(), word.size(), word) == 0 &&
            c[c.size() - word.size() - 1] == '_')
            return c;
    // Close enough to be a slip: about a third of the word, or half of it
    // when the two begin alike ("veip-add" for "veip-set").
    std::string best;
    // Starts at the largest value so that the first candidate within its limit is taken.
    std::size_t best_d = std::numeric_limits<std::size_t>::max();
    for (const auto &c : candidates) {
        const std::size_t d = edit_distance(word, c);
        std::size_t prefix = 0;
        while (prefix < word.size() && prefix < c.size() && word[prefix] == c[prefix])
            ++prefix;
        // "veip-add" has 8 letters and differs from "veip-set" in 3. A third of 8 is 2, which
        // would refuse it, but the common start "veip-" is 5 letters long, so the limit becomes 4.
        // The floor of 2 lets short words have a slip too. The common start is compared with case,
        // although the distance is not.
        const std::size_t limit = prefix >= 4 ? word.size() / 2 : std::max<std::size_t>(2, word.size() / 3);
        // The strict < keeps the earlier of two equally near candidates, so the suggestion depends
        // on the order of the list.
        if (d <= limit && d < best_d) {
            best_d = d;
            best = c;
        }
    }
    return best;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    const std::string c = closest(word, candidates);
    // The text carries its own leading "; ", so a caller can append it without a test and gets
    // nothing extra when there is no suggestion.
    return c.empty() ? std::string() : "; did you mean '" + c + "'?";
}

#undef FU
#undef FS
#undef FSN
#undef FUN
#undef FE
#undef FM
#undef FR
#undef FUA
#undef FSA
#undef FRA

// Reads decimal or 0x hex with an optional minus sign and demands that the whole word be used up.
// No plus sign or space is taken, and a leading 0 does not mean octal: "010" is 10. "-0x10" is
// -16.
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
    // Catches the words with no digits left: "", "-" and "0x".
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
        // Tests before multiplying, since the product could wrap round unseen. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly 2^64 - 1 and passes; for a
        // 6 the right side drops to 1844674407370955160 and the word is refused.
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
    // One more is allowed than on the positive side, because -2^63 exists and +2^63 does not.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::nullopt;
    // Negating while still unsigned avoids signed overflow at -2^63. For 5 it gives 2^64 - 5,
    // which becomes -5 in the cast.
    return static_cast<std::int64_t>(0 - value);
}

namespace {

// Asked after parse_number() has already failed, to choose the error text: "12ab" is called a bad
// number, while "foo" is treated as an unknown name.
bool looks_numeric(const std::string &word)
{
    const std::size_t i = (!word.empty() && word[0] == '-') ? 1 : 0;
    return i < word.size() && word[i] >= '0' && word[i] <= '9';
}

// Turns the text after '=' into a number without looking at the size of the field; store() checks
// that. A failure is reported with the full path.
std::int64_t value_for(const FieldDesc &f, const std::string &path, const std::string &value)
{
    if (value.empty())
        throw FieldError{"missing value for field '" + path + "'"};
    // Numbers go first for every kind of field, so an enum field also accepts a value that none of
    // its members has. This makes it possible to set odd values on purpose.
    if (auto n = parse_number(value))
        return *n;
    // Parts may be names or numbers in any mix: a name for bit 0x1 joined with "|0x4" gives 0x5.
    // Blanks are not trimmed, and an empty part, as in "A|", is refused as an unknown bit name.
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
                throw FieldError{"unknown bit name '" + part + "' for field '" + path + "' (" + f.enums->type + ")" +
                                 did_you_mean(part, member_names(*f.enums)) +
                                 " bits: " + joined(member_names(*f.enums))};
            // The last part has no bar after it, so the loop must end here, before start is worked
            // out from npos.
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
    // Comes before the list of names so that a mistyped number on an enum field is not answered
    // with name suggestions.
    if (looks_numeric(value))
        throw FieldError{"bad number '" + value + "' for field '" + path + "'"};
    if (f.enums)
        throw FieldError{"unknown value '" + value + "' for field '" + path + "' (" + f.enums->type + ")" +
                         did_you_mean(value, member_names(*f.enums)) + " values: " + joined(member_names(*f.enums))};
    throw FieldError{"bad number '" + value + "' for field '" + path + "'"};
}

void store(void *at, std::size_t size, std::int64_t value, const std::string &path)
{
    // Accept what fits the field as unsigned or as signed (two's complement).
    const unsigned bits = static_cast<unsigned>(size * 8);
    // An 8-byte field can hold any int64 value, and shifting by 64 would be undefined, so the
    // range test is left out there. For 1 byte the range is -128 to 255: both -1 and 255 store
    // 0xff, while 256 and -129 are refused. For 2 bytes it is -32768 to 65535.
    if (bits < 64) {
        const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
        const std::int64_t hi = static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
        if (value < lo || value > hi)
            throw FieldError{"value " + std::to_string(value) + " out of range for field '" + path + "' (" +
                             std::to_string(size) + " bytes)"};
    }
    // The value is first cut to the exact width and then copied, so the bytes are in the machine's
    // own order and the address need not be aligned. Copying from the 64-bit value directly would
    // take the wrong end on a big-endian machine.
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
    // Reached when a descriptor gives a size other than 1, 2, 4 or 8; nothing has been written by
    // then.
    default:
        throw FieldError{"field '" + path + "' has no integer size"};
    }
}

} // namespace

// Sets one field given by its path. base must point to a whole object of the described type, since
// the offsets are added unchecked. Take vlan_rule.usFilterRule.dscp[1]: t moves to the table of
// vlan_rule and then of usFilterRule, p moves to the start of each, and the last round adds the
// offset of dscp plus one element. Memory is written in the last step alone, so an error leaves
// the object as it was.
void set_field(const TypeDesc &type, void *base, const std::string &path, const std::string &value)
{
    const TypeDesc *t = &type;
    auto *p = static_cast<std::uint8_t *>(base);
    std::size_t pos = 0;
    // Keeps the path as far as it has been followed, indexes included, so that an error can name
    // the exact place.
    std::string walked;
    while (true) {
        // One component: NAME or NAME[INDEX].
        std::size_t end = pos;
        while (end < path.size() && path[end] != '.' && path[end] != '[')
            ++end;
        const std::string name = path.substr(pos, end - pos);
        walked += name;
        // Catches an empty path, a doubled dot as in "a..b" and a dot at the end.
        if (name.empty())
            throw FieldError{"bad field path '" + path + "'"};
        const FieldDesc *f = t->find(name);
        if (!f) {
            std::vector<std::string> names;
            for (const auto &d : t->fields)
                names.push_back(d.name);
            const std::string near = closest(name, names);
            // The part before the failing name is put back in front of the suggestion, so that
            // usFilterRule.outerTagVd brings up usFilterRule.outerTagVid, which can be used as it
            // stands.
            const std::string where = walked.substr(0, walked.size() - name.size());
            throw FieldError{"unknown field '" + walked + "' in " + t->name +
                             (near.empty() ? "" : "; did you mean '" + where + near + "'?")};
        }
        std::uint8_t *at = p + f->offset;
        if (end < path.size() && path[end] == '[') {
            const std::size_t close = path.find(']', end);
            if (close == std::string::npos)
                throw FieldError{"missing ']' in field path '" + path + "'"};
            const std::string idx = path.substr(end + 1, close - end - 1);
            // The index follows the number rules used elsewhere, so [0x2] is the same as [2]; an
            // empty [] is a bad number.
            auto n = parse_number(idx);
            if (!n)
                throw FieldError{"bad number '" + idx + "' as index in '" + path + "'"};
            if (f->count == 0)
                throw FieldError{"field '" + walked + "' is not an array"};
            // A negative index is refused before the cast to unsigned. With 8 elements, 7 is the
            // last one accepted.
            if (*n < 0 || static_cast<std::uint64_t>(*n) >= f->count)
                throw FieldError{"index " + idx + " out of range for '" + walked + "' (" + std::to_string(f->count) +
                                 " elements)"};
            at += static_cast<std::size_t>(*n) * f->size;
            walked += "[" + idx + "]";
            // Moves past the ']' so that the tests below see what follows: a record wants a '.',
            // and a plain value wants the end of the path. That is also how a second index, as in
            // dscp[0][1], is refused.
            end = close + 1;
        } else if (f->count != 0) {
            // Without this, a path such as dscp=5 would write the first element and leave the
            // others, though it reads like the whole array.
            throw FieldError{"field '" + walked + "' is an array; give an index, e.g. '" + walked + "[0]'"};
        }
        if (f->kind == FieldKind::Record) {
            // A record cannot take a value as a whole. This test also makes sure that end is on a
            // '.', so the step to end + 1 below stays within the path.
            if (end >= path.size() || path[end] != '.')
                throw FieldError{"field '" + walked + "' is a record (" + f->sub->name + "); name one of its fields"};
            t = f->sub;
            // The offsets in the sub table count from the start of the nested record, so the base
            // must move together with the table.
            p = at;
            pos = end + 1;
            walked += ".";
            continue;
        }
        // A plain value must end the path: flowId.x stops here.
        if (end != path.size())
            throw FieldError{"field '" + walked + "' has no parts"};
        // value_for() runs before store() is entered, so a bad value throws while the memory is
        // still untouched.
        store(at, f->size, value_for(*f, path, value), path);
        return;
    }
}

namespace {

bool any_byte(const std::uint8_t *p, std::size_t n)
{
    return std::any_of(p, p + n, [](std::uint8_t b) { return b != 0; });
}

// A filter value is only looked at when its mask bit is set: a value set
// without the bit is most likely a forgotten bit.
void check_filters(const TypeDesc &type, const std::uint8_t *base, const std::string &prefix,
                   std::vector<std::string> &warnings)
{
    // Goes down through nested records until it meets the OMCI filter table, then compares mask
    // and values there. Arrays of records are passed over.
    for (const auto &f : type.fields) {
        if (f.kind != FieldKind::Record || f.count)
            continue;
        const std::uint8_t *at = base + f.offset;
        const std::string path = prefix + f.name;
        // Compares table addresses, not names, so this holds for the one shared kFilterRuleType
        // object and not for a copy of it.
        if (f.sub != &kFilterRuleType) {
            check_filters(*f.sub, at, path + ".", warnings);
            continue;
        }
        std::uint32_t mask = 0;
        // Copies the mask out because at is a plain byte pointer, and reading it through an
        // integer pointer would depend on alignment and aliasing. It takes as many bytes as a
        // 32-bit mask has.
        std::memcpy(&mask, at + offsetof(omci_dm_filter_rule_t, filterMask), sizeof mask);
        for (const auto &ff : filter_fields()) {
            const FieldDesc *d = f.sub->find(ff.name);
            // For an array such as dscp the whole of it is looked at, so one non-zero element is
            // enough.
            const std::size_t n = d->size * (d->count ? d->count : 1);
            // With outerTagVid at 100 and its bit missing from the mask, a warning names both. A
            // value set to 0 on purpose cannot be told from an unset one and brings no warning.
            // The test reads the memory, so values that were there before the assignments count
            // too.
            if (!(mask & ff.bit) && any_byte(at + d->offset, n))
                warnings.push_back(path + "." + ff.name + " is set but " + path + ".filterMask lacks " +
                                   kFilterMaskEnum.name_of(ff.bit) + ": the filter ignores it");
        }
    }
}

} // namespace

// Applies the assignments from left to right. If one throws, those before it stay written and the
// filter check is not run, so a caller that needs all or nothing must work on a copy. warnings may
// be null, in which case the values are set without any notes.
void set_fields(const TypeDesc &type, void *base, const std::vector<std::string> &assignments,
                std::vector<std::string> *warnings)
{
    std::set<std::string> seen;
    for (const auto &a : assignments) {
        // Splits at the first '=', so a further one becomes part of the value. An empty value is
        // passed on and refused by value_for().
        const std::size_t eq = a.find('=');
        if (eq == std::string::npos)
            throw FieldError{"expected FIELD=VALUE, got '" + a + "'"};
        const std::string path = a.substr(0, eq);
        set_field(type, base, path, a.substr(eq + 1));
        // insert() stands first so that the path is recorded even when no warnings are wanted.
        // Paths are compared as text: dscp[1] and dscp[0x1] are the same element but do not count
        // as a repeat.
        if (!seen.insert(path).second && warnings)
            warnings->push_back("field '" + path + "' given twice; the last value counts");
    }
    // Has to wait until the last assignment is done, as filterMask may be given after the values
    // it switches on; checking earlier would warn about a bit that is still to come.
    if (warnings)
        check_filters(type, static_cast<const std::uint8_t *>(base), "", *warnings);
}

} // namespace tr142sim
