// The switch driver's classification, QoS and device-information interface.
#pragma once

#include <cstddef>
#include <cstdint>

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

// DS is 0 here and US is 1, but omci_rule_dir_t has US as 0 and DS as 1. A cast would install a US
// rule as DS, and OMCI_RULE_DIR_BOTH (2) would turn into END, which is no direction.
typedef enum vx_cls_dir_e : std::int32_t {
    VX_CLS_DIR_DS = 0,
    VX_CLS_DIR_US = 1,
    VX_CLS_DIR_END = 2,
} vx_cls_dir_t;

// The bits equal the OMCI mask up to 0x2000. OMCI_DM_FILTER_EGRESS_IF_ID_BIT (0x4000) has no
// counterpart here: an OMCI mask of 0x4010 keeps a meaning for the switch only in its 0x0010 part,
// the outer VID.
typedef enum vx_cls_filter_mask_e : std::int32_t {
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
} vx_cls_filter_mask_t;

// Same numbers as the OMCI tag actions, as are the TPID, VID, priority and DEI enums below. They
// remain distinct C++ types, so assigning one to the other needs an explicit cast.
typedef enum vx_cls_tag_action_e : std::int32_t {
    VX_CLS_TAG_TRANSPARENT = 0,
    VX_CLS_TAG_TAGGING = 1,
    VX_CLS_TAG_MODIFY = 2,
    VX_CLS_TAG_REMOVE = 3,
    VX_CLS_TAG_END = 4,
} vx_cls_tag_action_t;

typedef enum vx_cls_tpid_action_e : std::int32_t {
    VX_CLS_TPID_ASSIGN = 0,
    VX_CLS_TPID_COPY_FROM_1ST_TAG = 1,
    VX_CLS_TPID_COPY_FROM_2ND_TAG = 2,
    VX_CLS_TPID_END = 3,
} vx_cls_tpid_action_t;

typedef enum vx_cls_vid_action_e : std::int32_t {
    VX_CLS_VID_ASSIGN = 0,
    VX_CLS_VID_COPY_FROM_1ST_TAG = 1,
    VX_CLS_VID_COPY_FROM_2ND_TAG = 2,
    VX_CLS_VID_TRANSPARENT = 3,
    VX_CLS_VID_END = 4,
} vx_cls_vid_action_t;

typedef enum vx_cls_pri_action_e : std::int32_t {
    VX_CLS_PRI_ASSIGN = 0,
    VX_CLS_PRI_COPY_FROM_1ST_TAG = 1,
    VX_CLS_PRI_COPY_FROM_2ND_TAG = 2,
    VX_CLS_PRI_COPY_FROM_DSCP_REMAP = 3,
    VX_CLS_PRI_TRANSPARENT = 4,
    VX_CLS_PRI_END = 5,
} vx_cls_pri_action_t;

typedef enum vx_cls_dei_action_e : std::int32_t {
    VX_CLS_DEI_ASSIGN = 0,
    VX_CLS_DEI_COPY_FROM_1ST_TAG = 1,
    VX_CLS_DEI_COPY_FROM_2ND_TAG = 2,
    VX_CLS_DEI_END = 3,
} vx_cls_dei_action_t;

typedef enum vx_cls_ds_pri_act_e : std::int32_t {
    VX_CLS_DS_PRI_ACT_NOP = 0,
    VX_CLS_DS_PRI_ACT_ASSIGN = 1,
} vx_cls_ds_pri_act_t;

// Matches the OMCI filter offset by offset through egressPortMask and then ends. Copying
// sizeof(omci_dm_filter_rule_t) bytes into it would write 4 bytes too many, into outerTagAct when
// it sits inside a vx_cls_rule_t.
typedef struct vx_cls_filter_rule_s {
    vx_cls_filter_mask_t filterMask;
    std::uint32_t flowId;
    std::uint32_t outerTagIf;
    std::uint32_t innerTagIf;
    std::uint32_t outerTagTpid;
    std::uint32_t outerTagVid;
    std::uint32_t outerTagPri;
    std::uint32_t outerTagDei;
    std::uint32_t innerTagTpid;
    std::uint32_t innerTagVid;
    std::uint32_t innerTagPri;
    std::uint32_t innerTagDei;
    std::uint32_t etherType;
    std::uint8_t dscp[8];
    std::uint32_t egressPortMask;
} vx_cls_filter_rule_t;

static_assert(sizeof(vx_cls_filter_rule_t) == 64);
static_assert(offsetof(vx_cls_filter_rule_t, flowId) == 4);
static_assert(offsetof(vx_cls_filter_rule_t, outerTagIf) == 8);
static_assert(offsetof(vx_cls_filter_rule_t, innerTagIf) == 12);
static_assert(offsetof(vx_cls_filter_rule_t, outerTagTpid) == 16);
static_assert(offsetof(vx_cls_filter_rule_t, outerTagVid) == 20);
static_assert(offsetof(vx_cls_filter_rule_t, outerTagPri) == 24);
static_assert(offsetof(vx_cls_filter_rule_t, outerTagDei) == 28);
static_assert(offsetof(vx_cls_filter_rule_t, innerTagTpid) == 32);
static_assert(offsetof(vx_cls_filter_rule_t, innerTagVid) == 36);
static_assert(offsetof(vx_cls_filter_rule_t, innerTagPri) == 40);
static_assert(offsetof(vx_cls_filter_rule_t, innerTagDei) == 44);
static_assert(offsetof(vx_cls_filter_rule_t, etherType) == 48);
static_assert(offsetof(vx_cls_filter_rule_t, dscp) == 52);
static_assert(offsetof(vx_cls_filter_rule_t, egressPortMask) == 60);

// Member for member the same layout as omci_pon_wan_vlan_action_t, 36 bytes, with the same effect
// of zero-filling: a transparent tag whose field actions are ASSIGN.
typedef struct vx_cls_rule_action_s {
    vx_cls_tag_action_t tagAction;
    vx_cls_tpid_action_t tagTpidAction;
    vx_cls_vid_action_t tagVidAction;
    vx_cls_pri_action_t tagPriAction;
    vx_cls_dei_action_t tagDeiAction;
    std::int32_t assignedTpid;
    std::int32_t assignedVid;
    std::int32_t assignedPri;
    std::int32_t assignedDei;
} vx_cls_rule_action_t;

static_assert(sizeof(vx_cls_rule_action_t) == 36);
static_assert(offsetof(vx_cls_rule_action_t, tagTpidAction) == 4);
static_assert(offsetof(vx_cls_rule_action_t, tagVidAction) == 8);
static_assert(offsetof(vx_cls_rule_action_t, tagPriAction) == 12);
static_assert(offsetof(vx_cls_rule_action_t, tagDeiAction) == 16);
static_assert(offsetof(vx_cls_rule_action_t, assignedTpid) == 20);
static_assert(offsetof(vx_cls_rule_action_t, assignedVid) == 24);
static_assert(offsetof(vx_cls_rule_action_t, assignedPri) == 28);
static_assert(offsetof(vx_cls_rule_action_t, assignedDei) == 32);

// Holds one filter and one outer and inner action, so it can express one direction. An OMCI record
// marked BOTH carries two such sets and does not fit into a single rule.
typedef struct vx_cls_rule_s {
    std::uint32_t index;
    // The flow appears twice, here and inside filterRule, where it has its own mask bit. They are
    // separate members, and setting one does not set the other.
    std::uint32_t flowId;
    std::uint32_t rulePriority;
    vx_cls_dir_t direction;
    std::uint32_t ingressPortMask;
    vx_cls_filter_rule_t filterRule;
    vx_cls_rule_action_t outerTagAct;
    vx_cls_rule_action_t innerTagAct;
    vx_cls_ds_pri_act_t dsPriAct;
    std::uint32_t dsPri;
} vx_cls_rule_t;

// Five words (20), the 64-byte filter and two 36-byte actions reach 156, and the two DS priority
// words complete 164.
static_assert(sizeof(vx_cls_rule_t) == 164);
static_assert(offsetof(vx_cls_rule_t, flowId) == 4);
static_assert(offsetof(vx_cls_rule_t, rulePriority) == 8);
static_assert(offsetof(vx_cls_rule_t, direction) == 12);
static_assert(offsetof(vx_cls_rule_t, ingressPortMask) == 16);
static_assert(offsetof(vx_cls_rule_t, filterRule) == 20);
static_assert(offsetof(vx_cls_rule_t, outerTagAct) == 84);
static_assert(offsetof(vx_cls_rule_t, innerTagAct) == 120);
static_assert(offsetof(vx_cls_rule_t, dsPriAct) == 156);
static_assert(offsetof(vx_cls_rule_t, dsPri) == 160);

typedef struct vx_qos_dscp2Pbit_s {
    std::uint8_t dscp[64];
} vx_qos_dscp2Pbit_t;

static_assert(sizeof(vx_qos_dscp2Pbit_t) == 64);

// A struct around one word, so a mask cannot be mixed up with a plain integer by accident; the
// value is reached through bits. One word has room for at most 32 ports.
typedef struct vlm_portmask_s {
    std::uint32_t bits;
} vlm_portmask_t;

// max comes before min, which matters for positional initialisers. Both are signed while portNum
// is not, so a loop from min to max should use a signed counter.
typedef struct vx_portType_info_s {
    std::uint32_t portNum;
    std::int32_t max;
    std::int32_t min;
    vlm_portmask_t portmask;
} vx_portType_info_t;

static_assert(sizeof(vx_portType_info_t) == 16);
static_assert(offsetof(vx_portType_info_t, portmask) == 12);

typedef struct vx_register_capacity_s {
    std::uint32_t limit[101];
} vx_register_capacity_t;

// The caller provides the whole 592 bytes. Ten port groups of 16 bytes follow the first three
// words, then the capacity table, then four single port numbers that are signed and so can be
// negative.
typedef struct vx_switch_devInfo_s {
    std::uint32_t chipId;
    std::uint32_t revision;
    std::uint32_t port_number;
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
    std::int32_t cpuPort;
    std::int32_t rgmiiPort;
    std::int32_t ponPort;
    std::int32_t swPboLbPort;
} vx_switch_devInfo_t;

// The offsets of cpu (12) and swpbo_lb (12 + 9 x 16 = 156) enclose the ten groups, so adding or
// dropping one between them breaks the build. The 101 capacity words then run from 172 to 576.
static_assert(sizeof(vx_switch_devInfo_t) == 592);
static_assert(offsetof(vx_switch_devInfo_t, port_number) == 8);
static_assert(offsetof(vx_switch_devInfo_t, cpu) == 12);
static_assert(offsetof(vx_switch_devInfo_t, swpbo_lb) == 156);
static_assert(offsetof(vx_switch_devInfo_t, capacityInfo) == 172);
static_assert(offsetof(vx_switch_devInfo_t, cpuPort) == 576);
static_assert(offsetof(vx_switch_devInfo_t, swPboLbPort) == 588);

// There is no END member, unlike in the action enums; the upper bound of a range check is SP_WRR
// itself.
typedef enum vx_gpon_tcont_scheduler_mode_e : std::int32_t {
    VX_GPON_TCONT_QUEUE_SCHEDULER_SP = 0,
    VX_GPON_TCONT_QUEUE_SCHEDULER_WRR = 1,
    VX_GPON_TCONT_QUEUE_SCHEDULER_SP_WRR = 2,
} vx_gpon_tcont_scheduler_mode_t;

// The switch driver is C in the kernel.
extern "C" {
// Takes a pointer to non-const, so the callee is free to write into the rule. Do not pass a record
// that has to stay unchanged.
int vx_cls_rule_add(vx_cls_rule_t *rule);
// The index is the only handle, so whoever adds a rule has to remember it for as long as the rule
// may need removing.
int vx_cls_rule_delete(unsigned int index);
int vx_switch_deviceInfo_get(vx_switch_devInfo_t *devInfo);
int vx_qos_dscp2pbit_set(vx_qos_dscp2Pbit_t *table);
// Hands the group number back through vlanGroupId, and the set and del calls below need that
// number. Add therefore comes first, and its result must be kept.
int vx_misc_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId);
int vx_misc_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter);
int vx_misc_vlanGroupMacLimit_del(int vlanGroupId, int vid);
}
