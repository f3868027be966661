// A copy of the module's tables for a test module (tr142k_tables.h): the
// same fields, taken the same way, as the hosted platform's copy, so that
// the state views read the same in both places.
//
// Each table is read under the lock that guards it, one lock at a time
// (update_waninfo_lock, then the L2 list's, then the MC/BC list's), so no
// lock order of the module's is crossed. Nothing is allocated and nothing
// logged: the copy goes into the caller's record, and reading it passes no
// fault point and adds no line to the trace.
#include <cstddef>
#include <cstdint>

#include "tr142k_glue.h"
#include "tr142k_tables.h"
#include "vlm_tr142_module.h"

static_assert(sizeof(tr142k_tables_wan) == TR142K_TABLES_WAN_SIZE);
static_assert(sizeof(tr142k_tables_veip) == TR142K_TABLES_VEIP_SIZE);
static_assert(sizeof(tr142k_tables_connection) == TR142K_TABLES_CONNECTION_SIZE);
static_assert(sizeof(tr142k_tables) == TR142K_TABLES_SIZE);
static_assert(sizeof(omci_dm_veip_info_t) == TR142K_TABLES_VEIP_INFO_SIZE);
static_assert(sizeof(vlm_tr142_vlan_rule_t) == TR142K_TABLES_VLAN_RULE_SIZE);
static_assert(sizeof(omci_dm_l2_info_t) == TR142K_TABLES_L2_INFO_SIZE);
static_assert(sizeof(omci_dm_ds_bc_mc_info_t) == TR142K_TABLES_MCBC_INFO_SIZE);
static_assert(sizeof(vlm_tr142_qos_queues_t) == TR142K_TABLES_QOS_SIZE);
static_assert(TR142K_TABLES_FLOWS == VLM_TR142_FLOW_NUM_MAX);

namespace {

void copy_bytes(void *to, const void *from, std::size_t n)
{
    __builtin_memcpy(to, from, n);
}

void read_waninfo_tables(tr142k_tables *t) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)) {
        if (t->nwans < TR142K_TABLES_MAX_WANS) {
            tr142k_tables_wan &o = t->wans[t->nwans];
            o.ifIndex = w->ifIndex;
            o.vid = w->vid;
            o.pri = w->pri;
            o.type = w->type;
            o.mvid = w->mvid;
            o.isRuleCfg = w->isRuleCfg;
        }
        t->nwans++;
    }
    for (auto *v : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)) {
        if (t->nveips < TR142K_TABLES_MAX_VEIPS) {
            tr142k_tables_veip &o = t->veips[t->nveips];
            copy_bytes(o.info, &v->veip_info, sizeof o.info);
            o.is_match_waninfo = v->is_match_waninfo;
            o.isRuleCfg = v->isRuleCfg;
        }
        t->nveips++;
    }
    for (auto *c : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
        tr142k_tables_connection *o =
            t->nconnections < TR142K_TABLES_MAX_CONNECTIONS ? &t->connections[t->nconnections] : nullptr;
        if (o != nullptr) {
            o->connectionId = c->connectionId;
            o->specific_rule = c->specific_rule;
            o->valid_queue_num = c->valid_queue_num;
            for (std::uint32_t i = 0; i < c->valid_queue_num && i < VLM_TR142_FLOW_NUM_MAX; i++)
                o->flowIds[i] = c->flow_qos_config[i].flowId;
            copy_bytes(o->vlan_rule, &c->vlan_rule, sizeof o->vlan_rule);
            o->first_tie = t->nties;
        }
        for (auto *n : list_entries(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list)) {
            if (t->nties < TR142K_TABLES_MAX_TIES)
                t->ties[t->nties] = n->ifIndex;
            t->nties++;
            if (o != nullptr)
                o->nties++;
        }
        t->nconnections++;
    }
    copy_bytes(t->qos, &g_vlm_tr142_qosinfo, sizeof t->qos);
    t->queues_in_use = vlm_tr142_qos_get_queue_num();
}

void read_l2_table(tr142k_tables *t) EXCLUDES(g_vlm_tr142_l2info_lock)
{
    mutex_guard guard(&g_vlm_tr142_l2info_lock);
    for (auto *n : list_entries(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list)) {
        if (t->nl2 < TR142K_TABLES_MAX_L2)
            copy_bytes(t->l2[t->nl2], &n->l2_info, sizeof t->l2[0]);
        t->nl2++;
    }
}

void read_mcbc_table(tr142k_tables *t) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock)
{
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    for (auto *n : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        if (t->nmcbc < TR142K_TABLES_MAX_MCBC)
            copy_bytes(t->mcbc[t->nmcbc], &n->mc_bc_info, sizeof t->mcbc[0]);
        t->nmcbc++;
    }
}

} // namespace

extern "C" void tr142_tables_read_hook(struct tr142k_tables *t)
{
    __builtin_memset(t, 0, sizeof(*t));
    t->tr247_set_rule_for_unmatched_veip = READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip);
    t->tr247_rule_type_for_unmatched_veip = READ_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip);
    t->specific_rule_for_unmatched_veip = READ_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip);
    t->rule_type_for_pptp = READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp);
    t->device_type = READ_ONCE(g_vlm_tr142_ctrl.device_type);
    t->nl_pid = READ_ONCE(vlm_tr142_nl_pid);
    read_waninfo_tables(t);
    read_l2_table(t);
    read_mcbc_table(t);
}
