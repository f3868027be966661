// Module start and stop, the agent netlink channel, the proc files and the
// control device.
#include "vlm_tr142_module.h"

// ---- module-wide state; zero before start, and zeroed again by start ----
vlm_tr142_control_t g_vlm_tr142_ctrl;
vlm_tr142_veipinfo_list_t g_vlm_tr142_veipinfo;
vlm_tr142_connection_list_t g_vlm_tr142_connection_list;
vlm_tr142_waninfo_list_t g_vlm_tr142_waninfo;
vlm_tr142_l2info_list_t g_vlm_tr142_l2info;
vlm_tr142_mc_bcinfo_list_t g_vlm_tr142_mc_bcinfo;
vlm_tr142_qos_queues_t g_vlm_tr142_qosinfo;
struct mutex update_waninfo_lock;
struct mutex g_vlm_tr142_l2info_lock;
struct mutex g_vlm_tr142_mc_bcinfo_lock;
struct sock *vlm_tr142_nl_sk;
std::int32_t vlm_tr142_nl_pid;
omci_dmm_cb_t omci_cb;
