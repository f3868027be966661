// Switch classification rules and their priority, the L2 bridge flows, and
// the DSCP-to-P-bit table and VLAN-group MAC limits passed on to the switch.
#include "vlm_tr142_module.h"

// ---------------------------------------------------------------------------
// Classification rules
// ---------------------------------------------------------------------------

// Weight of the TPID/VID/PRI/DEI bits of one tag: the more of a tag a filter
// pins down, the more specific (and the higher ranked) its rule.
static int tag_weight(const omci_dm_filter_rule_t &filter, std::uint32_t tpid, std::uint32_t vid, std::uint32_t pri,
                      std::uint32_t dei)
{
    int weight = 0;

    if (vlm_tr142_filter_has(filter, tpid))
        weight += VLM_TR142_WEIGHT_HAVE_TAGIF;
    if (vlm_tr142_filter_has(filter, vid))
        weight += VLM_TR142_WEIGHT_HAVE_VID;
    if (vlm_tr142_filter_has(filter, pri))
        weight += VLM_TR142_WEIGHT_HAVE_PRI;
    if (dei != 0 && vlm_tr142_filter_has(filter, dei))
        weight += VLM_TR142_WEIGHT_HAVE_DEI;
    return weight;
}

int vlm_tr142_count_rule_tagging_weight(omci_dm_filter_rule_t filter_rule)
{
    return vlm_tr142_filter_weight(filter_rule);
}

int vlm_tr142_filter_weight(const omci_dm_filter_rule_t &filter_rule)
{
    const bool outer_tagif = vlm_tr142_filter_has(filter_rule, OMCI_DM_FILTER_OUTER_TAGIf_BIT);
    const bool inner_tagif = vlm_tr142_filter_has(filter_rule, OMCI_DM_FILTER_INNER_TAGIf_BIT);
    const bool outer_tagged = outer_tagif && filter_rule.outerTagIf == 1;
    const bool single_tagged = inner_tagif && filter_rule.innerTagIf == 1;
    int weight;

    if (outer_tagged) {
        // Only a frame with both tags is weighed, and then by its outer tag.
        weight = single_tagged ? tag_weight(filter_rule, OMCI_DM_FILTER_OUTER_TPID_BIT, OMCI_DM_FILTER_OUTER_VID_BIT,
                                            OMCI_DM_FILTER_OUTER_PRI_BIT, OMCI_DM_FILTER_OUTER_DEI_BIT)
                               : 0;
    } else if (single_tagged) {
        weight = tag_weight(filter_rule, OMCI_DM_FILTER_INNER_TPID_BIT, OMCI_DM_FILTER_INNER_VID_BIT,
                            OMCI_DM_FILTER_INNER_PRI_BIT, OMCI_DM_FILTER_INNER_DEI_BIT);
    } else if (outer_tagif || inner_tagif) {
        weight = 0;
    } else {
        // Nothing said about tags: the inner DEI bit does not count here.
        weight = tag_weight(filter_rule, OMCI_DM_FILTER_INNER_TPID_BIT, OMCI_DM_FILTER_INNER_VID_BIT,
                            OMCI_DM_FILTER_INNER_PRI_BIT, 0);
    }

    if (vlm_tr142_filter_has(filter_rule, OMCI_DM_FILTER_ETHERTYPE))
        weight += VLM_TR142_WEIGHT_HAVE_ETHERTYPE;
    if (vlm_tr142_filter_has(filter_rule, OMCI_DM_FILTER_DSCP_BIT))
        weight += VLM_TR142_WEIGHT_HAVE_DSCP;
    return weight;
}

int vlm_tr142_cls_filter_rule_add(vx_cls_filter_rule_t *pclsfilterRule, omci_dm_filter_rule_t filter_rule)
{
    // The switch takes the mask as it is (an egress interface bit included);
    // only the egress interface id itself has no place in its record.
    pclsfilterRule->filterMask = static_cast<vx_cls_filter_mask_t>(filter_rule.filterMask);
    pclsfilterRule->flowId = filter_rule.flowId;
    pclsfilterRule->outerTagIf = filter_rule.outerTagIf;
    pclsfilterRule->innerTagIf = filter_rule.innerTagIf;
    pclsfilterRule->outerTagTpid = filter_rule.outerTagTpid;
    pclsfilterRule->outerTagVid = filter_rule.outerTagVid;
    pclsfilterRule->outerTagPri = filter_rule.outerTagPri;
    pclsfilterRule->outerTagDei = filter_rule.outerTagDei;
    pclsfilterRule->innerTagTpid = filter_rule.innerTagTpid;
    pclsfilterRule->innerTagVid = filter_rule.innerTagVid;
    pclsfilterRule->innerTagPri = filter_rule.innerTagPri;
    pclsfilterRule->innerTagDei = filter_rule.innerTagDei;
    pclsfilterRule->etherType = filter_rule.etherType;
    for (std::size_t i = 0; i < sizeof(pclsfilterRule->dscp); i++)
        pclsfilterRule->dscp[i] = filter_rule.dscp[i];
    pclsfilterRule->egressPortMask = filter_rule.egressPortMask;
    return 0;
}

int vlm_tr142_cls_tag_action_add(vx_cls_rule_action_t *pclsruleAction, omci_pon_wan_vlan_action_t tag_action)
{
    // The switch enums carry the same values as the OMCI ones.
    pclsruleAction->tagAction = static_cast<vx_cls_tag_action_t>(tag_action.tagAction);
    pclsruleAction->tagTpidAction = static_cast<vx_cls_tpid_action_t>(tag_action.tagTpidAction);
    pclsruleAction->tagVidAction = static_cast<vx_cls_vid_action_t>(tag_action.tagVidAction);
    pclsruleAction->tagPriAction = static_cast<vx_cls_pri_action_t>(tag_action.tagPriAction);
    pclsruleAction->tagDeiAction = static_cast<vx_cls_dei_action_t>(tag_action.tagDeiAction);
    pclsruleAction->assignedTpid = tag_action.assignedTpid;
    pclsruleAction->assignedVid = tag_action.assignedVid;
    pclsruleAction->assignedPri = tag_action.assignedPri;
    pclsruleAction->assignedDei = tag_action.assignedDei;
    return 0;
}

// With ds_ignore_pbit a downstream rule matches whatever P-bits the frame has.
static void cls_rule_ignore_ds_pbit(vx_cls_rule_t *rule)
{
    const std::int32_t pri_bits = VX_CLS_FILTER_OUTER_PRI_BIT | VX_CLS_FILTER_INNER_PRI_BIT;

    rule->filterRule.filterMask =
        static_cast<vx_cls_filter_mask_t>(static_cast<std::int32_t>(rule->filterRule.filterMask) & ~pri_bits);
    rule->filterRule.outerTagPri = 0;
    rule->filterRule.innerTagPri = 0;
}

int vlm_tr142_cls_rule_add(unsigned int connectionId, unsigned int flowId, unsigned int ingressportmask, int direction,
                           int dsPriAct, unsigned int dsPri, omci_dm_filter_rule_t filter_rule,
                           omci_pon_wan_vlan_action_t outerTagAct, omci_pon_wan_vlan_action_t innerTagAct,
                           unsigned int rulePriority)
{
    vx_cls_rule_t rule{};

    TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO,
              "index:%u, flowid:%u, ingressportmask:%d, %s, dsPriAct:%d, dsPri:%d, rulePriority:%d\n", connectionId,
              flowId, static_cast<int>(ingressportmask), direction == TR142_RULE_DIRECTION_US ? "DIR_US" : "DIR_DS",
              dsPriAct, static_cast<int>(dsPri), static_cast<int>(rulePriority));

    rule.index = connectionId;
    rule.flowId = flowId;
    rule.rulePriority = rulePriority;
    rule.direction = static_cast<vx_cls_dir_t>(direction);
    rule.ingressPortMask = ingressportmask;
    rule.dsPriAct = static_cast<vx_cls_ds_pri_act_t>(dsPriAct);
    rule.dsPri = dsPri;
    vlm_tr142_cls_filter_rule_add(&rule.filterRule, filter_rule);
    vlm_tr142_cls_tag_action_add(&rule.outerTagAct, outerTagAct);
    vlm_tr142_cls_tag_action_add(&rule.innerTagAct, innerTagAct);

    if (direction == TR142_RULE_DIRECTION_DS && READ_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit) == 1)
        cls_rule_ignore_ds_pbit(&rule);

    // The caller takes the rule as installed whatever the driver says.
    vx_cls_rule_add(&rule);
    return 0;
}

int vlm_tr142_cls_rule_delete(unsigned int connectionId)
{
    TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "index:%u\n", connectionId);
    // One delete removes the rules of both directions filed under the id.
    vx_cls_rule_delete(connectionId);
    return 0;
}

// ---------------------------------------------------------------------------
// L2 bridge flows
//
// g_vlm_tr142_l2info_lock guards the L2 list. It may be taken while
// update_waninfo_lock is held (the connection list asks whether the list is
// empty), so the callbacks here never take update_waninfo_lock while they
// hold it: the bridged-VEIP sweep runs after the L2 lock is released.
// ---------------------------------------------------------------------------

// The switch's device information, in a buffer of the caller's that it frees;
// null when it cannot be had. `line` tells the set's failure from the delete's.
static vx_switch_devInfo_t *l2_devinfo_get(const char *caller, int line)
{
    auto *devInfo = kzalloc_obj<vx_switch_devInfo_t>(GFP_KERNEL);

    if (!devInfo) {
        TR142_LOG_AS(caller, TR142_LOG_MOD_L2, TR142_LOG_LEVEL_ERROR, "devInfo kmalloc fail!\n");
        return nullptr;
    }
    const int ret = vx_switch_deviceInfo_get(devInfo);
    if (ret != VX_ERR_OK) {
        TR142_LOG_RAW(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_ERROR, "%s() %d : init fail ret:%d", caller, line, ret);
        kfree(devInfo);
        return nullptr;
    }
    return devInfo;
}

static vlm_tr142_l2info_list_t *l2_info_entry_get(unsigned int connectionId) REQUIRES(g_vlm_tr142_l2info_lock)
{
    lockdep_assert_held(&g_vlm_tr142_l2info_lock);

    for (auto *node : list_entries(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list))
        if (node->l2_info.connectionId == connectionId)
            return node;
    return nullptr;
}

// Downstream frames also reach the CPU port. A port number that has no bit
// in a 32-bit mask adds nothing rather than shifting out of range.
static unsigned int l2_cpu_port_bit(const char *caller, std::int32_t cpuPort)
{
    if (cpuPort < 0 || cpuPort > 31) {
        TR142_LOG_AS(caller, TR142_LOG_MOD_L2, TR142_LOG_LEVEL_ERROR, "cpuPort %d has no bit in the port mask\n",
                     static_cast<int>(cpuPort));
        return 0;
    }
    return 1u << cpuPort;
}

static void l2_rules_add(const char *caller, const omci_dm_l2_info_t &r, std::int32_t cpuPort)
{
    if (vlm_tr142_dir_has_us(r.direction))
        vlm_tr142_cls_rule_add(r.connectionId, r.flowId, r.ingressPortMask, TR142_RULE_DIRECTION_US, r.dsPriorityAct,
                               r.dsPriority, r.usFilterRule, r.usOuterTagAct, r.usInnerTagAct,
                               VLM_TR142_CLS_WEIGHT_PPTP + vlm_tr142_count_rule_tagging_weight(r.usFilterRule));
    if (vlm_tr142_dir_has_ds(r.direction))
        vlm_tr142_cls_rule_add(r.connectionId, r.flowId, r.ingressPortMask | l2_cpu_port_bit(caller, cpuPort),
                               TR142_RULE_DIRECTION_DS, r.dsPriorityAct, r.dsPriority, r.dsFilterRule, r.dsOuterTagAct,
                               r.dsInnerTagAct,
                               VLM_TR142_CLS_WEIGHT_PPTP + vlm_tr142_count_rule_tagging_weight(r.dsFilterRule));
}

// The L2 message from record r. The delete carries the filters and actions
// but no downstream priority action and no filter priorities.
static void l2_msg_build(vlm_tr142_nlmsg_l2_ctrl_t *msg, const omci_dm_l2_info_t &r, int action)
{
    const bool add = action == TR142_ACTION_ADD;
    vlm_tr142_vlan_rule_t &rule = msg->vlan_rule;

    msg->flowId = static_cast<std::int32_t>(r.flowId);
    msg->ingressPortMask = r.ingressPortMask;
    msg->connectionId = r.connectionId;
    msg->dsPriority = (add || vlm_tr142_dir_has_ds(r.direction)) ? r.dsPriority : 0;
    msg->dsPriorityAct = add ? static_cast<std::uint8_t>(r.dsPriorityAct) : 0;
    msg->briIdx = r.briIdx;
    msg->action = static_cast<std::uint8_t>(action);
    rule.direction = r.direction;
    if (vlm_tr142_dir_has_us(r.direction)) {
        rule.usFilterRule = r.usFilterRule;
        rule.usOuterTagAct = r.usOuterTagAct;
        rule.usInnerTagAct = r.usInnerTagAct;
        if (add)
            rule.usFilterRulePriority = static_cast<std::uint16_t>(vlm_tr142_count_rule_tagging_weight(r.usFilterRule));
    }
    if (vlm_tr142_dir_has_ds(r.direction)) {
        rule.dsFilterRule = r.dsFilterRule;
        rule.dsOuterTagAct = r.dsOuterTagAct;
        rule.dsInnerTagAct = r.dsInnerTagAct;
        if (add)
            rule.dsFilterRulePriority = static_cast<std::uint16_t>(vlm_tr142_count_rule_tagging_weight(r.dsFilterRule));
    }
}

static void l2_msg_send(const char *caller, const omci_dm_l2_info_t &r, int action)
{
    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_L2);
    if (out)
        l2_msg_build(&out->l2_ctrl_info, r, action);
    if (vlm_tr142_nl_msg_end(out) < 0)
        TR142_LOG_AS(caller, TR142_LOG_MOD_L2, TR142_LOG_LEVEL_ERROR, "connectionId %d to TR142_app set fail\n",
                     static_cast<int>(r.connectionId));
}

static bool connection_on_bridged_wan(vlm_tr142_connection_list_t *connection)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *idx : list_entries(&connection->ifIndex_list, vlm_tr142_ifIndex_list_t, list)) {
        const vlm_tr142_waninfo_list_t *wan = vlm_tr142_tie_wan(idx);
        if (wan && wan->type == OMCI_MODE_BRIDGE)
            return true;
    }
    return false;
}

// Keeps the VEIP rules of connections on bridged WANs in step with the L2
// list: added while it holds a record, deleted once it holds none.
static void l2_bridged_veip_sweep(int action)
{
    mutex_guard guard(&update_waninfo_lock);

    // Another set or delete may have changed the list since our caller let
    // go of the L2 lock. Sweeps run one at a time under this lock, so acting
    // only when the list still agrees with our action leaves the VEIP rules
    // matching the list whichever sweep comes last.
    if (vlm_tr142_l2_info_empty() != (action == TR142_ACTION_DELETE))
        return;

    // Without a bridged WAN no connection is on one.
    if (vlm_tr142_waninfo_bridged_num() == 0)
        return;
    for (auto *connection : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
        if (!connection_on_bridged_wan(connection))
            continue;
        if (vlm_tr142_veipinfo_list_t *veip = vlm_tr142_veip_entry_get(connection->connectionId))
            vlm_tr142_veip_cls_rule_set(veip, action);
    }
}

// A new flow: stored, then programmed and announced as the option selects.
static void l2_info_add(const char *caller, vlm_tr142_l2info_list_t *node, const omci_dm_l2_info_t &r,
                        std::int32_t cpuPort)
{
    const std::uint8_t rule_type = READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp);

    TR142_LOG_AS(caller, TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "Add connectionId %d\n",
                 static_cast<int>(r.connectionId));
    node->l2_info = r;
    list_add_tail(&node->list, &g_vlm_tr142_l2info.list);
    node->cls_rules = vlm_tr142_kind_in(rule_type, TR142_RULE_TYPE_CF);
    if (node->cls_rules)
        l2_rules_add(caller, r, cpuPort);
    if (vlm_tr142_kind_in(rule_type, TR142_RULE_TYPE_SMUX))
        l2_msg_send(caller, r, TR142_ACTION_ADD);
}

int vlm_tr142_l2_info_set(omci_dm_l2_info_t *pL2Info)
{
    if (!pL2Info) {
        TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_ERROR, "pL2Info is NULL!\n");
        return -1;
    }
    vx_switch_devInfo_t *devInfo = l2_devinfo_get(__func__, 33);
    if (!devInfo)
        return -1;

    int ret = 0;
    mutex_lock(&g_vlm_tr142_l2info_lock);
    vlm_tr142_l2info_list_t *node = l2_info_entry_get(pL2Info->connectionId);
    if (node) {
        // The switch and the agent keep what the first set gave them.
        node->l2_info = *pL2Info;
        TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "Update connectionId %d\n",
                  static_cast<int>(pL2Info->connectionId));
    } else {
        node = kzalloc_obj<vlm_tr142_l2info_list_t>(GFP_KERNEL);
        if (node)
            l2_info_add(__func__, node, *pL2Info, devInfo->cpuPort);
        else
            ret = -1;
    }
    mutex_unlock(&g_vlm_tr142_l2info_lock);
    kfree(devInfo);

    if (ret == 0)
        l2_bridged_veip_sweep(TR142_ACTION_ADD);
    return ret;
}

int vlm_tr142_l2_info_del(unsigned int connectionId)
{
    // The delete uses nothing of the device information, but a switch that
    // cannot answer is not one to change rules on.
    vx_switch_devInfo_t *devInfo = l2_devinfo_get(__func__, 169);
    if (!devInfo)
        return -1;

    mutex_lock(&g_vlm_tr142_l2info_lock);
    vlm_tr142_l2info_list_t *node = l2_info_entry_get(connectionId);
    if (node) {
        const std::uint8_t rule_type = READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp);

        TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "Delete connectionId: %u\n", connectionId);
        // The switch rules go as the set put them in, whatever the option
        // says now: a CF kind deselected since would leave them in the
        // switch for ever, one selected since would delete what is not there.
        if (node->cls_rules)
            vlm_tr142_cls_rule_delete(connectionId);
        if (vlm_tr142_kind_in(rule_type, TR142_RULE_TYPE_SMUX))
            l2_msg_send(__func__, node->l2_info, TR142_ACTION_DELETE);
        list_del(&node->list);
        kfree(node);
    }
    mutex_unlock(&g_vlm_tr142_l2info_lock);
    kfree(devInfo);

    l2_bridged_veip_sweep(TR142_ACTION_DELETE);
    return 0;
}

int vlm_tr142_l2_info_free(void)
{
    mutex_guard guard(&g_vlm_tr142_l2info_lock);

    // Module stop: the rules stay in the switch and the agent is not told.
    for (auto *node : list_entries_safe(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list)) {
        TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "Free connectionId: %u\n", node->l2_info.connectionId);
        list_del(&node->list);
        kfree(node);
    }
    return 0;
}

bool vlm_tr142_l2_info_empty(void)
{
    mutex_guard guard(&g_vlm_tr142_l2info_lock);
    return list_empty(&g_vlm_tr142_l2info.list);
}

// ---------------------------------------------------------------------------
// DSCP-to-P-bit table and VLAN-group MAC limits
// ---------------------------------------------------------------------------

int vlm_tr142_qos_dscp2pbit_set(omci_dm_qos_dscp2pbit_t *pDscp2PbitTable)
{
    if (!pDscp2PbitTable) {
        TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "pDscp2PbitTable is NULL!\n");
        return -1;
    }

    // The table belongs to no interface, hence ifIndex 0.
    vlm_tr142_nlmsg_dscp2pbit_ctrl_t msg{};
    vx_qos_dscp2Pbit_t table{};
    static_assert(sizeof(msg.dscp) == sizeof(pDscp2PbitTable->dscp));
    static_assert(sizeof(table.dscp) == sizeof(pDscp2PbitTable->dscp));
    for (std::size_t i = 0; i < sizeof(pDscp2PbitTable->dscp); i++) {
        msg.dscp[i] = pDscp2PbitTable->dscp[i];
        table.dscp[i] = pDscp2PbitTable->dscp[i];
    }

    // The agent first; the switch is loaded whatever the agent answered.
    const int r1 = vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_DSCP2PBIT, &msg);
    const int r2 = vx_qos_dscp2pbit_set(&table);
    return r1 | r2;
}

int vlm_tr142_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
    return vx_misc_vlanGroupMacLimit_add(portId, limiter, vlanGroupId);
}

int vlm_tr142_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter)
{
    return vx_misc_vlanGroupMacLimit_set(vlanGroupId, vid, limiter);
}

int vlm_tr142_vlanGroupMacLimit_del(int vlanGroupId, int vid)
{
    return vx_misc_vlanGroupMacLimit_del(vlanGroupId, vid);
}
