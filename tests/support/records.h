// The OMCI records the tests, fuzzers and benchmarks build: every VEIP
// record builder lives here, so a record means the same in every suite.
#pragma once

#include <cstdint>

#include "omci_dm_sd.h"

namespace tr142_test {

inline void add_mask(omci_dm_filter_rule_t &f, std::uint32_t bits)
{
    f.filterMask = static_cast<omci_dm_filter_mask_t>(static_cast<std::uint32_t>(f.filterMask) | bits);
}

// A filter on the given bits only; every value is 0.
inline omci_dm_filter_rule_t filter_of(std::uint32_t mask)
{
    omci_dm_filter_rule_t f{};
    f.filterMask = static_cast<omci_dm_filter_mask_t>(mask);
    return f;
}

// Frames that carry an inner tag with VLAN vid.
inline omci_dm_filter_rule_t tagged_filter(unsigned vid)
{
    omci_dm_filter_rule_t f = filter_of(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT);
    f.innerTagIf = 1;
    f.innerTagVid = vid;
    return f;
}

// Frames without an inner tag.
inline omci_dm_filter_rule_t untagged_filter()
{
    omci_dm_filter_rule_t f = filter_of(OMCI_DM_FILTER_INNER_TAGIf_BIT);
    f.innerTagIf = 0;
    return f;
}

// A VEIP flow with empty filters: it matches every WAN.
inline omci_dm_veip_info_t veip(unsigned connectionId, unsigned flowId, omci_rule_dir_t dir = OMCI_RULE_DIR_BOTH)
{
    omci_dm_veip_info_t r{};
    r.connectionId = connectionId;
    r.flowId = flowId;
    r.direction = dir;
    return r;
}

// Upstream frames with this inner VLAN id (the VID bit alone, no tag bit).
inline omci_dm_veip_info_t veip_vid(unsigned connectionId, unsigned flowId, unsigned vid)
{
    omci_dm_veip_info_t r = veip(connectionId, flowId);
    add_mask(r.usFilterRule, OMCI_DM_FILTER_INNER_VID_BIT);
    r.usFilterRule.innerTagVid = vid;
    return r;
}

// Frames in both directions carry inner VLAN vid; a WAN with that VLAN id
// (or 0) takes it.
inline omci_dm_veip_info_t tagged_veip(unsigned connectionId, unsigned flowId, unsigned vid,
                                       omci_rule_dir_t dir = OMCI_RULE_DIR_BOTH)
{
    omci_dm_veip_info_t r = veip(connectionId, flowId, dir);
    r.usFilterRule = tagged_filter(vid);
    r.dsFilterRule = r.usFilterRule;
    return r;
}

// Untagged upstream frames, any downstream frame.
inline omci_dm_veip_info_t untagged_veip(unsigned connectionId, unsigned flowId,
                                         omci_rule_dir_t dir = OMCI_RULE_DIR_BOTH)
{
    omci_dm_veip_info_t r = veip(connectionId, flowId, dir);
    r.usFilterRule = untagged_filter();
    return r;
}

// Untagged upstream PPPoE frames: matches no IPoE or bridged WAN, yet asks
// for the specific rule.
inline omci_dm_veip_info_t veip_untagged_pppoe(unsigned connectionId, unsigned flowId)
{
    omci_dm_veip_info_t r = veip(connectionId, flowId);
    add_mask(r.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_ETHERTYPE);
    r.usFilterRule.innerTagIf = 0;
    r.usFilterRule.etherType = 0x8864;
    return r;
}

// The record with its downstream priority assigned.
inline omci_dm_veip_info_t with_ds_priority(omci_dm_veip_info_t r, unsigned priority)
{
    r.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    r.dsPriority = priority;
    return r;
}

// A flow whose upstream frames must carry an outer tag: with TR-247 off it
// matches no WAN, with TR-247 on it matches every WAN but the transparent
// one. It modifies and tags, and assigns downstream priority 4.
inline omci_dm_veip_info_t unmatched_veip(unsigned connectionId, unsigned flowId)
{
    omci_dm_veip_info_t v = veip(connectionId, flowId);
    v.usFilterRule = filter_of(OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT);
    v.usFilterRule.outerTagIf = 1;
    v.usFilterRule.innerTagVid = 100;
    v.dsFilterRule = filter_of(OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT);
    v.dsFilterRule.innerTagVid = 100;
    v.dsFilterRule.innerTagPri = 3;
    v.usOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    v.usOuterTagAct.assignedVid = 55;
    v.dsInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TAGGING;
    v.dsInnerTagAct.assignedVid = 66;
    return with_ds_priority(v, 4);
}

// Flow 9 on a bridged WAN: upstream single-tagged IPv4 with inner VID 100,
// carried transparently; values whose mask bit is clear are set too, so a
// rule that copies them unmasked shows.
inline omci_dm_veip_info_t bridged_veip(unsigned connectionId)
{
    omci_dm_veip_info_t v = veip(connectionId, 9);
    v.usFilterRule = filter_of(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT |
                               OMCI_DM_FILTER_ETHERTYPE | OMCI_DM_FILTER_OUTER_TAGIf_BIT);
    v.usFilterRule.outerTagIf = 0;
    v.usFilterRule.innerTagIf = 1;
    v.usFilterRule.innerTagVid = 100;
    v.usFilterRule.innerTagPri = 6; // not filtered on: its bit is clear
    v.usFilterRule.etherType = 0x0800;
    v.usInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT;
    v.usInnerTagAct.tagTpidAction = OMCI_PON_WAN_VLAN_TPID_COPY_FROM_1ST_TAG;
    v.usInnerTagAct.tagVidAction = OMCI_PON_WAN_VLAN_VID_TRANSPARENT;
    v.usInnerTagAct.tagPriAction = OMCI_PON_WAN_VLAN_PRI_TRANSPARENT;
    v.usInnerTagAct.tagDeiAction = OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG;
    v.usInnerTagAct.assignedDei = 1;
    v.dsFilterRule = filter_of(OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT | OMCI_DM_FILTER_DSCP_BIT);
    v.dsFilterRule.outerTagIf = 1;
    v.dsFilterRule.innerTagVid = 100;
    v.dsFilterRule.innerTagPri = 2;
    v.dsInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT;
    v.dsInnerTagAct.assignedVid = 77;
    v.dsPriority = 5; // the priority action stays NOP
    return v;
}

} // namespace tr142_test
