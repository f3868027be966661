// Downstream broadcast/multicast flows: the list, the switch rule, the flow
// and WAN forms of the MCAST message.
#include <cstring>
#include <thread>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Sets and deletes downstream flows through host::omci and compares what follows: the rules held
// by the simulated switch, the messages sent to the agent, and the number of stored flows.
// McBc::SetUp() registers the agent on this port. A test then sets its options, calls mark(), acts
// and reads events(), so the slice it checks starts at the mark. mcbc() builds the input record,
// flow_form() and wan_form() build the expected message, and same() compares the two byte by byte.
// Tests that expect switch rules write device_type 0 first, since the other types tried here reach
// the agent alone.
constexpr int kPort = host::agent::kDefaultPort;

// The id is also worked into the flow id, so id 5 filters on flow 3005 and records of different
// ids differ in more than their key. The two priorities differ on purpose: 6 is the downstream
// priority and 4 the one filtered on, so a mix-up shows in the checks.
omci_dm_ds_bc_mc_info_t mcbc(unsigned id, unsigned vid)
{
    omci_dm_ds_bc_mc_info_t r{};
    r.connectionId = id;
    r.isMcRule = 1;
    r.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    r.dsPriority = 6;
    // The egress interface bit is part of the mask because the tests expect the switch rule to
    // keep the mask unchanged and the agent to receive interface 12.
    r.filterRule.filterMask =
        static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT |
                                           OMCI_DM_FILTER_INNER_PRI_BIT | OMCI_DM_FILTER_EGRESS_IF_ID_BIT);
    r.filterRule.flowId = 3000 + id;
    r.filterRule.innerTagIf = 1;
    r.filterRule.innerTagVid = vid;
    r.filterRule.innerTagPri = 4;
    r.filterRule.egressIfId = 12;
    r.outerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
    r.innerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    // 900 differs from the VIDs 100 and 200 that the tests filter on, so a filter VID copied into
    // the tag action would be noticed.
    r.innerTagAct.assignedVid = 900;
    return r;
}

// The flow form of the message, as the agent must see it.
vlm_tr142_nlmsg_mcast_ctrl_t flow_form(const omci_dm_ds_bc_mc_info_t &r, int action)
{
    vlm_tr142_nlmsg_mcast_ctrl_t m{};
    m.connectionId = r.connectionId;
    m.isMcRule = r.isMcRule;
    // The flow id travels twice, here and inside the copied filter rule, and both copies have to
    // match.
    m.flowId = static_cast<std::int32_t>(r.filterRule.flowId);
    m.vlan_rule.dsFilterRule = r.filterRule;
    m.vlan_rule.dsOuterTagAct = r.outerTagAct;
    m.vlan_rule.dsInnerTagAct = r.innerTagAct;
    m.action = static_cast<std::uint8_t>(action);
    m.dsPriority = r.dsPriority;
    m.dsPriorityAct = static_cast<std::uint8_t>(r.dsPriorityAct);
    return m;
}

// The counterpart for an interface change: the flow fields stay zero and ifIndex is filled in
// twice, in the message and in its ifInfo. The arguments after action come in the order that wan()
// takes them.
vlm_tr142_nlmsg_mcast_ctrl_t wan_form(unsigned ifIndex, int action, int vid, int pri, int type, int mvid)
{
    vlm_tr142_nlmsg_mcast_ctrl_t m{};
    m.action = static_cast<std::uint8_t>(action);
    m.ifIndex = ifIndex;
    m.ifInfo.ifIndex = ifIndex;
    m.ifInfo.vid = vid;
    m.ifInfo.pri = pri;
    m.ifInfo.type = type;
    m.ifInfo.mvid = mvid;
    return m;
}

std::vector<vlm_tr142_nlmsg_mcast_ctrl_t> mcast_messages(const std::vector<host::Event> &events)
{
    std::vector<vlm_tr142_nlmsg_mcast_ctrl_t> out;
    for (const auto &m : tr142_test::sent_messages(events)) {
        // A non-fatal check, since the ASSERT macros return without a value and cannot be used in
        // a function that returns one. A message of another kind fails the test but is still
        // collected.
        EXPECT_EQ(m.vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_MCAST);
        out.push_back(m.mcast_ctrl_info);
    }
    return out;
}

// Compares raw memory, so fields that a form does not use count as well, and so does padding.
bool same(const vlm_tr142_nlmsg_mcast_ctrl_t &a, const vlm_tr142_nlmsg_mcast_ctrl_t &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// "rule add", "rule delete" and "mcast" in the order they happened.
std::vector<std::string> calls(const std::vector<host::Event> &events)
{
    std::vector<std::string> out;
    // Other event kinds and other switch operations are skipped. A netlink event becomes "mcast"
    // without a look at its command, so the contents have to be checked through mcast_messages().
    for (const auto &e : events) {
        if (e.kind == host::EventKind::Switch && e.op == "vx_cls_rule_add")
            out.push_back("rule add");
        else if (e.kind == host::EventKind::Switch && e.op == "vx_cls_rule_delete")
            out.push_back("rule delete");
        else if (e.kind == host::EventKind::Netlink)
            out.push_back("mcast");
    }
    return out;
}

class McBc : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent(kPort);
        // Leaves the setup events out of the slice for tests that act without a mark of their own,
        // such as NullRecordIsRefused.
        mark();
    }

    // The record is taken by value so that a temporary from mcbc() can be passed on by address. An
    // empty optional becomes -100, a result that no test expects, so a call that gave no answer
    // cannot pass for 0 or -1.
    static int set(omci_dm_ds_bc_mc_info_t r) { return host::omci::mcbc_set(&r).value_or(-100); }
    static int del(unsigned id) { return host::omci::mcbc_del(id).value_or(-100); }
};

TEST_F(McBc, DeviceTypeZeroProgramsTheSwitchThenTellsTheAgent)
{
    ASSERT_GT(option("device_type", "0"), 0);
    const omci_dm_ds_bc_mc_info_t r = mcbc(5, 100);
    // Marked after the option write, so that the slice covers the set alone.
    mark();
    EXPECT_EQ(set(r), 0);
    const auto slice = events();
    // The order matters here: the rule is on the switch before the agent hears of the flow.
    EXPECT_EQ(calls(slice), (std::vector<std::string>{"rule add", "mcast"}));

    const auto rules = host::sw::rules_of(5);
    ASSERT_EQ(rules.size(), 1u);
    const vx_cls_rule_t &rule = rules[0];
    EXPECT_EQ(rule.index, 5u);
    EXPECT_EQ(rule.direction, VX_CLS_DIR_DS);
    EXPECT_EQ(rule.ingressPortMask, 0u);
    // The rule's own flow id stays 0; the record's 3005 is expected inside the filter rule below.
    EXPECT_EQ(rule.flowId, 0u);
    // Single tagged with VID and priority: 800 + 8 + 4.
    EXPECT_EQ(rule.rulePriority, 812u);
    EXPECT_EQ(rule.dsPriAct, VX_CLS_DS_PRI_ACT_NOP) << "the record's downstream priority stays off the switch";
    EXPECT_EQ(rule.dsPri, 0u);
    EXPECT_EQ(static_cast<std::int32_t>(rule.filterRule.filterMask),
              static_cast<std::int32_t>(r.filterRule.filterMask));
    EXPECT_EQ(rule.filterRule.flowId, r.filterRule.flowId);
    EXPECT_EQ(rule.filterRule.innerTagVid, 100u);
    EXPECT_EQ(rule.filterRule.innerTagPri, 4u);
    EXPECT_EQ(rule.outerTagAct.tagAction, VX_CLS_TAG_REMOVE);
    EXPECT_EQ(rule.innerTagAct.tagAction, VX_CLS_TAG_MODIFY);
    EXPECT_EQ(rule.innerTagAct.assignedVid, 900);

    const auto msgs = mcast_messages(slice);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], flow_form(r, TR142_ACTION_ADD)));
    EXPECT_EQ(msgs[0].vlan_rule.direction, 0);
    EXPECT_EQ(msgs[0].vlan_rule.dsFilterRule.egressIfId, 12u) << "the agent still gets the egress interface";
    EXPECT_TRUE(tr142_test::has_log(slice, "[vlm_tr142_mc_bc_info_set] Add connectionId 5\n"));
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 1u);
}

TEST_F(McBc, OtherDeviceTypesOnlyTellTheAgent)
{
    for (const char *type : {"1", "2", "9"}) {
        ASSERT_GT(option("device_type", type), 0);
        // The type's digit makes the id, giving 11, 12 and 19, so no round meets a flow of another
        // one.
        const unsigned id = 10 + static_cast<unsigned>(type[0] - '0');
        mark();
        EXPECT_EQ(set(mcbc(id, 100)), 0) << type;
        EXPECT_EQ(del(id), 0) << type;
        EXPECT_EQ(calls(events()), (std::vector<std::string>{"mcast", "mcast"})) << type;
    }
    EXPECT_TRUE(host::sw::rules().empty());
}

// device_type changes between the sets and the delete: the delete takes
// out the rules that a set put in, and deletes nothing that none did.
TEST_F(McBc, DeleteRemovesWhatTheSetsInstalledWhateverTheDeviceTypeNow)
{
    struct Case {
        const char *name;
        std::vector<const char *> set_types; // device_type at each set
        const char *del_type;
        std::vector<std::string> del_calls;
    };
    const Case cases[] = {
        {"installed, then type 2", {"0"}, "2", {"rule delete", "mcast"}},
        {"installed, then type 1", {"0"}, "1", {"rule delete", "mcast"}},
        {"not installed, then type 0", {"2"}, "0", {"mcast"}},
        {"installed by the first set only", {"0", "2"}, "2", {"rule delete", "mcast"}},
        {"installed by the second set only", {"2", "0"}, "2", {"rule delete", "mcast"}},
    };
    unsigned id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        id++;
        for (const char *type : c.set_types) {
            ASSERT_GT(option("device_type", type), 0);
            ASSERT_EQ(set(mcbc(id, 100)), 0);
        }
        ASSERT_GT(option("device_type", c.del_type), 0);
        mark();
        EXPECT_EQ(del(id), 0);
        EXPECT_EQ(calls(events()), c.del_calls);
        EXPECT_TRUE(host::sw::rules().empty()) << "no rule outlives its flow";
    }
}

TEST_F(McBc, RepeatedSetProgramsAgainAndReplacesTheRecord)
{
    ASSERT_GT(option("device_type", "0"), 0);
    ASSERT_EQ(set(mcbc(5, 100)), 0);

    // Same id with a new VID: 200 in a later message shows that the stored record was replaced,
    // and 100 would show the old one.
    const omci_dm_ds_bc_mc_info_t second = mcbc(5, 200);
    mark();
    EXPECT_EQ(set(second), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule add", "mcast"}));
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_mc_bc_info_set] Update connectionId 5\n"));
    EXPECT_EQ(host::sw::rules_of(5).size(), 2u) << "the earlier rule is not deleted first";
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 1u);

    mark();
    EXPECT_EQ(del(5), 0);
    const auto slice = events();
    EXPECT_EQ(calls(slice), (std::vector<std::string>{"rule delete", "mcast"}));
    // One delete takes away both rules that the two sets left under index 5.
    EXPECT_TRUE(host::sw::rules_of(5).empty());
    const auto msgs = mcast_messages(slice);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], flow_form(second, TR142_ACTION_DELETE))) << "built from the stored, replaced record";
    EXPECT_TRUE(tr142_test::has_log(slice, "[vlm_tr142_mc_bc_info_del] Delete connectionId: 5\n"));
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 0u);
}

TEST_F(McBc, DeleteOfAnUnknownIdDoesNothing)
{
    ASSERT_GT(option("device_type", "0"), 0);
    ASSERT_EQ(set(mcbc(5, 100)), 0);
    mark();
    EXPECT_EQ(del(6), 0);
    // Not even a log line is expected, and the return value is still 0, so a caller cannot tell an
    // unknown id from a deleted one.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 1u);
    EXPECT_EQ(host::sw::rules_of(5).size(), 1u);
}

TEST_F(McBc, NullRecordIsRefused)
{
    // Calls the host function directly because set() takes a record and has no way to pass null.
    EXPECT_EQ(host::omci::mcbc_set(nullptr), std::optional<int>(-1));
    const auto slice = events();
    EXPECT_EQ(tr142_test::logs_of(slice),
              (std::vector<std::string>{"[vlm_tr142_mc_bc_info_set] pMCASTInfo is NULL!\n"}));
    EXPECT_TRUE(calls(slice).empty());
}

TEST_F(McBc, FailedAllocationLeavesNoTrace)
{
    ASSERT_GT(option("device_type", "0"), 0);
    // Armed after the option write, so that the allocation made by the set is the one that fails.
    // The second set below succeeds without fail_clear(), which means the fault is used up by
    // then.
    host::fail("kmalloc");
    mark();
    EXPECT_EQ(set(mcbc(5, 100)), -1);
    EXPECT_TRUE(calls(events()).empty()) << "no rule and no message for a flow that is not stored";
    EXPECT_TRUE(host::sw::rules().empty());
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 0u);

    // The same set succeeds later as a new flow.
    mark();
    EXPECT_EQ(set(mcbc(5, 100)), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule add", "mcast"}));
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_mc_bc_info_set] Add connectionId 5\n"));
}

TEST_F(McBc, RepeatedSetNeedsNoNode)
{
    ASSERT_EQ(set(mcbc(5, 100)), 0);
    // The first set has to come before this, as storing a new id does need a node. With kForever
    // the fault lasts until fail_clear().
    host::fail("kmalloc", 0, host::kForever);
    // A stored id needs no node; only the agent's message needs memory.
    EXPECT_EQ(set(mcbc(5, 200)), 0);
    host::fail_clear();
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 1u);
}

TEST_F(McBc, FailedSendChangesTheListAnyway)
{
    host::agent::close(kPort);
    // The result stays 0 with no agent to receive the message: a lost message is not reported to
    // the caller, and the list keeps the flow.
    EXPECT_EQ(set(mcbc(5, 100)), 0);
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 1u);
    EXPECT_EQ(del(5), 0);
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 0u);
}

TEST_F(McBc, IgnoringDownstreamPbitsDoesNotTouchMulticast)
{
    ASSERT_GT(option("device_type", "0"), 0);
    ASSERT_GT(option("ds_ignore_pbit", "1"), 0);
    const omci_dm_ds_bc_mc_info_t r = mcbc(5, 100);
    mark();
    ASSERT_EQ(set(r), 0);
    const auto rules = host::sw::rules_of(5);
    ASSERT_EQ(rules.size(), 1u);
    // The option is on, yet the priority bit must still be in the mask and its value 4 in the
    // rule.
    EXPECT_EQ(static_cast<std::int32_t>(rules[0].filterRule.filterMask) & OMCI_DM_FILTER_INNER_PRI_BIT,
              OMCI_DM_FILTER_INNER_PRI_BIT);
    EXPECT_EQ(rules[0].filterRule.innerTagPri, 4u);
    const auto msgs = mcast_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], flow_form(r, TR142_ACTION_ADD)));
}

TEST_F(McBc, CountFollowsTheList)
{
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 0u);
    for (unsigned id : {1u, 2u, 3u})
        ASSERT_EQ(set(mcbc(id, 100)), 0);
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 3u);
    // Deletes from the middle, then the front, then the last one left, so that unlinking is tried
    // at each position.
    ASSERT_EQ(del(2), 0);
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 2u);
    ASSERT_EQ(del(1), 0);
    ASSERT_EQ(del(3), 0);
    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 0u);
}

TEST_F(McBc, StopFreesTheListSilently)
{
    // With type 0 both flows have a switch rule, which gives the silent stop something to leave
    // behind.
    ASSERT_GT(option("device_type", "0"), 0);
    // 7 goes in before 3, so the order of the free lines tells list order from numeric order.
    ASSERT_EQ(set(mcbc(7, 100)), 0);
    ASSERT_EQ(set(mcbc(3, 100)), 0);
    mark();
    unload();
    const auto slice = events();
    const auto logs = tr142_test::logs_of(slice);
    const auto first = std::find(logs.begin(), logs.end(), "[vlm_tr142_mc_bc_info_free] Free connectionId: 7\n");
    const auto second = std::find(logs.begin(), logs.end(), "[vlm_tr142_mc_bc_info_free] Free connectionId: 3\n");
    // Both lines must be found before their positions mean anything, since a missing one yields
    // end().
    EXPECT_NE(first, logs.end());
    EXPECT_NE(second, logs.end());
    EXPECT_LT(first, second) << "in list order";
    EXPECT_TRUE(calls(slice).empty()) << "no rule removed, nothing sent";
    EXPECT_EQ(host::sw::rules().size(), 2u);
}

TEST_F(McBc, ConcurrentCallersKeepListAndSwitchInStep)
{
    ASSERT_GT(option("device_type", "0"), 0);
    // Being constexpr, it can be read in the lambdas below without a capture; set() and del() are
    // static for the same use.
    constexpr int kRounds = 200;
    // Each thread works on ids of its own and leaves the last one stored.
    auto churn = [](unsigned base) {
        for (int i = 0; i < kRounds; i++) {
            const unsigned id = base + static_cast<unsigned>(i % 4);
            EXPECT_EQ(set(mcbc(id, 100)), 0);
            // The last round skips its delete. With 200 rounds, i ends at 199 and 199 % 4 is 3, so
            // ids 103 and 203 remain.
            if (i + 1 < kRounds) {
                EXPECT_EQ(del(id), 0);
            }
        }
    };
    // Each churning thread holds at most one flow at a time, so a reader may see 0, 1 or 2 but not
    // more.
    auto counter = [] {
        for (int i = 0; i < kRounds; i++)
            EXPECT_LE(vlm_tr142_mc_bc_rule_count(), 2u);
    };
    // The loop that follows adds interface 7 on even rounds and deletes it on odd ones, so its 20
    // rounds end with a delete.
    std::thread a(churn, 100u), b(churn, 200u), c(counter);
    // WAN changes send the WAN form under update_waninfo_lock meanwhile.
    for (int i = 0; i < 20; i++)
        ASSERT_GT(wan(7, i % 2 ? 0 : 1, 100, 0, OMCI_MODE_IPOE, 200), 0);
    // The totals are final only once all three threads have finished.
    a.join();
    b.join();
    c.join();

    EXPECT_EQ(vlm_tr142_mc_bc_rule_count(), 2u);
    EXPECT_EQ(host::sw::rules().size(), 2u);
    EXPECT_EQ(host::sw::rules_of(103).size(), 1u);
    EXPECT_EQ(host::sw::rules_of(203).size(), 1u);
}

// ------------------------------------------------------------- WAN form --

TEST_F(McBc, WanChangesReachTheAgentWithTheEntrysValues)
{
    mark();
    ASSERT_GT(wan(7, 1, 100, 3, OMCI_MODE_IPOE, 200), 0);
    auto msgs = mcast_messages(events());
    ASSERT_EQ(msgs.size(), 1u) << "even with an empty list";
    EXPECT_TRUE(same(msgs[0], wan_form(7, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE, 200)));
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_mc_bc_rule_update_by_waninfo] add rule to ifIndex(7)\n"));

    mark();
    // VID, priority and multicast VID all change, so a message built from the old entry would not
    // match.
    ASSERT_GT(wan(7, 2, 101, 2, OMCI_MODE_IPOE, 201), 0);
    msgs = mcast_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], wan_form(7, TR142_ACTION_UPDATE, 101, 2, OMCI_MODE_IPOE, 201)));

    // A delete carries the values of the entry that is about to go, not
    // those written with the delete.
    mark();
    ASSERT_GT(wan(7, 0, 0, 0, 0, 0), 0);
    msgs = mcast_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], wan_form(7, TR142_ACTION_DELETE, 101, 2, OMCI_MODE_IPOE, 201)));
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_mc_bc_rule_update_by_waninfo] remove rule to ifIndex(7)\n"));
}

TEST_F(McBc, WanFormForAMissingEntryHasNoInterfaceValues)
{
    // The function is called directly here, so the test has to hold the lock that a WAN change
    // otherwise takes around it.
    mutex_lock(&update_waninfo_lock);
    mark();
    // The four values are non-zero and different, yet none may turn up in the message: interface
    // values come from the table entry, and 99 has none.
    const int ret = vlm_tr142_mc_bc_rule_update_by_waninfo(99, TR142_ACTION_ADD, 1, 2, 3, 4);
    const auto slice = events();
    mutex_unlock(&update_waninfo_lock);
    EXPECT_EQ(ret, 0);
    const auto msgs = mcast_messages(slice);
    ASSERT_EQ(msgs.size(), 1u);
    vlm_tr142_nlmsg_mcast_ctrl_t want{};
    want.action = TR142_ACTION_ADD;
    // ifInfo.ifIndex stays 0 as well; the interface number appears in the outer field alone.
    want.ifIndex = 99;
    EXPECT_TRUE(same(msgs[0], want));
}

TEST_F(McBc, FailedWanFormIsLogged)
{
    host::agent::close(kPort);
    mark();
    // The write still succeeds when the agent cannot be reached, so the log line is where the
    // failure shows.
    ASSERT_GT(wan(7, 1, 100, 3, OMCI_MODE_IPOE, 200), 0);
    EXPECT_TRUE(
        tr142_test::has_log(events(), "[vlm_tr142_mc_bc_rule_update_by_waninfo] Fail to add rule to ifIndex(7)\n"));
    mark();
    ASSERT_GT(wan(7, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(
        tr142_test::has_log(events(), "[vlm_tr142_mc_bc_rule_update_by_waninfo] Fail to remove rule to ifIndex(7)\n"));
}

TEST_F(McBc, LinesNeedTheMulticastBit)
{
    // 0x1d is 11101 in binary: out of the five low bits, the one worth 2 is off.
    ASSERT_GT(option("log_module", "0x1d"), 0);
    mark();
    EXPECT_EQ(set(mcbc(5, 100)), 0);
    EXPECT_EQ(del(5), 0);
    for (const auto &line : tr142_test::logs_of(events()))
        EXPECT_EQ(line.find("mc_bc"), std::string::npos) << line;
}

} // namespace
