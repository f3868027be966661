// Module start and stop, and the state every area shares.
#include "vlm_tr142_module.h"

// ---- module-wide state; zero before start, and zeroed again by start ----
vlm_tr142_control_t g_vlm_tr142_ctrl;
vlm_tr142_veipinfo_list_t g_vlm_tr142_veipinfo;
vlm_tr142_connection_list_t g_vlm_tr142_connection_list;
vlm_tr142_waninfo_list_t g_vlm_tr142_waninfo;
vlm_tr142_l2info_list_t g_vlm_tr142_l2info;
vlm_tr142_mc_bcinfo_list_t g_vlm_tr142_mc_bcinfo;
vlm_tr142_qos_queues_t g_vlm_tr142_qosinfo;
// Serialises VEIP and WAN operations with proc writes that change their options. The queue-count
// write also holds it from reading g_vlm_tr142_qosinfo to updating it.
struct mutex update_waninfo_lock;
struct mutex g_vlm_tr142_l2info_lock;
struct mutex g_vlm_tr142_mc_bcinfo_lock;
// Held from vlm_tr142_nl_msg_begin to vlm_tr142_nl_msg_end, even when begin returns null, so each
// begin needs its end.
struct mutex vlm_tr142_nl_send_lock;
omci_dmm_cb_t omci_cb;

// WRITE_ONCE pairs with senders that read fields such as resend_loop_max without a lock shared
// with the proc writers. rule_type_for_pptp is not set here and keeps the zero from the earlier
// clear.
void vlm_tr142_init_control_option(void)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_ALL);
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_INFO);
    WRITE_ONCE(g_vlm_tr142_ctrl.device_type, 2);
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, TR142_RULE_TYPE_SMUX);
    WRITE_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_fail, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_max, 0);
    // Counts attempts, the first included: three -EAGAIN results in a row end the message, add one
    // to send_fail and raise resend_max to at least 3.
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_loop_max, 3);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_skb, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_mem, 0);
    // At 0 records go out as built; at 1 the sender clears both priority bits and values from
    // downstream filters.
    WRITE_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit, 0);
}

static void vlm_tr142_clear_control_block(void)
{
    __builtin_memset(&g_vlm_tr142_ctrl, 0, sizeof g_vlm_tr142_ctrl);
}

// A start after a stop in the same image must behave as a fresh load, with
// nothing of the earlier run left in the statics.
static void vlm_tr142_forget_previous_run(void)
{
    vlm_tr142_clear_control_block();
    WRITE_ONCE(vlm_tr142_nl_sk, static_cast<struct sock *>(nullptr));
    // Zero means no agent: sends are refused until a received message supplies a port id.
    WRITE_ONCE(vlm_tr142_nl_pid, 0);
    __builtin_memset(&omci_cb, 0, sizeof omci_cb);
    vlm_tr142_procfs_forget();
    vlm_tr142_debugfs_forget();
    vlm_tr142_ioctl_forget();
}

// Zeroing must come first, since INIT_LIST_HEAD then points the head at itself; the reverse order
// would leave null links instead of an empty list.
template <typename Node>
static void vlm_tr142_head_init(Node *head)
{
    __builtin_memset(static_cast<void *>(head), 0, sizeof(*head));
    INIT_LIST_HEAD(&head->list);
}

static void vlm_tr142_fill_callbacks(void)
{
    omci_cb.omci_dm_veip_info_set = vlm_tr142_veip_info_set;
    omci_cb.omci_dm_veip_info_del = vlm_tr142_veip_info_del;
    omci_cb.omci_dm_l2_info_set = vlm_tr142_l2_info_set;
    omci_cb.omci_dm_l2_info_del = vlm_tr142_l2_info_del;
    omci_cb.omci_dm_ds_mc_bc_info_set = vlm_tr142_mc_bc_info_set;
    omci_cb.omci_dm_ds_mc_bc_info_del = vlm_tr142_mc_bc_info_del;
    omci_cb.omci_dm_qos_dscp2pbit_set = vlm_tr142_qos_dscp2pbit_set;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_add = vlm_tr142_vlanGroupMacLimit_add;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_set = vlm_tr142_vlanGroupMacLimit_set;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_del = vlm_tr142_vlanGroupMacLimit_del;
}

int vlm_tr142_module_init(void)
{
    // Must precede vlm_tr142_nl_init, or it would wipe the new socket handle.
    vlm_tr142_forget_previous_run();
    mutex_init(&vlm_tr142_nl_send_lock);

    // Without a socket every later message fails the sender's first check.
    vlm_tr142_nl_init();

    // Everything logged until the defaults below sees this all-zero block.
    vlm_tr142_clear_control_block();

    vlm_tr142_head_init(&g_vlm_tr142_veipinfo);
    vlm_tr142_head_init(&g_vlm_tr142_connection_list);
    vlm_tr142_head_init(&g_vlm_tr142_waninfo);
    vlm_tr142_head_init(&g_vlm_tr142_l2info);
    vlm_tr142_head_init(&g_vlm_tr142_mc_bcinfo);
    __builtin_memset(&g_vlm_tr142_qosinfo, 0, sizeof g_vlm_tr142_qosinfo);

    // Ready before callbacks are registered and proc files appear, because option writes take
    // update_waninfo_lock.
    mutex_init(&update_waninfo_lock);
    mutex_init(&g_vlm_tr142_l2info_lock);
    mutex_init(&g_vlm_tr142_mc_bcinfo_lock);

    vlm_tr142_fill_callbacks();
    omci_dmm_cb_register(&omci_cb);

    vlm_tr142_init_procfs();
    vlm_tr142_init_ioctl();
    vlm_tr142_init_control_option();
    vlm_tr142_init_debugfs();

    printk("Velmora TR-142 Module initialized.\n");
    // Start succeeds even without a socket or proc files; those failures are only logged.
    return 0;
}

// Entry points are withdrawn before the tables are freed, so that later requests do not reach
// released nodes.
void vlm_tr142_module_exit(void)
{
    vlm_tr142_exit_debugfs();
    // Waits for a send in progress; later sends find no socket and return -1.
    vlm_tr142_nl_exit();
    vlm_tr142_exit_ioctl();
    vlm_tr142_exit_procfs();
    omci_dmm_cb_unregister();

    vlm_tr142_veip_info_free();
    vlm_tr142_l2_info_free();
    vlm_tr142_mc_bc_info_free();
    vlm_tr142_waninfo_free();
    vlm_tr142_connection_list_free();

    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Velmora TR-142 Module unregistered.\n");
}
