// Text dumps of the options, the agent channel counters and every table, on
// the kernel log. Dumps are for the operator: each line is written whatever
// the logging options say.
#include "vlm_tr142_module.h"

// Each table dump takes the mutex of its table, walks the entries and prints the plain fields. It
// then hands the filter rule and tag actions of a record to two shared printers, which also show
// enumeration values by name. VEIP and L2 records first pass through a small struct of pointers,
// so that one routine can print both kinds by direction. The options and the channel counters are
// read one by one without a mutex. No dump changes what it prints, and a caller must not already
// hold the mutex that the dump takes.
const char *const vlm_tr142_str_tagAction[5] = {
    "TAGIF_TRANSPARENT", "TAGIF_TAGGING", "TAGIF_MODIFY", "TAGIF_REMOVE", "TAGIF_END",
};
// The position in the table is the numeric value of the action, so the order must follow the
// enumeration. The end marker has an entry too: 3 prints as TPID_END, and 4 is the first value to
// print as UNKNOWN.
const char *const vlm_tr142_str_tagTpidAction[4] = {
    "TPID_ASSIGN",
    "TPID_COPY_FROM_1ST_TAG",
    "TPID_COPY_FROM_2ND_TAG",
    "TPID_END",
};
// Position 3 means transparent here but is the end marker in the TPID and DEI tables, so a value
// must be looked up in the table of its own field.
const char *const vlm_tr142_str_tagVidAction[5] = {
    "VID_ASSIGN", "VID_COPY_FROM_1ST_TAG", "VID_COPY_FROM_2ND_TAG", "VID_TRANSPARENT", "VID_END",
};
// Priority has one more source than VID, the DSCP remap at position 3, which moves transparent to
// position 4.
const char *const vlm_tr142_str_tagPriAction[6] = {
    "PRI_ASSIGN", "PRI_COPY_FROM_1ST_TAG", "PRI_COPY_FROM_2ND_TAG", "PRI_COPY_FROM_DSCP_REMAP", "PRI_TRANSPARENT",
    "PRI_END",
};
const char *const vlm_tr142_str_tagDeiAction[4] = {
    "DEI_ASSIGN",
    "DEI_COPY_FROM_1ST_TAG",
    "DEI_COPY_FROM_2ND_TAG",
    "DEI_END",
};
// Shared by the VEIP and L2 dumps, which both show the direction as number and name.
const char *const vlm_tr142_str_direction[4] = {
    "DIR_ONLY_US",
    "DIR_ONLY_DS",
    "DIR_BOTH",
    "DIR_END",
};
const char *const vlm_tr142_str_dsPriorityAct[3] = {
    "DS_PRI_ACT_NOP",
    "DS_PRI_ACT_ASSIGN",
    "DS_PRI_ACT_END",
};

#define VLM_TR142_DUMP_SEPARATOR "\n---------------\n"

// The name of an enumeration value. Records come from outside, so a value
// beyond the table is named "UNKNOWN" rather than read past the table.
template <std::size_t N>
static const char *vlm_tr142_name_of(const char *const (&table)[N], long long value)
{
    // N is deduced from the array itself, so a table that gains an entry needs no change here.
    // With the five entries of the tag action table, 4 gives TAGIF_END, while 5 and -1 both give
    // UNKNOWN.
    if (value < 0 || static_cast<unsigned long long>(value) >= N)
        return "UNKNOWN";
    return table[value];
}

static void vlm_tr142_dump_separator(void)
{
    // The macro is passed as the format string itself, so its text must stay free of percent
    // signs.
    printk(VLM_TR142_DUMP_SEPARATOR);
}

// Prints the raw mask, then one line for each field whose bit is set. A field without its bit is
// left out even if it holds a value, because it takes no part in the match. A mask with just the
// outer VID bit gives two lines, the mask and FILTER_OUTER_VID. The result is 0 in all cases.
int vlm_tr142_filter_rule_info_dump(omci_dm_filter_rule_t filter_rule)
{
    // One unsigned copy serves both the hex print and the bit tests below.
    const auto mask = static_cast<std::uint32_t>(filter_rule.filterMask);
    printk("filterMask: 0x%x\n", mask);
    if (mask & OMCI_DM_FILTER_FLOWID_BIT)
        printk("FILTER_FLOWID: %u\n", filter_rule.flowId);
    if (mask & OMCI_DM_FILTER_OUTER_TAGIf_BIT)
        printk("FILTER_OUTER_TAGIf: %u\n", filter_rule.outerTagIf);
    if (mask & OMCI_DM_FILTER_INNER_TAGIf_BIT)
        printk("FILTER_INNER_TAGIf: %u\n", filter_rule.innerTagIf);
    if (mask & OMCI_DM_FILTER_OUTER_TPID_BIT)
        printk("FILTER_OUTER_TPID: 0x%04x\n", filter_rule.outerTagTpid);
    if (mask & OMCI_DM_FILTER_OUTER_VID_BIT)
        printk("FILTER_OUTER_VID: %u\n", filter_rule.outerTagVid);
    if (mask & OMCI_DM_FILTER_OUTER_PRI_BIT)
        printk("FILTER_OUTER_PRI: %u\n", filter_rule.outerTagPri);
    if (mask & OMCI_DM_FILTER_OUTER_DEI_BIT)
        printk("FILTER_OUTER_DEI: %u\n", filter_rule.outerTagDei);
    if (mask & OMCI_DM_FILTER_INNER_TPID_BIT)
        printk("FILTER_INNER_TPID: 0x%04x\n", filter_rule.innerTagTpid);
    if (mask & OMCI_DM_FILTER_INNER_VID_BIT)
        printk("FILTER_INNER_VID: %u\n", filter_rule.innerTagVid);
    if (mask & OMCI_DM_FILTER_INNER_PRI_BIT)
        printk("FILTER_INNER_PRI: %u\n", filter_rule.innerTagPri);
    if (mask & OMCI_DM_FILTER_INNER_DEI_BIT)
        printk("FILTER_INNER_DEI: %u\n", filter_rule.innerTagDei);
    if (mask & OMCI_DM_FILTER_ETHERTYPE)
        printk("FILTER_ETHERTYPE: 0x%04x\n", filter_rule.etherType);
    // The eight bytes are printed raw in array order, with no attempt to list the DSCP values they
    // select.
    if (mask & OMCI_DM_FILTER_DSCP_BIT) {
        const std::uint8_t *d = filter_rule.dscp;
        printk("FILTER_DSCP: %02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x\n", d[0], d[1], d[2], d[3], d[4], d[5], d[6],
               d[7]);
    }
    // The port field is a mask and is shown in hex, whereas the interface below is a single number
    // and is shown in decimal.
    if (mask & OMCI_DM_FILTER_EGRESS_PORT_BIT)
        printk("FILTER_EGRESS_PORT: 0x%x\n", filter_rule.egressPortMask);
    if (mask & OMCI_DM_FILTER_EGRESS_IF_ID_BIT)
        printk("FILTER_EGRESS_IF_ID: %u\n", filter_rule.egressIfId);
    return 0;
}

int vlm_tr142_vlan_action_info_dump(omci_pon_wan_vlan_action_t vlan_action)
{
    printk("tagAction: %u (%s)\n", static_cast<unsigned>(vlan_action.tagAction),
           vlm_tr142_name_of(vlm_tr142_str_tagAction, vlan_action.tagAction));
    // The remaining fields describe a tag to be written, so they are shown just for tagging and
    // modify. Transparent, remove and unknown values stop after the first line: a tagAction of 3
    // prints "3 (TAGIF_REMOVE)" and nothing more.
    if (vlan_action.tagAction != OMCI_PON_WAN_VLAN_TAGIF_TAGGING &&
        vlan_action.tagAction != OMCI_PON_WAN_VLAN_TAGIF_MODIFY)
        return 0;
    printk("tagTpidAction: %u (%s)\n", static_cast<unsigned>(vlan_action.tagTpidAction),
           vlm_tr142_name_of(vlm_tr142_str_tagTpidAction, vlan_action.tagTpidAction));
    printk("tagVidAction: %u (%s)\n", static_cast<unsigned>(vlan_action.tagVidAction),
           vlm_tr142_name_of(vlm_tr142_str_tagVidAction, vlan_action.tagVidAction));
    printk("tagPriAction: %u (%s)\n", static_cast<unsigned>(vlan_action.tagPriAction),
           vlm_tr142_name_of(vlm_tr142_str_tagPriAction, vlan_action.tagPriAction));
    printk("tagDeiAction: %u (%s)\n", static_cast<unsigned>(vlan_action.tagDeiAction),
           vlm_tr142_name_of(vlm_tr142_str_tagDeiAction, vlan_action.tagDeiAction));
    // The assigned values are printed even when the matching action copies from a tag. Read them
    // together with the action lines above: assignedVid is the VID written when tagVidAction is
    // VID_ASSIGN.
    printk("assignedTpid: 0x%04x\n", static_cast<unsigned>(vlan_action.assignedTpid));
    printk("assignedVid: %d\n", vlan_action.assignedVid);
    printk("assignedPri: %d\n", vlan_action.assignedPri);
    printk("assignedDei: %d\n", vlan_action.assignedDei);
    return 0;
}

// The upstream and downstream parts of a VEIP or L2 record, as its
// direction selects them.
struct vlm_tr142_dump_parts {
    // The struct owns nothing. Its pointers lead into the list node, so it may be used only while
    // the mutex of that list is held. All six pointers are set whatever the direction is; the
    // direction just decides which of them get printed.
    omci_rule_dir_t direction;
    const omci_dm_filter_rule_t *usFilterRule;
    const omci_pon_wan_vlan_action_t *usOuterTagAct;
    const omci_pon_wan_vlan_action_t *usInnerTagAct;
    const omci_dm_filter_rule_t *dsFilterRule;
    const omci_pon_wan_vlan_action_t *dsOuterTagAct;
    const omci_pon_wan_vlan_action_t *dsInnerTagAct;
};

// Works for any record type that has these seven member names, which lets the VEIP and L2 types
// share the printer without a common base.
template <typename Record>
static vlm_tr142_dump_parts vlm_tr142_parts_of(const Record &r)
{
    // The values are matched to the members by position. Upstream and downstream pointers have the
    // same types, so a swapped pair would still compile and print under the wrong heading.
    return vlm_tr142_dump_parts{r.direction,     &r.usFilterRule,  &r.usOuterTagAct, &r.usInnerTagAct,
                                &r.dsFilterRule, &r.dsOuterTagAct, &r.dsInnerTagAct};
}

static void vlm_tr142_dump_directions(const vlm_tr142_dump_parts &p)
{
    // The two direction tests are independent, so a record can print both halves, one of them or
    // neither.
    if (vlm_tr142_dir_has_us(p.direction)) {
        printk("[Upstream FilterRule]\n");
        vlm_tr142_filter_rule_info_dump(*p.usFilterRule);
        printk("[Upstream OuterTagAct]\n");
        vlm_tr142_vlan_action_info_dump(*p.usOuterTagAct);
        printk("[Upstream InnerTagAct]\n");
        vlm_tr142_vlan_action_info_dump(*p.usInnerTagAct);
    }
    if (vlm_tr142_dir_has_ds(p.direction)) {
        printk("[Downstream FilterRule]\n");
        vlm_tr142_filter_rule_info_dump(*p.dsFilterRule);
        printk("[Downstream OuterTagAct]\n");
        vlm_tr142_vlan_action_info_dump(*p.dsOuterTagAct);
        printk("[Downstream InnerTagAct]\n");
        vlm_tr142_vlan_action_info_dump(*p.dsInnerTagAct);
    }
}

int vlm_tr142_veip_info_dump(void)
{
    // The VEIP list is walked under the WAN mutex, which is held until the last line is printed so
    // that no node can go away during the walk. An empty list prints nothing.
    mutex_guard guard(&update_waninfo_lock);
    for (auto *node : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list)) {
        // A reference is enough, since the mutex keeps the node in place.
        const omci_dm_veip_info_t &v = node->veip_info;
        vlm_tr142_dump_separator();
        // Connection ids are in hex in the dumps but in decimal in the multicast log messages: 16
        // appears here as 0x10 and there as 16.
        printk("ConnectionId: 0x%x\n", v.connectionId);
        printk("FlowId: %u\n", v.flowId);
        printk("Direction: %d (%s)\n", static_cast<int>(v.direction),
               vlm_tr142_name_of(vlm_tr142_str_direction, v.direction));
        printk("dsPriorityAct: %d (%s)\n", static_cast<int>(v.dsPriorityAct),
               vlm_tr142_name_of(vlm_tr142_str_dsPriorityAct, v.dsPriorityAct));
        printk("dsPriority: %u\n", v.dsPriority);
        // These two values belong to the list node rather than to the record, so they show the
        // state the module keeps about the flow.
        printk("Match waninfo: %u\n", static_cast<unsigned>(node->is_match_waninfo));
        printk("Rule config: 0x%x\n", static_cast<unsigned>(node->isRuleCfg));
        vlm_tr142_dump_directions(vlm_tr142_parts_of(v));
    }
    return 0;
}

int vlm_tr142_l2_info_dump(void)
{
    // L2 flows have a mutex of their own, so this dump does not wait for WAN updates that hold
    // only update_waninfo_lock.
    mutex_guard guard(&g_vlm_tr142_l2info_lock);
    for (auto *node : list_entries(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list)) {
        const omci_dm_l2_info_t &l2 = node->l2_info;
        vlm_tr142_dump_separator();
        printk("ConnectionId: 0x%x\n", l2.connectionId);
        printk("FlowId: %u\n", l2.flowId);
        printk("ingressPortmask: 0x%x\n", l2.ingressPortMask);
        printk("Direction: %d (%s)\n", static_cast<int>(l2.direction),
               vlm_tr142_name_of(vlm_tr142_str_direction, l2.direction));
        printk("isMcrule: %u\n", l2.isMcRule);
        printk("usPriority: %u\n", l2.usPriority);
        printk("dsPriorityAct: %d (%s)\n", static_cast<int>(l2.dsPriorityAct),
               vlm_tr142_name_of(vlm_tr142_str_dsPriorityAct, l2.dsPriorityAct));
        printk("dsPriority: %u\n", l2.dsPriority);
        printk("briIdx: %u\n", static_cast<unsigned>(l2.briIdx));
        vlm_tr142_dump_directions(vlm_tr142_parts_of(l2));
    }
    return 0;
}

int vlm_tr142_mc_bc_info_dump(void)
{
    // This is the mutex that adding and deleting a flow hold, so a flow is seen either whole or
    // not at all.
    mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
    for (auto *node : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        const omci_dm_ds_bc_mc_info_t &m = node->mc_bc_info;
        vlm_tr142_dump_separator();
        printk("ConnectionId: 0x%x\n", m.connectionId);
        printk("isMcRule: %u\n", m.isMcRule);
        printk("dsPriority: %u\n", m.dsPriority);
        // These flows are downstream only and carry a single filter and tag pair, so the parts are
        // printed directly, without a choice by direction.
        printk("[FilterRule]\n");
        vlm_tr142_filter_rule_info_dump(m.filterRule);
        printk("[OuterTagAct]\n");
        vlm_tr142_vlan_action_info_dump(m.outerTagAct);
        printk("[InnerTagAct]\n");
        vlm_tr142_vlan_action_info_dump(m.innerTagAct);
    }
    return 0;
}

int vlm_tr142_qos_info_dump(void)
{
    mutex_guard guard(&update_waninfo_lock);
    const vlm_tr142_qos_queues_t &q = g_vlm_tr142_qosinfo;
    printk("qosEnable = %u\n", static_cast<unsigned>(q.qos_Enable));
    printk("qos_user_QueueNum = %u\n", static_cast<unsigned>(q.qos_user_QueueNum));
    printk("qos_omci_QueueNum = %u\n", static_cast<unsigned>(q.qos_omci_QueueNum));
    // The loop is bounded by the user queue count and by the size of the array, so a count above
    // VLM_TR142_QUEUE_NUM_MAX cannot lead past the end. The OMCI queue count is printed above but
    // has no part in the bound.
    for (int i = 0; i < q.qos_user_QueueNum && i < VLM_TR142_QUEUE_NUM_MAX; i++) {
        const vlm_tr142_qos_queue_conf_t &c = q.queue[i];
        printk("\nqueue[%d]:\n", i);
        printk("     enable = %u\n", static_cast<unsigned>(c.enable));
        // Any type other than STRICT_PRIORITY is shown as WRR, including a value that is neither.
        printk("     type = %s\n", c.type == STRICT_PRIORITY ? "STRICT" : "WRR");
        printk("     priority = %u\n", c.priority);
        printk("     weight = %u\n", c.weight);
        printk("     pir = %u\n", c.pir);
        printk("     cir = %u\n", c.cir);
    }
    return 0;
}

int vlm_tr142_waninfo_dump(void)
{
    mutex_guard guard(&update_waninfo_lock);
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list)) {
        // One entry takes one log line, without separators. The VLAN fields are printed as signed,
        // so a negative value shows as such.
        printk("ifIndex[%u]: vid = %d, mvid = %d, pri = %d, type = %d, isRuleCfg = %u, omci_configured = %d, "
               "omci_if_id = %d\n",
               w->ifIndex, w->vid, w->mvid, w->pri, w->type, static_cast<unsigned>(w->isRuleCfg),
               static_cast<int>(w->omci_configured), w->omci_if_id);
    }
    return 0;
}

static void vlm_tr142_dump_flow_qos(int i, const omci_dm_flow_config_t &f)
{
    printk("flow_qos_config[%d]:\n", i);
    printk("     flowId = %u\n", f.flowId);
    printk("     priority = %u\n", f.priority);
    printk("     pir = %u\n", f.pir);
    printk("     cir = %u\n", f.cir);
    // Strict is the literal 0 in these OMCI flow records, while the user queues are compared with
    // STRICT_PRIORITY. The two fields should not be assumed to share a numbering.
    printk("     scheduleType = %s\n", f.scheduleType == 0 ? "STRICT" : "WRR");
    printk("     Weight = %u\n", f.Weight);
}

int vlm_tr142_connection_list_dump(void)
{
    // The same mutex covers the connections and the interface list nested in each of them, so both
    // loops run under one hold.
    mutex_guard guard(&update_waninfo_lock);
    for (auto *c : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
        vlm_tr142_dump_separator();
        printk("ConnectionId: 0x%x\n", c->connectionId);
        printk("ifIndex: ");
        // The separator is empty for the first interface and a comma from then on, so interfaces 3
        // and 7 are written as "3" and ", 7", with no comma left over at the end.
        const char *sep = "";
        for (auto *idx : list_entries(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list)) {
            printk("%s%u", sep, idx->ifIndex);
            sep = ", ";
        }
        printk("\n");
        printk("specific_rule: %u\n", static_cast<unsigned>(c->specific_rule));
        printk("valid_queue_num: %u\n", c->valid_queue_num);
        // The stored count is checked against the array size as well, so a count that is too large
        // prints just the entries that exist.
        for (std::uint32_t i = 0; i < c->valid_queue_num && i < VLM_TR142_FLOW_NUM_MAX; i++)
            vlm_tr142_dump_flow_qos(static_cast<int>(i), c->flow_qos_config[i]);
    }
    return 0;
}

// "     0x%x: NAME" / "     %d: NAME" legend lines of the options dump.
static void vlm_tr142_dump_legend_hex(unsigned value, const char *name)
{
    printk("     0x%x: %s\n", value, name);
}

static void vlm_tr142_dump_legend_dec(int value, const char *name)
{
    printk("     %d: %s\n", value, name);
}

// Used for both options that hold a rule type, so a new type needs to be added to the legend in
// this one place.
static void vlm_tr142_dump_rule_type_legend(void)
{
    vlm_tr142_dump_legend_hex(TR142_RULE_TYPE_SMUX, "SMUX");
    vlm_tr142_dump_legend_hex(TR142_RULE_TYPE_CF, "CF");
    vlm_tr142_dump_legend_hex(TR142_RULE_TYPE_ALL, "ALL");
}

static void vlm_tr142_dump_enable_legend(void)
{
    vlm_tr142_dump_legend_dec(1, "Enable");
    vlm_tr142_dump_legend_dec(0, "Disable");
}

int vlm_tr142_control_options_dump(void)
{
    // No mutex is taken. READ_ONCE fetches each option once at the moment it is printed, so the
    // lines are not a snapshot: an option changed during the dump may show its new value beside
    // older ones.
    const vlm_tr142_control_t &c = g_vlm_tr142_ctrl;
    printk("Velmora TR142 Control Options:\n");

    vlm_tr142_dump_separator();
    printk("log_module: 0x%x\n", READ_ONCE(c.log_module));
    // The module option is a mask, so its legend is in hex and the value above may combine several
    // of these entries.
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_NONE, "None");
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_QOS, "QoS");
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_MCAST, "Multicast");
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_VEIP, "VEIP");
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_WANINFO, "WAN info");
    // The L2 bit covers the PPTP (L2 bridge) flows.
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_L2, "PPTP");
    vlm_tr142_dump_legend_hex(TR142_LOG_MOD_ALL, "ALL");

    vlm_tr142_dump_separator();
    printk("log_level: %d\n", static_cast<int>(READ_ONCE(c.log_level)));
    // The level is a single number rather than a mask, hence the decimal legend.
    vlm_tr142_dump_legend_dec(TR142_LOG_LEVEL_OFF, "Off");
    vlm_tr142_dump_legend_dec(TR142_LOG_LEVEL_ERROR, "Error");
    vlm_tr142_dump_legend_dec(TR142_LOG_LEVEL_WARNING, "Warning");
    vlm_tr142_dump_legend_dec(TR142_LOG_LEVEL_INFO, "Info");
    vlm_tr142_dump_legend_dec(TR142_LOG_LEVEL_DEBUG, "Debug");

    vlm_tr142_dump_separator();
    // Printed without a legend. With 0, the broadcast and multicast code also programs the flow
    // into the switch; with other values it only sends the message to the agent.
    printk("device_type: %d\n", static_cast<int>(READ_ONCE(c.device_type)));

    vlm_tr142_dump_separator();
    printk("tr247_set_rule_for_unmatched_veip: %d\n", static_cast<int>(READ_ONCE(c.tr247_set_rule_for_unmatched_veip)));
    vlm_tr142_dump_enable_legend();

    vlm_tr142_dump_separator();
    printk("tr247_rule_type_for_unmatched_veip: 0x%x\n",
           static_cast<unsigned>(READ_ONCE(c.tr247_rule_type_for_unmatched_veip)));
    vlm_tr142_dump_rule_type_legend();

    vlm_tr142_dump_separator();
    printk("rule_type_for_pptp: 0x%x\n", static_cast<unsigned>(READ_ONCE(c.rule_type_for_pptp)));
    vlm_tr142_dump_rule_type_legend();

    vlm_tr142_dump_separator();
    printk("specific_rule_for_unmatched_veip: %d\n", static_cast<int>(READ_ONCE(c.specific_rule_for_unmatched_veip)));
    vlm_tr142_dump_enable_legend();

    vlm_tr142_dump_separator();
    vlm_tr142_dump_separator();
    printk("ds_ignore_pbit: %d\n", static_cast<int>(READ_ONCE(c.ds_ignore_pbit)));
    return 0;
}

int vlm_tr142_resend_status_dump(void)
{
    // The counters are read one after another without a mutex, so messages sent during the dump
    // can make the totals differ slightly from each other.
    const vlm_tr142_control_t &c = g_vlm_tr142_ctrl;
    printk("send_success: %d\n", static_cast<int>(READ_ONCE(c.send_success)));
    printk("send_fail: %d\n", static_cast<int>(READ_ONCE(c.send_fail)));
    printk("resend_success: %d\n", static_cast<int>(READ_ONCE(c.resend_success)));
    printk("resend_max: %d\n", static_cast<int>(READ_ONCE(c.resend_max)));
    printk("resend_loop_max: %d\n", static_cast<int>(READ_ONCE(c.resend_loop_max)));
    printk("no_mem: %d\n", static_cast<int>(READ_ONCE(c.no_mem)));
    printk("no_skb: %d\n", static_cast<int>(READ_ONCE(c.no_skb)));
    // This line is just a hint for the operator; printing the counters does not reset them.
    printk("resend_reset : to reset success count, fail count, resend success count and max\n");
    return 0;
}
