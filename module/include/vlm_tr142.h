// Records and constants shared with the user-space agent TR142_app:
// the netlink message format, the QoS queue record, the ioctl commands and
// the rule weights. Host byte order on both sides. C99 and later, C++14 and
// later; every layout is asserted in both languages.
#ifndef VLM_TR142_H
#define VLM_TR142_H

#include "tr142_abi.h"

#include "omci_dm_sd.h"
#include "tr142_abi.h"

#define VLM_TR142_NETLINK_PROTOCOL 17
#define VLM_TR142_DEV_NAME "vlm_tr142"
#define VLM_TR142_IOCTL_TYPE 'R'
#define VLM_TR142_FLOW_NUM_MAX 8
#define VLM_TR142_QUEUE_NUM_MAX 8
#define VLM_TR142_UNI_PORT_NUM 4

/* Rule kinds, as the rule-type options take them (a mask of both). */
#if defined(__cplusplus)
enum : std::uint8_t {
#else
enum {
#endif
    TR142_RULE_TYPE_SMUX = 1,
    TR142_RULE_TYPE_CF = 2,
    TR142_RULE_TYPE_ALL = 3,
};

/* The connection id of a VEIP record that stands for every connection. */
#define TR142_VEIP_WILDCARD_CONNECTION_ID 0xFFFFFFu

/* What a message's action byte asks for. */
enum TR142_ENUM32 {
    TR142_ACTION_DELETE = 0,
    TR142_ACTION_ADD = 1,
    TR142_ACTION_UPDATE = 2,
    TR142_ENUM32_END(TR142_ACTION)
};

typedef enum vlm_tr142_nlmsg_cmd_e TR142_ENUM32 {
    VLM_TR142_NLMSG_CMD_NONE = 0,
    VLM_TR142_NLMSG_CMD_FLOW_ID = 2,
    VLM_TR142_NLMSG_CMD_MCAST = 3,
    VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE = 4,
    VLM_TR142_NLMSG_CMD_L2 = 5,
    VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER = 6,
    VLM_TR142_NLMSG_CMD_DSCP2PBIT = 7,
    TR142_ENUM32_END(VLM_TR142_NLMSG_CMD)
} vlm_tr142_nlmsg_cmd_t;
TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_cmd_t) == 4);

typedef struct vlm_tr142_vlan_rule_s {
    omci_rule_dir_t direction;
    omci_dm_filter_rule_t usFilterRule;
    omci_dm_filter_rule_t dsFilterRule;
    uint16_t usFilterRulePriority;
    uint16_t dsFilterRulePriority;
    omci_pon_wan_vlan_action_t usOuterTagAct;
    omci_pon_wan_vlan_action_t usInnerTagAct;
    omci_pon_wan_vlan_action_t dsOuterTagAct;
    omci_pon_wan_vlan_action_t dsInnerTagAct;
} vlm_tr142_vlan_rule_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_vlan_rule_t) == 288);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, usFilterRule) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) == 72);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, usFilterRulePriority) == 140);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsFilterRulePriority) == 142);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, usOuterTagAct) == 144);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, usInnerTagAct) == 180);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsOuterTagAct) == 216);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsInnerTagAct) == 252);
// The fields the sender's P-bit rewrite touches.
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, filterMask) == 72);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, outerTagPri) == 96);
TR142_ABI_ASSERT(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, innerTagPri) == 112);

typedef struct vlm_tr142_if_s {
    uint32_t ifIndex;
    int32_t vid;
    int32_t pri;
    int32_t type;
    int32_t mvid;
    uint8_t specific_rule;
} vlm_tr142_if_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_if_t) == 24);
TR142_ABI_ASSERT(offsetof(vlm_tr142_if_t, vid) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_if_t, pri) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_if_t, type) == 12);
TR142_ABI_ASSERT(offsetof(vlm_tr142_if_t, mvid) == 16);
TR142_ABI_ASSERT(offsetof(vlm_tr142_if_t, specific_rule) == 20);

typedef struct vlm_tr142_nlmsg_flow_id_ctrl_s {
    uint32_t ifIndex;
    uint32_t valid_flow_num;
    uint32_t connectionId;
    int32_t flowId[VLM_TR142_FLOW_NUM_MAX];
    uint8_t queueId[VLM_TR142_FLOW_NUM_MAX];
    vlm_tr142_vlan_rule_t vlan_rule;
    uint8_t action;
    vlm_tr142_if_t ifInfo;
    uint32_t dsPriority;
    uint8_t dsPriorityAct;
} vlm_tr142_nlmsg_flow_id_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_flow_id_ctrl_t) == 376);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, valid_flow_num) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, connectionId) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, flowId) == 12);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, queueId) == 44);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, vlan_rule) == 52);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, action) == 340);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, ifInfo) == 344);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriority) == 368);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriorityAct) == 372);

typedef struct vlm_tr142_nlmsg_mcast_ctrl_s {
    uint32_t connectionId;
    uint32_t isMcRule;
    int32_t flowId;
    vlm_tr142_vlan_rule_t vlan_rule;
    uint8_t action;
    uint32_t ifIndex;
    uint32_t dsPriority;
    uint8_t dsPriorityAct;
    vlm_tr142_if_t ifInfo;
} vlm_tr142_nlmsg_mcast_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_mcast_ctrl_t) == 340);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, isMcRule) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, flowId) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, vlan_rule) == 12);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, action) == 300);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, ifIndex) == 304);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriority) == 308);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriorityAct) == 312);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, ifInfo) == 316);

typedef struct vlm_tr142_nlmsg_uni_port_type_ctrl_s {
    omci_port_type_t uni_port_type[VLM_TR142_UNI_PORT_NUM];
} vlm_tr142_nlmsg_uni_port_type_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_uni_port_type_ctrl_t) == 16);

typedef struct vlm_tr142_nlmsg_l2_ctrl_s {
    int32_t flowId;
    uint32_t ingressPortMask;
    uint32_t connectionId;
    uint32_t dsPriority;
    uint8_t dsPriorityAct;
    int32_t briIdx;
    vlm_tr142_vlan_rule_t vlan_rule;
    uint8_t action;
} vlm_tr142_nlmsg_l2_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_l2_ctrl_t) == 316);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, ingressPortMask) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, connectionId) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, dsPriority) == 12);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, dsPriorityAct) == 16);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, briIdx) == 20);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, vlan_rule) == 24);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, action) == 312);

typedef struct vlm_tr142_nlmsg_interface_carrier_ctrl_s {
    uint32_t ifIndex;
    uint8_t action;
} vlm_tr142_nlmsg_interface_carrier_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_interface_carrier_ctrl_t) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_interface_carrier_ctrl_t, action) == 4);

typedef struct vlm_tr142_nlmsg_dscp2pbit_ctrl_s {
    uint32_t ifIndex;
    uint8_t dscp[64];
} vlm_tr142_nlmsg_dscp2pbit_ctrl_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t) == 68);
TR142_ABI_ASSERT(offsetof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t, dscp) == 4);

typedef struct VLM_TR142_MSG_H {
    vlm_tr142_nlmsg_cmd_t vlm_tr142_nlmsg_cmd;
    TR142_ANONYMOUS_UNION
    {
        vlm_tr142_nlmsg_flow_id_ctrl_t flow_id_ctrl_info;
        vlm_tr142_nlmsg_mcast_ctrl_t mcast_ctrl_info;
        vlm_tr142_nlmsg_uni_port_type_ctrl_t uni_port_type_ctrl_info;
        vlm_tr142_nlmsg_l2_ctrl_t l2_ctrl_info;
        vlm_tr142_nlmsg_interface_carrier_ctrl_t interface_carrier_ctrl_info;
        vlm_tr142_nlmsg_dscp2pbit_ctrl_t dscp2pbit_ctrl_info;
    };
} vlm_tr142_msg_header_T;

TR142_ABI_ASSERT(sizeof(vlm_tr142_msg_header_T) == 380);
TR142_ABI_ASSERT(offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info) == 4);
// Payload offsets of the VLAN rule and the DSCP table as the agent reads them.
TR142_ABI_ASSERT(offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info.vlan_rule) == 56);
TR142_ABI_ASSERT(offsetof(vlm_tr142_msg_header_T, mcast_ctrl_info.vlan_rule) == 16);
TR142_ABI_ASSERT(offsetof(vlm_tr142_msg_header_T, l2_ctrl_info.vlan_rule) == 28);
TR142_ABI_ASSERT(offsetof(vlm_tr142_msg_header_T, dscp2pbit_ctrl_info.dscp) == 8);

// Size of the record that a command carries after the command word; 0 for
// a command without one. The module copies exactly this much; the agent
// reads exactly this much.
TR142_HEADER_FN size_t vlm_tr142_nlmsg_record_size(int32_t cmd)
{
    switch (cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        return sizeof(vlm_tr142_nlmsg_flow_id_ctrl_t);
    case VLM_TR142_NLMSG_CMD_MCAST:
        return sizeof(vlm_tr142_nlmsg_mcast_ctrl_t);
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE:
        return sizeof(vlm_tr142_nlmsg_uni_port_type_ctrl_t);
    case VLM_TR142_NLMSG_CMD_L2:
        return sizeof(vlm_tr142_nlmsg_l2_ctrl_t);
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER:
        return sizeof(vlm_tr142_nlmsg_interface_carrier_ctrl_t);
    case VLM_TR142_NLMSG_CMD_DSCP2PBIT:
        return sizeof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t);
    default:
        return 0;
    }
}

#if defined(__cplusplus)
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_FLOW_ID) == 376);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_MCAST) == 340);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE) == 16);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_L2) == 316);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER) == 8);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_DSCP2PBIT) == 68);
TR142_ABI_ASSERT(vlm_tr142_nlmsg_record_size(1) == 0 && vlm_tr142_nlmsg_record_size(8) == 0);
#endif

// The netlink datagram: 16-byte header, 381-byte payload (the record plus one
// zero byte), aligned to 400.
#define VLM_TR142_NL_PAYLOAD_LEN (sizeof(vlm_tr142_msg_header_T) + 1)
#define VLM_TR142_NL_DATAGRAM_LEN 400u

// ---- QoS queue record ----
typedef enum vlm_qos_queue_type_e TR142_ENUM32 {
    WFQ_WRR_PRIORITY = 0,
    STRICT_PRIORITY = 1,
    QUEUE_TYPE_END = 2,
    TR142_ENUM32_END(VLM_QOS_QUEUE_TYPE)
} vlm_qos_queue_type_t;
TR142_ABI_ASSERT(sizeof(vlm_qos_queue_type_t) == 4);

typedef struct vlm_tr142_qos_queue_conf_s {
    uint8_t enable;
    vlm_qos_queue_type_t type;
    uint32_t priority;
    uint32_t weight;
    uint32_t pir;
    uint32_t cir;
} vlm_tr142_qos_queue_conf_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_qos_queue_conf_t) == 24);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queue_conf_t, type) == 4);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queue_conf_t, priority) == 8);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queue_conf_t, weight) == 12);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queue_conf_t, pir) == 16);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queue_conf_t, cir) == 20);

typedef struct vlm_tr142_qos_queues_s {
    uint8_t qos_Enable;
    uint8_t qos_user_QueueNum;
    uint8_t qos_omci_QueueNum;
    vlm_tr142_qos_queue_conf_t queue[VLM_TR142_QUEUE_NUM_MAX];
} vlm_tr142_qos_queues_t;

TR142_ABI_ASSERT(sizeof(vlm_tr142_qos_queues_t) == 196);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queues_t, qos_user_QueueNum) == 1);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queues_t, qos_omci_QueueNum) == 2);
TR142_ABI_ASSERT(offsetof(vlm_tr142_qos_queues_t, queue) == 4);

// ---- WAN flow query of the control device ----
struct wanif_flowq {
    uint32_t wanIfidx;
    int32_t usflow[VLM_TR142_FLOW_NUM_MAX];
};

TR142_ABI_ASSERT(sizeof(struct wanif_flowq) == 36);
TR142_ABI_ASSERT(offsetof(struct wanif_flowq, usflow) == 4);

// ---- ioctl commands ----
// The target processor's (MIPS) encoding, whatever the build host's is: 8
// bits number, 8 bits type, 13 bits size, 3 bits direction. The C library's
// _IOR and _IOW are left alone.
#define VLM_TR142_IOC_READ 2u
#define VLM_TR142_IOC_WRITE 4u
#define VLM_TR142_IOC(dir, nr, size) \
    ((unsigned int)(((dir) << 29) | ((unsigned int)(size) << 16) | ((unsigned int)VLM_TR142_IOCTL_TYPE << 8) | (nr)))
#define VLM_TR142_IOR(nr, T) VLM_TR142_IOC(VLM_TR142_IOC_READ, (nr), sizeof(T))
#define VLM_TR142_IOW(nr, T) VLM_TR142_IOC(VLM_TR142_IOC_WRITE, (nr), sizeof(T))
// The argument size that a command value declares.
#define VLM_TR142_IOC_SIZE(cmd) (((cmd) >> 16) & 0x1fffu)

#define VLM_TR142_IOCTL_GET_QOS_QUEUES VLM_TR142_IOR(0, vlm_tr142_qos_queues_t)
#define VLM_TR142_IOCTL_SET_QOS_QUEUES VLM_TR142_IOW(1, vlm_tr142_qos_queues_t)
#define VLM_TR142_IOCTL_SET_HTTP_SPEEDUP VLM_TR142_IOW(2, uint32_t)
#define VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER VLM_TR142_IOW(3, uint64_t)
#define VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER VLM_TR142_IOW(4, uint32_t)
#define VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH VLM_TR142_IOW(5, uint32_t)
#define VLM_TR142_IOCTL_SET_RESERVED VLM_TR142_IOW(6, uint8_t)
#define VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF VLM_TR142_IOW(7, uint8_t)
#define VLM_TR142_IOCTL_GET_MCAST_RULE_NUM VLM_TR142_IOR(8, uint32_t)
#define VLM_TR142_IOCTL_GET_MCAST_RULE_INFO VLM_TR142_IOR(9, uint8_t)
#define VLM_TR142_IOCTL_GET_WANIF_FLOWQ VLM_TR142_IOR(10, struct wanif_flowq)

TR142_ABI_ASSERT(VLM_TR142_IOCTL_GET_QOS_QUEUES == 0x40C45200u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_QOS_QUEUES == 0x80C45201u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_HTTP_SPEEDUP == 0x80045202u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER == 0x80085203u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER == 0x80045204u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH == 0x80045205u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_RESERVED == 0x80015206u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF == 0x80015207u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM == 0x40045208u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO == 0x40015209u);
TR142_ABI_ASSERT(VLM_TR142_IOCTL_GET_WANIF_FLOWQ == 0x4024520Au);

// ---- rule weights ----
typedef enum vlm_tr142_vlan_tag_rule_weigh_e TR142_ENUM32 {
    VLM_TR142_WEIGHT_HAVE_ETHERTYPE = 1,
    VLM_TR142_WEIGHT_HAVE_DSCP = 1,
    VLM_TR142_WEIGHT_HAVE_TAGIF = 2,
    VLM_TR142_WEIGHT_HAVE_DEI = 3,
    VLM_TR142_WEIGHT_HAVE_PRI = 4,
    VLM_TR142_WEIGHT_HAVE_VID = 8,
    TR142_ENUM32_END(VLM_TR142_VLAN_TAG_RULE_WEIGH)
} vlm_tr142_vlan_tag_rule_weigh_t;
TR142_ABI_ASSERT(sizeof(vlm_tr142_vlan_tag_rule_weigh_t) == 4);

typedef enum vlm_tr142_based_rule_type_weight_e TR142_ENUM32 {
    VLM_TR142_CLS_WEIGHT_PPTP = 800,
    VLM_TR142_CLS_WEIGHT_VEIP = 900,
    TR142_ENUM32_END(VLM_TR142_BASED_RULE_TYPE_WEIGHT)
} vlm_tr142_based_rule_type_weight_t;
TR142_ABI_ASSERT(sizeof(vlm_tr142_based_rule_type_weight_t) == 4);

#endif /* VLM_TR142_H */
