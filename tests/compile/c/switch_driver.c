/* A switch driver in C, as far as vx_switch.h reaches: the classification
 * rules, the DSCP table, the device information and the MAC-limit groups. */
#include <string.h>

#include "vx_switch.h"

static vx_cls_rule_t rules[16];
/* Entries below this count are in use; it stays between 0 and 16. */
static unsigned int nrules;
static vx_qos_dscp2Pbit_t dscp_table;

/* Stores a copy, so the caller may reuse its record. A full table or an out-of-range direction is
   refused, a repeated index is not. */
int vx_cls_rule_add(vx_cls_rule_t *rule)
{
    if (nrules == 16 || rule->direction >= VX_CLS_DIR_END)
        return VX_ERR_FAILED;
    rules[nrules++] = *rule;
    return VX_ERR_OK;
}

/* Compacts in place, keeping the order: deleting 5 from indexes 5, 7, 5 moves 7 to the front and
   leaves one rule. An index that is not found also returns OK. */
int vx_cls_rule_delete(unsigned int index)
{
    unsigned int i, kept = 0;

    for (i = 0; i < nrules; i++)
        if (rules[i].index != index)
            rules[kept++] = rules[i];
    nrules = kept;
    return VX_ERR_OK;
}

int vx_switch_deviceInfo_get(vx_switch_devInfo_t *devInfo)
{
    memset(devInfo, 0, sizeof *devInfo);
    devInfo->cpuPort = 9;
    devInfo->cpu.portNum = 1;
    /* Bit 9 matches cpuPort above, so the two change together; the mask for all ports, 0x7ff,
       covers bits 0 to 10 and includes it. */
    devInfo->cpu.portmask.bits = 1u << 9;
    devInfo->all.portmask.bits = 0x7ffu;
    devInfo->capacityInfo.limit[0] = 1024;
    return VX_ERR_OK;
}

int vx_qos_dscp2pbit_set(vx_qos_dscp2Pbit_t *table)
{
    dscp_table = *table;
    return VX_ERR_OK;
}

/* Adding one makes port 0 group 1, which passes the greater-than-zero test in set and delete. The
   id is written even when a negative limiter is refused. */
int vx_misc_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
    *vlanGroupId = (int)portId + 1;
    return limiter < 0 ? VX_ERR_FAILED : VX_ERR_OK;
}

int vx_misc_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter)
{
    return vlanGroupId > 0 && vid >= 0 && limiter >= 0 ? VX_ERR_OK : VX_ERR_FAILED;
}

int vx_misc_vlanGroupMacLimit_del(int vlanGroupId, int vid)
{
    return vlanGroupId > 0 && vid >= 0 ? VX_ERR_OK : VX_ERR_FAILED;
}

int main(void)
{
    vx_cls_rule_t rule;
    vx_switch_devInfo_t info;
    int group;

    memset(&rule, 0, sizeof rule);
    /* The index is the rule's own id, not its position: this rule lands in rules[0]. */
    rule.index = 5;
    rule.direction = VX_CLS_DIR_US;
    rule.filterRule.filterMask = VX_CLS_FILTER_OUTER_VID_BIT;
    rule.outerTagAct.tagAction = VX_CLS_TAG_MODIFY;
    rule.outerTagAct.tagTpidAction = VX_CLS_TPID_COPY_FROM_1ST_TAG;
    rule.outerTagAct.tagVidAction = VX_CLS_VID_TRANSPARENT;
    rule.outerTagAct.tagPriAction = VX_CLS_PRI_COPY_FROM_DSCP_REMAP;
    rule.outerTagAct.tagDeiAction = VX_CLS_DEI_ASSIGN;
    rule.innerTagAct = rule.outerTagAct;
    rule.dsPriAct = VX_CLS_DS_PRI_ACT_ASSIGN;
    if (vx_cls_rule_add(&rule) != VX_ERR_OK || vx_switch_deviceInfo_get(&info) != VX_ERR_OK)
        return 1;
    dscp_table.dscp[0] = (uint8_t)VX_GPON_TCONT_QUEUE_SCHEDULER_SP_WRR;
    /* The argument is the driver's own table, so the setter assigns it to itself, which leaves it
       unchanged. */
    if (vx_qos_dscp2pbit_set(&dscp_table) != VX_ERR_OK || vx_misc_vlanGroupMacLimit_add(0, 8, &group) != VX_ERR_OK)
        return 1;
    vx_misc_vlanGroupMacLimit_set(group, 100, 4);
    vx_misc_vlanGroupMacLimit_del(group, 100);
    return vx_cls_rule_delete(rule.index) == VX_ERR_OK && info.cpuPort == 9 ? 0 : 1;
}
