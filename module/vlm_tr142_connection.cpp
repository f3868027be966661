// The connection list that ties VEIP service flows to user WANs, the two
// primitives that tie and untie one (VEIP, WAN) pair, and the FLOW_ID and
// carrier messages that tell the agent about it.
//
// Everything here reads and changes the connection list, the VEIP nodes and
// the WAN entries, so every operation runs with update_waninfo_lock held.
#include "vlm_tr142_module.h"

// The plain forms suit loops that leave the list as it is. A loop that unlinks or frees the entry
// it stands on needs the _safe form, which fetches the next entry beforehand.
#define connection_entries() list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)
#define connection_entries_safe() \
    list_entries_safe(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)
#define ifindex_entries(conn) list_entries(&(conn)->ifIndex_list, vlm_tr142_ifIndex_list_t, list)
#define ifindex_entries_safe(conn) list_entries_safe(&(conn)->ifIndex_list, vlm_tr142_ifIndex_list_t, list)

// Helpers log in the name of the operation they serve.
static constexpr const char *kListUpdateOp = "vlm_tr142_connection_list_update";
static constexpr const char *kFlowIdListOp = "vlm_tr142_connection_get_flow_id_list_by_connectionId";

// The index by connectionId beside the list; the list keeps the order.
static std::uint32_t connection_key(const vlm_tr142_connection_list_t *conn)
{
    return conn->connectionId;
}
static HASH_INDEX(vlm_tr142_connection_list_t, hnode, 8, connection_key) s_connection_index
    GUARDED_BY(update_waninfo_lock);

// ======================================================== connection list ==

vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get(unsigned int connectionId)
{
    lockdep_assert_held(&update_waninfo_lock);

    // There is at most one connection per id, so the index's is the one.
    return s_connection_index.find(connectionId);
}

// Takes the bare list head and compares only the ifIndex, so a node whose WAN entry has gone is
// still found. Returns null when no node matches.
vlm_tr142_ifIndex_list_t *vlm_tr142_ifIndex_entry_get(struct list_head *pHead, unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *node : list_entries(pHead, vlm_tr142_ifIndex_list_t, list))
        if (node->ifIndex == ifIndex)
            return node;
    return nullptr;
}

// Several connections may hold the same interface. This returns the first in list order, which is
// the oldest, because new connections are added at the tail.
vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get_by_ifIndex(unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    for (auto *conn : connection_entries())
        if (vlm_tr142_ifIndex_entry_get(&conn->ifIndex_list, ifIndex))
            return conn;
    return nullptr;
}

// The engine itself reads the count kept on the WAN entry; this is the
// count by ifIndex over the whole list, for those who have no entry.
unsigned int vlm_tr142_connection_get_flow_num_by_ifIndex(unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    // With the interface on two connections of 4 and 1 flows the sum is 5. The nodes are matched
    // by ifIndex, so orphaned ones count as well.
    unsigned int num = 0;
    for (auto *conn : connection_entries())
        for (auto *node : ifindex_entries(conn))
            if (node->ifIndex == ifIndex)
                num += conn->valid_queue_num;
    return num;
}

bool vlm_tr142_connection_holds(const vlm_tr142_connection_list_t *conn, const vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    return vlm_tr142_connection_tie_of(conn, wan) != nullptr;
}

// The WAN's ties and counts follow the ifIndex nodes.
static void wan_count_tie(vlm_tr142_waninfo_list_t *wan, vlm_tr142_connection_list_t *conn,
                          vlm_tr142_ifIndex_list_t *node)
{
    // The back pointers let the WAN side reach the connection and let
    // vlm_tr142_connection_flows_changed find the WAN without a lookup. valid_queue_num must
    // already be final here, because its present value is what gets added to the WAN.
    node->conn = conn;
    node->wan = wan;
    hlist_add_head(&node->wan_link, &wan->ties);
    wan->conn_num++;
    wan->flow_num += conn->valid_queue_num;
    vlm_tr142_wan_in_use_refresh(wan);
}

// Takes off what wan_count_tie put on, so it has to run while valid_queue_num still has the value
// that was added. Unlike wan_count_tie it does not refresh the in-use state; connection_shrink
// does that at its end.
static void wan_count_untie(vlm_tr142_waninfo_list_t *wan, const vlm_tr142_connection_list_t *conn,
                            vlm_tr142_ifIndex_list_t *node)
{
    hlist_del_init(&node->wan_link);
    node->wan = nullptr;
    if (wan->conn_num > 0)
        wan->conn_num--;
    // The counters are unsigned, so the subtraction stops at 0 instead of wrapping: 5 less 4
    // leaves 1, while 3 less 4 gives 0.
    wan->flow_num = wan->flow_num > conn->valid_queue_num ? wan->flow_num - conn->valid_queue_num : 0;
    // A WAN with no ties carries no flows. Forcing 0 here clears any drift in the count, which
    // carrier_result needs in order to see the drop to zero.
    if (wan->conn_num == 0)
        wan->flow_num = 0;
}

void vlm_tr142_connection_wan_removed(vlm_tr142_waninfo_list_t *wan)
{
    lockdep_assert_held(&update_waninfo_lock);

    // Every WAN delete unties its pairs before the entry goes, so nothing
    // holds it here. Should that ever break, the nodes must at least not
    // keep pointing at the freed entry.
    if (WARN_ON_ONCE(wan->ties.first != nullptr)) {
        while (struct hlist_node *first = wan->ties.first) {
            auto *node = hlist_entry(first, vlm_tr142_ifIndex_list_t, wan_link);
            hlist_del_init(&node->wan_link);
            node->wan = nullptr;
        }
    }
}

// To be called after valid_queue_num has changed, with the value it had before. Each tied WAN
// swaps the old share for the new one: a WAN at 6 flows, with this connection going from 4 to 1,
// ends at 6 - 4 + 1 = 3.
void vlm_tr142_connection_flows_changed(vlm_tr142_connection_list_t *conn, std::uint32_t old_num)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (conn->valid_queue_num == old_num)
        return;
    for (auto *node : ifindex_entries(conn)) {
        vlm_tr142_waninfo_list_t *wan = node->wan;
        // An orphaned node has no counts to correct; the present number is added when a new WAN
        // entry adopts it.
        if (!wan)
            continue;
        wan->flow_num = wan->flow_num > old_num ? wan->flow_num - old_num : 0;
        wan->flow_num += conn->valid_queue_num;
    }
}

// The kind of the first tie of a connection for the VEIP.
static vlm_tr142_tie_kind_t first_tie_kind(const vlm_tr142_veipinfo_list_t *veip, int specific_rule)
{
    if (specific_rule != 0)
        return TR142_TIE_SPECIFIC;
    if (veip->veip_info.connectionId == TR142_VEIP_WILDCARD_CONNECTION_ID)
        return TR142_TIE_WILDCARD;
    return TR142_TIE_MATCH;
}

// The kind of the connection's ties: that of its first.
static vlm_tr142_tie_kind_t connection_kind(const vlm_tr142_connection_list_t *conn,
                                            const vlm_tr142_veipinfo_list_t *veip)
{
    for (auto *node : ifindex_entries(conn))
        return node->kind;
    return first_tie_kind(veip, 0);
}

static vlm_tr142_ifIndex_list_t *ifindex_node_alloc(unsigned int ifIndex, vlm_tr142_tie_kind_t kind)
{
    auto *node = kzalloc_obj<vlm_tr142_ifIndex_list_t>(GFP_KERNEL);
    if (!node)
        return nullptr;
    node->ifIndex = ifIndex;
    node->kind = kind;
    return node;
}

// A flow on a bridged WAN has switch rules exactly while some L2 bridge flow
// exists.
static void bridged_wan_rule_step(vlm_tr142_veipinfo_list_t *veip, const vlm_tr142_waninfo_list_t *wan)
    REQUIRES(update_waninfo_lock)
{
    if (wan->type != OMCI_MODE_BRIDGE || !vlm_tr142_pptp_rule_type_has(TR142_RULE_TYPE_CF))
        return;
    vlm_tr142_veip_cls_rule_set(veip, vlm_tr142_l2_info_empty() ? TR142_ACTION_DELETE : TR142_ACTION_ADD);
}

static int connection_create(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, int specific_rule)
    REQUIRES(update_waninfo_lock)
{
    auto *conn = kzalloc_obj<vlm_tr142_connection_list_t>(GFP_KERNEL);
    if (!conn)
        return -1;
    vlm_tr142_ifIndex_list_t *node = ifindex_node_alloc(wan->ifIndex, first_tie_kind(veip, specific_rule));
    if (!node) {
        kfree(conn);
        return -1;
    }
    conn->connectionId = veip->veip_info.connectionId;
    INIT_LIST_HEAD(&conn->ifIndex_list);
    list_add_tail(&node->list, &conn->ifIndex_list);
    vlm_tr142_vlan_rule_fill(&conn->vlan_rule, veip->veip_info);
    conn->us_weight = vlm_tr142_filter_weight(conn->vlan_rule.usFilterRule);
    conn->specific_rule = static_cast<std::uint8_t>(specific_rule);

    // The flows are expanded before the connection is visible to anyone.
    vlm_tr142_qos_flow_expand(conn, veip->veip_info.flowId, TR142_ACTION_ADD);
    veip->is_match_waninfo = 1;
    veip->isRuleCfg |= TR142_RULE_TYPE_SMUX;
    wan_count_tie(wan, conn, node);
    bridged_wan_rule_step(veip, wan);

    list_add_tail(&conn->list, &g_vlm_tr142_connection_list.list);
    s_connection_index.add(conn);
    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Add connectionId %d\n",
                 static_cast<int>(conn->connectionId));
    return 0;
}

static int connection_extend(vlm_tr142_connection_list_t *conn, vlm_tr142_veipinfo_list_t *veip,
                             vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Update connectionId %d\n",
                 static_cast<int>(conn->connectionId));
    if (vlm_tr142_connection_holds(conn, wan))
        return 0;
    // A later tie is of the connection's kind: a connection the specific rule
    // made keeps every tie under that rule (its FLOW_ID messages say so), and
    // a matched one is never given a WAN by the specific rule, which serves
    // flows without a connection only.
    vlm_tr142_ifIndex_list_t *node = ifindex_node_alloc(wan->ifIndex, connection_kind(conn, veip));
    if (!node)
        return -1;
    list_add_tail(&node->list, &conn->ifIndex_list);
    wan_count_tie(wan, conn, node);
    bridged_wan_rule_step(veip, wan);
    return 0;
}

static void connection_shrink(vlm_tr142_connection_list_t *conn, vlm_tr142_veipinfo_list_t *veip,
                              vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    TR142_LOG_AS(kListUpdateOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Delete connectionId %d\n",
                 static_cast<int>(conn->connectionId));
    for (auto *node : ifindex_entries_safe(conn)) {
        if (node->ifIndex != wan->ifIndex)
            continue;
        wan_count_untie(wan, conn, node);
        list_del(&node->list);
        kfree(node);
    }
    if (list_empty(&conn->ifIndex_list)) {
        // Folded back under the flow that was expanded: a later set may have
        // given the VEIP record another flow id.
        vlm_tr142_qos_flow_expand(conn, conn->expanded_flowId, TR142_ACTION_DELETE);
        if (vlm_tr142_veip_has_kind(veip, TR142_RULE_TYPE_CF))
            vlm_tr142_cls_rule_delete(veip->veip_info.connectionId);
        veip->is_match_waninfo = 0;
        veip->isRuleCfg = 0;
        s_connection_index.del(conn);
        list_del(&conn->list);
        kfree(conn);
    }
    vlm_tr142_wan_in_use_refresh(wan);
}

// Only crossing zero matters to the carrier. 0 to 4 flows turns it on and 4 to 0 turns it off,
// while 4 to 8 or 8 to 4 leaves it alone because flows remain.
static int carrier_result(unsigned int before, unsigned int after)
{
    if (before == 0 && after > 0)
        return TR142_NL_ACTION_CARRIER_ON;
    if (before > 0 && after == 0)
        return TR142_NL_ACTION_CARRIER_OFF;
    return TR142_NL_ACTION_NONE;
}

// Returns -1 on a null argument or a failed allocation, otherwise the carrier action that the
// change calls for. It sends no message itself; the caller passes the result to
// vlm_tr142_carrier_step. Once the last WAN has been deleted, the connection is freed and pointers
// to it are stale.
int vlm_tr142_connection_list_update(vlm_tr142_veipinfo_list_t *veipinfo_entry, int action,
                                     vlm_tr142_waninfo_list_t *waninfo_entry, int specific_rule)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!veipinfo_entry || !waninfo_entry) {
        TR142_LOG(TR142_LOG_MOD_MCAST, TR142_LOG_LEVEL_ERROR, "Error Argument !!\n");
        return -1;
    }
    // The WAN's flow number before and after the change, as kept on it.
    const unsigned int before = waninfo_entry->flow_num;

    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(veipinfo_entry->veip_info.connectionId);
    if (!conn) {
        // Deleting a pair that has no connection changes nothing and falls through to the carrier
        // result, which is then NONE.
        if (action == TR142_ACTION_ADD && connection_create(veipinfo_entry, waninfo_entry, specific_rule) < 0)
            return -1;
    } else if (action == TR142_ACTION_ADD) {
        if (connection_extend(conn, veipinfo_entry, waninfo_entry) < 0)
            return -1;
    } else if (action == TR142_ACTION_DELETE) {
        connection_shrink(conn, veipinfo_entry, waninfo_entry);
    }
    return carrier_result(before, waninfo_entry->flow_num);
}

int vlm_tr142_connection_list_free(void)
{
    mutex_guard guard(&update_waninfo_lock);

    // WAN entries are not touched: they may be gone already.
    for (auto *conn : connection_entries_safe()) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Free connectionId: %u\n", conn->connectionId);
        for (auto *node : ifindex_entries_safe(conn)) {
            list_del(&node->list);
            kfree(node);
        }
        list_del(&conn->list);
        kfree(conn);
    }
    s_connection_index.clear();
    return 0;
}

// ===================================================== records for the agent ==

void vlm_tr142_if_info_fill(vlm_tr142_if_t *info, const vlm_tr142_waninfo_list_t *wan, std::uint8_t specific_rule)
{
    if (!wan)
        return;
    info->ifIndex = wan->ifIndex;
    info->vid = wan->vid;
    info->pri = wan->pri;
    info->type = wan->type;
    info->mvid = wan->mvid;
    info->specific_rule = specific_rule;
}

void vlm_tr142_vlan_rule_fill(vlm_tr142_vlan_rule_t *rule, const omci_dm_veip_info_t &info)
{
    rule->direction = info.direction;
    rule->usFilterRule = info.usFilterRule;
    rule->dsFilterRule = info.dsFilterRule;
    rule->usOuterTagAct = info.usOuterTagAct;
    rule->usInnerTagAct = info.usInnerTagAct;
    rule->dsOuterTagAct = info.dsOuterTagAct;
    rule->dsInnerTagAct = info.dsInnerTagAct;
}

// Fits the downstream filter of a message to the WAN: a flow that does not
// name its downstream tags takes what the WAN itself carries.
[[gnu::always_inline]] static inline void adjust_ds_filter(vlm_tr142_vlan_rule_t &rule,
                                                           const vlm_tr142_waninfo_list_t &wan)
{
    constexpr std::uint32_t kTagBits = OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT |
                                       OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT;
    if (rule.usInnerTagAct.tagAction != OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT ||
        vlm_tr142_filter_has(rule.dsFilterRule, kTagBits))
        return;
    if (wan.vid == -1 && wan.pri == -1) {
        if (vlm_tr142_filter_has(rule.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT))
            return;
        vlm_tr142_filter_add(rule.dsFilterRule, OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT);
        rule.dsFilterRule.outerTagIf = 0;
        rule.dsFilterRule.innerTagIf = 0;
    } else if (wan.vid >= 0) {
        vlm_tr142_filter_add(rule.dsFilterRule, OMCI_DM_FILTER_INNER_VID_BIT);
        rule.dsFilterRule.innerTagVid = static_cast<std::uint32_t>(wan.vid);
    }
}

// vlm_tr142_flow_id_record_fill, written into the FLOW_ID messages of the
// connections without a call.
[[gnu::always_inline]] static inline void flow_id_record_put(vlm_tr142_nlmsg_flow_id_ctrl_t *msg, unsigned int ifIndex,
                                                             int action, const vlm_tr142_vlan_rule_t &rule,
                                                             int us_weight, const vlm_tr142_waninfo_list_t *wan,
                                                             std::uint8_t specific_rule, bool adjust_ds)
{
    msg->ifIndex = ifIndex;
    msg->action = static_cast<std::uint8_t>(action);
    msg->vlan_rule = rule;
    if (wan) {
        vlm_tr142_if_info_fill(&msg->ifInfo, wan, specific_rule);
        if (adjust_ds)
            adjust_ds_filter(msg->vlan_rule, *wan);
    }
    msg->vlan_rule.usFilterRulePriority = static_cast<std::uint16_t>(us_weight);
    msg->vlan_rule.dsFilterRulePriority =
        static_cast<std::uint16_t>(vlm_tr142_filter_weight(msg->vlan_rule.dsFilterRule));
}

void vlm_tr142_flow_id_record_fill(vlm_tr142_nlmsg_flow_id_ctrl_t *msg, unsigned int ifIndex, int action,
                                   const vlm_tr142_vlan_rule_t &rule, int us_weight,
                                   const vlm_tr142_waninfo_list_t *wan, std::uint8_t specific_rule, bool adjust_ds)
{
    flow_id_record_put(msg, ifIndex, action, rule, us_weight, wan, specific_rule, adjust_ds);
}

// ============================================ flow ids and carrier messages ==

int vlm_tr142_set_interface_carrier_by_ifIndex(unsigned int ifIndex, unsigned char action)
{
    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER);
    if (out) {
        out->interface_carrier_ctrl_info.ifIndex = ifIndex;
        out->interface_carrier_ctrl_info.action = action;
    }
    return vlm_tr142_nl_msg_end(out);
}

// The one place that turns a connection-list result into a carrier message.
void vlm_tr142_carrier_step(unsigned int ifIndex, int r)
{
    // A failed update gives -1, which is not above 0, so no carrier message goes out for it.
    if (r > 0)
        vlm_tr142_set_interface_carrier_by_ifIndex(ifIndex, r == TR142_NL_ACTION_CARRIER_ON ? 1 : 0);
}

// How many of the connection's flow ids a FLOW_ID record holds, with the
// lines that say so.
[[gnu::always_inline]] static inline std::uint32_t flow_id_list_num(const vlm_tr142_connection_list_t *conn)
{
    const std::uint32_t valid = conn->valid_queue_num;
    const std::uint32_t num = valid < VLM_TR142_FLOW_NUM_MAX ? valid : VLM_TR142_FLOW_NUM_MAX;
    if (valid > VLM_TR142_FLOW_NUM_MAX)
        TR142_LOG_AS(kFlowIdListOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "connectionId %u flow ID table full\n",
                     conn->connectionId);
    TR142_LOG_AS(kFlowIdListOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "connectionId %u flow_num = %d\n",
                 conn->connectionId, static_cast<int>(num));
    return num;
}

// The connection's first num flow ids and their queue ids.
[[gnu::always_inline]] static inline void flow_id_list_put(const vlm_tr142_connection_list_t *conn, std::uint32_t num,
                                                           vlm_tr142_nlmsg_flow_id_ctrl_t *flow_id_node)
{
    // The queue ids count down from the highest queue in use; a single flow
    // sits on no queue of ours.
    const std::uint32_t valid = conn->valid_queue_num;
    const omci_dm_flow_config_t *cfg = conn->flow_qos_config;
    if (valid < 2) {
        if (num != 0) {
            flow_id_node->flowId[0] = static_cast<std::int32_t>(cfg[0].flowId);
            flow_id_node->queueId[0] = 0xFF;
        }
    } else {
        for (std::uint32_t i = 0; i < num; i++) {
            flow_id_node->flowId[i] = static_cast<std::int32_t>(cfg[i].flowId);
            flow_id_node->queueId[i] = static_cast<std::uint8_t>(valid - 1 - i);
        }
    }
    flow_id_node->valid_flow_num = num;
    flow_id_node->connectionId = conn->connectionId;
}

int vlm_tr142_connection_get_flow_id_list_by_connectionId(unsigned int connectionId,
                                                          vlm_tr142_nlmsg_flow_id_ctrl_t *flow_id_node)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!flow_id_node) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "flow_id_node is NULL!\n");
        return -1;
    }
    if (const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId))
        flow_id_list_put(conn, flow_id_list_num(conn), flow_id_node);
    return 0;
}

// The FLOW_ID message of one of the connection's interfaces, written straight
// into the message; veip is the connection's VEIP node, if any. What is
// logged about the flow ids comes before the send's own lines.
[[gnu::always_inline]] static inline int send_flow_id(const vlm_tr142_connection_list_t *conn,
                                                      const vlm_tr142_veipinfo_list_t *veip,
                                                      const vlm_tr142_ifIndex_list_t *node, int action)
    REQUIRES(update_waninfo_lock)
{
    // The WAN table's entry for the interface, as the agent is to hear it.
    const unsigned int ifIndex = node->ifIndex;
    const vlm_tr142_waninfo_list_t *wan = vlm_tr142_tie_wan(node);
    const std::uint32_t num = flow_id_list_num(conn);
    vlm_tr142_msg_header_T *out = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_FLOW_ID);
    if (out) {
        vlm_tr142_nlmsg_flow_id_ctrl_t *msg = &out->flow_id_ctrl_info;
        flow_id_list_put(conn, num, msg);
        flow_id_record_put(msg, ifIndex, action, conn->vlan_rule, conn->us_weight, wan, conn->specific_rule, true);
        if (veip) {
            msg->dsPriority = veip->veip_info.dsPriority;
            msg->dsPriorityAct = static_cast<std::uint8_t>(veip->veip_info.dsPriorityAct);
        }
    }
    return vlm_tr142_nl_msg_end(out);
}

// The FLOW_ID messages of one connection, on one of its interfaces or all;
// result takes the result of each send.
[[gnu::always_inline]] static inline void send_flow_ids_of(const vlm_tr142_connection_list_t *conn, int connectionId,
                                                           unsigned int ifIndex, int action, int *result)
    REQUIRES(update_waninfo_lock)
{
    // The downstream priority is the VEIP flow's, the same on every interface.
    const vlm_tr142_veipinfo_list_t *veip = vlm_tr142_veip_entry_get(conn->connectionId);
    for (auto *node : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list)) {
        if (ifIndex != 0 && node->ifIndex != ifIndex)
            continue;
        *result = send_flow_id(conn, veip, node, action);
        if (*result < 0)
            TR142_LOG_AS("vlm_tr142_connection_set_flow_id_by_connectionId", TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR,
                         "connectionId %d flowID set fail\n", connectionId);
    }
}

// A connectionId of -1 addresses every connection. The return value is that of the last message
// sent, or 0 when nothing matched and nothing was sent.
int vlm_tr142_connection_set_flow_id_by_connectionId(int connectionId, unsigned int ifIndex, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    int result = 0;
    if (connectionId != -1) {
        if (const vlm_tr142_connection_list_t *conn =
                vlm_tr142_connection_entry_get(static_cast<std::uint32_t>(connectionId)))
            send_flow_ids_of(conn, connectionId, ifIndex, action, &result);
        return result;
    }
    for (auto *conn : connection_entries())
        send_flow_ids_of(conn, connectionId, ifIndex, action, &result);
    return result;
}

// ================================================= the tie and its undoing ==

void vlm_tr142_connection_tie(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, bool specific)
{
    lockdep_assert_held(&update_waninfo_lock);

    const int r = vlm_tr142_connection_list_update(veip, TR142_ACTION_ADD, wan, specific ? 1 : 0);
    vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(veip->veip_info.connectionId), wan->ifIndex,
                                                     TR142_ACTION_ADD);
    vlm_tr142_carrier_step(wan->ifIndex, r);
}

bool vlm_tr142_connection_untie(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, bool keep_lost)
{
    lockdep_assert_held(&update_waninfo_lock);

    const int sent = vlm_tr142_connection_set_flow_id_by_connectionId(static_cast<int>(veip->veip_info.connectionId),
                                                                      wan->ifIndex, TR142_ACTION_DELETE);
    if (keep_lost && sent < 0)
        return false;
    // Only the specific rule's own untie keeps what was lost.
    const int r = vlm_tr142_connection_list_update(veip, TR142_ACTION_DELETE, wan, keep_lost ? 1 : 0);
    vlm_tr142_carrier_step(wan->ifIndex, r);
    return true;
}
