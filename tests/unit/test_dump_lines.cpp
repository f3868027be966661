// The diagnostic dumps: exact lines of each dump, the filter and tag action
// selection rules, out-of-range enumeration values, and the reads of the
// three proc files.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;
using Lines = std::vector<std::string>;

// Compares the diagnostic dumps line by line with the log they produce. Tests fill the module's
// tables through the proc, ioctl and host::omci entry points, then run a dump through read() or
// capture(), which call mark() first so that setup logging stays out. Helper functions build the
// expected lines from the same values, and one vector element stands for one log call, not one
// line of text. Values that the module works out itself are read from its lists under
// update_waninfo_lock.
const std::string kSep = "\n---------------\n";

// Formats one expected line the way the dumps do. The attribute lets the compiler check arguments
// against the format string; text beyond 255 characters would be cut off by vsnprintf.
__attribute__((format(printf, 1, 2))) std::string fmt(const char *f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

void append(Lines &to, const Lines &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

class DumpTest : public ModuleTest {
protected:
    Lines logs() const { return tr142_test::logs_of(events()); }

    // Reads a proc file under vlm_tr142/ and returns the lines logged meanwhile. The read itself
    // must give 0 and empty text, because these files answer through the log and not through the
    // reader's buffer.
    Lines read(const std::string &file)
    {
        mark();
        const auto r = host::proc::read("vlm_tr142/" + file);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.text, "");
        return logs();
    }

    // Runs a dump function directly, for tables that have no proc file of their own or need
    // checking apart from the rest.
    template <typename F>
    Lines capture(F f)
    {
        mark();
        f();
        return logs();
    }
};

// ---- options and resend status ----

Lines options_dump(unsigned log_module, int log_level, int device_type, int tr247_set, unsigned tr247_type,
                   unsigned pptp, int specific, int ds_ignore)
{
    return {
        "Velmora TR142 Control Options:\n",
        kSep,
        fmt("log_module: 0x%x\n", log_module),
        "     0x0: None\n",
        "     0x1: QoS\n",
        "     0x2: Multicast\n",
        "     0x4: VEIP\n",
        "     0x8: WAN info\n",
        "     0x10: PPTP\n",
        "     0x1f: ALL\n",
        kSep,
        fmt("log_level: %d\n", log_level),
        "     0: Off\n",
        "     1: Error\n",
        "     2: Warning\n",
        "     3: Info\n",
        "     4: Debug\n",
        kSep,
        fmt("device_type: %d\n", device_type),
        kSep,
        fmt("tr247_set_rule_for_unmatched_veip: %d\n", tr247_set),
        "     1: Enable\n",
        "     0: Disable\n",
        kSep,
        fmt("tr247_rule_type_for_unmatched_veip: 0x%x\n", tr247_type),
        "     0x1: SMUX\n",
        "     0x2: CF\n",
        "     0x3: ALL\n",
        kSep,
        fmt("rule_type_for_pptp: 0x%x\n", pptp),
        "     0x1: SMUX\n",
        "     0x2: CF\n",
        "     0x3: ALL\n",
        kSep,
        fmt("specific_rule_for_unmatched_veip: %d\n", specific),
        "     1: Enable\n",
        "     0: Disable\n",
        kSep,
        kSep,
        fmt("ds_ignore_pbit: %d\n", ds_ignore),
    };
}

TEST_F(DumpTest, OptionsAfterStart)
{
    // Pins the start values: all log modules (0x1f), level 3, device type 2 and SMUX as the
    // unmatched VEIP rule type.
    EXPECT_EQ(read("options"), options_dump(0x1f, 3, 2, 0, 0x1, 0x0, 0, 0));
}

TEST_F(DumpTest, OptionsAfterChanges)
{
    // One write carries several name and value pairs, with hex or decimal numbers. 0x15 is 0x1 +
    // 0x4 + 0x10, so QoS, VEIP and PPTP. The fourth dump argument stays 0 because
    // tr247_set_rule_for_unmatched_veip is not written.
    ASSERT_GT(proc_write("options", "log_module 0x15 log_level 1 device_type 7 tr247_rule_type_for_unmatched_veip 3 "
                                    "rule_type_for_pptp 2 specific_rule_for_unmatched_veip 1 ds_ignore_pbit 1"),
              0);
    // Unconditional: the dump shows even though the level is ERROR.
    EXPECT_EQ(read("options"), options_dump(0x15, 1, 7, 0, 0x3, 0x2, 1, 1));
}

// Builds the eight status lines; the last is a fixed usage hint. Arguments are in print order, so
// loop_max sits between the resend and the allocation counters.
Lines resend_dump(int success, int fail, int resend_success, int resend_max, int loop_max, int no_mem, int no_skb)
{
    return {
        fmt("send_success: %d\n", success),
        fmt("send_fail: %d\n", fail),
        fmt("resend_success: %d\n", resend_success),
        fmt("resend_max: %d\n", resend_max),
        fmt("resend_loop_max: %d\n", loop_max),
        fmt("no_mem: %d\n", no_mem),
        fmt("no_skb: %d\n", no_skb),
        "resend_reset : to reset success count, fail count, resend success count and max\n",
    };
}

TEST_F(DumpTest, ResendStatusAfterStart)
{
    // The counters start at 0, but the loop limit starts at 3.
    EXPECT_EQ(read("resend_status"), resend_dump(0, 0, 0, 0, 3, 0, 0));
}

TEST_F(DumpTest, ResendStatusShowsTheCounters)
{
    register_agent();
    vlm_tr142_nlmsg_interface_carrier_ctrl_t rec{};
    // The first message meets a full queue with a count of 2 and still gets through: send_success
    // 1, resend_success 1, resend_max 2.
    host::agent::full(host::agent::kDefaultPort, 2);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    // The second message fails for want of an skb. It returns -1 and raises no_skb, while
    // send_fail stays 0.
    host::fail("skb");
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    ASSERT_GT(proc_write("resend_status", "resend_loop_max 9"), 0);
    // With logging off, the status lines must still appear.
    ASSERT_GT(option("log_level", "0"), 0);
    EXPECT_EQ(read("resend_status"), resend_dump(1, 0, 1, 2, 9, 0, 1));
}

// ---- filter rules ----

omci_dm_filter_rule_t full_filter()
{
    omci_dm_filter_rule_t f{};
    f.flowId = 1;
    f.outerTagIf = 1;
    f.innerTagIf = 1;
    f.outerTagTpid = 0x88a8;
    f.outerTagVid = 300;
    f.outerTagPri = 5;
    f.outerTagDei = 1;
    f.innerTagTpid = 0x8100;
    f.innerTagVid = 100;
    f.innerTagPri = 3;
    f.innerTagDei = 0;
    f.etherType = 0x86dd;
    for (int i = 0; i < 8; i++)
        f.dscp[i] = static_cast<std::uint8_t>(0x10 * i + 0xa);
    f.egressPortMask = 0x2f;
    f.egressIfId = 4;
    return f;
}

// Takes the rule by value, so the caller's rule is untouched. The cast allows masks that are no
// single enumerator, such as 0x1010 or 0x8004.
omci_dm_filter_rule_t with_mask(omci_dm_filter_rule_t f, unsigned mask)
{
    f.filterMask = static_cast<omci_dm_filter_mask_t>(mask);
    return f;
}

const std::string kDscpLine = "FILTER_DSCP: 0a,1a,2a,3a,4a,5a,6a,7a\n";

TEST_F(DumpTest, FilterWithoutBitsPrintsOnlyTheMask)
{
    EXPECT_EQ(capture([] { vlm_tr142_filter_rule_info_dump(with_mask(full_filter(), 0)); }),
              Lines{"filterMask: 0x0\n"});
}

TEST_F(DumpTest, FilterOuterVidThenDscp)
{
    // 0x1010 is bit 4 (outer VID) plus bit 12 (DSCP). Lines come out in ascending bit order.
    EXPECT_EQ(capture([] { vlm_tr142_filter_rule_info_dump(with_mask(full_filter(), 0x1010)); }),
              (Lines{"filterMask: 0x1010\n", "FILTER_OUTER_VID: 300\n", kDscpLine}));
}

// The fifteen bits of 0x7fff give fifteen lines after the mask, from bit 0 (flow id) to bit 14
// (egress interface id). The order of this list therefore also documents which bit selects which
// line.
TEST_F(DumpTest, FilterEveryBitInOrder)
{
    const Lines expected = {
        "filterMask: 0x7fff\n",        "FILTER_FLOWID: 1\n",
        "FILTER_OUTER_TAGIf: 1\n",     "FILTER_INNER_TAGIf: 1\n",
        "FILTER_OUTER_TPID: 0x88a8\n", "FILTER_OUTER_VID: 300\n",
        "FILTER_OUTER_PRI: 5\n",       "FILTER_OUTER_DEI: 1\n",
        "FILTER_INNER_TPID: 0x8100\n", "FILTER_INNER_VID: 100\n",
        "FILTER_INNER_PRI: 3\n",       "FILTER_INNER_DEI: 0\n",
        "FILTER_ETHERTYPE: 0x86dd\n",  kDscpLine,
        "FILTER_EGRESS_PORT: 0x2f\n",  "FILTER_EGRESS_IF_ID: 4\n",
    };
    EXPECT_EQ(capture([] { vlm_tr142_filter_rule_info_dump(with_mask(full_filter(), 0x7fff)); }), expected);
}

TEST_F(DumpTest, FilterBitsBeyondTheTableOnlyShowInTheMask)
{
    // 0x8004 is bit 15 plus bit 2. Bit 2 prints the inner tag line; bit 15 has no line of its own
    // and shows only in the raw mask.
    EXPECT_EQ(capture([] { vlm_tr142_filter_rule_info_dump(with_mask(full_filter(), 0x8004)); }),
              (Lines{"filterMask: 0x8004\n", "FILTER_INNER_TAGIf: 1\n"}));
}

// ---- tag actions ----

omci_pon_wan_vlan_action_t tag_action(int tagAction, int tpid = 1, int vid = 3, int pri = 2, int dei = 0)
{
    omci_pon_wan_vlan_action_t a{};
    a.tagAction = static_cast<omci_pon_wan_vlan_tag_action_t>(tagAction);
    a.tagTpidAction = static_cast<omci_pon_wan_vlan_tpid_action_t>(tpid);
    a.tagVidAction = static_cast<omci_pon_wan_vlan_vid_action_t>(vid);
    a.tagPriAction = static_cast<omci_pon_wan_vlan_pri_action_t>(pri);
    a.tagDeiAction = static_cast<omci_pon_wan_vlan_dei_action_t>(dei);
    a.assignedTpid = 0x8100;
    a.assignedVid = 200;
    // A negative priority checks that this field prints as signed.
    a.assignedPri = -1;
    a.assignedDei = 0;
    return a;
}

struct OneLineRow {
    int tagAction;
    const char *line;
};

class DumpTagActionOneLine : public DumpTest, public ::testing::WithParamInterface<OneLineRow> {};

// The sub-actions and assigned values are filled in here too, but must not be printed: only
// TAGGING (1) and MODIFY (2) list them.
TEST_P(DumpTagActionOneLine, OnlyTheFirstLine)
{
    const int action = GetParam().tagAction;
    EXPECT_EQ(capture([action] { vlm_tr142_vlan_action_info_dump(tag_action(action)); }), Lines{GetParam().line});
}

// Covers the values around those two actions. 4 is the end marker and still has a name, while 5
// does not. -1 prints as 4294967295 because the number is shown as a 32-bit unsigned value.
INSTANTIATE_TEST_SUITE_P(Actions, DumpTagActionOneLine,
                         ::testing::Values(OneLineRow{0, "tagAction: 0 (TAGIF_TRANSPARENT)\n"},
                                           OneLineRow{3, "tagAction: 3 (TAGIF_REMOVE)\n"},
                                           OneLineRow{4, "tagAction: 4 (TAGIF_END)\n"},
                                           OneLineRow{5, "tagAction: 5 (UNKNOWN)\n"},
                                           OneLineRow{-1, "tagAction: 4294967295 (UNKNOWN)\n"}));

// Expected output for TAGGING and MODIFY. The last four lines are fixed to what tag_action()
// assigns and must change along with it.
Lines tagging_lines(const std::string &first, const std::string &tpid, const std::string &vid, const std::string &pri,
                    const std::string &dei)
{
    return {first,
            tpid,
            vid,
            pri,
            dei,
            "assignedTpid: 0x8100\n",
            "assignedVid: 200\n",
            "assignedPri: -1\n",
            "assignedDei: 0\n"};
}

TEST_F(DumpTest, TaggingPrintsNineLines)
{
    EXPECT_EQ(capture([] { vlm_tr142_vlan_action_info_dump(tag_action(1)); }),
              tagging_lines("tagAction: 1 (TAGIF_TAGGING)\n", "tagTpidAction: 1 (TPID_COPY_FROM_1ST_TAG)\n",
                            "tagVidAction: 3 (VID_TRANSPARENT)\n", "tagPriAction: 2 (PRI_COPY_FROM_2ND_TAG)\n",
                            "tagDeiAction: 0 (DEI_ASSIGN)\n"));
}

TEST_F(DumpTest, ModifyWithEndValuesAndBeyond)
{
    // Each sub-action has its own end value: 3 for TPID and DEI, 4 for VID, 5 for priority. None
    // of the four is ASSIGN here, and the assigned lines are still printed.
    EXPECT_EQ(capture([] { vlm_tr142_vlan_action_info_dump(tag_action(2, 3, 4, 5, 3)); }),
              tagging_lines("tagAction: 2 (TAGIF_MODIFY)\n", "tagTpidAction: 3 (TPID_END)\n",
                            "tagVidAction: 4 (VID_END)\n", "tagPriAction: 5 (PRI_END)\n",
                            "tagDeiAction: 3 (DEI_END)\n"));
    // One past each end value, and 1000 for DEI, must print as UNKNOWN with the number kept.
    EXPECT_EQ(capture([] { vlm_tr142_vlan_action_info_dump(tag_action(2, 4, 5, 6, 1000)); }),
              tagging_lines("tagAction: 2 (TAGIF_MODIFY)\n", "tagTpidAction: 4 (UNKNOWN)\n",
                            "tagVidAction: 5 (UNKNOWN)\n", "tagPriAction: 6 (UNKNOWN)\n",
                            "tagDeiAction: 1000 (UNKNOWN)\n"));
}

// ---- all tables ----

const Lines kHeaders = {
    "\n***** OMCI VEIP WAN info *****\n",     "\n***** OMCI L2 Bridge info *****\n",
    "\n***** Down Stream MC/BC info *****\n", "\n***** QoS info *****\n",
    "\n***** User WAN info *****\n",          "\n***** Connection info *****\n",
};

// Empty tables leave only their titles. The QoS section is the exception, as its three settings
// print even when they are 0.
TEST_F(DumpTest, WanInfoReadWithEveryTableEmpty)
{
    const Lines expected = {
        kHeaders[0],
        kHeaders[1],
        kHeaders[2],
        kHeaders[3],
        "qosEnable = 0\n",
        "qos_user_QueueNum = 0\n",
        "qos_omci_QueueNum = 0\n",
        kHeaders[4],
        kHeaders[5],
    };
    EXPECT_EQ(read("wan_info"), expected);
}

TEST_F(DumpTest, QosSettings)
{
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    q.qos_omci_QueueNum = 4;
    // The initialisers run enable, type, priority, weight, pir, cir. The two queues differ in each
    // of these, so a mixed-up field shows.
    q.queue[0] = {1, STRICT_PRIORITY, 7, 1, 1000, 500};
    q.queue[1] = {0, WFQ_WRR_PRIORITY, 3, 4, 2000, 100};
    ASSERT_EQ(host::chardev::ioctl("vlm_tr142", VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    // Two queue blocks are expected, matching the user count of 2 and not the OMCI count of 4. The
    // disabled queue[1] is listed as well, and WFQ_WRR_PRIORITY prints as WRR.
    const Lines expected = {
        "qosEnable = 1\n",   "qos_user_QueueNum = 2\n", "qos_omci_QueueNum = 4\n", "\nqueue[0]:\n",
        "     enable = 1\n", "     type = STRICT\n",    "     priority = 7\n",     "     weight = 1\n",
        "     pir = 1000\n", "     cir = 500\n",        "\nqueue[1]:\n",           "     enable = 0\n",
        "     type = WRR\n", "     priority = 3\n",     "     weight = 4\n",       "     pir = 2000\n",
        "     cir = 100\n",
    };
    EXPECT_EQ(capture([] { vlm_tr142_qos_info_dump(); }), expected);
}

TEST_F(DumpTest, UserWanTable)
{
    // The helper's argument order differs from the printed one: 100 is the vid, 2 the priority,
    // 300 the mvid, then the configured flag 1 and the interface id 8.
    ASSERT_GT(wan(5, 1, 100, 2, OMCI_MODE_IPOE, 300, 1, 8), 0);
    // -1 for vid, priority and mvid must reach the dump as -1 and not as a large unsigned number.
    ASSERT_GT(wan(6, 1, -1, -1, OMCI_MODE_BRIDGE, -1, 0, 0), 0);
    const Lines expected = {
        "ifIndex[5]: vid = 100, mvid = 300, pri = 2, type = 1, isRuleCfg = 0, omci_configured = 1, omci_if_id = 8\n",
        "ifIndex[6]: vid = -1, mvid = -1, pri = -1, type = 2, isRuleCfg = 0, omci_configured = 0, omci_if_id = 0\n",
    };
    EXPECT_EQ(capture([] { vlm_tr142_waninfo_dump(); }), expected);
}

// The lines of the upstream and downstream sections for the given parts.
Lines sections(int direction, const omci_dm_filter_rule_t &us, const omci_dm_filter_rule_t &ds)
{
    Lines out;
    auto filter = [](const omci_dm_filter_rule_t &f) {
        Lines l{fmt("filterMask: 0x%x\n", static_cast<unsigned>(f.filterMask))};
        // Only the inner VID bit is handled, so a test that sets another filter bit must extend
        // this lambda first.
        if (f.filterMask & OMCI_DM_FILTER_INNER_VID_BIT)
            l.push_back(fmt("FILTER_INNER_VID: %u\n", f.innerTagVid));
        return l;
    };
    // Holds as long as callers leave the tag actions zeroed, since 0 is TAGIF_TRANSPARENT.
    const Lines action = {"tagAction: 0 (TAGIF_TRANSPARENT)\n"};
    if (direction == 0 || direction == 2) {
        out.push_back("[Upstream FilterRule]\n");
        append(out, filter(us));
        out.push_back("[Upstream OuterTagAct]\n");
        append(out, action);
        out.push_back("[Upstream InnerTagAct]\n");
        append(out, action);
    }
    if (direction == 1 || direction == 2) {
        out.push_back("[Downstream FilterRule]\n");
        append(out, filter(ds));
        out.push_back("[Downstream OuterTagAct]\n");
        append(out, action);
        out.push_back("[Downstream InnerTagAct]\n");
        append(out, action);
    }
    return out;
}

struct DirectionRow {
    int direction;
    const char *name;
};

// Runs each direction against both node types. Rows 3 and 9 have no sections, so there only the
// node's head lines are expected, with the name DIR_END or UNKNOWN.
class DumpDirection : public DumpTest, public ::testing::WithParamInterface<DirectionRow> {};

TEST_P(DumpDirection, VeipNodeSections)
{
    omci_dm_veip_info_t v{};
    v.connectionId = 0x12;
    v.direction = static_cast<omci_rule_dir_t>(GetParam().direction);
    v.flowId = 44;
    v.usFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    v.usFilterRule.innerTagVid = 100;
    v.dsFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    // Differs from the upstream VID of 100, so swapped sections would fail.
    v.dsFilterRule.innerTagVid = 101;
    v.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    v.dsPriority = 6;
    ASSERT_EQ(host::omci::veip_set(&v), 0);

    // The module sets these two fields itself, so the test reads them from the stored node instead
    // of fixing their values. They are copied out because the lock is held only inside the block.
    unsigned match = 0, cfg = 0;
    {
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_FALSE(list_empty(&g_vlm_tr142_veipinfo.list));
        const auto *node = list_entry(g_vlm_tr142_veipinfo.list.next, vlm_tr142_veipinfo_list_t, list);
        match = node->is_match_waninfo;
        cfg = node->isRuleCfg;
    }

    Lines expected = {kSep,
                      "ConnectionId: 0x12\n",
                      "FlowId: 44\n",
                      fmt("Direction: %d (", GetParam().direction) + GetParam().name + ")\n",
                      "dsPriorityAct: 1 (DS_PRI_ACT_ASSIGN)\n",
                      "dsPriority: 6\n",
                      fmt("Match waninfo: %u\n", match),
                      fmt("Rule config: 0x%x\n", cfg)};
    append(expected, sections(GetParam().direction, v.usFilterRule, v.dsFilterRule));
    EXPECT_EQ(capture([] { vlm_tr142_veip_info_dump(); }), expected);
}

TEST_P(DumpDirection, L2NodeSections)
{
    omci_dm_l2_info_t l2{};
    l2.connectionId = 0x30;
    l2.direction = static_cast<omci_rule_dir_t>(GetParam().direction);
    l2.flowId = 9;
    l2.ingressPortMask = 0x5;
    l2.isMcRule = 1;
    l2.usPriority = 2;
    l2.dsPriority = 4;
    l2.briIdx = 3;
    l2.usFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    l2.usFilterRule.innerTagVid = 200;
    // With a zero downstream mask, that section shows just "filterMask: 0x0", even though the
    // upstream one has a VID line.
    l2.dsFilterRule.filterMask = static_cast<omci_dm_filter_mask_t>(0);
    l2.dsPriorityAct = OMCI_DM_DS_PRI_ACT_NOP;
    ASSERT_EQ(host::omci::l2_set(&l2), 0);

    Lines expected = {kSep,
                      "ConnectionId: 0x30\n",
                      "FlowId: 9\n",
                      "ingressPortmask: 0x5\n",
                      fmt("Direction: %d (", GetParam().direction) + GetParam().name + ")\n",
                      "isMcrule: 1\n",
                      "usPriority: 2\n",
                      "dsPriorityAct: 0 (DS_PRI_ACT_NOP)\n",
                      "dsPriority: 4\n",
                      "briIdx: 3\n"};
    append(expected, sections(GetParam().direction, l2.usFilterRule, l2.dsFilterRule));
    EXPECT_EQ(capture([] { vlm_tr142_l2_info_dump(); }), expected);
}

// Shared by the VEIP and L2 tests, so one new row adds a case to both.
INSTANTIATE_TEST_SUITE_P(Directions, DumpDirection,
                         ::testing::Values(DirectionRow{0, "DIR_ONLY_US"}, DirectionRow{1, "DIR_ONLY_DS"},
                                           DirectionRow{2, "DIR_BOTH"}, DirectionRow{3, "DIR_END"},
                                           DirectionRow{9, "UNKNOWN"}));

// This node type prints a single filter and one pair of tag actions, without a direction, so
// sections() does not fit and the lines are written out. dsPriorityAct is set, yet no line is
// expected for it.
TEST_F(DumpTest, McBcNode)
{
    omci_dm_ds_bc_mc_info_t m{};
    m.connectionId = 0xab;
    m.isMcRule = 1;
    m.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    m.dsPriority = 5;
    m.filterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    m.filterRule.innerTagVid = 4000;
    // Different outer and inner actions, 3 and 0, show that each lands under its own heading.
    m.outerTagAct = tag_action(3);
    m.innerTagAct = tag_action(0);
    ASSERT_EQ(host::omci::mcbc_set(&m), 0);
    const Lines expected = {
        kSep,
        "ConnectionId: 0xab\n",
        "isMcRule: 1\n",
        "dsPriority: 5\n",
        "[FilterRule]\n",
        "filterMask: 0x100\n",
        "FILTER_INNER_VID: 4000\n",
        "[OuterTagAct]\n",
        "tagAction: 3 (TAGIF_REMOVE)\n",
        "[InnerTagAct]\n",
        "tagAction: 0 (TAGIF_TRANSPARENT)\n",
    };
    EXPECT_EQ(capture([] { vlm_tr142_mc_bc_info_dump(); }), expected);
}

TEST_F(DumpTest, ConnectionHoldingTwoInterfaces)
{
    // Both WANs exist before the VEIP rule arrives, so the one connection lists interfaces 7 and
    // 9.
    ASSERT_GT(wan(7, 1, 100, 0, OMCI_MODE_IPOE), 0);
    ASSERT_GT(wan(9, 1, 200, 0, OMCI_MODE_IPOE), 0);
    // The wildcard connection id belongs to every WAN.
    omci_dm_veip_info_t v{};
    v.connectionId = TR142_VEIP_WILDCARD_CONNECTION_ID;
    v.direction = OMCI_RULE_DIR_BOTH;
    v.flowId = 17;
    ASSERT_EQ(host::omci::veip_set(&v), 0);

    // A copy of the whole node, so its values can be used after the lock is released. Its list
    // pointers still refer to the live list and must not be followed.
    vlm_tr142_connection_list_t conn{};
    {
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_FALSE(list_empty(&g_vlm_tr142_connection_list.list));
        conn = *list_entry(g_vlm_tr142_connection_list.list.next, vlm_tr142_connection_list_t, list);
    }
    ASSERT_EQ(conn.valid_queue_num, 1u);

    const omci_dm_flow_config_t &f = conn.flow_qos_config[0];
    const Lines expected = {
        kSep,
        "ConnectionId: 0xffffff\n",
        "ifIndex: ",
        "7",
        ", 9",
        "\n",
        fmt("specific_rule: %u\n", conn.specific_rule),
        "valid_queue_num: 1\n",
        "flow_qos_config[0]:\n",
        fmt("     flowId = %u\n", f.flowId),
        fmt("     priority = %u\n", f.priority),
        fmt("     pir = %u\n", f.pir),
        fmt("     cir = %u\n", f.cir),
        std::string("     scheduleType = ") + (f.scheduleType == 0 ? "STRICT" : "WRR") + "\n",
        fmt("     Weight = %u\n", f.Weight),
    };
    // The expected lines take the flow values from the node itself, so this separate check ties
    // them to the flow id 17 set above.
    EXPECT_EQ(f.flowId, 17u);
    EXPECT_EQ(capture([] { vlm_tr142_connection_list_dump(); }), expected);
}

TEST_F(DumpTest, WanInfoReadPrintsSectionsInOrder)
{
    // One WAN and one multicast node put lines into two sections, so a table printed under the
    // wrong title is noticed.
    ASSERT_GT(wan(5, 1, 100, 0, OMCI_MODE_IPOE), 0);
    omci_dm_ds_bc_mc_info_t m{};
    m.connectionId = 1;
    ASSERT_EQ(host::omci::mcbc_set(&m), 0);
    const Lines got = read("wan_info");
    // Every header once, in order, and each table's lines after its own header.
    std::vector<std::size_t> at;
    for (const auto &h : kHeaders) {
        std::size_t i = 0;
        while (i < got.size() && got[i] != h)
            i++;
        // Stops the test when a title is absent, before its position is used as an index.
        ASSERT_LT(i, got.size()) << h;
        at.push_back(i);
    }
    for (std::size_t k = 1; k < at.size(); k++)
        EXPECT_LT(at[k - 1], at[k]);
    // Lines right after a title must belong to its table: the node's separator and connection id
    // for index 2, the WAN row for index 4.
    EXPECT_EQ(got[at[2] + 1], kSep);
    EXPECT_EQ(got[at[2] + 2], "ConnectionId: 0x1\n");
    // rfind() with start position 0 can match only at the beginning, so this tests the prefix and
    // ignores the rest of the row.
    EXPECT_EQ(got[at[4] + 1].rfind("ifIndex[5]: vid = 100", 0), 0u);
}

} // namespace
