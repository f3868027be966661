// Lock mistakes that the compile-time analysis must refuse; each MISTAKE
// value is compiled on its own and must fail with its own diagnostic.
#include "vlm_tr142_module.h"

#if MISTAKE == 1
// An operation that needs the WAN lock, called without it.
unsigned int connection_of_an_interface(unsigned int ifIndex)
{
    return vlm_tr142_connection_entry_get_by_ifIndex(ifIndex) != nullptr;
}
#elif MISTAKE == 2
// A guarded table read without its lock.
unsigned int queue_count()
{
    return g_vlm_tr142_qosinfo.qos_omci_QueueNum;
}
#elif MISTAKE == 3
// An operation that takes the WAN lock itself, called with it held.
int update_holding_the_lock(const vlm_tr142_qos_queues_t *queues)
{
    mutex_guard guard(&update_waninfo_lock);
    return vlm_tr142_qos_queue_info_update(queues);
}
#elif MISTAKE == 4
// The lock taken and not given back on one path.
int half_locked(bool early)
{
    mutex_lock(&g_vlm_tr142_l2info_lock);
    if (early)
        return 0;
    mutex_unlock(&g_vlm_tr142_l2info_lock);
    return 1;
}
#else
#error "MISTAKE must be 1 to 4"
#endif
