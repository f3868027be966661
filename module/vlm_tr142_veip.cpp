// The VEIP side of the connection engine: the match of a VEIP service flow
// against a user WAN, the VEIP list and the callbacks that drive it, the
// connection list that ties flows to WANs, and the FLOW_ID and carrier
// notifications to the agent.
#include "vlm_tr142_module.h"

#define veip_entries() list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)
#define veip_entries_safe() list_entries_safe(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)
#define wan_entries() list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)
#define connection_entries() \
    list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)
#define connection_entries_safe() \
    list_entries_safe(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)
#define ifindex_entries(conn) list_entries(&(conn)->ifIndex_list, vlm_tr142_ifIndex_list_t, list)
#define ifindex_entries_safe(conn) list_entries_safe(&(conn)->ifIndex_list, vlm_tr142_ifIndex_list_t, list)

// Helpers log in the name of the operation they serve.
static constexpr const char *kMatchOp = "vlm_tr142_veip_rule_match";
static constexpr const char *kListUpdateOp = "vlm_tr142_connection_list_update";
static constexpr const char *kVeipSetOp = "vlm_tr142_veip_info_set";
static constexpr const char *kReplayOp = "vlm_tr142_veip_rule_update_by_waninfo";

static constexpr std::uint32_t kPppoeDiscovery = 0x8863;
static constexpr std::uint32_t kPppoeSession = 0x8864;

static bool has_bits(const omci_dm_filter_rule_t &rule, std::uint32_t bits)
{
    return (static_cast<std::uint32_t>(rule.filterMask) & bits) != 0;
}

static void add_bits(omci_dm_filter_rule_t &rule, std::uint32_t bits)
{
    rule.filterMask = static_cast<omci_dm_filter_mask_t>(static_cast<std::uint32_t>(rule.filterMask) | bits);
}

static bool specific_rule_enabled(void)
{
    return READ_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip) == 1;
}

static bool tr247_enabled(void)
{
    return READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip) == 1;
}

// ===================================================== VEIP rule matching ==

// Each filter test answers whether the WAN fails it; only the first failure
// of a match is logged.
static bool match_fails_outer_tag(const omci_dm_filter_rule_t &f)
{
    if (!has_bits(f, OMCI_DM_FILTER_OUTER_TAGIf_BIT) || f.outerTagIf != 1)
        return false;
    TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "FILTER_OUTER_TAGIf: %u\n",
                 f.outerTagIf);
    return true;
}

// A WAN vid of -2 stands for "tagged, any VLAN": it passes every test that
// asks for a tagged WAN.
static bool wan_lacks_tag(int vid)
{
    return vid < 0 && vid != -2;
}

static bool match_fails_inner_tag(const omci_dm_filter_rule_t &f, int vid)
{
    if (!has_bits(f, OMCI_DM_FILTER_INNER_TAGIf_BIT))
        return false;
    bool fail = (f.innerTagIf == 0 && vid >= 0) || (f.innerTagIf == 1 && wan_lacks_tag(vid));
    if (fail)
        TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                     "FILTER_INNER_TAGIf: %u, vid: %d\n", f.innerTagIf, vid);
    return fail;
}

static bool match_fails_inner_vid(const omci_dm_filter_rule_t &f, int vid)
{
    if (!has_bits(f, OMCI_DM_FILTER_INNER_VID_BIT))
        return false;
    bool fail;
    if (f.innerTagVid != 0 && vid > 0)
        fail = f.innerTagVid != static_cast<std::uint32_t>(vid);
    else
        fail = wan_lacks_tag(vid);
    if (fail)
        TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                     "FILTER_INNER_VID: wan_info %d != innerTagVid %d\n", vid, static_cast<int>(f.innerTagVid));
    return fail;
}

static bool match_fails_inner_pri(const omci_dm_filter_rule_t &f, int pri)
{
    if (!has_bits(f, OMCI_DM_FILTER_INNER_PRI_BIT) || pri < 0 || f.innerTagPri == static_cast<std::uint32_t>(pri))
        return false;
    TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                 "FILTER_INNER_PRI: wan_info %d != innerTagPri %d\n", pri, static_cast<int>(f.innerTagPri));
    return true;
}

static bool match_fails_ethertype(const omci_dm_filter_rule_t &f, int type)
{
    if (!has_bits(f, OMCI_DM_FILTER_ETHERTYPE))
        return false;
    if (f.etherType == kPppoeDiscovery || f.etherType == kPppoeSession) {
        if (type == OMCI_MODE_PPPOE || type == OMCI_MODE_PPPOE_V4NAPT_V6)
            return false;
        TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                     "FILTER_ETHERTYPE: Ethertype is PPPoE but type of WAN isn't\n");
        return true;
    }
    if (type == OMCI_MODE_IPOE || type == OMCI_MODE_IPOE_V4NAPT_V6)
        return false;
    TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                 "FILTER_ETHERTYPE: WAN isn't IPOE and IPOE_V4NAPT_V6\n");
    return true;
}

// With TR-247 on, every WAN takes every flow, except the transparent WAN,
// which carries only the flows that nothing else takes.
static int match_tr247(int vid, int pri, int type)
{
    if (READ_ONCE(g_vlm_tr142_ctrl.device_type) == 1 || !vlm_tr142_is_transparent_wan_values(vid, pri, type))
        return 1;
    TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Pass transparent WAN\n");
    return 0;
}

int vlm_tr142_veip_rule_match(const omci_dm_veip_info_t *pVeipInfo, int vid, int pri, int type)
{
    if (!pVeipInfo) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "pVeipInfo is NULL!\n");
        return -1;
    }
    if (pVeipInfo->connectionId == TR142_VEIP_WILDCARD_CONNECTION_ID)
        return 1;
    if (tr247_enabled())
        return match_tr247(vid, pri, type);

    const omci_dm_filter_rule_t &f = pVeipInfo->usFilterRule;
    if (match_fails_outer_tag(f) || match_fails_inner_tag(f, vid) || match_fails_inner_vid(f, vid) ||
        match_fails_inner_pri(f, pri) || match_fails_ethertype(f, type))
        return 0;
    return 1;
}

int vlm_tr142_veip_rule_check_match_specific(const omci_dm_veip_info_t *pVeipInfo)
{
    if (!pVeipInfo) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "pVeipInfo is NULL!\n");
        return 0;
    }
    if (!vlm_tr142_dir_has_us(pVeipInfo->direction))
        return 0;
    if (!has_bits(pVeipInfo->usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT))
        return 0;
    return pVeipInfo->usFilterRule.innerTagIf == 0 ? 1 : 0;
}

static bool veip_matches_wan(const vlm_tr142_veipinfo_list_t *node, const vlm_tr142_waninfo_list_t *wan)
{
    return vlm_tr142_veip_rule_match(&node->veip_info, wan->vid, wan->pri, wan->type) == 1;
}

// ======================================================== connection list ==

vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get(unsigned int connectionId)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *conn : connection_entries())
        if (conn->connectionId == connectionId)
            return conn;
    return nullptr;
}

vlm_tr142_ifIndex_list_t *vlm_tr142_ifIndex_entry_get(struct list_head *pHead, unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *node : list_entries(pHead, vlm_tr142_ifIndex_list_t, list))
        if (node->ifIndex == ifIndex)
            return node;
    return nullptr;
}

vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get_by_ifIndex(unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *conn : connection_entries())
        if (vlm_tr142_ifIndex_entry_get(&conn->ifIndex_list, ifIndex))
            return conn;
    return nullptr;
}

unsigned int vlm_tr142_connection_get_flow_num_by_ifIndex(unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    unsigned int num = 0;
    for (auto *conn : connection_entries())
        for (auto *node : ifindex_entries(conn))
            if (node->ifIndex == ifIndex)
                num += conn->valid_queue_num;
    return num;
}

// Whether a connection holds the WAN. Deletes act on such pairs even when
// the current values no longer match, so that no connection outlives its
// VEIP or its WAN. Connections of the specific rule are left to that rule
// while it is on, until it has had its turn: once it is off, or for what it
// kept because the agent missed its FLOW_ID delete, nothing else would ever
// undo them.
static bool connection_holds_wan(vlm_tr142_connection_list_t *conn, const vlm_tr142_waninfo_list_t *wan,
                                 bool specific_rule_done = false)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!conn || (conn->specific_rule != 0 && specific_rule_enabled() && !specific_rule_done))
        return false;
    return vlm_tr142_ifIndex_entry_get(&conn->ifIndex_list, wan->ifIndex) != nullptr;
}

static vlm_tr142_ifIndex_list_t *ifindex_node_alloc(unsigned int ifIndex)
{
    auto *node = static_cast<vlm_tr142_ifIndex_list_t *>(kzalloc(sizeof(vlm_tr142_ifIndex_list_t), GFP_KERNEL));
    if (node)
        node->ifIndex = ifIndex;
    return node;
}

static void copy_vlan_rule(vlm_tr142_vlan_rule_t &rule, const omci_dm_veip_info_t &info)
{
    rule.direction = info.direction;
    rule.usFilterRule = info.usFilterRule;
    rule.dsFilterRule = info.dsFilterRule;
    rule.usOuterTagAct = info.usOuterTagAct;
    rule.usInnerTagAct = info.usInnerTagAct;
    rule.dsOuterTagAct = info.dsOuterTagAct;
    rule.dsInnerTagAct = info.dsInnerTagAct;
}

// A flow on a bridged WAN has switch rules exactly while some L2 bridge flow
// exists.
static void bridged_wan_rule_step(vlm_tr142_veipinfo_list_t *veip, const vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (wan->type != OMCI_MODE_BRIDGE || !(READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp) & TR142_RULE_TYPE_CF))
        return;
    vlm_tr142_veip_cls_rule_set(veip, vlm_tr142_l2_info_empty() ? TR142_ACTION_DELETE : TR142_ACTION_ADD);
}

static int connection_create(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, int specific_rule)
{
    lockdep_assert_held(&update_waninfo_lock);

    auto *conn =
        static_cast<vlm_tr142_connection_list_t *>(kzalloc(sizeof(vlm_tr142_connection_list_t), GFP_KERNEL));
    if (!conn)
        return -1;
    vlm_tr142_ifIndex_list_t *node = ifindex_node_alloc(wan->ifIndex);
    if (!node) {
        kfree(conn);
        return -1;
    }
    conn->connectionId = veip->veip_info.connectionId;
    INIT_LIST_HEAD(&conn->ifIndex_list);
    list_add_tail(&node->list, &conn->ifIndex_list);
    copy_vlan_rule(conn->vlan_rule, veip->veip_info);
    conn->specific_rule = static_cast<std::uint8_t>(specific_rule);

    // The flows are expanded before the connection is visible to anyone.
    vlm_tr142_qos_flow_expand(conn, veip->veip_info.flowId, TR142_ACTION_ADD);
    veip->is_match_waninfo = 1;
    veip->isRuleCfg |= TR142_RULE_TYPE_SMUX;
    wan->held_by_connection = 1;
    vlm_tr142_wan_in_use_refresh(wan);
    bridged_wan_rule_step(veip, wan);

    list_add_tail(&conn->list, &g_vlm_tr142_connection_list.list);
    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                 "Add connectionId %d\n", static_cast<int>(conn->connectionId));
    return 0;
}

static int connection_extend(vlm_tr142_connection_list_t *conn, vlm_tr142_veipinfo_list_t *veip,
                             vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                 "Update connectionId %d\n", static_cast<int>(conn->connectionId));
    if (vlm_tr142_ifIndex_entry_get(&conn->ifIndex_list, wan->ifIndex))
        return 0;
    vlm_tr142_ifIndex_list_t *node = ifindex_node_alloc(wan->ifIndex);
    if (!node)
        return -1;
    list_add_tail(&node->list, &conn->ifIndex_list);
    wan->held_by_connection = 1;
    vlm_tr142_wan_in_use_refresh(wan);
    bridged_wan_rule_step(veip, wan);
    return 0;
}

static void connection_shrink(vlm_tr142_connection_list_t *conn, vlm_tr142_veipinfo_list_t *veip,
                              vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO,
                 "Delete connectionId %d\n", static_cast<int>(conn->connectionId));
    for (auto *node : ifindex_entries_safe(conn)) {
        if (node->ifIndex != wan->ifIndex)
            continue;
        list_del(&node->list);
        kfree(node);
    }
    if (list_empty(&conn->ifIndex_list)) {
        // Folded back under the flow that was expanded: a later set may have
        // given the VEIP record another flow id.
        vlm_tr142_qos_flow_expand(conn, conn->expanded_flowId, TR142_ACTION_DELETE);
        if (veip->isRuleCfg & TR142_RULE_TYPE_CF)
            vlm_tr142_cls_rule_delete(veip->veip_info.connectionId);
        veip->is_match_waninfo = 0;
        veip->isRuleCfg = 0;
        list_del(&conn->list);
        kfree(conn);
    }
    if (!vlm_tr142_connection_entry_get_by_ifIndex(wan->ifIndex)) {
        wan->held_by_connection = 0;
        vlm_tr142_wan_in_use_refresh(wan);
    }
}

static int carrier_result(unsigned int before, unsigned int after)
{
    if (before == 0 && after > 0)
        return TR142_NL_ACTION_CARRIER_ON;
    if (before > 0 && after == 0)
        return TR142_NL_ACTION_CARRIER_OFF;
    return TR142_NL_ACTION_NONE;
}

int vlm_tr142_connection_list_update(vlm_tr142_veipinfo_list_t *veipinfo_entry, int action,
                                     vlm_tr142_waninfo_list_t *waninfo_entry, int specific_rule)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!veipinfo_entry || !waninfo_entry) {
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_ERROR, "Error Argument !!\n");
        return -1;
    }
    const unsigned int ifIndex = waninfo_entry->ifIndex;
    const unsigned int before = vlm_tr142_connection_get_flow_num_by_ifIndex(ifIndex);

    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(veipinfo_entry->veip_info.connectionId);
    if (!conn) {
        if (action == TR142_ACTION_ADD && connection_create(veipinfo_entry, waninfo_entry, specific_rule) < 0)
            return -1;
    } else if (action == TR142_ACTION_ADD) {
        if (connection_extend(conn, veipinfo_entry, waninfo_entry) < 0)
            return -1;
    } else if (action == TR142_ACTION_DELETE) {
        connection_shrink(conn, veipinfo_entry, waninfo_entry);
    }
    return carrier_result(before, vlm_tr142_connection_get_flow_num_by_ifIndex(ifIndex));
}

int vlm_tr142_connection_list_free(void)
{
    mutex_guard guard(&update_waninfo_lock);

    for (auto *conn : connection_entries_safe()) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Free connectionId: %u\n", conn->connectionId);
        for (auto *node : ifindex_entries_safe(conn)) {
            list_del(&node->list);
            kfree(node);
        }
        list_del(&conn->list);
        kfree(conn);
    }
    return 0;
}

// ============================================ flow ids and carrier messages ==

int vlm_tr142_set_interface_carrier_by_ifIndex(unsigned int ifIndex, unsigned char action)
{
    vlm_tr142_nlmsg_interface_carrier_ctrl_t msg{};
    msg.ifIndex = ifIndex;
    msg.action = action;
    return vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &msg);
}

// The one place that turns a connection-list result into a carrier message.
static void carrier_step(unsigned int ifIndex, int r)
{
    if (r > 0)
        vlm_tr142_set_interface_carrier_by_ifIndex(ifIndex, r == TR142_NL_ACTION_CARRIER_ON ? 1 : 0);
}

int vlm_tr142_connection_get_flow_id_list_by_connectionId(unsigned int connectionId,
                                                          vlm_tr142_nlmsg_flow_id_ctrl_t *flow_id_node)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!flow_id_node) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "flow_id_node is NULL!\n");
        return -1;
    }
    const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId);
    if (!conn)
        return 0;

    const std::uint32_t valid = conn->valid_queue_num;
    std::uint32_t num = 0;
    for (; num < valid && num < VLM_TR142_FLOW_NUM_MAX; num++) {
        flow_id_node->flowId[num] = static_cast<std::int32_t>(conn->flow_qos_config[num].flowId);
        flow_id_node->queueId[num] = valid < 2 ? 0xFF : static_cast<std::uint8_t>(valid - 1 - num);
    }
    if (valid > VLM_TR142_FLOW_NUM_MAX)
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "connectionId %u flow ID table full\n", connectionId);
    flow_id_node->valid_flow_num = num;
    flow_id_node->connectionId = connectionId;
    TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "connectionId %u flow_num = %d\n", connectionId,
              static_cast<int>(num));
    return 0;
}

// Fits the downstream filter of a message to the WAN: a flow that does not
// name its downstream tags takes what the WAN itself carries.
static void adjust_ds_filter(vlm_tr142_vlan_rule_t &rule, const vlm_tr142_waninfo_list_t &wan)
{
    constexpr std::uint32_t kTagBits = OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT |
                                       OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT;
    if (rule.usInnerTagAct.tagAction != OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT || has_bits(rule.dsFilterRule, kTagBits))
        return;
    if (wan.vid == -1 && wan.pri == -1) {
        if (has_bits(rule.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT))
            return;
        add_bits(rule.dsFilterRule, OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT);
        rule.dsFilterRule.outerTagIf = 0;
        rule.dsFilterRule.innerTagIf = 0;
    } else if (wan.vid >= 0) {
        add_bits(rule.dsFilterRule, OMCI_DM_FILTER_INNER_VID_BIT);
        rule.dsFilterRule.innerTagVid = static_cast<std::uint32_t>(wan.vid);
    }
}

static void fill_if_info(vlm_tr142_if_t &info, const vlm_tr142_waninfo_list_t &wan, std::uint8_t specific_rule)
{
    info.ifIndex = wan.ifIndex;
    info.vid = wan.vid;
    info.pri = wan.pri;
    info.type = wan.type;
    info.mvid = wan.mvid;
    info.specific_rule = specific_rule;
}

static int send_flow_id(const vlm_tr142_connection_list_t *conn, unsigned int ifIndex, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    vlm_tr142_nlmsg_flow_id_ctrl_t msg{};
    msg.ifIndex = ifIndex;
    vlm_tr142_connection_get_flow_id_list_by_connectionId(conn->connectionId, &msg);
    msg.vlan_rule = conn->vlan_rule;
    msg.action = static_cast<std::uint8_t>(action);
    if (const vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(ifIndex)) {
        fill_if_info(msg.ifInfo, *wan, conn->specific_rule);
        adjust_ds_filter(msg.vlan_rule, *wan);
    }
    msg.vlan_rule.usFilterRulePriority =
        static_cast<std::uint16_t>(vlm_tr142_count_rule_tagging_weight(msg.vlan_rule.usFilterRule));
    msg.vlan_rule.dsFilterRulePriority =
        static_cast<std::uint16_t>(vlm_tr142_count_rule_tagging_weight(msg.vlan_rule.dsFilterRule));
    if (const vlm_tr142_veipinfo_list_t *veip = vlm_tr142_veip_entry_get(conn->connectionId)) {
        msg.dsPriority = veip->veip_info.dsPriority;
        msg.dsPriorityAct = static_cast<std::uint8_t>(veip->veip_info.dsPriorityAct);
    }
    return vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_FLOW_ID, &msg);
}

int vlm_tr142_connection_set_flow_id_by_connectionId(int connectionId, unsigned int ifIndex, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    int result = 0;
    for (auto *conn : connection_entries()) {
        if (connectionId != -1 && conn->connectionId != static_cast<std::uint32_t>(connectionId))
            continue;
        for (auto *node : ifindex_entries(conn)) {
            if (ifIndex != 0 && node->ifIndex != ifIndex)
                continue;
            result = send_flow_id(conn, node->ifIndex, action);
            if (result < 0)
                TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "connectionId %d flowID set fail\n",
                          connectionId);
        }
    }
    return result;
}

// --- the specific rule: unmatched untagged flows on WANs nobody holds ---

static void specific_add_for_veip(vlm_tr142_waninfo_list_t *only_wan, vlm_tr142_veipinfo_list_t *veip)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (vlm_tr142_veip_rule_check_match_specific(&veip->veip_info) == 0)
        return;
    for (auto *wan : wan_entries()) {
        if ((only_wan && wan != only_wan) || vlm_tr142_wan_in_use(wan))
            continue;
        int r = vlm_tr142_connection_list_update(veip, TR142_ACTION_ADD, wan, 1);
        vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(veip->veip_info.connectionId),
                                                          wan->ifIndex, TR142_ACTION_ADD);
        carrier_step(wan->ifIndex, r);
    }
}

static void specific_add_for_wan(vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *veip : veip_entries()) {
        if (veip->is_match_waninfo != 0 || vlm_tr142_veip_rule_check_match_specific(&veip->veip_info) != 1)
            continue;
        int r = vlm_tr142_connection_list_update(veip, TR142_ACTION_ADD, wan, 1);
        vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(veip->veip_info.connectionId),
                                                          wan->ifIndex, TR142_ACTION_ADD);
        carrier_step(wan->ifIndex, r);
    }
}

// Unties one specific pair; a pair whose FLOW_ID delete did not reach the
// agent stays, so that the agent and the list keep agreeing.
static void specific_delete_pair(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(veip->veip_info.connectionId),
                                                         wan->ifIndex, TR142_ACTION_DELETE) < 0)
        return;
    int r = vlm_tr142_connection_list_update(veip, TR142_ACTION_DELETE, wan, 1);
    carrier_step(wan->ifIndex, r);
}

static void specific_delete_for_veip(vlm_tr142_waninfo_list_t *only_wan, vlm_tr142_veipinfo_list_t *veip)
{
    lockdep_assert_held(&update_waninfo_lock);

    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(veip->veip_info.connectionId);
    if (!conn || conn->specific_rule == 0)
        return;
    for (auto *node : ifindex_entries_safe(conn)) {
        // Untying the last interface frees the connection and with it the
        // head of this walk: stop right after it.
        const bool last = node->list.next == &conn->ifIndex_list;
        const unsigned int ifIndex = node->ifIndex;
        if (!only_wan || ifIndex == only_wan->ifIndex)
            if (vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(ifIndex))
                specific_delete_pair(veip, wan);
        if (last)
            break;
    }
}

static void specific_delete_for_wan(vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *conn : connection_entries_safe()) {
        // An interface occurs at most once within a connection.
        if (conn->specific_rule == 0 || !vlm_tr142_ifIndex_entry_get(&conn->ifIndex_list, wan->ifIndex))
            continue;
        if (vlm_tr142_veipinfo_list_t *veip = vlm_tr142_veip_entry_get(conn->connectionId))
            specific_delete_pair(veip, wan);
    }
}

int vlm_tr142_connection_specific_rule_for_wan(vlm_tr142_waninfo_list_t *waninfo_entry,
                                               vlm_tr142_veipinfo_list_t *veipinfo_entry, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (action != TR142_ACTION_DELETE) {
        if (veipinfo_entry)
            specific_add_for_veip(waninfo_entry, veipinfo_entry);
        else if (waninfo_entry)
            specific_add_for_wan(waninfo_entry);
    } else {
        if (veipinfo_entry)
            specific_delete_for_veip(waninfo_entry, veipinfo_entry);
        else if (waninfo_entry)
            specific_delete_for_wan(waninfo_entry);
    }
    return 0;
}

// ================================================== VEIP info lifecycle ==

vlm_tr142_veipinfo_list_t *vlm_tr142_veip_entry_get(unsigned int connectionId)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *node : veip_entries())
        if (node->veip_info.connectionId == connectionId)
            return node;
    return nullptr;
}

static void match_log(const char *caller, const vlm_tr142_veipinfo_list_t *node, const vlm_tr142_waninfo_list_t *wan)
{
    TR142_LOG_AS(caller, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "(veip connectionId %u) match (ifIndex %u)\n",
                 node->veip_info.connectionId, wan->ifIndex);
}

static bool carried_by_transparent_wan(const vlm_tr142_veipinfo_list_t *node)
{
    return node->is_match_waninfo == 0 && node->isRuleCfg != 0;
}

// A flow that the transparent WAN carried gives its transparent rules back
// before it is connected to a WAN of its own.
static void leave_transparent_wan(const char *caller, vlm_tr142_veipinfo_list_t *node)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!tr247_enabled())
        return;
    const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
    if (!carried_by_transparent_wan(node) || t == 0)
        return;
    vlm_tr142_veip_transparent_rule_remove(caller, node, t);
    vlm_tr142_veip_set_transparent_uni_port_type(t);
}

static void connect_pair(vlm_tr142_veipinfo_list_t *node, vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    int r = vlm_tr142_connection_list_update(node, TR142_ACTION_ADD, wan, 0);
    vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(node->veip_info.connectionId), wan->ifIndex,
                                                      TR142_ACTION_ADD);
    carrier_step(wan->ifIndex, r);
}

// The agent is told while the connection still holds the WAN, since the
// message is built from it.
static void disconnect_pair(vlm_tr142_veipinfo_list_t *node, vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(node->veip_info.connectionId), wan->ifIndex,
                                                      TR142_ACTION_DELETE);
    int r = vlm_tr142_connection_list_update(node, TR142_ACTION_DELETE, wan, 0);
    carrier_step(wan->ifIndex, r);
}

// How many connections hold the WAN although the VEIP's record no longer
// matches it (a replacing set, or a WAN update that changed its values).
// Where there are none, a WAN delete walks exactly as the match selects.
static unsigned int stale_pairs_of_wan(const vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    unsigned int stale = 0;
    for (auto *conn : connection_entries()) {
        if (!connection_holds_wan(conn, wan))
            continue;
        const vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(conn->connectionId);
        if (node && !veip_matches_wan(node, wan))
            stale++;
    }
    return stale;
}

// The WAN goes: every VEIP that matches it, and every VEIP whose connection
// still holds it, is untied, in VEIP list order. The match log line is
// printed only for pairs that match.
static void replay_delete(vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    unsigned int stale = stale_pairs_of_wan(wan);
    for (auto *node : veip_entries()) {
        if (veip_matches_wan(node, wan)) {
            match_log(kReplayOp, node, wan);
            disconnect_pair(node, wan);
            continue;
        }
        if (stale == 0 || node->is_match_waninfo == 0 ||
            !connection_holds_wan(vlm_tr142_connection_entry_get(node->veip_info.connectionId), wan))
            continue;
        stale--;
        disconnect_pair(node, wan);
    }
}

// What the specific rule kept of a WAN that goes: its interface would stay
// in connections with no WAN entry to untie it. The WAN entry is still
// linked here.
static void replay_delete_kept(vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!vlm_tr142_connection_entry_get_by_ifIndex(wan->ifIndex))
        return;
    for (auto *node : veip_entries())
        if (node->is_match_waninfo != 0 &&
            connection_holds_wan(vlm_tr142_connection_entry_get(node->veip_info.connectionId), wan, true))
            disconnect_pair(node, wan);
}

// What the specific rule kept of a VEIP that goes: its connection would
// outlive the node, with nothing left to untie it.
static void veip_delete_kept(vlm_tr142_veipinfo_list_t *node)
{
    lockdep_assert_held(&update_waninfo_lock);

    const unsigned int id = node->veip_info.connectionId;
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(id);
    for (auto *wan : wan_entries()) {
        if (!conn)
            return;
        if (!connection_holds_wan(conn, wan, true))
            continue;
        disconnect_pair(node, wan);
        conn = vlm_tr142_connection_entry_get(id);
    }
}

static vlm_tr142_veipinfo_list_t *veip_store(const omci_dm_veip_info_t *pVeipInfo)
{
    lockdep_assert_held(&update_waninfo_lock);

    vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(pVeipInfo->connectionId);
    if (node) {
        node->veip_info = *pVeipInfo;
        TR142_LOG_AS(kVeipSetOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Update connectionId %d\n",
                     static_cast<int>(pVeipInfo->connectionId));
        return node;
    }
    node = static_cast<vlm_tr142_veipinfo_list_t *>(kzalloc(sizeof(vlm_tr142_veipinfo_list_t), GFP_KERNEL));
    if (!node)
        return nullptr;
    node->veip_info = *pVeipInfo;
    list_add_tail(&node->list, &g_vlm_tr142_veipinfo.list);
    TR142_LOG_AS(kVeipSetOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Add connectionId %d\n",
                 static_cast<int>(pVeipInfo->connectionId));
    return node;
}

static void veip_set_transparent(vlm_tr142_veipinfo_list_t *node)
{
    lockdep_assert_held(&update_waninfo_lock);

    const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
    if (node->is_match_waninfo != 0 || node->isRuleCfg != 0 || t == 0)
        return;
    vlm_tr142_veip_transparent_rule_add(kVeipSetOp, node, t);
    vlm_tr142_set_interface_carrier_by_ifIndex(t, 1);
    vlm_tr142_veip_set_transparent_uni_port_type(t);
}

int vlm_tr142_veip_info_set(omci_dm_veip_info_t *pVeipInfo)
{
    if (!pVeipInfo) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "pVeipInfo is NULL!\n");
        return -1;
    }
    mutex_guard guard(&update_waninfo_lock);

    vlm_tr142_veipinfo_list_t *node = veip_store(pVeipInfo);
    if (!node)
        return -1;

    for (auto *wan : wan_entries()) {
        if (!veip_matches_wan(node, wan))
            continue;
        if (specific_rule_enabled())
            vlm_tr142_connection_specific_rule_for_wan(wan, nullptr, TR142_ACTION_DELETE);
        match_log(__func__, node, wan);
        // Only a replacing set can find the flow on the transparent WAN.
        if (carried_by_transparent_wan(node))
            leave_transparent_wan(__func__, node);
        connect_pair(node, wan);
    }
    if (specific_rule_enabled() && node->is_match_waninfo == 0 &&
        vlm_tr142_veip_rule_check_match_specific(&node->veip_info) != 0)
        vlm_tr142_connection_specific_rule_for_wan(nullptr, node, TR142_ACTION_ADD);
    if (tr247_enabled())
        veip_set_transparent(node);
    return 0;
}

int vlm_tr142_veip_info_del(unsigned int connectionId)
{
    mutex_guard guard(&update_waninfo_lock);

    vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(connectionId);
    if (!node)
        return 0;

    // Every WAN that the record matches, and every WAN that the VEIP's
    // connection still holds from an earlier record, in table order.
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId);
    for (auto *wan : wan_entries()) {
        if (veip_matches_wan(node, wan))
            match_log(__func__, node, wan);
        else if (!connection_holds_wan(conn, wan))
            continue;
        disconnect_pair(node, wan);
        conn = vlm_tr142_connection_entry_get(connectionId);
    }
    if (specific_rule_enabled())
        vlm_tr142_connection_specific_rule_for_wan(nullptr, node, TR142_ACTION_DELETE);
    veip_delete_kept(node);
    if (tr247_enabled()) {
        const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
        if (carried_by_transparent_wan(node) && t != 0) {
            vlm_tr142_veip_transparent_rule_remove(__func__, node, t);
            vlm_tr142_veip_cls_rule_set(node, TR142_ACTION_DELETE);
            // The node goes, so its transparent state ends whatever the
            // agent heard: a delete it missed must not keep the WAN in use
            // (and the ports on PPTP) for a flow that no longer exists.
            node->isRuleCfg = 0;
            vlm_tr142_veip_set_transparent_uni_port_type(t);
        }
    }
    // The node records the switch rules it installed; they go with it,
    // whatever kinds the options select now (a CF kind deselected since, or
    // cleared by device_type 1, or TR-247 switched off, would otherwise
    // leave them in the switch for ever). Above, for a riding flow, in the
    // place of the removal it would have had.
    vlm_tr142_veip_cls_rule_set(node, TR142_ACTION_DELETE);
    TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Delete connectionId: %u\n", connectionId);
    list_del(&node->list);
    kfree(node);
    return 0;
}

int vlm_tr142_veip_info_free(void)
{
    mutex_guard guard(&update_waninfo_lock);

    for (auto *node : veip_entries_safe()) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Free connectionId: %u\n", node->veip_info.connectionId);
        list_del(&node->list);
        kfree(node);
    }
    return 0;
}

static void replay_specific_rule(vlm_tr142_waninfo_list_t *wan, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!specific_rule_enabled())
        return;
    // A WAN that a real connection took in the walk gets no specific rule.
    if (action == TR142_ACTION_ADD && vlm_tr142_wan_in_use(wan))
        return;
    vlm_tr142_connection_specific_rule_for_wan(wan, nullptr, action);
}

int vlm_tr142_veip_rule_update_by_waninfo(vlm_tr142_waninfo_list_t *waninfo_entry, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!waninfo_entry) {
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_ERROR, "Error Argument !!\n");
        return 0;
    }
    if (action == TR142_ACTION_DELETE) {
        replay_delete(waninfo_entry);
        replay_specific_rule(waninfo_entry, action);
        replay_delete_kept(waninfo_entry);
        return 0;
    }
    for (auto *node : veip_entries()) {
        if (!veip_matches_wan(node, waninfo_entry))
            continue;
        match_log(__func__, node, waninfo_entry);
        if (action == TR142_ACTION_ADD) {
            leave_transparent_wan(__func__, node);
            connect_pair(node, waninfo_entry);
        }
    }
    replay_specific_rule(waninfo_entry, action);
    return 0;
}
