// OMCI records that several suites build the same way.
#pragma once

#include "omci_dm_sd.h"

namespace tr142_test {

// A VEIP flow in both directions whose frames carry inner VLAN vid; a WAN
// with that VLAN id (or 0) takes it.
inline omci_dm_veip_info_t tagged_veip(unsigned connectionId, unsigned flowId, unsigned vid)
{
    omci_dm_veip_info_t r{};
    r.connectionId = connectionId;
    r.direction = OMCI_RULE_DIR_BOTH;
    r.flowId = flowId;
    r.usFilterRule.filterMask =
        static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT);
    r.usFilterRule.innerTagIf = 1;
    r.usFilterRule.innerTagVid = vid;
    r.dsFilterRule = r.usFilterRule;
    return r;
}

} // namespace tr142_test
