// OMCI data-model records as the data-model manager passes them.
// Layout: 32-bit fields and enums, natural alignment, host byte order.
#ifndef OMCI_DM_SD_H
#define OMCI_DM_SD_H

#include "tr142_abi.h"

typedef enum omci_rule_dir_e TR142_ENUM32 {
    OMCI_RULE_DIR_ONLY_US = 0,
    OMCI_RULE_DIR_ONLY_DS = 1,
    OMCI_RULE_DIR_BOTH = 2,
    TR142_ENUM32_END(OMCI_RULE_DIR)
} omci_rule_dir_t;
TR142_ABI_ASSERT(sizeof(omci_rule_dir_t) == 4);

typedef enum omci_dm_filter_mask_e TR142_ENUM32 {
    OMCI_DM_FILTER_FLOWID_BIT = 0x0001,
    OMCI_DM_FILTER_OUTER_TAGIf_BIT = 0x0002,
    OMCI_DM_FILTER_INNER_TAGIf_BIT = 0x0004,
    OMCI_DM_FILTER_OUTER_TPID_BIT = 0x0008,
    OMCI_DM_FILTER_OUTER_VID_BIT = 0x0010,
    OMCI_DM_FILTER_OUTER_PRI_BIT = 0x0020,
    OMCI_DM_FILTER_OUTER_DEI_BIT = 0x0040,
    OMCI_DM_FILTER_INNER_TPID_BIT = 0x0080,
    OMCI_DM_FILTER_INNER_VID_BIT = 0x0100,
    OMCI_DM_FILTER_INNER_PRI_BIT = 0x0200,
    OMCI_DM_FILTER_INNER_DEI_BIT = 0x0400,
    OMCI_DM_FILTER_ETHERTYPE = 0x0800,
    OMCI_DM_FILTER_DSCP_BIT = 0x1000,
    OMCI_DM_FILTER_EGRESS_PORT_BIT = 0x2000,
    OMCI_DM_FILTER_EGRESS_IF_ID_BIT = 0x4000,
    TR142_ENUM32_END(OMCI_DM_FILTER_MASK)
} omci_dm_filter_mask_t;
TR142_ABI_ASSERT(sizeof(omci_dm_filter_mask_t) == 4);

typedef struct omci_dm_filter_rule_s {
    omci_dm_filter_mask_t filterMask;
    uint32_t flowId;
    uint32_t outerTagIf;
    uint32_t innerTagIf;
    uint32_t outerTagTpid;
    uint32_t outerTagVid;
    uint32_t outerTagPri;
    uint32_t outerTagDei;
    uint32_t innerTagTpid;
    uint32_t innerTagVid;
    uint32_t innerTagPri;
    uint32_t innerTagDei;
    uint32_t etherType;
    uint8_t dscp[8];
    uint32_t egressPortMask;
    uint32_t egressIfId;
} omci_dm_filter_rule_t;

TR142_ABI_ASSERT(sizeof(omci_dm_filter_rule_t) == 68);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, flowId) == 4);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, outerTagIf) == 8);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, innerTagIf) == 12);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, outerTagTpid) == 16);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, outerTagVid) == 20);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, outerTagPri) == 24);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, outerTagDei) == 28);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, innerTagTpid) == 32);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, innerTagVid) == 36);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, innerTagPri) == 40);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, innerTagDei) == 44);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, etherType) == 48);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, dscp) == 52);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, egressPortMask) == 60);
TR142_ABI_ASSERT(offsetof(omci_dm_filter_rule_t, egressIfId) == 64);

typedef enum omci_pon_wan_vlan_tag_action_e TR142_ENUM32 {
    OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT = 0,
    OMCI_PON_WAN_VLAN_TAGIF_TAGGING = 1,
    OMCI_PON_WAN_VLAN_TAGIF_MODIFY = 2,
    OMCI_PON_WAN_VLAN_TAGIF_REMOVE = 3,
    OMCI_PON_WAN_VLAN_TAGIF_END = 4,
    TR142_ENUM32_END(OMCI_PON_WAN_VLAN_TAG_ACTION)
} omci_pon_wan_vlan_tag_action_t;
TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_tag_action_t) == 4);

typedef enum omci_pon_wan_vlan_tpid_action_e TR142_ENUM32 {
    OMCI_PON_WAN_VLAN_TPID_ASSIGN = 0,
    OMCI_PON_WAN_VLAN_TPID_COPY_FROM_1ST_TAG = 1,
    OMCI_PON_WAN_VLAN_TPID_COPY_FROM_2ND_TAG = 2,
    OMCI_PON_WAN_VLAN_TPID_END = 3,
    TR142_ENUM32_END(OMCI_PON_WAN_VLAN_TPID_ACTION)
} omci_pon_wan_vlan_tpid_action_t;
TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_tpid_action_t) == 4);

typedef enum omci_pon_wan_vlan_vid_action_e TR142_ENUM32 {
    OMCI_PON_WAN_VLAN_VID_ASSIGN = 0,
    OMCI_PON_WAN_VLAN_VID_COPY_FROM_1ST_TAG = 1,
    OMCI_PON_WAN_VLAN_VID_COPY_FROM_2ND_TAG = 2,
    OMCI_PON_WAN_VLAN_VID_TRANSPARENT = 3,
    OMCI_PON_WAN_VLAN_VID_END = 4,
    TR142_ENUM32_END(OMCI_PON_WAN_VLAN_VID_ACTION)
} omci_pon_wan_vlan_vid_action_t;
TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_vid_action_t) == 4);

typedef enum omci_pon_wan_vlan_pri_action_e TR142_ENUM32 {
    OMCI_PON_WAN_VLAN_PRI_ASSIGN = 0,
    OMCI_PON_WAN_VLAN_PRI_COPY_FROM_1ST_TAG = 1,
    OMCI_PON_WAN_VLAN_PRI_COPY_FROM_2ND_TAG = 2,
    OMCI_PON_WAN_VLAN_PRI_COPY_FROM_DSCP_REMAP = 3,
    OMCI_PON_WAN_VLAN_PRI_TRANSPARENT = 4,
    OMCI_PON_WAN_VLAN_PRI_END = 5,
    TR142_ENUM32_END(OMCI_PON_WAN_VLAN_PRI_ACTION)
} omci_pon_wan_vlan_pri_action_t;
TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_pri_action_t) == 4);

typedef enum omci_pon_wan_vlan_dei_action_e TR142_ENUM32 {
    OMCI_PON_WAN_VLAN_DEI_ASSIGN = 0,
    OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG = 1,
    OMCI_PON_WAN_VLAN_DEI_COPY_FROM_2ND_TAG = 2,
    OMCI_PON_WAN_VLAN_DEI_END = 3,
    TR142_ENUM32_END(OMCI_PON_WAN_VLAN_DEI_ACTION)
} omci_pon_wan_vlan_dei_action_t;
TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_dei_action_t) == 4);

typedef struct omci_pon_wan_vlan_action_s {
    omci_pon_wan_vlan_tag_action_t tagAction;
    omci_pon_wan_vlan_tpid_action_t tagTpidAction;
    omci_pon_wan_vlan_vid_action_t tagVidAction;
    omci_pon_wan_vlan_pri_action_t tagPriAction;
    omci_pon_wan_vlan_dei_action_t tagDeiAction;
    int32_t assignedTpid;
    int32_t assignedVid;
    int32_t assignedPri;
    int32_t assignedDei;
} omci_pon_wan_vlan_action_t;

TR142_ABI_ASSERT(sizeof(omci_pon_wan_vlan_action_t) == 36);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, tagTpidAction) == 4);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, tagVidAction) == 8);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, tagPriAction) == 12);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, tagDeiAction) == 16);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, assignedTpid) == 20);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, assignedVid) == 24);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, assignedPri) == 28);
TR142_ABI_ASSERT(offsetof(omci_pon_wan_vlan_action_t, assignedDei) == 32);

typedef enum omci_dm_ds_pri_act_e TR142_ENUM32 {
    OMCI_DM_DS_PRI_ACT_NOP = 0,
    OMCI_DM_DS_PRI_ACT_ASSIGN = 1,
    TR142_ENUM32_END(OMCI_DM_DS_PRI_ACT)
} omci_dm_ds_pri_act_t;
TR142_ABI_ASSERT(sizeof(omci_dm_ds_pri_act_t) == 4);

typedef struct omci_dm_veip_info_s {
    uint32_t connectionId;
    omci_rule_dir_t direction;
    uint32_t flowId;
    omci_dm_filter_rule_t usFilterRule;
    omci_dm_filter_rule_t dsFilterRule;
    omci_pon_wan_vlan_action_t usOuterTagAct;
    omci_pon_wan_vlan_action_t usInnerTagAct;
    omci_pon_wan_vlan_action_t dsOuterTagAct;
    omci_pon_wan_vlan_action_t dsInnerTagAct;
    omci_dm_ds_pri_act_t dsPriorityAct;
    uint32_t dsPriority;
} omci_dm_veip_info_t;

TR142_ABI_ASSERT(sizeof(omci_dm_veip_info_t) == 300);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, direction) == 4);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, flowId) == 8);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, usFilterRule) == 12);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, dsFilterRule) == 80);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, usOuterTagAct) == 148);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, usInnerTagAct) == 184);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, dsOuterTagAct) == 220);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, dsInnerTagAct) == 256);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, dsPriorityAct) == 292);
TR142_ABI_ASSERT(offsetof(omci_dm_veip_info_t, dsPriority) == 296);

typedef struct omci_dm_l2_info_s {
    uint32_t connectionId;
    omci_rule_dir_t direction;
    uint32_t flowId;
    uint32_t ingressPortMask;
    uint32_t isMcRule;
    uint32_t usPriority;
    uint32_t dsPriority;
    int32_t briIdx;
    omci_dm_filter_rule_t usFilterRule;
    omci_dm_filter_rule_t dsFilterRule;
    omci_pon_wan_vlan_action_t usOuterTagAct;
    omci_pon_wan_vlan_action_t usInnerTagAct;
    omci_pon_wan_vlan_action_t dsOuterTagAct;
    omci_pon_wan_vlan_action_t dsInnerTagAct;
    omci_dm_ds_pri_act_t dsPriorityAct;
} omci_dm_l2_info_t;

TR142_ABI_ASSERT(sizeof(omci_dm_l2_info_t) == 316);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, direction) == 4);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, flowId) == 8);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, ingressPortMask) == 12);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, isMcRule) == 16);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, usPriority) == 20);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, dsPriority) == 24);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, briIdx) == 28);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, usFilterRule) == 32);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, dsFilterRule) == 100);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, usOuterTagAct) == 168);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, usInnerTagAct) == 204);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, dsOuterTagAct) == 240);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, dsInnerTagAct) == 276);
TR142_ABI_ASSERT(offsetof(omci_dm_l2_info_t, dsPriorityAct) == 312);

typedef struct omci_dm_ds_bc_mc_info_s {
    uint32_t connectionId;
    uint32_t isMcRule;
    omci_dm_ds_pri_act_t dsPriorityAct;
    uint32_t dsPriority;
    omci_dm_filter_rule_t filterRule;
    omci_pon_wan_vlan_action_t outerTagAct;
    omci_pon_wan_vlan_action_t innerTagAct;
} omci_dm_ds_bc_mc_info_t;

TR142_ABI_ASSERT(sizeof(omci_dm_ds_bc_mc_info_t) == 156);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, isMcRule) == 4);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, dsPriorityAct) == 8);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, dsPriority) == 12);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, filterRule) == 16);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, outerTagAct) == 84);
TR142_ABI_ASSERT(offsetof(omci_dm_ds_bc_mc_info_t, innerTagAct) == 120);

typedef struct omci_dm_flow_config_s {
    uint32_t flowId;
    uint32_t priority;
    uint32_t pir;
    uint32_t cir;
    uint32_t scheduleType;
    uint32_t Weight;
} omci_dm_flow_config_t;

TR142_ABI_ASSERT(sizeof(omci_dm_flow_config_t) == 24);
TR142_ABI_ASSERT(offsetof(omci_dm_flow_config_t, priority) == 4);
TR142_ABI_ASSERT(offsetof(omci_dm_flow_config_t, pir) == 8);
TR142_ABI_ASSERT(offsetof(omci_dm_flow_config_t, cir) == 12);
TR142_ABI_ASSERT(offsetof(omci_dm_flow_config_t, scheduleType) == 16);
TR142_ABI_ASSERT(offsetof(omci_dm_flow_config_t, Weight) == 20);

typedef struct omci_dm_qos_dscp2pbit_s {
    uint8_t dscp[64];
} omci_dm_qos_dscp2pbit_t;

TR142_ABI_ASSERT(sizeof(omci_dm_qos_dscp2pbit_t) == 64);

typedef enum omci_port_type_e TR142_ENUM32 {
    OMCI_PORT_TYPE_PPTP = 0,
    OMCI_PORT_TYPE_VEIP = 1,
    OMCI_PORT_TYPE_HYBRID = 2,
    OMCI_PORT_TYPE_END = 3,
    TR142_ENUM32_END(OMCI_PORT_TYPE)
} omci_port_type_t;
TR142_ABI_ASSERT(sizeof(omci_port_type_t) == 4);

// WAN types of the manager's records, used as the type of a user WAN.
enum TR142_ENUM32 {
    // The enum has no name, so these are bare constants and the fields that hold them are plain
    // integers. The values are dense from 0 to 4 without an END member; a range check has to use
    // OMCI_MODE_IPOE_V4NAPT_V6.
    OMCI_MODE_PPPOE = 0,
    OMCI_MODE_IPOE = 1,
    OMCI_MODE_BRIDGE = 2,
    OMCI_MODE_PPPOE_V4NAPT_V6 = 3,
    OMCI_MODE_IPOE_V4NAPT_V6 = 4,
};

// The manager's PON WAN record; only the argument type of slots this module
// leaves empty, so its layout is the manager's own business.
typedef struct omci_dm_pon_wan_info_s omci_dm_pon_wan_info_t;

#endif /* OMCI_DM_SD_H */
