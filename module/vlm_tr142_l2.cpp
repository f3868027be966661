// Switch classification rules and their priority, the L2 bridge flows, and
// the DSCP-to-P-bit table and VLAN-group MAC limits passed on to the switch.
#include "vlm_tr142_module.h"

// ---------------------------------------------------------------------------
// Classification rules
// ---------------------------------------------------------------------------

static bool filter_has(const omci_dm_filter_rule_t &filter, std::int32_t bit)
{
    return (static_cast<std::int32_t>(filter.filterMask) & bit) != 0;
}

// Weight of the TPID/VID/PRI/DEI bits of one tag: the more of a tag a filter
// pins down, the more specific (and the higher ranked) its rule.
static int tag_weight(const omci_dm_filter_rule_t &filter, std::int32_t tpid, std::int32_t vid, std::int32_t pri,
                      std::int32_t dei)
{
    int weight = 0;

    if (filter_has(filter, tpid))
        weight += VLM_TR142_WEIGHT_HAVE_TAGIF;
    if (filter_has(filter, vid))
        weight += VLM_TR142_WEIGHT_HAVE_VID;
    if (filter_has(filter, pri))
        weight += VLM_TR142_WEIGHT_HAVE_PRI;
    if (dei != 0 && filter_has(filter, dei))
        weight += VLM_TR142_WEIGHT_HAVE_DEI;
    return weight;
}

int vlm_tr142_count_rule_tagging_weight(omci_dm_filter_rule_t filter_rule)
{
    const bool outer_tagif = filter_has(filter_rule, OMCI_DM_FILTER_OUTER_TAGIf_BIT);
    const bool inner_tagif = filter_has(filter_rule, OMCI_DM_FILTER_INNER_TAGIf_BIT);
    const bool outer_tagged = outer_tagif && filter_rule.outerTagIf == 1;
    const bool single_tagged = inner_tagif && filter_rule.innerTagIf == 1;
    int weight;

    if (outer_tagged) {
        // Only a frame with both tags is weighed, and then by its outer tag.
        weight = single_tagged ? tag_weight(filter_rule, OMCI_DM_FILTER_OUTER_TPID_BIT, OMCI_DM_FILTER_OUTER_VID_BIT,
                                            OMCI_DM_FILTER_OUTER_PRI_BIT, OMCI_DM_FILTER_OUTER_DEI_BIT)
                               : 0;
    } else if (single_tagged) {
        weight = tag_weight(filter_rule, OMCI_DM_FILTER_INNER_TPID_BIT, OMCI_DM_FILTER_INNER_VID_BIT,
                            OMCI_DM_FILTER_INNER_PRI_BIT, OMCI_DM_FILTER_INNER_DEI_BIT);
    } else if (outer_tagif || inner_tagif) {
        weight = 0;
    } else {
        // Nothing said about tags: the inner DEI bit does not count here.
        weight = tag_weight(filter_rule, OMCI_DM_FILTER_INNER_TPID_BIT, OMCI_DM_FILTER_INNER_VID_BIT,
                            OMCI_DM_FILTER_INNER_PRI_BIT, 0);
    }

    if (filter_has(filter_rule, OMCI_DM_FILTER_ETHERTYPE))
        weight += VLM_TR142_WEIGHT_HAVE_ETHERTYPE;
    if (filter_has(filter_rule, OMCI_DM_FILTER_DSCP_BIT))
        weight += VLM_TR142_WEIGHT_HAVE_DSCP;
    return weight;
}

int vlm_tr142_cls_filter_rule_add(vx_cls_filter_rule_t *pclsfilterRule, omci_dm_filter_rule_t filter_rule)
{
    // The switch takes the mask as it is (an egress interface bit included);
    // only the egress interface id itself has no place in its record.
    pclsfilterRule->filterMask = static_cast<vx_cls_filter_mask_t>(filter_rule.filterMask);
    pclsfilterRule->flowId = filter_rule.flowId;
    pclsfilterRule->outerTagIf = filter_rule.outerTagIf;
    pclsfilterRule->innerTagIf = filter_rule.innerTagIf;
    pclsfilterRule->outerTagTpid = filter_rule.outerTagTpid;
    pclsfilterRule->outerTagVid = filter_rule.outerTagVid;
    pclsfilterRule->outerTagPri = filter_rule.outerTagPri;
    pclsfilterRule->outerTagDei = filter_rule.outerTagDei;
    pclsfilterRule->innerTagTpid = filter_rule.innerTagTpid;
    pclsfilterRule->innerTagVid = filter_rule.innerTagVid;
    pclsfilterRule->innerTagPri = filter_rule.innerTagPri;
    pclsfilterRule->innerTagDei = filter_rule.innerTagDei;
    pclsfilterRule->etherType = filter_rule.etherType;
    for (std::size_t i = 0; i < sizeof(pclsfilterRule->dscp); i++)
        pclsfilterRule->dscp[i] = filter_rule.dscp[i];
    pclsfilterRule->egressPortMask = filter_rule.egressPortMask;
    return 0;
}

int vlm_tr142_cls_tag_action_add(vx_cls_rule_action_t *pclsruleAction, omci_pon_wan_vlan_action_t tag_action)
{
    // The switch enums carry the same values as the OMCI ones.
    pclsruleAction->tagAction = static_cast<vx_cls_tag_action_t>(tag_action.tagAction);
    pclsruleAction->tagTpidAction = static_cast<vx_cls_tpid_action_t>(tag_action.tagTpidAction);
    pclsruleAction->tagVidAction = static_cast<vx_cls_vid_action_t>(tag_action.tagVidAction);
    pclsruleAction->tagPriAction = static_cast<vx_cls_pri_action_t>(tag_action.tagPriAction);
    pclsruleAction->tagDeiAction = static_cast<vx_cls_dei_action_t>(tag_action.tagDeiAction);
    pclsruleAction->assignedTpid = tag_action.assignedTpid;
    pclsruleAction->assignedVid = tag_action.assignedVid;
    pclsruleAction->assignedPri = tag_action.assignedPri;
    pclsruleAction->assignedDei = tag_action.assignedDei;
    return 0;
}

// With ds_ignore_pbit a downstream rule matches whatever P-bits the frame has.
static void cls_rule_ignore_ds_pbit(vx_cls_rule_t *rule)
{
    const std::int32_t pri_bits = VX_CLS_FILTER_OUTER_PRI_BIT | VX_CLS_FILTER_INNER_PRI_BIT;

    rule->filterRule.filterMask =
        static_cast<vx_cls_filter_mask_t>(static_cast<std::int32_t>(rule->filterRule.filterMask) & ~pri_bits);
    rule->filterRule.outerTagPri = 0;
    rule->filterRule.innerTagPri = 0;
}

int vlm_tr142_cls_rule_add(unsigned int connectionId, unsigned int flowId, unsigned int ingressportmask,
                           int direction, int dsPriAct, unsigned int dsPri, omci_dm_filter_rule_t filter_rule,
                           omci_pon_wan_vlan_action_t outerTagAct, omci_pon_wan_vlan_action_t innerTagAct,
                           unsigned int rulePriority)
{
    vx_cls_rule_t rule{};

    TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO,
              "index:%u, flowid:%u, ingressportmask:%d, %s, dsPriAct:%d, dsPri:%d, rulePriority:%d\n", connectionId,
              flowId, static_cast<int>(ingressportmask), direction == TR142_RULE_DIRECTION_US ? "DIR_US" : "DIR_DS",
              dsPriAct, static_cast<int>(dsPri), static_cast<int>(rulePriority));

    rule.index = connectionId;
    rule.flowId = flowId;
    rule.rulePriority = rulePriority;
    rule.direction = static_cast<vx_cls_dir_t>(direction);
    rule.ingressPortMask = ingressportmask;
    rule.dsPriAct = static_cast<vx_cls_ds_pri_act_t>(dsPriAct);
    rule.dsPri = dsPri;
    vlm_tr142_cls_filter_rule_add(&rule.filterRule, filter_rule);
    vlm_tr142_cls_tag_action_add(&rule.outerTagAct, outerTagAct);
    vlm_tr142_cls_tag_action_add(&rule.innerTagAct, innerTagAct);

    if (direction == TR142_RULE_DIRECTION_DS && READ_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit) == 1)
        cls_rule_ignore_ds_pbit(&rule);

    // The caller takes the rule as installed whatever the driver says.
    vx_cls_rule_add(&rule);
    return 0;
}

int vlm_tr142_cls_rule_delete(unsigned int connectionId)
{
    TR142_LOG(TR142_LOG_MOD_L2, TR142_LOG_LEVEL_INFO, "index:%u\n", connectionId);
    // One delete removes the rules of both directions filed under the id.
    vx_cls_rule_delete(connectionId);
    return 0;
}
