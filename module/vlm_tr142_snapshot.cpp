// The module's tables as text, one record a line, in the debugfs directory
// "vlm_tr142": what tools and people read of a running module (the format
// is documented in docs/debugfs.md and must stay stable: readers parse it).
//
// Each file is written whole while its table's lock is held, once per pass
// of the reader's buffer, and copied to the reader only after the lock is
// let go: a slow reader never holds the module up for longer than one copy.
// Nothing here allocates or logs, so a read passes no fault point and adds
// no line to a trace.
#include "vlm_tr142_module.h"

namespace {

struct dentry *vlm_tr142_debugfs_dir;

// Bytes of a record in memory order, two lower-case hex digits each.
void seq_put_hex(struct seq_file *m, const void *record, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(record);
    char chunk[65];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; i++) {
        chunk[used++] = digits[bytes[i] >> 4];
        chunk[used++] = digits[bytes[i] & 0xf];
        if (used == sizeof chunk - 1 || i + 1 == size) {
            chunk[used] = '\0';
            seq_printf(m, "%s", chunk);
            used = 0;
        }
    }
}

// "a,b,c", or "-" for none.
void seq_put_list_start(struct seq_file *m, const char *key)
{
    seq_printf(m, " %s=", key);
}

void seq_put_list_item(struct seq_file *m, std::uint32_t value, bool *first)
{
    seq_printf(m, *first ? "%u" : ",%u", value);
    *first = false;
}

void seq_put_list_end(struct seq_file *m, bool first)
{
    if (first)
        seq_printf(m, "-");
}

// Each line of the engine's tables starts with `lead` ("" in a table's own
// file, "table=NAME " in the file of all three).
void put_wan(struct seq_file *m, const char *lead) REQUIRES(update_waninfo_lock)
{
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
        seq_printf(m, "%sifIndex=%u vid=%d pri=%d type=%d mvid=%d isRuleCfg=%u\n", lead, w->ifIndex, w->vid, w->pri,
                   w->type, w->mvid, static_cast<unsigned>(w->isRuleCfg));
}

void put_veip(struct seq_file *m, const char *lead) REQUIRES(update_waninfo_lock)
{
    for (auto *v : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)) {
        seq_printf(m, "%sconnectionId=%u flowId=%u is_match_waninfo=%u isRuleCfg=%u record=", lead,
                   v->veip_info.connectionId, v->veip_info.flowId, static_cast<unsigned>(v->is_match_waninfo),
                   static_cast<unsigned>(v->isRuleCfg));
        seq_put_hex(m, &v->veip_info, sizeof v->veip_info);
        seq_printf(m, "\n");
    }
}

void put_connections(struct seq_file *m, const char *lead) REQUIRES(update_waninfo_lock)
{
    for (auto *c : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
        seq_printf(m, "%sconnectionId=%u specific_rule=%u valid_queue_num=%u", lead, c->connectionId,
                   static_cast<unsigned>(c->specific_rule), c->valid_queue_num);
        bool first = true;
        seq_put_list_start(m, "flowIds");
        for (std::uint32_t i = 0; i < c->valid_queue_num && i < VLM_TR142_FLOW_NUM_MAX; i++)
            seq_put_list_item(m, c->flow_qos_config[i].flowId, &first);
        seq_put_list_end(m, first);
        first = true;
        seq_put_list_start(m, "ifIndexes");
        for (auto *n : list_entries(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
            seq_put_list_item(m, n->ifIndex, &first);
        seq_put_list_end(m, first);
        seq_printf(m, " vlan_rule=");
        seq_put_hex(m, &c->vlan_rule, sizeof c->vlan_rule);
        seq_printf(m, "\n");
    }
}

int show_wan(struct seq_file *m, void *) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    put_wan(m, "");
    return 0;
}

int show_veip(struct seq_file *m, void *) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    put_veip(m, "");
    return 0;
}

int show_connections(struct seq_file *m, void *) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    put_connections(m, "");
    return 0;
}

// The three tables at one moment, for readers whose checks span them: the
// three files above, read one after the other, may show two.
int show_engine(struct seq_file *m, void *) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    put_wan(m, "table=wan ");
    put_veip(m, "table=veip ");
    put_connections(m, "table=connections ");
    return 0;
}

int show_l2(struct seq_file *m, void *) EXCLUDES(g_vlm_tr142_l2info_lock)
{
    mutex_guard guard(&g_vlm_tr142_l2info_lock);
    for (auto *n : list_entries(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list)) {
        seq_printf(m, "connectionId=%u flowId=%u record=", n->l2_info.connectionId, n->l2_info.flowId);
        seq_put_hex(m, &n->l2_info, sizeof n->l2_info);
        seq_printf(m, "\n");
    }
    return 0;
}

int show_mcbc(struct seq_file *m, void *) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock)
{
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    for (auto *n : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        seq_printf(m, "connectionId=%u isMcRule=%u flowId=%u record=", n->mc_bc_info.connectionId,
                   n->mc_bc_info.isMcRule, n->mc_bc_info.filterRule.flowId);
        seq_put_hex(m, &n->mc_bc_info, sizeof n->mc_bc_info);
        seq_printf(m, "\n");
    }
    return 0;
}

int show_qos(struct seq_file *m, void *) EXCLUDES(update_waninfo_lock)
{
    mutex_guard guard(&update_waninfo_lock);
    const vlm_tr142_qos_queues_t &q = g_vlm_tr142_qosinfo;
    seq_printf(m, "qos_Enable=%u qos_user_QueueNum=%u qos_omci_QueueNum=%u queues_in_use=%d\n",
               static_cast<unsigned>(q.qos_Enable), static_cast<unsigned>(q.qos_user_QueueNum),
               static_cast<unsigned>(q.qos_omci_QueueNum), vlm_tr142_qos_get_queue_num());
    for (unsigned i = 0; i < VLM_TR142_QUEUE_NUM_MAX; i++) {
        const vlm_tr142_qos_queue_conf_t &c = q.queue[i];
        seq_printf(m, "queue=%u enable=%u type=%d priority=%u weight=%u pir=%u cir=%u\n", i,
                   static_cast<unsigned>(c.enable), static_cast<int>(c.type), c.priority, c.weight, c.pir, c.cir);
    }
    return 0;
}

int show_counters(struct seq_file *m, void *)
{
    seq_printf(m,
               "send_success=%u send_fail=%u resend_success=%u resend_max=%u resend_loop_max=%u no_skb=%u no_mem=%u\n",
               READ_ONCE(g_vlm_tr142_ctrl.send_success), READ_ONCE(g_vlm_tr142_ctrl.send_fail),
               READ_ONCE(g_vlm_tr142_ctrl.resend_success), READ_ONCE(g_vlm_tr142_ctrl.resend_max),
               READ_ONCE(g_vlm_tr142_ctrl.resend_loop_max), READ_ONCE(g_vlm_tr142_ctrl.no_skb),
               READ_ONCE(g_vlm_tr142_ctrl.no_mem));
    return 0;
}

int show_options(struct seq_file *m, void *)
{
    seq_printf(m,
               "log_module=0x%x log_level=%u device_type=%u tr247_set_rule_for_unmatched_veip=%u "
               "tr247_rule_type_for_unmatched_veip=%u rule_type_for_pptp=%u specific_rule_for_unmatched_veip=%u "
               "ds_ignore_pbit=%u nl_pid=%d\n",
               READ_ONCE(g_vlm_tr142_ctrl.log_module), READ_ONCE(g_vlm_tr142_ctrl.log_level),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.device_type)),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip)),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip)),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp)),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip)),
               static_cast<unsigned>(READ_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit)), READ_ONCE(vlm_tr142_nl_pid));
    return 0;
}

template <int (*Show)(struct seq_file *, void *)>
int open_table(struct inode *, struct file *file)
{
    return single_open(file, Show, nullptr);
}

template <int (*Show)(struct seq_file *, void *)>
constexpr struct proc_ops table_ops = {
    .proc_open = open_table<Show>,
    .proc_read = seq_read,
    .proc_write = nullptr,
    .proc_lseek = seq_lseek,
    .proc_release = single_release,
};

struct table_file {
    const char *name;
    const struct proc_ops *ops;
};

const table_file table_files[] = {
    {"wan", &table_ops<show_wan>},
    {"veip", &table_ops<show_veip>},
    {"connections", &table_ops<show_connections>},
    {"engine", &table_ops<show_engine>},
    {"l2", &table_ops<show_l2>},
    {"mcbc", &table_ops<show_mcbc>},
    {"qos", &table_ops<show_qos>},
    {"counters", &table_ops<show_counters>},
    {"options", &table_ops<show_options>},
};

} // namespace

// Without debugfs there is no directory, and the module runs as it would
// with one: nothing depends on these files.
void vlm_tr142_init_debugfs(void)
{
    vlm_tr142_debugfs_dir = debugfs_create_dir("vlm_tr142", nullptr);
    if (vlm_tr142_debugfs_dir == nullptr)
        return;
    for (const table_file &f : table_files)
        debugfs_create_file(f.name, 0444, vlm_tr142_debugfs_dir, f.ops);
}

// Before the tables are freed: once this returns, no reader walks them.
void vlm_tr142_exit_debugfs(void)
{
    debugfs_remove_recursive(vlm_tr142_debugfs_dir);
    vlm_tr142_debugfs_dir = nullptr;
}

void vlm_tr142_debugfs_forget(void)
{
    vlm_tr142_debugfs_dir = nullptr;
}
