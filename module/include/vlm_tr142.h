// Records and constants shared with the user-space agent TR142_app:
// the netlink message format, the QoS queue record, the ioctl commands and
// the rule weights. Host byte order on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/ioctl.h"
#include "omci_dm_sd.h"

// The protocol number is half of the channel's address: a netlink socket opened with another
// number never meets the module's, so the agent has to be built with the same value.
#define VLM_TR142_NETLINK_PROTOCOL 17
#define VLM_TR142_DEV_NAME "vlm_tr142"
// The character 'R' is 0x52, which shows up as the second-lowest byte of each command value
// asserted further down, as in 0x40C45200.
#define VLM_TR142_IOCTL_TYPE 'R'
// This bound sizes arrays inside records that cross to user space, so it is part of the format and
// not a tuning knob. One more flow would add five bytes of arrays to the FLOW_ID record (four for
// flowId, one for queueId) and four to wanif_flowq, which also changes an ioctl number.
#define VLM_TR142_FLOW_NUM_MAX 8
#define VLM_TR142_QUEUE_NUM_MAX 8
#define VLM_TR142_UNI_PORT_NUM 4

// The fixed 32-bit underlying type keeps the command word at four bytes on both sides whatever the
// compiler would pick for an enum. The values are part of the wire format; 1 is not assigned, and
// vlm_tr142_nlmsg_record_size() gives 0 for it.
typedef enum vlm_tr142_nlmsg_cmd_e : std::int32_t {
    VLM_TR142_NLMSG_CMD_NONE = 0,
    VLM_TR142_NLMSG_CMD_FLOW_ID = 2,
    VLM_TR142_NLMSG_CMD_MCAST = 3,
    VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE = 4,
    VLM_TR142_NLMSG_CMD_L2 = 5,
    VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER = 6,
    VLM_TR142_NLMSG_CMD_DSCP2PBIT = 7,
} vlm_tr142_nlmsg_cmd_t;

// One rule carries both directions, and direction tells which parts count: see
// vlm_tr142_dir_has_us() and vlm_tr142_dir_has_ds(). The struct is embedded by value in the
// FLOW_ID, MCAST and L2 records, so a change of its size moves the fields behind it in all three.
typedef struct vlm_tr142_vlan_rule_s {
    omci_rule_dir_t direction;
    omci_dm_filter_rule_t usFilterRule;
    omci_dm_filter_rule_t dsFilterRule;
    // These two are not part of the OMCI input. vlm_tr142_vlan_rule_fill() leaves them at 0, and a
    // FLOW_ID record gets the weights of the filters that are actually sent.
    std::uint16_t usFilterRulePriority;
    std::uint16_t dsFilterRulePriority;
    omci_pon_wan_vlan_action_t usOuterTagAct;
    omci_pon_wan_vlan_action_t usInnerTagAct;
    omci_pon_wan_vlan_action_t dsOuterTagAct;
    omci_pon_wan_vlan_action_t dsInnerTagAct;
} vlm_tr142_vlan_rule_t;

// The sum has no padding: 4 for direction, two filters of 68, two priorities of 2 and four actions
// of 36 make 4 + 136 + 4 + 144 = 288. The filter and action types come from the platform header,
// so a change there stops the build here and does not silently shift what the agent reads.
static_assert(sizeof(vlm_tr142_vlan_rule_t) == 288);
static_assert(offsetof(vlm_tr142_vlan_rule_t, usFilterRule) == 4);
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) == 72);
static_assert(offsetof(vlm_tr142_vlan_rule_t, usFilterRulePriority) == 140);
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsFilterRulePriority) == 142);
static_assert(offsetof(vlm_tr142_vlan_rule_t, usOuterTagAct) == 144);
static_assert(offsetof(vlm_tr142_vlan_rule_t, usInnerTagAct) == 180);
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsOuterTagAct) == 216);
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsInnerTagAct) == 252);
// The fields the sender's P-bit rewrite touches.
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, filterMask) == 72);
// outerTagPri sits 24 bytes into a filter and the downstream filter starts at 72, hence 96;
// innerTagPri is at 40, hence 112.
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, outerTagPri) == 96);
static_assert(offsetof(vlm_tr142_vlan_rule_t, dsFilterRule) + offsetof(omci_dm_filter_rule_t, innerTagPri) == 112);

// The interface part of a message, copied from a WAN table entry. A negative vid or pri means that
// the WAN has none, while a record built without a WAN entry is all zero, so 0 and -1 are
// different statements here.
typedef struct vlm_tr142_if_s {
    std::uint32_t ifIndex;
    std::int32_t vid;
    std::int32_t pri;
    std::int32_t type;
    std::int32_t mvid;
    std::uint8_t specific_rule;
} vlm_tr142_if_t;

// Five 4-byte fields and one byte make 21; alignment to four rounds this up to 24, and the three
// padding bytes count as part of the record.
static_assert(sizeof(vlm_tr142_if_t) == 24);
static_assert(offsetof(vlm_tr142_if_t, vid) == 4);
static_assert(offsetof(vlm_tr142_if_t, pri) == 8);
static_assert(offsetof(vlm_tr142_if_t, type) == 12);
static_assert(offsetof(vlm_tr142_if_t, mvid) == 16);
static_assert(offsetof(vlm_tr142_if_t, specific_rule) == 20);

// The largest of the records, so it sets the size of the union in the message and with it the
// length of the datagram.
typedef struct vlm_tr142_nlmsg_flow_id_ctrl_s {
    std::uint32_t ifIndex;
    std::uint32_t valid_flow_num;
    std::uint32_t connectionId;
    std::int32_t flowId[VLM_TR142_FLOW_NUM_MAX];
    std::uint8_t queueId[VLM_TR142_FLOW_NUM_MAX];
    vlm_tr142_vlan_rule_t vlan_rule;
    std::uint8_t action;
    vlm_tr142_if_t ifInfo;
    std::uint32_t dsPriority;
    std::uint8_t dsPriorityAct;
} vlm_tr142_nlmsg_flow_id_ctrl_t;

// The single-byte fields force the gaps: action at 340 is followed by three padding bytes before
// ifInfo at 344, and dsPriorityAct at 372 by three more up to 376. Packing the struct would close
// them and break the agent's offsets.
static_assert(sizeof(vlm_tr142_nlmsg_flow_id_ctrl_t) == 376);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, valid_flow_num) == 4);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, connectionId) == 8);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, flowId) == 12);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, queueId) == 44);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, vlan_rule) == 52);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, action) == 340);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, ifInfo) == 344);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriority) == 368);
static_assert(offsetof(vlm_tr142_nlmsg_flow_id_ctrl_t, dsPriorityAct) == 372);

// Unlike the FLOW_ID record, this one has a single flowId, and its ifInfo comes after the
// downstream priority pair, not before it. The tails of the two records therefore cannot be filled
// or read by shared offsets.
typedef struct vlm_tr142_nlmsg_mcast_ctrl_s {
    std::uint32_t connectionId;
    std::uint32_t isMcRule;
    std::int32_t flowId;
    vlm_tr142_vlan_rule_t vlan_rule;
    std::uint8_t action;
    std::uint32_t ifIndex;
    std::uint32_t dsPriority;
    std::uint8_t dsPriorityAct;
    vlm_tr142_if_t ifInfo;
} vlm_tr142_nlmsg_mcast_ctrl_t;

static_assert(sizeof(vlm_tr142_nlmsg_mcast_ctrl_t) == 340);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, isMcRule) == 4);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, flowId) == 8);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, vlan_rule) == 12);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, action) == 300);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, ifIndex) == 304);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriority) == 308);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, dsPriorityAct) == 312);
static_assert(offsetof(vlm_tr142_nlmsg_mcast_ctrl_t, ifInfo) == 316);

typedef struct vlm_tr142_nlmsg_uni_port_type_ctrl_s {
    omci_port_type_t uni_port_type[VLM_TR142_UNI_PORT_NUM];
} vlm_tr142_nlmsg_uni_port_type_ctrl_t;

// Four ports of one 4-byte enum value each; this also pins the size of the platform's
// omci_port_type_t.
static_assert(sizeof(vlm_tr142_nlmsg_uni_port_type_ctrl_t) == 16);

// This record has no ifIndex and no ifInfo: the flow is tied to ports by ingressPortMask and to a
// bridge by briIdx, not to a WAN interface.
typedef struct vlm_tr142_nlmsg_l2_ctrl_s {
    std::int32_t flowId;
    std::uint32_t ingressPortMask;
    std::uint32_t connectionId;
    std::uint32_t dsPriority;
    std::uint8_t dsPriorityAct;
    std::int32_t briIdx;
    vlm_tr142_vlan_rule_t vlan_rule;
    std::uint8_t action;
} vlm_tr142_nlmsg_l2_ctrl_t;

static_assert(sizeof(vlm_tr142_nlmsg_l2_ctrl_t) == 316);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, ingressPortMask) == 4);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, connectionId) == 8);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, dsPriority) == 12);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, dsPriorityAct) == 16);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, briIdx) == 20);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, vlan_rule) == 24);
static_assert(offsetof(vlm_tr142_nlmsg_l2_ctrl_t, action) == 312);

typedef struct vlm_tr142_nlmsg_interface_carrier_ctrl_s {
    std::uint32_t ifIndex;
    std::uint8_t action;
} vlm_tr142_nlmsg_interface_carrier_ctrl_t;

static_assert(sizeof(vlm_tr142_nlmsg_interface_carrier_ctrl_t) == 8);
static_assert(offsetof(vlm_tr142_nlmsg_interface_carrier_ctrl_t, action) == 4);

typedef struct vlm_tr142_nlmsg_dscp2pbit_ctrl_s {
    std::uint32_t ifIndex;
    // A DSCP is six bits wide, so 64 entries cover each possible value.
    std::uint8_t dscp[64];
} vlm_tr142_nlmsg_dscp2pbit_ctrl_t;

static_assert(sizeof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t) == 68);
static_assert(offsetof(vlm_tr142_nlmsg_dscp2pbit_ctrl_t, dscp) == 4);

// The command word selects the union member that is valid; nothing else in the message tells them
// apart. The union is anonymous, so its members are named directly on the message.
typedef struct VLM_TR142_MSG_H {
    vlm_tr142_nlmsg_cmd_t vlm_tr142_nlmsg_cmd;
    union {
        vlm_tr142_nlmsg_flow_id_ctrl_t flow_id_ctrl_info;
        vlm_tr142_nlmsg_mcast_ctrl_t mcast_ctrl_info;
        vlm_tr142_nlmsg_uni_port_type_ctrl_t uni_port_type_ctrl_info;
        vlm_tr142_nlmsg_l2_ctrl_t l2_ctrl_info;
        vlm_tr142_nlmsg_interface_carrier_ctrl_t interface_carrier_ctrl_info;
        vlm_tr142_nlmsg_dscp2pbit_ctrl_t dscp2pbit_ctrl_info;
    };
} vlm_tr142_msg_header_T;

// 4 bytes of command plus 376 for the largest member. Shorter records occupy the same 380 bytes:
// an L2 message uses 4 + 316 and leaves the last 60 outside its record.
static_assert(sizeof(vlm_tr142_msg_header_T) == 380);
static_assert(offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info) == 4);
// Payload offsets of the VLAN rule and the DSCP table as the agent reads them.
static_assert(offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info.vlan_rule) == 56);
// Each offset is the 4-byte command word plus the field's offset in its own record: 4 + 12 for
// MCAST, 4 + 24 for L2, 4 + 4 for the DSCP table.
static_assert(offsetof(vlm_tr142_msg_header_T, mcast_ctrl_info.vlan_rule) == 16);
static_assert(offsetof(vlm_tr142_msg_header_T, l2_ctrl_info.vlan_rule) == 28);
static_assert(offsetof(vlm_tr142_msg_header_T, dscp2pbit_ctrl_info.dscp) == 8);

// Size of the record that a command carries after the command word; 0 for
// a command without one. The module copies exactly this much; the agent
// reads exactly this much.
constexpr std::size_t vlm_tr142_nlmsg_record_size(std::int32_t cmd)
{
    // A raw integer is accepted, so a command word straight from a message can be asked about. A
    // new command needs its case here as well as its union member; without it the default yields 0
    // and its record counts as absent.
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

static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_FLOW_ID) == 376);
static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_MCAST) == 340);
static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE) == 16);
static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_L2) == 316);
static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER) == 8);
static_assert(vlm_tr142_nlmsg_record_size(VLM_TR142_NLMSG_CMD_DSCP2PBIT) == 68);
// The values on either side of the assigned run 2 to 7 must have no record; giving 8 to a new
// command means changing this check too.
static_assert(vlm_tr142_nlmsg_record_size(1) == 0 && vlm_tr142_nlmsg_record_size(8) == 0);

// The netlink datagram: 16-byte header, 381-byte payload (the record plus one
// zero byte), aligned to 400.
#define VLM_TR142_NL_PAYLOAD_LEN (sizeof(vlm_tr142_msg_header_T) + 1)
// 16 + 381 = 397, rounded up to a multiple of four. The number is written out and does not follow
// the sizeof above, so it has to be changed by hand if the message grows.
#define VLM_TR142_NL_DATAGRAM_LEN 400u

// ---- QoS queue record ----
typedef enum vlm_qos_queue_type_e : std::int32_t {
    WFQ_WRR_PRIORITY = 0,
    STRICT_PRIORITY = 1,
    QUEUE_TYPE_END = 2,
} vlm_qos_queue_type_t;

// The one-byte enable is followed by three padding bytes, which puts type at 4 and makes each
// queue 24 bytes.
typedef struct vlm_tr142_qos_queue_conf_s {
    std::uint8_t enable;
    vlm_qos_queue_type_t type;
    std::uint32_t priority;
    std::uint32_t weight;
    std::uint32_t pir;
    std::uint32_t cir;
} vlm_tr142_qos_queue_conf_t;

static_assert(sizeof(vlm_tr142_qos_queue_conf_t) == 24);
static_assert(offsetof(vlm_tr142_qos_queue_conf_t, type) == 4);
static_assert(offsetof(vlm_tr142_qos_queue_conf_t, priority) == 8);
static_assert(offsetof(vlm_tr142_qos_queue_conf_t, weight) == 12);
static_assert(offsetof(vlm_tr142_qos_queue_conf_t, pir) == 16);
static_assert(offsetof(vlm_tr142_qos_queue_conf_t, cir) == 20);

typedef struct vlm_tr142_qos_queues_s {
    std::uint8_t qos_Enable;
    std::uint8_t qos_user_QueueNum;
    std::uint8_t qos_omci_QueueNum;
    vlm_tr142_qos_queue_conf_t queue[VLM_TR142_QUEUE_NUM_MAX];
} vlm_tr142_qos_queues_t;

// Three single bytes and one of padding, then 8 queues of 24 bytes: 4 + 192 = 196. This size is
// encoded in the GET and SET command numbers.
static_assert(sizeof(vlm_tr142_qos_queues_t) == 196);
static_assert(offsetof(vlm_tr142_qos_queues_t, qos_user_QueueNum) == 1);
static_assert(offsetof(vlm_tr142_qos_queues_t, qos_omci_QueueNum) == 2);
static_assert(offsetof(vlm_tr142_qos_queues_t, queue) == 4);

// ---- WAN flow query of the control device ----
struct wanif_flowq {
    std::uint32_t wanIfidx;
    std::int32_t usflow[VLM_TR142_FLOW_NUM_MAX];
};

static_assert(sizeof(wanif_flowq) == 36);
static_assert(offsetof(wanif_flowq, usflow) == 4);

// ---- ioctl commands ----
#define VLM_TR142_IOCTL_GET_QOS_QUEUES _IOR(VLM_TR142_IOCTL_TYPE, 0, vlm_tr142_qos_queues_t)
// Only the size of the type named here enters the command number. A type of another size yields a
// different command, which an agent built earlier would not send.
#define VLM_TR142_IOCTL_SET_QOS_QUEUES _IOW(VLM_TR142_IOCTL_TYPE, 1, vlm_tr142_qos_queues_t)
#define VLM_TR142_IOCTL_SET_HTTP_SPEEDUP _IOW(VLM_TR142_IOCTL_TYPE, 2, std::uint32_t)
// A 64-bit integer keeps the size, and so the command number, equal for 32-bit and 64-bit builds,
// which a pointer type would not.
#define VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER _IOW(VLM_TR142_IOCTL_TYPE, 3, std::uint64_t)
#define VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER _IOW(VLM_TR142_IOCTL_TYPE, 4, std::uint32_t)
#define VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH _IOW(VLM_TR142_IOCTL_TYPE, 5, std::uint32_t)
#define VLM_TR142_IOCTL_SET_RESERVED _IOW(VLM_TR142_IOCTL_TYPE, 6, std::uint8_t)
#define VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF _IOW(VLM_TR142_IOCTL_TYPE, 7, std::uint8_t)
#define VLM_TR142_IOCTL_GET_MCAST_RULE_NUM _IOR(VLM_TR142_IOCTL_TYPE, 8, std::uint32_t)
#define VLM_TR142_IOCTL_GET_MCAST_RULE_INFO _IOR(VLM_TR142_IOCTL_TYPE, 9, std::uint8_t)
#define VLM_TR142_IOCTL_GET_WANIF_FLOWQ _IOR(VLM_TR142_IOCTL_TYPE, 10, struct wanif_flowq)

// Read from the top, 0x40C45200 is direction read, size 0xC4 (196), type 0x52 and number 0. These
// values need an encoding with read as 0x40000000 and write as 0x80000000, as on MIPS; the generic
// Linux encoding swaps the two, and the build would stop here.
static_assert(VLM_TR142_IOCTL_GET_QOS_QUEUES == 0x40C45200u);
static_assert(VLM_TR142_IOCTL_SET_QOS_QUEUES == 0x80C45201u);
static_assert(VLM_TR142_IOCTL_SET_HTTP_SPEEDUP == 0x80045202u);
static_assert(VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER == 0x80085203u);
static_assert(VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER == 0x80045204u);
static_assert(VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH == 0x80045205u);
static_assert(VLM_TR142_IOCTL_SET_RESERVED == 0x80015206u);
static_assert(VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF == 0x80015207u);
static_assert(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM == 0x40045208u);
static_assert(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO == 0x40015209u);
// Size 0x24 is the 36 bytes of wanif_flowq, and 0x0A is command number 10.
static_assert(VLM_TR142_IOCTL_GET_WANIF_FLOWQ == 0x4024520Au);

// ---- rule weights ----
typedef enum vlm_tr142_vlan_tag_rule_weigh_e : std::int32_t {
    VLM_TR142_WEIGHT_HAVE_ETHERTYPE = 1,
    VLM_TR142_WEIGHT_HAVE_DSCP = 1,
    VLM_TR142_WEIGHT_HAVE_TAGIF = 2,
    VLM_TR142_WEIGHT_HAVE_DEI = 3,
    VLM_TR142_WEIGHT_HAVE_PRI = 4,
    VLM_TR142_WEIGHT_HAVE_VID = 8,
} vlm_tr142_vlan_tag_rule_weigh_t;

// The bases lie 100 apart: as long as what is added to one stays below 100, a PPTP sum stays under
// the VEIP base, for example 800 + 30 against 900.
typedef enum vlm_tr142_based_rule_type_weight_e : std::int32_t {
    VLM_TR142_CLS_WEIGHT_PPTP = 800,
    VLM_TR142_CLS_WEIGHT_VEIP = 900,
} vlm_tr142_based_rule_type_weight_t;
