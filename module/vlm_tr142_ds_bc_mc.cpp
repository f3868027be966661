// Downstream broadcast/multicast flows: their list, their switch rules and
// the MCAST messages that tell the agent about them and about WAN changes.
//
// g_vlm_tr142_mc_bcinfo_lock guards the list. It may be taken while
// update_waninfo_lock is held, never the other way round.
#include "vlm_tr142_module.h"

static vlm_tr142_mc_bcinfo_list_t *mc_bc_entry_get(unsigned int connectionId) REQUIRES(g_vlm_tr142_mc_bcinfo_lock)
{
    lockdep_assert_held(&g_vlm_tr142_mc_bcinfo_lock);

    for (auto *node : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list))
        if (node->mc_bc_info.connectionId == connectionId)
            return node;
    return nullptr;
}

static void mc_bc_switch_rule_add(const omci_dm_ds_bc_mc_info_t *info)
{
    vx_cls_rule_t rule{};

    // Built here rather than through the shared rule add: the downstream
    // priority of the record and ds_ignore_pbit do not reach this rule.
    rule.index = info->connectionId;
    rule.direction = VX_CLS_DIR_DS;
    rule.rulePriority =
        static_cast<std::uint32_t>(VLM_TR142_CLS_WEIGHT_PPTP + vlm_tr142_count_rule_tagging_weight(info->filterRule));
    vlm_tr142_cls_filter_rule_add(&rule.filterRule, info->filterRule);
    vlm_tr142_cls_tag_action_add(&rule.outerTagAct, info->outerTagAct);
    vlm_tr142_cls_tag_action_add(&rule.innerTagAct, info->innerTagAct);
    vx_cls_rule_add(&rule);
}

// Only this device type has the switch carry the flow itself.
static bool mc_bc_switch_carries(void)
{
    return READ_ONCE(g_vlm_tr142_ctrl.device_type) == 0;
}

int vlm_tr142_set_mcast_rule(omci_dm_ds_bc_mc_info_t *pMCASTInfo, int action, bool switch_rule)
{
    if (switch_rule) {
        if (action == TR142_ACTION_ADD)
            mc_bc_switch_rule_add(pMCASTInfo);
        else if (action == TR142_ACTION_DELETE)
            vx_cls_rule_delete(pMCASTInfo->connectionId);
    }

    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_MCAST);
    if (out) {
        // Only the downstream parts are filled; direction 0 keeps the sender
        // from treating the record as downstream.
        vlm_tr142_nlmsg_mcast_ctrl_t *msg = &out->mcast_ctrl_info;
        msg->connectionId = pMCASTInfo->connectionId;
        msg->isMcRule = pMCASTInfo->isMcRule;
        msg->flowId = static_cast<std::int32_t>(pMCASTInfo->filterRule.flowId);
        msg->vlan_rule.dsFilterRule = pMCASTInfo->filterRule;
        msg->vlan_rule.dsOuterTagAct = pMCASTInfo->outerTagAct;
        msg->vlan_rule.dsInnerTagAct = pMCASTInfo->innerTagAct;
        msg->action = static_cast<std::uint8_t>(action);
        msg->dsPriority = pMCASTInfo->dsPriority;
        msg->dsPriorityAct = static_cast<std::uint8_t>(pMCASTInfo->dsPriorityAct);
    }
    return vlm_tr142_nl_msg_end(out);
}

int vlm_tr142_mc_bc_info_set(omci_dm_ds_bc_mc_info_t *pMCASTInfo)
{
    if (!pMCASTInfo) {
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_ERROR, "pMCASTInfo is NULL!\n");
        return -1;
    }

    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    vlm_tr142_mc_bcinfo_list_t *node = mc_bc_entry_get(pMCASTInfo->connectionId);
    const bool switch_rule = mc_bc_switch_carries();

    if (node) {
        // A repeated set programs and announces the flow again.
        vlm_tr142_set_mcast_rule(pMCASTInfo, TR142_ACTION_ADD, switch_rule);
        node->mc_bc_info = *pMCASTInfo;
        node->switch_rule |= switch_rule;
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_INFO, "Update connectionId %d\n",
                  static_cast<int>(pMCASTInfo->connectionId));
        return 0;
    }

    // The node comes first: a flow programmed and announced without being
    // stored could never be deleted again.
    node = kzalloc_obj<vlm_tr142_mc_bcinfo_list_t>(GFP_KERNEL);
    if (!node)
        return -1;
    vlm_tr142_set_mcast_rule(pMCASTInfo, TR142_ACTION_ADD, switch_rule);
    node->mc_bc_info = *pMCASTInfo;
    node->switch_rule = switch_rule;
    list_add_tail(&node->list, &g_vlm_tr142_mc_bcinfo.list);
    TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_INFO, "Add connectionId %d\n",
              static_cast<int>(pMCASTInfo->connectionId));
    return 0;
}

int vlm_tr142_mc_bc_info_del(unsigned int connectionId)
{
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    vlm_tr142_mc_bcinfo_list_t *node = mc_bc_entry_get(connectionId);

    if (!node)
        return 0;
    // The rules that the sets put in go, whatever device_type says now: a
    // type changed since would otherwise leave them classifying traffic of
    // a flow that no longer exists, or delete what was never there.
    vlm_tr142_set_mcast_rule(&node->mc_bc_info, TR142_ACTION_DELETE, node->switch_rule);
    TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_INFO, "Delete connectionId: %u\n", connectionId);
    list_del(&node->list);
    kfree(node);
    return 0;
}

int vlm_tr142_mc_bc_info_free(void)
{
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);

    // Module stop: the rules stay in the switch and the agent is not told.
    for (auto *node : list_entries_safe(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_INFO, "Free connectionId: %u\n", node->mc_bc_info.connectionId);
        list_del(&node->list);
        kfree(node);
    }
    return 0;
}

unsigned int vlm_tr142_mc_bc_rule_count(void)
{
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    unsigned int count = 0;

    for (auto *node : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        (void)node;
        count++;
    }
    return count;
}

int vlm_tr142_mc_bc_rule_update_by_waninfo(unsigned int ifIndex, int action, int vid, int pri, int type, int mvid)
{
    lockdep_assert_held(&update_waninfo_lock);
    // The message describes the entry as the table holds it, not the values
    // the caller passes along.
    (void)vid;
    (void)pri;
    (void)type;
    (void)mvid;
    const vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(ifIndex);
    const char *what = action != TR142_ACTION_DELETE ? "add" : "remove";

    TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_INFO, "%s rule to ifIndex(%u)\n", what, ifIndex);

    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_MCAST);
    if (out) {
        vlm_tr142_nlmsg_mcast_ctrl_t *msg = &out->mcast_ctrl_info;
        msg->action = static_cast<std::uint8_t>(action);
        msg->ifIndex = ifIndex;
        vlm_tr142_if_info_fill(&msg->ifInfo, wan, 0);
    }
    if (vlm_tr142_nl_msg_end(out) < 0)
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_ERROR, "Fail to %s rule to ifIndex(%u)\n", what, ifIndex);
    return 0;
}
