// The user WAN table: one entry per WAN interface that the router side
// created, keyed by its interface index. Every change is passed on at once,
// under update_waninfo_lock, to the VEIP replay, the TR-247 pass and the
// multicast/broadcast update, always in that order.
#include "vlm_tr142_module.h"

#define waninfo_entries() list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)
#define waninfo_entries_safe() list_entries_safe(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)

// The index by ifIndex beside the table; the table keeps the order.
static std::uint32_t waninfo_key(const vlm_tr142_waninfo_list_t *entry)
{
    return entry->ifIndex;
}
static HASH_INDEX(vlm_tr142_waninfo_list_t, hnode, 8, waninfo_key) s_waninfo_index GUARDED_BY(update_waninfo_lock);

// Entries of type OMCI_MODE_BRIDGE: without one, no connection is on a
// bridged WAN and the L2 callbacks' sweep has nothing to look at.
static unsigned int s_bridged_num GUARDED_BY(update_waninfo_lock);

unsigned int vlm_tr142_waninfo_bridged_num(void)
{
    lockdep_assert_held(&update_waninfo_lock);

    return s_bridged_num;
}

static void bridged_count(int type, int delta) REQUIRES(update_waninfo_lock)
{
    if (type != OMCI_MODE_BRIDGE)
        return;
    if (delta > 0)
        s_bridged_num++;
    else if (s_bridged_num > 0)
        s_bridged_num--;
}

vlm_tr142_waninfo_list_t *vlm_tr142_waninfo_entry_get(unsigned int ifIndex)
{
    lockdep_assert_held(&update_waninfo_lock);

    // The table holds one entry per ifIndex, so the index's is the one.
    return s_waninfo_index.find(ifIndex);
}

static void waninfo_store(vlm_tr142_waninfo_list_t *entry, int vid, int pri, int type, int mvid,
                          unsigned char omci_configured, int omci_if_id) REQUIRES(update_waninfo_lock)
{
    // isRuleCfg and the states it sums up belong to the connection list and
    // the transparent WAN; an update of the user's values must not reset them.
    entry->vid = vid;
    entry->pri = pri;
    bridged_count(entry->type, -1);
    bridged_count(type, 1);
    entry->type = type;
    entry->mvid = mvid;
    entry->omci_configured = omci_configured;
    entry->omci_if_id = omci_if_id;
}

static void waninfo_delete(vlm_tr142_waninfo_list_t *entry) REQUIRES(update_waninfo_lock)
{
    // The entry stays linked with its last values while the others are told,
    // so that they can still find it and build their messages from it.
    vlm_tr142_veip_rule_update_by_waninfo(entry, TR142_ACTION_DELETE);
    // No unmatched flow may be handed rules on a transparent WAN that goes:
    // they left it before (vlm_tr142_waninfo_update).
    if (vlm_tr142_tr247_enabled() && !vlm_tr142_wan_is_transparent(entry))
        vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(1);
    vlm_tr142_mc_bc_rule_update_by_waninfo(entry->ifIndex, TR142_ACTION_DELETE, entry->vid, entry->pri, entry->type,
                                           entry->mvid);
    vlm_tr142_connection_wan_removed(entry);
    bridged_count(entry->type, -1);
    s_waninfo_index.del(entry);
    list_del(&entry->list);
    kfree(entry);
}

static void waninfo_changed(vlm_tr142_waninfo_list_t *entry, int action) REQUIRES(update_waninfo_lock)
{
    vlm_tr142_veip_rule_update_by_waninfo(entry, action);
    if (vlm_tr142_tr247_enabled())
        vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(1);
    vlm_tr142_mc_bc_rule_update_by_waninfo(entry->ifIndex, action, entry->vid, entry->pri, entry->type, entry->mvid);
}

// The unmatched flows leave the transparent WAN t, which is about to go or
// to become an ordinary WAN. A flow whose flow-id delete the agent did not
// get keeps its SMUX bit, and with it the UNI ports on PPTP; once t is no
// longer transparent nothing could ever take that back. The delete was
// tried, so the flows leave all the same and the ports are counted again.
static void transparent_wan_leaves(unsigned int t) REQUIRES(update_waninfo_lock)
{
    vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(0);
    bool kept = false;
    for (auto *node : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)) {
        if (!vlm_tr142_veip_connected(node) && node->isRuleCfg != 0) {
            node->isRuleCfg = 0;
            kept = true;
        }
    }
    if (kept)
        vlm_tr142_veip_set_transparent_uni_port_type(t);
}

// Whether this change of ifIndex stops t being the transparent WAN: t goes,
// t takes values of an ordinary WAN, or an entry ahead of t takes values of
// a transparent one (the first such entry wins). A new entry is appended
// behind t and never takes its place.
static bool transparent_wan_changes(unsigned int t, unsigned int ifIndex, int action, int vid, int pri, int type)
    REQUIRES(update_waninfo_lock)
{
    if (ifIndex == t)
        return action == TR142_ACTION_DELETE || !vlm_tr142_is_transparent_wan_values(vid, pri, type);
    if (action == TR142_ACTION_DELETE || !vlm_tr142_is_transparent_wan_values(vid, pri, type))
        return false;
    for (const auto *entry : waninfo_entries()) {
        if (entry->ifIndex == t)
            return false;
        if (entry->ifIndex == ifIndex)
            return true;
    }
    return false;
}

static vlm_tr142_waninfo_list_t *waninfo_add(unsigned int ifIndex) REQUIRES(update_waninfo_lock)
{
    auto *entry = kzalloc_obj<vlm_tr142_waninfo_list_t>(GFP_KERNEL);
    if (!entry)
        return nullptr;
    entry->ifIndex = ifIndex;
    bridged_count(entry->type, 1);
    list_add_tail(&entry->list, &g_vlm_tr142_waninfo.list);
    s_waninfo_index.add(entry);
    return entry;
}

int vlm_tr142_waninfo_update(unsigned int ifIndex, int action, int vid, int pri, int type, int mvid,
                             unsigned char omci_configured, int omci_if_id)
{
    TR142_LOG(TR142_LOG_MOD_WANINFO, TR142_LOG_LEVEL_INFO,
              "%s ifIndex[%u], vid = %d, pri = %d, type = %d, mvid = %d, omci_configured = %d, omci_if_id = %d\n",
              action != TR142_ACTION_DELETE ? "Add" : "Delete", ifIndex, vid, pri, type, mvid, omci_configured,
              omci_if_id);

    mutex_guard guard(&update_waninfo_lock);

    // Unmatched flows leave the transparent WAN before it is taken away,
    // before new values make it an ordinary WAN, and before an entry ahead
    // of it in the table takes its place: told afterwards, the agent would
    // hear of a WAN that no longer carries them, and the next pass would not
    // find them on it. The pass with 1 that follows an update hands them to
    // the next transparent WAN, if there is one.
    if (vlm_tr142_tr247_enabled()) {
        const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
        if (t != 0 && transparent_wan_changes(t, ifIndex, action, vid, pri, type))
            transparent_wan_leaves(t);
    }

    vlm_tr142_waninfo_list_t *entry = vlm_tr142_waninfo_entry_get(ifIndex);
    if (entry && action == TR142_ACTION_DELETE) {
        waninfo_delete(entry);
        return 0;
    }
    if (!entry) {
        if (action != TR142_ACTION_ADD)
            return -EINVAL;
        entry = waninfo_add(ifIndex);
        if (!entry)
            return -ENOMEM;
    }
    waninfo_store(entry, vid, pri, type, mvid, omci_configured, omci_if_id);
    waninfo_changed(entry, action);
    return 0;
}

int vlm_tr142_waninfo_free(void)
{
    mutex_guard guard(&update_waninfo_lock);

    for (auto *entry : waninfo_entries_safe()) {
        TR142_LOG(TR142_LOG_MOD_WANINFO, TR142_LOG_LEVEL_INFO, "Free node: ifIndex[%u]\n", entry->ifIndex);
        list_del(&entry->list);
        kfree(entry);
    }
    s_waninfo_index.clear();
    s_bridged_num = 0;
    return 0;
}
