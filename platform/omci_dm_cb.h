// The OMCI data-model manager's callback table and operations.
#ifndef OMCI_DM_CB_H
#define OMCI_DM_CB_H

#include "omci_dm_sd.h"

// Connects the module with the OMCI data-model manager, with calls in both directions. The module
// fills this table of function pointers and passes it to omci_dmm_cb_register, and the manager
// then calls in through the slots. The module itself calls the omci_dmm_qos_flow functions. Set
// slots mostly take a whole record, while del slots take just identifiers.
typedef struct omci_dmm_cb_s {
    int (*omci_dm_pon_wan_info_set)(omci_dm_pon_wan_info_t *pPonWanInfo);
    int (*omci_dm_pon_wan_info_del)(unsigned int wanIdx);
    int (*omci_dm_ds_mc_bc_info_set)(omci_dm_ds_bc_mc_info_t *pMCASTInfo);
    int (*omci_dm_ds_mc_bc_info_del)(unsigned int connectionId);
    int (*omci_dm_veip_info_set)(omci_dm_veip_info_t *pVeipInfo);
    int (*omci_dm_veip_info_del)(unsigned int connectionId);
    int (*omci_dm_l2_info_set)(omci_dm_l2_info_t *pL2Info);
    int (*omci_dm_l2_info_del)(unsigned int connectionId);
    int (*omci_dm_qos_dscp2pbit_set)(omci_dm_qos_dscp2pbit_t *pDscp2PbitTable);
    int (*omci_dm_l2_vlanGroupMacLimit_add)(unsigned int portId, int limiter, int *vlanGroupId);
    int (*omci_dm_l2_vlanGroupMacLimit_set)(int vlanGroupId, int vid, int limiter);
    int (*omci_dm_l2_vlanGroupMacLimit_del)(int vlanGroupId, int vid);
} omci_dmm_cb_t;

TR142_ABI_ASSERT(sizeof(omci_dmm_cb_t) == 12 * sizeof(void *));

// The manager is C in the kernel.
#if defined(__cplusplus)
extern "C" {
#endif
int omci_dmm_cb_register(omci_dmm_cb_t *cb);
int omci_dmm_cb_unregister(void);
int omci_dmm_qos_flow_get(omci_dm_flow_config_t *config);
int omci_dmm_qos_flow_set(omci_dm_flow_config_t *config);
int omci_dmm_qos_flow_expand(unsigned int flowId, unsigned int num, omci_dm_flow_config_t *configs);
#if defined(__cplusplus)
}
#endif

#endif /* OMCI_DM_CB_H */
