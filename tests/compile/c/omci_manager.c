/* An OMCI data-model manager in C, as far as omci_dm_cb.h reaches: it keeps
 * the callback table the module registers, hands it every record and
 * answers the QoS flow operations. */
#include <stddef.h>
#include <string.h>

#include "omci_dm_cb.h"

/* Borrowed pointer, not a copy: the table must stay alive until it is unregistered. NULL means
   that no module is registered. */
static omci_dmm_cb_t *registered;
/* Slots are chosen by flowId % 8, so flows 3 and 11 share slot 3 and the later set replaces the
   earlier. */
static omci_dm_flow_config_t flows[8];

/* A second registration replaces the first without an error. */
int omci_dmm_cb_register(omci_dmm_cb_t *cb)
{
    registered = cb;
    return 0;
}

int omci_dmm_cb_unregister(void)
{
    registered = NULL;
    return 0;
}

/* The caller's flowId picks the slot and is then overwritten with the rest of the record: a slot
   never set returns all zeros, flowId included. */
int omci_dmm_qos_flow_get(omci_dm_flow_config_t *config)
{
    *config = flows[config->flowId % 8];
    return 0;
}

int omci_dmm_qos_flow_set(omci_dm_flow_config_t *config)
{
    flows[config->flowId % 8] = *config;
    return 0;
}

/* Copies one slot num times with consecutive ids: flowId 6 and num 3 give ids 6, 7 and 8, all from
   slot 6. The caller provides room for num records. */
int omci_dmm_qos_flow_expand(unsigned int flowId, unsigned int num, omci_dm_flow_config_t *configs)
{
    unsigned int i;

    for (i = 0; i < num; i++) {
        configs[i] = flows[flowId % 8];
        /* Must follow the copy, which brings in the stored id. */
        configs[i].flowId = flowId + i;
    }
    return 0;
}

static int hand_over(void)
{
    omci_dm_veip_info_t veip;
    omci_dm_l2_info_t l2;
    omci_dm_ds_bc_mc_info_t mcbc;
    omci_dm_qos_dscp2pbit_t dscp;
    /* Stays 0 when no add callback is present, and the set and delete calls then use group 0. */
    int group = 0;
    int r = 0;

    if (!registered)
        return -1;
    memset(&veip, 0, sizeof veip);
    veip.connectionId = 1;
    veip.direction = OMCI_RULE_DIR_BOTH;
    veip.usFilterRule.filterMask = OMCI_DM_FILTER_OUTER_VID_BIT;
    veip.usFilterRule.outerTagVid = 100;
    veip.usOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    veip.dsPriorityAct = OMCI_DM_DS_PRI_ACT_NOP;
    memset(&l2, 0, sizeof l2);
    l2.connectionId = 2;
    l2.direction = OMCI_RULE_DIR_ONLY_US;
    l2.briIdx = -1;
    memset(&mcbc, 0, sizeof mcbc);
    mcbc.connectionId = 3;
    mcbc.isMcRule = 1;
    mcbc.filterRule.filterMask = OMCI_DM_FILTER_EGRESS_IF_ID_BIT;
    memset(&dscp, 0, sizeof dscp);
    dscp.dscp[63] = 7;
    /* Each callback is optional. Results are ORed, so a failure is remembered but does not stop
       the later calls. */
    if (registered->omci_dm_veip_info_set)
        r |= registered->omci_dm_veip_info_set(&veip);
    if (registered->omci_dm_l2_info_set)
        r |= registered->omci_dm_l2_info_set(&l2);
    if (registered->omci_dm_ds_mc_bc_info_set)
        r |= registered->omci_dm_ds_mc_bc_info_set(&mcbc);
    if (registered->omci_dm_qos_dscp2pbit_set)
        r |= registered->omci_dm_qos_dscp2pbit_set(&dscp);
    if (registered->omci_dm_l2_vlanGroupMacLimit_add)
        r |= registered->omci_dm_l2_vlanGroupMacLimit_add(0, 16, &group);
    if (registered->omci_dm_l2_vlanGroupMacLimit_set)
        r |= registered->omci_dm_l2_vlanGroupMacLimit_set(group, 100, 8);
    if (registered->omci_dm_l2_vlanGroupMacLimit_del)
        r |= registered->omci_dm_l2_vlanGroupMacLimit_del(group, 100);
    if (registered->omci_dm_pon_wan_info_set)
        r |= registered->omci_dm_pon_wan_info_set(NULL);
    if (registered->omci_dm_pon_wan_info_del)
        r |= registered->omci_dm_pon_wan_info_del(0);
    /* Deletes come after the sets and reuse their connection ids 1, 2 and 3. */
    if (registered->omci_dm_veip_info_del)
        r |= registered->omci_dm_veip_info_del(veip.connectionId);
    if (registered->omci_dm_l2_info_del)
        r |= registered->omci_dm_l2_info_del(l2.connectionId);
    if (registered->omci_dm_ds_mc_bc_info_del)
        r |= registered->omci_dm_ds_mc_bc_info_del(mcbc.connectionId);
    return r | (int)OMCI_MODE_BRIDGE | (int)OMCI_PORT_TYPE_HYBRID;
}

int main(void)
{
    /* Nothing registers a table in this program, so hand_over stops at its first check with -1,
       which is the expected result and exits with 0. */
    return hand_over() == -1 ? 0 : 1;
}
