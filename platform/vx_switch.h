// The switch driver's classification, QoS and device-information interface.
#ifndef VX_SWITCH_H
#define VX_SWITCH_H

#include "tr142_abi.h"

// Declares the C calls that add and delete classification rules, set the DSCP table, manage MAC
// limits and read device information, with the structs they take. A caller fills one vx_cls_rule_t
// for one direction and passes its address; deletion later needs just the index. The filter and
// action types mirror the OMCI records closely, yet the filter is one word shorter and the
// direction values are swapped, so a whole OMCI record cannot be copied across. Asserts pin the
// layouts because the driver on the other side of the calls reads the same memory.
#define VX_ERR_OK 0
// The parentheses keep the minus sign bound to the 1 when the macro stands inside a larger
// expression.
#define VX_ERR_FAILED (-1)

typedef enum vx_cls_dir_e TR142_ENUM32 {
    VX_CLS_DIR_DS = 0,
    VX_CLS_DIR_US = 1,
    VX_CLS_DIR_END = 2,
    TR142_ENUM32_END(VX_CLS_DIR)
} vx_cls_dir_t;
TR142_ABI_ASSERT(sizeof(vx_cls_dir_t) == 4);

typedef enum vx_cls_filter_mask_e TR142_ENUM32 {
    VX_CLS_FILTER_FLOWID_BIT = 0x0001,
    VX_CLS_FILTER_OUTER_TAGIf_BIT = 0x0002,
    VX_CLS_FILTER_INNER_TAGIf_BIT = 0x0004,
    VX_CLS_FILTER_OUTER_TPID_BIT = 0x0008,
    VX_CLS_FILTER_OUTER_VID_BIT = 0x0010,
    VX_CLS_FILTER_OUTER_PRI_BIT = 0x0020,
    VX_CLS_FILTER_OUTER_DEI_BIT = 0x0040,
    VX_CLS_FILTER_INNER_TPID_BIT = 0x0080,
    VX_CLS_FILTER_INNER_VID_BIT = 0x0100,
    VX_CLS_FILTER_INNER_PRI_BIT = 0x0200,
    VX_CLS_FILTER_INNER_DEI_BIT = 0x0400,
    VX_CLS_FILTER_ETHERTYPE = 0x0800,
    VX_CLS_FILTER_DSCP_BIT = 0x1000,
    VX_CLS_FILTER_EGRESS_PORT_BIT = 0x2000,
    TR142_ENUM32_END(VX_CLS_FILTER_MASK)
} vx_cls_filter_mask_t;
TR142_ABI_ASSERT(sizeof(vx_cls_filter_mask_t) == 4);

typedef enum vx_cls_tag_action_e TR142_ENUM32 {
    VX_CLS_TAG_TRANSPARENT = 0,
    VX_CLS_TAG_TAGGING = 1,
    VX_CLS_TAG_MODIFY = 2,
    VX_CLS_TAG_REMOVE = 3,
    VX_CLS_TAG_END = 4,
    TR142_ENUM32_END(VX_CLS_TAG_ACTION)
} vx_cls_tag_action_t;
TR142_ABI_ASSERT(sizeof(vx_cls_tag_action_t) == 4);

typedef enum vx_cls_tpid_action_e TR142_ENUM32 {
    VX_CLS_TPID_ASSIGN = 0,
    VX_CLS_TPID_COPY_FROM_1ST_TAG = 1,
    VX_CLS_TPID_COPY_FROM_2ND_TAG = 2,
    VX_CLS_TPID_END = 3,
    TR142_ENUM32_END(VX_CLS_TPID_ACTION)
} vx_cls_tpid_action_t;
TR142_ABI_ASSERT(sizeof(vx_cls_tpid_action_t) == 4);

typedef enum vx_cls_vid_action_e TR142_ENUM32 {
    VX_CLS_VID_ASSIGN = 0,
    VX_CLS_VID_COPY_FROM_1ST_TAG = 1,
    VX_CLS_VID_COPY_FROM_2ND_TAG = 2,
    VX_CLS_VID_TRANSPARENT = 3,
    VX_CLS_VID_END = 4,
    TR142_ENUM32_END(VX_CLS_VID_ACTION)
} vx_cls_vid_action_t;
TR142_ABI_ASSERT(sizeof(vx_cls_vid_action_t) == 4);

typedef enum vx_cls_pri_action_e TR142_ENUM32 {
    VX_CLS_PRI_ASSIGN = 0,
    VX_CLS_PRI_COPY_FROM_1ST_TAG = 1,
    VX_CLS_PRI_COPY_FROM_2ND_TAG = 2,
    VX_CLS_PRI_COPY_FROM_DSCP_REMAP = 3,
    VX_CLS_PRI_TRANSPARENT = 4,
    VX_CLS_PRI_END = 5,
    TR142_ENUM32_END(VX_CLS_PRI_ACTION)
} vx_cls_pri_action_t;
TR142_ABI_ASSERT(sizeof(vx_cls_pri_action_t) == 4);

typedef enum vx_cls_dei_action_e TR142_ENUM32 {
    VX_CLS_DEI_ASSIGN = 0,
    VX_CLS_DEI_COPY_FROM_1ST_TAG = 1,
    VX_CLS_DEI_COPY_FROM_2ND_TAG = 2,
    VX_CLS_DEI_END = 3,
    TR142_ENUM32_END(VX_CLS_DEI_ACTION)
} vx_cls_dei_action_t;
TR142_ABI_ASSERT(sizeof(vx_cls_dei_action_t) == 4);

typedef enum vx_cls_ds_pri_act_e TR142_ENUM32 {
    VX_CLS_DS_PRI_ACT_NOP = 0,
    VX_CLS_DS_PRI_ACT_ASSIGN = 1,
    TR142_ENUM32_END(VX_CLS_DS_PRI_ACT)
} vx_cls_ds_pri_act_t;
TR142_ABI_ASSERT(sizeof(vx_cls_ds_pri_act_t) == 4);

typedef struct vx_cls_filter_rule_s {
    vx_cls_filter_mask_t filterMask;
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
} vx_cls_filter_rule_t;

TR142_ABI_ASSERT(sizeof(vx_cls_filter_rule_t) == 64);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, flowId) == 4);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, outerTagIf) == 8);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, innerTagIf) == 12);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, outerTagTpid) == 16);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, outerTagVid) == 20);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, outerTagPri) == 24);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, outerTagDei) == 28);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, innerTagTpid) == 32);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, innerTagVid) == 36);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, innerTagPri) == 40);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, innerTagDei) == 44);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, etherType) == 48);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, dscp) == 52);
TR142_ABI_ASSERT(offsetof(vx_cls_filter_rule_t, egressPortMask) == 60);

typedef struct vx_cls_rule_action_s {
    vx_cls_tag_action_t tagAction;
    vx_cls_tpid_action_t tagTpidAction;
    vx_cls_vid_action_t tagVidAction;
    vx_cls_pri_action_t tagPriAction;
    vx_cls_dei_action_t tagDeiAction;
    int32_t assignedTpid;
    int32_t assignedVid;
    int32_t assignedPri;
    int32_t assignedDei;
} vx_cls_rule_action_t;

TR142_ABI_ASSERT(sizeof(vx_cls_rule_action_t) == 36);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, tagTpidAction) == 4);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, tagVidAction) == 8);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, tagPriAction) == 12);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, tagDeiAction) == 16);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, assignedTpid) == 20);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, assignedVid) == 24);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, assignedPri) == 28);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_action_t, assignedDei) == 32);

typedef struct vx_cls_rule_s {
    uint32_t index;
    uint32_t flowId;
    uint32_t rulePriority;
    vx_cls_dir_t direction;
    uint32_t ingressPortMask;
    vx_cls_filter_rule_t filterRule;
    vx_cls_rule_action_t outerTagAct;
    vx_cls_rule_action_t innerTagAct;
    vx_cls_ds_pri_act_t dsPriAct;
    uint32_t dsPri;
} vx_cls_rule_t;

TR142_ABI_ASSERT(sizeof(vx_cls_rule_t) == 164);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, flowId) == 4);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, rulePriority) == 8);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, direction) == 12);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, ingressPortMask) == 16);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, filterRule) == 20);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, outerTagAct) == 84);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, innerTagAct) == 120);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, dsPriAct) == 156);
TR142_ABI_ASSERT(offsetof(vx_cls_rule_t, dsPri) == 160);

typedef struct vx_qos_dscp2Pbit_s {
    uint8_t dscp[64];
} vx_qos_dscp2Pbit_t;

TR142_ABI_ASSERT(sizeof(vx_qos_dscp2Pbit_t) == 64);

typedef struct vlm_portmask_s {
    uint32_t bits;
} vlm_portmask_t;

typedef struct vx_portType_info_s {
    uint32_t portNum;
    int32_t max;
    int32_t min;
    vlm_portmask_t portmask;
} vx_portType_info_t;

TR142_ABI_ASSERT(sizeof(vx_portType_info_t) == 16);
TR142_ABI_ASSERT(offsetof(vx_portType_info_t, portmask) == 12);

typedef struct vx_register_capacity_s {
    uint32_t limit[101];
} vx_register_capacity_t;

typedef struct vx_switch_devInfo_s {
    uint32_t chipId;
    uint32_t revision;
    uint32_t port_number;
    vx_portType_info_t cpu;
    vx_portType_info_t fe;
    vx_portType_info_t ge;
    vx_portType_info_t ge_combo;
    vx_portType_info_t serdes;
    vx_portType_info_t ether;
    vx_portType_info_t dsl;
    vx_portType_info_t ext;
    vx_portType_info_t all;
    vx_portType_info_t swpbo_lb;
    vx_register_capacity_t capacityInfo;
    int32_t cpuPort;
    int32_t rgmiiPort;
    int32_t ponPort;
    int32_t swPboLbPort;
} vx_switch_devInfo_t;

TR142_ABI_ASSERT(sizeof(vx_switch_devInfo_t) == 592);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, port_number) == 8);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, cpu) == 12);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, swpbo_lb) == 156);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, capacityInfo) == 172);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, cpuPort) == 576);
TR142_ABI_ASSERT(offsetof(vx_switch_devInfo_t, swPboLbPort) == 588);

typedef enum vx_gpon_tcont_scheduler_mode_e TR142_ENUM32 {
    VX_GPON_TCONT_QUEUE_SCHEDULER_SP = 0,
    VX_GPON_TCONT_QUEUE_SCHEDULER_WRR = 1,
    VX_GPON_TCONT_QUEUE_SCHEDULER_SP_WRR = 2,
    TR142_ENUM32_END(VX_GPON_TCONT_SCHEDULER_MODE)
} vx_gpon_tcont_scheduler_mode_t;
TR142_ABI_ASSERT(sizeof(vx_gpon_tcont_scheduler_mode_t) == 4);

// The switch driver is C in the kernel.
#if defined(__cplusplus)
extern "C" {
#endif
int vx_cls_rule_add(vx_cls_rule_t *rule);
int vx_cls_rule_delete(unsigned int index);
int vx_switch_deviceInfo_get(vx_switch_devInfo_t *devInfo);
int vx_qos_dscp2pbit_set(vx_qos_dscp2Pbit_t *table);
int vx_misc_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId);
int vx_misc_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter);
int vx_misc_vlanGroupMacLimit_del(int vlanGroupId, int vid);
#if defined(__cplusplus)
}
#endif

#endif /* VX_SWITCH_H */
