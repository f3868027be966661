/* An agent's view of vlm_tr142.h: every record and constant it shares with
 * the module, used as a C program would. */
#include <stdio.h>
#include <string.h>

#include "vlm_tr142.h"

/* Fills the rule record that the flow, multicast and L2 messages in main all carry, so each of
   them starts from the same values. */
static void fill_rule(vlm_tr142_vlan_rule_t *rule)
{
    /* Clearing comes first: every field not named below then reads as zero, whatever an earlier
       fill left there. */
    memset(rule, 0, sizeof *rule);
    rule->direction = OMCI_RULE_DIR_BOTH;
    /* The mask names the field to match and outerTagVid gives its value, here 100; the downstream
       mask is set with no match value assigned. */
    rule->usFilterRule.filterMask = OMCI_DM_FILTER_OUTER_VID_BIT;
    rule->usFilterRule.outerTagVid = 100;
    rule->dsFilterRule.filterMask = OMCI_DM_FILTER_FLOWID_BIT;
    rule->usFilterRulePriority = VLM_TR142_WEIGHT_HAVE_VID + VLM_TR142_CLS_WEIGHT_VEIP;
    rule->dsFilterRulePriority = VLM_TR142_WEIGHT_HAVE_PRI;
    rule->usOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TAGGING;
    rule->usOuterTagAct.tagTpidAction = OMCI_PON_WAN_VLAN_TPID_ASSIGN;
    rule->usOuterTagAct.tagVidAction = OMCI_PON_WAN_VLAN_VID_ASSIGN;
    rule->usOuterTagAct.tagPriAction = OMCI_PON_WAN_VLAN_PRI_COPY_FROM_DSCP_REMAP;
    rule->usOuterTagAct.tagDeiAction = OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG;
    /* Whole-structure assignment compiles only while all four tag actions share one type. It has
       to follow the lines above, since it copies what they stored. */
    rule->usInnerTagAct = rule->usOuterTagAct;
    rule->dsOuterTagAct = rule->usOuterTagAct;
    rule->dsInnerTagAct = rule->usOuterTagAct;
}

/* Reads a few fields of the record that the command names, so the command must be set before the
   call. An unlisted command gives 0. */
static size_t take(const vlm_tr142_msg_header_T *msg)
{
    switch (msg->vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        return msg->flow_id_ctrl_info.valid_flow_num + msg->flow_id_ctrl_info.ifInfo.ifIndex +
               msg->flow_id_ctrl_info.vlan_rule.usFilterRulePriority;
    case VLM_TR142_NLMSG_CMD_MCAST:
        return msg->mcast_ctrl_info.isMcRule + msg->mcast_ctrl_info.ifInfo.mvid;
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE:
        /* The comparison adds 1 or 0, and looks at the first port only. */
        return msg->uni_port_type_ctrl_info.uni_port_type[0] == OMCI_PORT_TYPE_PPTP;
    case VLM_TR142_NLMSG_CMD_L2:
        return msg->l2_ctrl_info.ingressPortMask + (size_t)msg->l2_ctrl_info.briIdx;
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER:
        return msg->interface_carrier_ctrl_info.action;
    case VLM_TR142_NLMSG_CMD_DSCP2PBIT:
        /* 63 is the highest six-bit DSCP value; main stores 7 there, so this case returns 7. */
        return msg->dscp2pbit_ctrl_info.dscp[63];
    default:
        return 0;
    }
}

int main(void)
{
    /* Initialisers of a static array must be constant expressions in C, so this table compiles
       only if each ioctl macro expands to one. */
    static const unsigned int commands[] = {
        VLM_TR142_IOCTL_GET_QOS_QUEUES,       VLM_TR142_IOCTL_SET_QOS_QUEUES,
        VLM_TR142_IOCTL_SET_HTTP_SPEEDUP,     VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER,
        VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER, VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH,
        VLM_TR142_IOCTL_SET_RESERVED,         VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF,
        VLM_TR142_IOCTL_GET_MCAST_RULE_NUM,   VLM_TR142_IOCTL_GET_MCAST_RULE_INFO,
        VLM_TR142_IOCTL_GET_WANIF_FLOWQ,
    };
    vlm_tr142_msg_header_T msg;
    vlm_tr142_qos_queues_t queues;
    struct wanif_flowq flowq;
    size_t sum = 0;
    unsigned int i;
    int cmd;

    memset(&msg, 0, sizeof msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_FLOW_ID;
    /* One valid flow means that only element 0 of the two arrays below is filled. */
    msg.flow_id_ctrl_info.valid_flow_num = 1;
    msg.flow_id_ctrl_info.flowId[0] = 7;
    msg.flow_id_ctrl_info.queueId[0] = 0;
    fill_rule(&msg.flow_id_ctrl_info.vlan_rule);
    msg.flow_id_ctrl_info.ifInfo.vid = 100;
    msg.flow_id_ctrl_info.ifInfo.type = OMCI_MODE_IPOE;
    msg.flow_id_ctrl_info.ifInfo.specific_rule = 0;
    msg.flow_id_ctrl_info.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    /* The interface index is still zero from the memset, so this adds 1 plus the two weights
       summed in fill_rule. */
    sum += take(&msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_MCAST;
    fill_rule(&msg.mcast_ctrl_info.vlan_rule);
    sum += take(&msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE;
    /* Writes the last element, the highest index the port count allows, while take reads element
       0. */
    msg.uni_port_type_ctrl_info.uni_port_type[VLM_TR142_UNI_PORT_NUM - 1] = OMCI_PORT_TYPE_VEIP;
    sum += take(&msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_L2;
    fill_rule(&msg.l2_ctrl_info.vlan_rule);
    sum += take(&msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER;
    msg.interface_carrier_ctrl_info.action = 1;
    sum += take(&msg);
    msg.vlm_tr142_nlmsg_cmd = VLM_TR142_NLMSG_CMD_DSCP2PBIT;
    msg.dscp2pbit_ctrl_info.dscp[63] = 7;
    sum += take(&msg);
    /* Both ends are included, so NONE is asked for its size too. A command numbered after
       DSCP2PBIT would need a new upper bound. */
    for (cmd = VLM_TR142_NLMSG_CMD_NONE; cmd <= VLM_TR142_NLMSG_CMD_DSCP2PBIT; cmd++)
        sum += vlm_tr142_nlmsg_record_size(cmd);

    memset(&queues, 0, sizeof queues);
    queues.qos_Enable = 1;
    queues.qos_user_QueueNum = VLM_TR142_QUEUE_NUM_MAX;
    queues.queue[0].type = STRICT_PRIORITY;
    queues.queue[1].type = WFQ_WRR_PRIORITY;
    queues.queue[1].weight = 10;
    memset(&flowq, 0, sizeof flowq);
    /* As above, the last slot is used, here with -1 stored in it. */
    flowq.usflow[VLM_TR142_FLOW_NUM_MAX - 1] = -1;
    for (i = 0; i < sizeof commands / sizeof commands[0]; i++)
        sum += VLM_TR142_IOC_SIZE(commands[i]);
    /* The sum starts as size_t and the casts keep the additions in that type, which the %zu
       conversion expects. */
    printf("%s protocol %d: %zu\n", VLM_TR142_DEV_NAME, VLM_TR142_NETLINK_PROTOCOL,
           sum + (size_t)VLM_TR142_NL_PAYLOAD_LEN + VLM_TR142_NL_DATAGRAM_LEN + (size_t)queues.queue[1].weight);
    return 0;
}
