// The VEIP side of the connection engine: the match of a VEIP service flow
// against a user WAN, the VEIP list and the callbacks that drive it, and the
// passes that choose which (VEIP, WAN) pairs to tie and untie: the VEIP set
// and delete, the replay for one WAN, and the specific rule. The tie itself
// is the connection list's (vlm_tr142_connection.cpp).
#include "vlm_tr142_module.h"

#define veip_entries() list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)
#define veip_entries_safe() list_entries_safe(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)
#define wan_entries() list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)
#define connection_entries_safe() \
    list_entries_safe(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)
#define ifindex_entries_safe(conn) list_entries_safe(&(conn)->ifIndex_list, vlm_tr142_ifIndex_list_t, list)

// Helpers log in the name of the operation they serve.
static constexpr const char *kMatchOp = "vlm_tr142_veip_rule_match";
static constexpr const char *kVeipSetOp = "vlm_tr142_veip_info_set";
static constexpr const char *kReplayOp = "vlm_tr142_veip_rule_update_by_waninfo";

static constexpr std::uint32_t kPppoeDiscovery = 0x8863;
static constexpr std::uint32_t kPppoeSession = 0x8864;

// ===================================================== VEIP rule matching ==

// What a walk over many pairs reads once for all of them: the TR-247
// option, and whether the match lines are written at all.
struct match_ctx {
    bool tr247;
    bool lines;
};

static match_ctx match_ctx_now(void)
{
    return match_ctx{vlm_tr142_tr247_enabled(), vlm_tr142_log_enabled(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO)};
}

// A match line, when the walk writes them.
#define MATCH_LINE(ctx, fmt, ...)                                                                             \
    do {                                                                                                      \
        if ((ctx).lines)                                                                                      \
            TR142_LOG_AS(kMatchOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// Each filter test answers whether the WAN fails it; only the first failure
// of a match is logged.
[[gnu::always_inline]] static inline bool match_fails_outer_tag(const omci_dm_filter_rule_t &f, match_ctx ctx)
{
    if (!vlm_tr142_filter_has(f, OMCI_DM_FILTER_OUTER_TAGIf_BIT) || f.outerTagIf != 1)
        return false;
    MATCH_LINE(ctx, "FILTER_OUTER_TAGIf: %u\n", f.outerTagIf);
    return true;
}

// A WAN vid of -2 stands for "tagged, any VLAN": it passes every test that
// asks for a tagged WAN.
[[gnu::always_inline]] static inline bool wan_lacks_tag(int vid)
{
    return vid < 0 && vid != -2;
}

[[gnu::always_inline]] static inline bool match_fails_inner_tag(const omci_dm_filter_rule_t &f, int vid, match_ctx ctx)
{
    if (!vlm_tr142_filter_has(f, OMCI_DM_FILTER_INNER_TAGIf_BIT))
        return false;
    bool fail = (f.innerTagIf == 0 && vid >= 0) || (f.innerTagIf == 1 && wan_lacks_tag(vid));
    if (fail)
        MATCH_LINE(ctx, "FILTER_INNER_TAGIf: %u, vid: %d\n", f.innerTagIf, vid);
    return fail;
}

[[gnu::always_inline]] static inline bool match_fails_inner_vid(const omci_dm_filter_rule_t &f, int vid, match_ctx ctx)
{
    if (!vlm_tr142_filter_has(f, OMCI_DM_FILTER_INNER_VID_BIT))
        return false;
    bool fail;
    if (f.innerTagVid != 0 && vid > 0)
        fail = f.innerTagVid != static_cast<std::uint32_t>(vid);
    else
        fail = wan_lacks_tag(vid);
    if (fail)
        MATCH_LINE(ctx, "FILTER_INNER_VID: wan_info %d != innerTagVid %d\n", vid, static_cast<int>(f.innerTagVid));
    return fail;
}

[[gnu::always_inline]] static inline bool match_fails_inner_pri(const omci_dm_filter_rule_t &f, int pri, match_ctx ctx)
{
    if (!vlm_tr142_filter_has(f, OMCI_DM_FILTER_INNER_PRI_BIT) || pri < 0 ||
        f.innerTagPri == static_cast<std::uint32_t>(pri))
        return false;
    MATCH_LINE(ctx, "FILTER_INNER_PRI: wan_info %d != innerTagPri %d\n", pri, static_cast<int>(f.innerTagPri));
    return true;
}

[[gnu::always_inline]] static inline bool match_fails_ethertype(const omci_dm_filter_rule_t &f, int type, match_ctx ctx)
{
    if (!vlm_tr142_filter_has(f, OMCI_DM_FILTER_ETHERTYPE))
        return false;
    if (f.etherType == kPppoeDiscovery || f.etherType == kPppoeSession) {
        if (type == OMCI_MODE_PPPOE || type == OMCI_MODE_PPPOE_V4NAPT_V6)
            return false;
        MATCH_LINE(ctx, "FILTER_ETHERTYPE: Ethertype is PPPoE but type of WAN isn't\n");
        return true;
    }
    if (type == OMCI_MODE_IPOE || type == OMCI_MODE_IPOE_V4NAPT_V6)
        return false;
    MATCH_LINE(ctx, "FILTER_ETHERTYPE: WAN isn't IPOE and IPOE_V4NAPT_V6\n");
    return true;
}

// With TR-247 on, every WAN takes every flow, except the transparent WAN,
// which carries only the flows that nothing else takes.
static int match_tr247(int vid, int pri, int type, match_ctx ctx)
{
    if (READ_ONCE(g_vlm_tr142_ctrl.device_type) == 1 || !vlm_tr142_is_transparent_wan_values(vid, pri, type))
        return 1;
    MATCH_LINE(ctx, "Pass transparent WAN\n");
    return 0;
}

// The match of one record; the walks over many pairs call it inline.
[[gnu::always_inline]] static inline int match_record(const omci_dm_veip_info_t &info, int vid, int pri, int type,
                                                      match_ctx ctx)
{
    if (info.connectionId == TR142_VEIP_WILDCARD_CONNECTION_ID)
        return 1;
    if (ctx.tr247)
        return match_tr247(vid, pri, type, ctx);

    constexpr std::uint32_t kTested = OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT |
                                      OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT |
                                      OMCI_DM_FILTER_ETHERTYPE;
    const omci_dm_filter_rule_t &f = info.usFilterRule;
    if (!vlm_tr142_filter_has(f, kTested))
        return 1;
    if (match_fails_outer_tag(f, ctx) || match_fails_inner_tag(f, vid, ctx) || match_fails_inner_vid(f, vid, ctx) ||
        match_fails_inner_pri(f, pri, ctx) || match_fails_ethertype(f, type, ctx))
        return 0;
    return 1;
}

int vlm_tr142_veip_rule_match(const omci_dm_veip_info_t *pVeipInfo, int vid, int pri, int type)
{
    if (!pVeipInfo) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "pVeipInfo is NULL!\n");
        return -1;
    }
    return match_record(*pVeipInfo, vid, pri, type, match_ctx_now());
}

int vlm_tr142_veip_rule_check_match_specific(const omci_dm_veip_info_t *pVeipInfo)
{
    if (!pVeipInfo) {
        TR142_LOG(TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_ERROR, "pVeipInfo is NULL!\n");
        return 0;
    }
    if (!vlm_tr142_dir_has_us(pVeipInfo->direction))
        return 0;
    if (!vlm_tr142_filter_has(pVeipInfo->usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT))
        return 0;
    return pVeipInfo->usFilterRule.innerTagIf == 0 ? 1 : 0;
}

[[gnu::always_inline]] static inline bool veip_matches_wan(const vlm_tr142_veipinfo_list_t *node,
                                                           const vlm_tr142_waninfo_list_t *wan, match_ctx ctx)
{
    return match_record(node->veip_info, wan->vid, wan->pri, wan->type, ctx) == 1;
}

// ======================================================== pairs to untie ==

// A tie that the match passes untie: every one, except the specific rule's
// while that rule is on, which it unties itself.
[[gnu::always_inline]] static inline bool tie_for_match_passes(const vlm_tr142_ifIndex_list_t *tie)
{
    return !vlm_tr142_tie_is_specific(tie) || !vlm_tr142_specific_rule_enabled();
}

[[gnu::always_inline]] static inline bool held_for_match_passes(const vlm_tr142_connection_list_t *conn,
                                                                const vlm_tr142_waninfo_list_t *wan)
    REQUIRES(update_waninfo_lock)
{
    if (!conn)
        return false;
    const vlm_tr142_ifIndex_list_t *tie = vlm_tr142_connection_tie_of(conn, wan);
    return tie && tie_for_match_passes(tie);
}

// What is still tied after the specific rule had its turn: a pair it kept
// because the agent missed its FLOW_ID delete. Nothing else would ever untie
// it once its VEIP or its WAN is gone.
static bool held_after_specific_rule(const vlm_tr142_connection_list_t *conn, const vlm_tr142_waninfo_list_t *wan)
    REQUIRES(update_waninfo_lock)
{
    return conn && vlm_tr142_connection_holds(conn, wan);
}

// ====================================================== the specific rule ==
// Unmatched untagged flows on WANs nobody holds.

static void specific_add_for_veip(vlm_tr142_waninfo_list_t *only_wan, vlm_tr142_veipinfo_list_t *veip)
    REQUIRES(update_waninfo_lock)
{
    if (vlm_tr142_veip_rule_check_match_specific(&veip->veip_info) == 0)
        return;
    for (auto *wan : wan_entries()) {
        if ((only_wan && wan != only_wan) || vlm_tr142_wan_in_use(wan))
            continue;
        vlm_tr142_connection_tie(veip, wan, true);
    }
}

static void specific_add_for_wan(vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    for (auto *veip : veip_entries()) {
        if (vlm_tr142_veip_connected(veip) || vlm_tr142_veip_rule_check_match_specific(&veip->veip_info) != 1)
            continue;
        vlm_tr142_connection_tie(veip, wan, true);
    }
}

static void specific_delete_for_veip(vlm_tr142_waninfo_list_t *only_wan, vlm_tr142_veipinfo_list_t *veip)
    REQUIRES(update_waninfo_lock)
{
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(veip->veip_info.connectionId);
    if (!conn)
        return;
    for (auto *node : ifindex_entries_safe(conn)) {
        // Untying the last interface frees the connection and with it the
        // head of this walk: stop right after it.
        const bool last = node->list.next == &conn->ifIndex_list;
        const unsigned int ifIndex = node->ifIndex;
        // A pair whose FLOW_ID delete did not reach the agent stays, so that
        // the agent and the list keep agreeing.
        if (vlm_tr142_tie_is_specific(node) && (!only_wan || ifIndex == only_wan->ifIndex))
            if (vlm_tr142_waninfo_list_t *wan = vlm_tr142_waninfo_entry_get(ifIndex))
                vlm_tr142_connection_untie(veip, wan, true);
        if (last)
            break;
    }
}

static void specific_delete_for_wan(vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    if (!vlm_tr142_wan_held(wan))
        return;
    for (auto *conn : connection_entries_safe()) {
        // An interface occurs at most once within a connection.
        const vlm_tr142_ifIndex_list_t *tie = vlm_tr142_connection_tie_of(conn, wan);
        if (!tie || !vlm_tr142_tie_is_specific(tie))
            continue;
        if (vlm_tr142_veipinfo_list_t *veip = vlm_tr142_veip_entry_get(conn->connectionId))
            vlm_tr142_connection_untie(veip, wan, true);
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

// The index by connectionId beside the list; the list keeps the order.
static std::uint32_t veip_key(const vlm_tr142_veipinfo_list_t *node)
{
    return node->veip_info.connectionId;
}
static HASH_INDEX(vlm_tr142_veipinfo_list_t, hnode, 8, veip_key) s_veip_index GUARDED_BY(update_waninfo_lock);

vlm_tr142_veipinfo_list_t *vlm_tr142_veip_entry_get(unsigned int connectionId)
{
    lockdep_assert_held(&update_waninfo_lock);

    // The set keeps one node per id, so the index's is the one.
    return s_veip_index.find(connectionId);
}

static void match_log(const char *caller, const vlm_tr142_veipinfo_list_t *node, const vlm_tr142_waninfo_list_t *wan)
{
    TR142_LOG_AS(caller, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "(veip connectionId %u) match (ifIndex %u)\n",
                 node->veip_info.connectionId, wan->ifIndex);
}

// A flow that the transparent WAN carried gives its transparent rules back
// before it is connected to a WAN of its own. It leaves even when the agent
// missed the flow-id delete: once connected it no longer counts as carried,
// so a SMUX bit kept for it would leave the transparent WAN marked in use,
// and the ports on PPTP, with nothing left to recount them.
static void leave_transparent_wan(const char *caller, vlm_tr142_veipinfo_list_t *node) REQUIRES(update_waninfo_lock)
{
    if (!vlm_tr142_tr247_enabled())
        return;
    const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
    if (!vlm_tr142_veip_carried_by_transparent(node) || t == 0)
        return;
    vlm_tr142_veip_transparent_rule_remove(caller, node, t);
    node->isRuleCfg = 0;
    vlm_tr142_veip_set_transparent_uni_port_type(t);
}

// How many connections hold the WAN although the VEIP's record no longer
// matches it. Only the WAN's own ties are looked at.
static unsigned int stale_pairs_of_wan(const vlm_tr142_waninfo_list_t *wan, match_ctx ctx) REQUIRES(update_waninfo_lock)
{
    unsigned int stale = 0;
    for (auto *tie : hlist_entries(&wan->ties, vlm_tr142_ifIndex_list_t, wan_link)) {
        if (!tie_for_match_passes(tie))
            continue;
        const vlm_tr142_connection_list_t *conn = tie->conn;
        const vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(conn->connectionId);
        if (node && !veip_matches_wan(node, wan, ctx))
            stale++;
    }
    return stale;
}

// ================================================== walks that log nothing ==
// The walks untie every pair that matches and every pair still tied, and
// write a line for each pair they look at. An untie of a pair that is not
// tied changes nothing but writes lines; so, with those lines off, a walk
// only has to visit the tied pairs, still in list order. The tied ones are
// marked first (from the ties) and the walk stops after the last of them.

static std::uint32_t s_walk_mark GUARDED_BY(update_waninfo_lock);

static std::uint32_t next_walk_mark(void) REQUIRES(update_waninfo_lock)
{
    // 0 is what a node starts with: never a mark of a walk.
    if (++s_walk_mark == 0)
        s_walk_mark = 1;
    return s_walk_mark;
}

// Marks the VEIP nodes of the connections tied to the WAN; their number.
static unsigned int mark_veips_tied_to(const vlm_tr142_waninfo_list_t *wan, std::uint32_t mark)
    REQUIRES(update_waninfo_lock)
{
    unsigned int n = 0;
    for (auto *tie : hlist_entries(&wan->ties, vlm_tr142_ifIndex_list_t, wan_link)) {
        vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(tie->conn->connectionId);
        if (node && node->walk_mark != mark) {
            node->walk_mark = mark;
            n++;
        }
    }
    return n;
}

// Marks the WAN entries the connection is tied to; their number.
static unsigned int mark_wans_tied_to(const vlm_tr142_connection_list_t *conn, std::uint32_t mark)
    REQUIRES(update_waninfo_lock)
{
    unsigned int n = 0;
    for (auto *tie : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list)) {
        vlm_tr142_waninfo_list_t *wan = vlm_tr142_tie_wan(tie);
        if (wan && wan->walk_mark != mark) {
            wan->walk_mark = mark;
            n++;
        }
    }
    return n;
}

// The WAN goes: every VEIP that matches it, and every VEIP whose connection
// still holds it (a replacing set, or a WAN update that changed its values,
// can leave such pairs), is untied, in VEIP list order. The match log line
// is printed only for pairs that match.
// The quiet delete of a WAN that few VEIPs are tied to: their nodes, put in
// list order. False when there are more than fit.
static constexpr unsigned int kFewTies = 16;

static bool few_veips_tied_to(const vlm_tr142_waninfo_list_t *wan, vlm_tr142_veipinfo_list_t *(&few)[kFewTies],
                              unsigned int *n) REQUIRES(update_waninfo_lock)
{
    *n = 0;
    for (auto *tie : hlist_entries(&wan->ties, vlm_tr142_ifIndex_list_t, wan_link)) {
        vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(tie->conn->connectionId);
        if (!node)
            continue;
        if (*n == kFewTies)
            return false;
        unsigned int i = (*n)++;
        for (; i > 0 && few[i - 1]->seq > node->seq; i--)
            few[i] = few[i - 1];
        few[i] = node;
    }
    return true;
}

// A tied pair of the WAN that goes: untied when it matches, or when the
// match passes own it.
static void replay_delete_tied(vlm_tr142_veipinfo_list_t *node, vlm_tr142_waninfo_list_t *wan, match_ctx ctx)
    REQUIRES(update_waninfo_lock)
{
    if (veip_matches_wan(node, wan, ctx) ||
        held_for_match_passes(vlm_tr142_connection_entry_get(node->veip_info.connectionId), wan))
        vlm_tr142_connection_untie(node, wan, false);
}

static void replay_delete_quiet(vlm_tr142_waninfo_list_t *wan, match_ctx ctx) REQUIRES(update_waninfo_lock)
{
    vlm_tr142_veipinfo_list_t *few[kFewTies];
    unsigned int n;
    if (few_veips_tied_to(wan, few, &n)) {
        for (unsigned int i = 0; i < n; i++)
            replay_delete_tied(few[i], wan, ctx);
        return;
    }
    const std::uint32_t mark = next_walk_mark();
    unsigned int left = mark_veips_tied_to(wan, mark);
    for (auto *node : veip_entries()) {
        if (left == 0)
            return;
        if (node->walk_mark != mark)
            continue;
        left--;
        replay_delete_tied(node, wan, ctx);
    }
}

static void replay_delete(vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    const match_ctx ctx = match_ctx_now();
    if (!ctx.lines) {
        replay_delete_quiet(wan, ctx);
        return;
    }
    unsigned int stale = stale_pairs_of_wan(wan, ctx);
    for (auto *node : veip_entries()) {
        if (veip_matches_wan(node, wan, ctx)) {
            match_log(kReplayOp, node, wan);
            vlm_tr142_connection_untie(node, wan, false);
            continue;
        }
        if (stale == 0 || !vlm_tr142_veip_connected(node) ||
            !held_for_match_passes(vlm_tr142_connection_entry_get(node->veip_info.connectionId), wan))
            continue;
        stale--;
        vlm_tr142_connection_untie(node, wan, false);
    }
}

// What the specific rule kept of a WAN that goes: its interface would stay
// in connections with no WAN entry to untie it. The WAN entry is still
// linked here.
static void replay_delete_kept(vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock)
{
    for (auto *node : veip_entries()) {
        if (!vlm_tr142_wan_held(wan))
            return;
        if (vlm_tr142_veip_connected(node) &&
            held_after_specific_rule(vlm_tr142_connection_entry_get(node->veip_info.connectionId), wan))
            vlm_tr142_connection_untie(node, wan, false);
    }
}

// What the specific rule kept of a VEIP that goes: its connection would
// outlive the node, with nothing left to untie it.
static void veip_delete_kept(vlm_tr142_veipinfo_list_t *node) REQUIRES(update_waninfo_lock)
{
    const unsigned int id = node->veip_info.connectionId;
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(id);
    for (auto *wan : wan_entries()) {
        if (!conn)
            return;
        if (!held_after_specific_rule(conn, wan))
            continue;
        vlm_tr142_connection_untie(node, wan, false);
        conn = vlm_tr142_connection_entry_get(id);
    }
}

static std::uint64_t s_veip_seq GUARDED_BY(update_waninfo_lock);

static vlm_tr142_veipinfo_list_t *veip_store(const omci_dm_veip_info_t *pVeipInfo) REQUIRES(update_waninfo_lock)
{
    vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(pVeipInfo->connectionId);
    if (node) {
        node->veip_info = *pVeipInfo;
        TR142_LOG_AS(kVeipSetOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Update connectionId %d\n",
                     static_cast<int>(pVeipInfo->connectionId));
        return node;
    }
    node = kzalloc_obj<vlm_tr142_veipinfo_list_t>(GFP_KERNEL);
    if (!node)
        return nullptr;
    node->veip_info = *pVeipInfo;
    node->seq = ++s_veip_seq;
    list_add_tail(&node->list, &g_vlm_tr142_veipinfo.list);
    s_veip_index.add(node);
    TR142_LOG_AS(kVeipSetOp, TR142_LOG_MOD_VEIP, TR142_LOG_LEVEL_INFO, "Add connectionId %d\n",
                 static_cast<int>(pVeipInfo->connectionId));
    return node;
}

static void veip_set_transparent(vlm_tr142_veipinfo_list_t *node) REQUIRES(update_waninfo_lock)
{
    const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
    if (vlm_tr142_veip_connected(node) || node->isRuleCfg != 0 || t == 0)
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

    const match_ctx ctx = match_ctx_now();
    for (auto *wan : wan_entries()) {
        if (!veip_matches_wan(node, wan, ctx))
            continue;
        if (vlm_tr142_specific_rule_enabled())
            vlm_tr142_connection_specific_rule_for_wan(wan, nullptr, TR142_ACTION_DELETE);
        match_log(__func__, node, wan);
        // Only a replacing set can find the flow on the transparent WAN.
        if (vlm_tr142_veip_carried_by_transparent(node))
            leave_transparent_wan(__func__, node);
        vlm_tr142_connection_tie(node, wan, false);
    }
    if (vlm_tr142_specific_rule_enabled() && !vlm_tr142_veip_connected(node) &&
        vlm_tr142_veip_rule_check_match_specific(&node->veip_info) != 0)
        vlm_tr142_connection_specific_rule_for_wan(nullptr, node, TR142_ACTION_ADD);
    if (vlm_tr142_tr247_enabled())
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
    const match_ctx ctx = match_ctx_now();
    if (ctx.lines) {
        for (auto *wan : wan_entries()) {
            if (veip_matches_wan(node, wan, ctx))
                match_log(__func__, node, wan);
            else if (!held_for_match_passes(conn, wan))
                continue;
            vlm_tr142_connection_untie(node, wan, false);
            conn = vlm_tr142_connection_entry_get(connectionId);
        }
    } else if (conn) {
        const std::uint32_t mark = next_walk_mark();
        unsigned int left = mark_wans_tied_to(conn, mark);
        for (auto *wan : wan_entries()) {
            if (left == 0)
                break;
            if (wan->walk_mark != mark)
                continue;
            left--;
            if (veip_matches_wan(node, wan, ctx) || held_for_match_passes(conn, wan)) {
                vlm_tr142_connection_untie(node, wan, false);
                conn = vlm_tr142_connection_entry_get(connectionId);
            }
        }
    }
    if (vlm_tr142_specific_rule_enabled())
        vlm_tr142_connection_specific_rule_for_wan(nullptr, node, TR142_ACTION_DELETE);
    veip_delete_kept(node);
    if (vlm_tr142_tr247_enabled()) {
        const unsigned int t = vlm_tr142_veip_get_transparent_ifIndex();
        if (vlm_tr142_veip_carried_by_transparent(node) && t != 0) {
            vlm_tr142_veip_transparent_rule_remove(__func__, node, t);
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
    s_veip_index.del(node);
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
    s_veip_index.clear();
    return 0;
}

static void replay_specific_rule(vlm_tr142_waninfo_list_t *wan, int action) REQUIRES(update_waninfo_lock)
{
    if (!vlm_tr142_specific_rule_enabled())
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
    // An update only writes the match lines.
    const match_ctx ctx = match_ctx_now();
    if (action != TR142_ACTION_ADD && !ctx.lines) {
        replay_specific_rule(waninfo_entry, action);
        return 0;
    }
    // The WAN's values stay as they are through the walk.
    const int vid = waninfo_entry->vid, pri = waninfo_entry->pri, type = waninfo_entry->type;
    for (auto *node : veip_entries()) {
        if (match_record(node->veip_info, vid, pri, type, ctx) != 1)
            continue;
        match_log(__func__, node, waninfo_entry);
        if (action == TR142_ACTION_ADD) {
            leave_transparent_wan(__func__, node);
            vlm_tr142_connection_tie(node, waninfo_entry, false);
        }
    }
    replay_specific_rule(waninfo_entry, action);
    return 0;
}
