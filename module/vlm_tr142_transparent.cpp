// The transparent WAN that carries VEIP flows matching no user WAN, the UNI
// port type that follows it, and the classification rules of VEIP flows.
//
// Everything here walks the WAN table and the VEIP list and changes flags of
// their nodes, so every operation runs with update_waninfo_lock held by its
// caller.
#include "vlm_tr142_module.h"

static bool is_transparent_wan(const vlm_tr142_waninfo_list_t *wan)
{
    return vlm_tr142_is_transparent_wan_values(wan->vid, wan->pri, wan->type);
}

// The first such entry wins; a later one with the same values is ignored
// for as long as the first exists.
static const vlm_tr142_waninfo_list_t *first_transparent_wan(void) REQUIRES(update_waninfo_lock)
{
    for (auto *wan : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
        if (is_transparent_wan(wan))
            return wan;
    return nullptr;
}

bool vlm_tr142_wan_is_transparent(const vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    return is_transparent_wan(wan) && first_transparent_wan() == wan;
}

unsigned int vlm_tr142_veip_get_transparent_ifIndex(void)
{
    lockdep_assert_held(&update_waninfo_lock);

    const vlm_tr142_waninfo_list_t *wan = first_transparent_wan();
    const unsigned int ifIndex = wan ? wan->ifIndex : 0;
    TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "ifIndex = %u\n", ifIndex);
    return ifIndex;
}

unsigned int vlm_tr142_veip_get_transparent_num(void)
{
    lockdep_assert_held(&update_waninfo_lock);
    unsigned int num = 0;

    if (vlm_tr142_veip_get_transparent_ifIndex() != 0) {
        for (auto *veip : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list))
            if (vlm_tr142_veip_carried_by_transparent(veip))
                num++;
    }
    TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "num = %u\n", num);
    return num;
}

static int send_uni_port_type(omci_port_type_t type)
{
    vlm_tr142_nlmsg_uni_port_type_ctrl_t msg{};

    for (auto &port : msg.uni_port_type)
        port = type;
    return vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE, &msg);
}

unsigned int vlm_tr142_veip_set_transparent_uni_port_type(unsigned int transparent_ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (transparent_ifIndex == 0)
        return 0;
    vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(transparent_ifIndex);
    if (!wan)
        return 0;

    const unsigned int num = vlm_tr142_veip_get_transparent_num();

    // The state records what we asked for, whether or not the agent got the
    // message: a lost message is not retried by flipping it back. It is the
    // WAN's own field, apart from what the connection list keeps: a
    // connection that holds the transparent WAN must neither hide the switch
    // to PPTP nor, when it goes, make the switch back to VEIP be forgotten.
    if (!vlm_tr142_wan_uni_pptp(wan) && num > 0) {
        if (vlm_tr142_tr247_rule_type_has(TR142_RULE_TYPE_CF)) {
            TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "set UNI port type to PPTP\n");
            send_uni_port_type(OMCI_PORT_TYPE_PPTP);
        }
        wan->uni_port_pptp = 1;
    } else if (vlm_tr142_wan_uni_pptp(wan) && num == 0) {
        if (vlm_tr142_tr247_rule_type_has(TR142_RULE_TYPE_CF)) {
            TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "set UNI port type to VEIP\n");
            send_uni_port_type(OMCI_PORT_TYPE_VEIP);
        }
        wan->uni_port_pptp = 0;
    }
    vlm_tr142_wan_in_use_refresh(wan);
    return 0;
}

int vlm_tr142_veip_transparent_flow_id_set(vlm_tr142_veipinfo_list_t *veipinfo_node, unsigned int ifIndex, int action)
{
    lockdep_assert_held(&update_waninfo_lock);
    if (!veipinfo_node)
        return -1;

    const omci_dm_veip_info_t &veip = veipinfo_node->veip_info;
    // The flow rides as OMCI gave it: no downstream filter fitted to the WAN.
    vlm_tr142_vlan_rule_t rule{};
    vlm_tr142_vlan_rule_fill(&rule, veip);
    const vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(ifIndex);

    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_FLOW_ID);
    if (out) {
        vlm_tr142_nlmsg_flow_id_ctrl_t *msg = &out->flow_id_ctrl_info;
        msg->valid_flow_num = 1;
        msg->connectionId = veip.connectionId;
        msg->flowId[0] = static_cast<std::int32_t>(veip.flowId);
        // The transparent flow sits on no queue of ours.
        msg->queueId[0] = 0xFF;
        vlm_tr142_flow_id_record_fill(msg, ifIndex, action, rule, vlm_tr142_filter_weight(rule.usFilterRule), wan, 0,
                                      false);
    }
    const int ret = vlm_tr142_nl_msg_end(out);
    if (ret < 0)
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "connectionId %d flowID set fail\n",
                  static_cast<int>(veip.connectionId));
    return ret;
}

void vlm_tr142_veip_transparent_rule_add(const char *caller, vlm_tr142_veipinfo_list_t *node, unsigned int t)
{
    lockdep_assert_held(&update_waninfo_lock);

    TR142_LOG_AS(caller, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "add transparent veip rule\n");
    if (vlm_tr142_tr247_rule_type_has(TR142_RULE_TYPE_CF))
        vlm_tr142_veip_cls_rule_set(node, TR142_ACTION_ADD);
    // Only a flow id the agent accepted counts as given.
    if (vlm_tr142_tr247_rule_type_has(TR142_RULE_TYPE_SMUX) &&
        vlm_tr142_veip_transparent_flow_id_set(node, t, TR142_ACTION_ADD) >= 0)
        node->isRuleCfg |= TR142_RULE_TYPE_SMUX;
}

void vlm_tr142_veip_transparent_rule_remove(const char *caller, vlm_tr142_veipinfo_list_t *node, unsigned int t)
{
    lockdep_assert_held(&update_waninfo_lock);

    TR142_LOG_AS(caller, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "remove transparent veip rule\n");
    // A kind goes when the option selects it, and also when the flow still
    // holds it although the option stopped selecting it (device_type 1
    // takes CF away): its rules would otherwise stay on the switch and keep
    // the flow counted, with the UNI ports on PPTP, after nothing carries
    // it any more. The delete of the rules needs the CF bit anyway.
    vlm_tr142_veip_cls_rule_set(node, TR142_ACTION_DELETE);
    // A delete the agent never got leaves the flow counted as carried, so
    // the UNI ports are not switched back behind the agent's back.
    const bool smux =
        vlm_tr142_tr247_rule_type_has(TR142_RULE_TYPE_SMUX) || vlm_tr142_veip_has_kind(node, TR142_RULE_TYPE_SMUX);
    if (smux && vlm_tr142_veip_transparent_flow_id_set(node, t, TR142_ACTION_DELETE) >= 0)
        node->isRuleCfg &= static_cast<std::uint8_t>(~TR142_RULE_TYPE_SMUX);
}

int vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(unsigned char enable)
{
    lockdep_assert_held(&update_waninfo_lock);
    const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();

    for (auto *node : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)) {
        if (vlm_tr142_veip_connected(node))
            continue;
        if (t == 0) {
            // Without a transparent WAN nothing can be carried any more.
            node->isRuleCfg = 0;
            continue;
        }
        if (enable != 0 && node->isRuleCfg == 0)
            vlm_tr142_veip_transparent_rule_add(__func__, node, t);
        else if (enable == 0 && node->isRuleCfg != 0)
            vlm_tr142_veip_transparent_rule_remove(__func__, node, t);
    }
    vlm_tr142_veip_set_transparent_uni_port_type(t);
    return 0;
}

// ---------------------------------------------------------------------------
// VEIP classification rules
// ---------------------------------------------------------------------------

static bool filters_inner_vid_or_pri(const omci_dm_filter_rule_t &filter)
{
    return vlm_tr142_filter_has(filter, OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT);
}

// A bridged WAN hands the switch untagged frames upstream: match those, and
// tag them with the VID and priority the OMCI filter expected.
static void veip_us_rewrite_untagged(omci_dm_veip_info_t *info, const omci_dm_veip_info_t &stored)
{
    omci_dm_filter_rule_t &filter = info->usFilterRule;
    omci_pon_wan_vlan_action_t &inner = info->usInnerTagAct;
    vlm_tr142_filter_set(filter, OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT);
    filter.outerTagIf = 0;
    filter.innerTagIf = 0;
    filter.innerTagVid = 0;
    filter.innerTagPri = 0;

    if (inner.tagAction != OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT)
        return;
    inner.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TAGGING;
    inner.tagTpidAction = OMCI_PON_WAN_VLAN_TPID_ASSIGN;
    inner.tagVidAction = OMCI_PON_WAN_VLAN_VID_ASSIGN;
    inner.tagPriAction = OMCI_PON_WAN_VLAN_PRI_ASSIGN;
    inner.assignedTpid = 0x8100;
    inner.assignedVid = vlm_tr142_filter_has(stored.usFilterRule, OMCI_DM_FILTER_INNER_VID_BIT)
                            ? static_cast<std::int32_t>(stored.usFilterRule.innerTagVid)
                            : 0;
    inner.assignedPri = vlm_tr142_filter_has(stored.usFilterRule, OMCI_DM_FILTER_INNER_PRI_BIT)
                            ? static_cast<std::int32_t>(stored.usFilterRule.innerTagPri)
                            : 0;
}

// Downstream the bridged WAN wants the frames untagged: match the single
// tag the flow carries (its VID and priority still filter) and strip it.
static void veip_ds_rewrite_single_tagged(omci_dm_veip_info_t *info)
{
    omci_dm_filter_rule_t &filter = info->dsFilterRule;

    filter.outerTagIf = 0;
    filter.innerTagIf = 1;
    filter.innerTagTpid = 0x8100;
    vlm_tr142_filter_add(filter, OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT |
                                     OMCI_DM_FILTER_INNER_TPID_BIT);
    info->dsInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
}

static void veip_cls_rules_add(const omci_dm_veip_info_t &stored)
{
    // The rewrites are for the switch only; the stored record stays as OMCI
    // gave it, since the agent and later matches read it.
    omci_dm_veip_info_t info = stored;
    // Unmatched flows on the transparent WAN keep their tags as they are.
    const bool rewrite = !vlm_tr142_tr247_enabled();

    if (vlm_tr142_dir_has_us(info.direction)) {
        if (rewrite && filters_inner_vid_or_pri(info.usFilterRule))
            veip_us_rewrite_untagged(&info, stored);
        vlm_tr142_cls_rule_add(info.connectionId, info.flowId, 0, TR142_RULE_DIRECTION_US, info.dsPriorityAct,
                               info.dsPriority, info.usFilterRule, info.usOuterTagAct, info.usInnerTagAct,
                               VLM_TR142_CLS_WEIGHT_VEIP + vlm_tr142_count_rule_tagging_weight(info.usFilterRule));
    }
    if (vlm_tr142_dir_has_ds(info.direction)) {
        if (rewrite && filters_inner_vid_or_pri(info.dsFilterRule))
            veip_ds_rewrite_single_tagged(&info);
        vlm_tr142_cls_rule_add(info.connectionId, info.flowId, 0, TR142_RULE_DIRECTION_DS, info.dsPriorityAct,
                               info.dsPriority, info.dsFilterRule, info.dsOuterTagAct, info.dsInnerTagAct,
                               VLM_TR142_CLS_WEIGHT_VEIP + vlm_tr142_count_rule_tagging_weight(info.dsFilterRule));
    }
}

int vlm_tr142_veip_cls_rule_set(vlm_tr142_veipinfo_list_t *veipinfo_node, int action)
{
    lockdep_assert_held(&update_waninfo_lock);
    if (!veipinfo_node)
        return -1;

    const bool installed = vlm_tr142_veip_has_kind(veipinfo_node, TR142_RULE_TYPE_CF);

    if (action == TR142_ACTION_ADD && !installed) {
        // The bit records that the add was made, whatever the switch said
        // and also when the direction selects no rule.
        veip_cls_rules_add(veipinfo_node->veip_info);
        veipinfo_node->isRuleCfg |= TR142_RULE_TYPE_CF;
    } else if (action == TR142_ACTION_DELETE && installed) {
        vlm_tr142_cls_rule_delete(veipinfo_node->veip_info.connectionId);
        veipinfo_node->isRuleCfg &= static_cast<std::uint8_t>(~TR142_RULE_TYPE_CF);
    }
    return 0;
}
