// The connection list: what each change returns for the carrier of the WAN,
// and the flags it keeps on the VEIP and WAN nodes.
#include "test_veip_support.h"

namespace {

using tr142_test::ifindexes_of;
using tr142_test::logs_of;

// Nodes as the VEIP list and the WAN table would hand them over.
struct Nodes {
    // These nodes are in none of the module's own tables. The connection code gets them by pointer
    // and writes its flags, is_match_waninfo and isRuleCfg, straight into them, so a test can read
    // the flags back here. They start at zero.
    vlm_tr142_veipinfo_list_t a{}, b{};
    vlm_tr142_waninfo_list_t wan10{}, wan20{}, bridge30{};
    Nodes()
    {
        a.veip_info = tr142_test::veip(7, 70);
        b.veip_info = tr142_test::veip(8, 80);
        wan10.ifIndex = 10;
        wan10.type = OMCI_MODE_IPOE;
        wan20.ifIndex = 20;
        wan20.type = OMCI_MODE_IPOE;
        bridge30.ifIndex = 30;
        bridge30.type = OMCI_MODE_BRIDGE;
    }
};

// Takes the lock for the one call and returns the module's result: a carrier action, or -1 on
// failure. A test must not hold update_waninfo_lock when it calls this.
int update(vlm_tr142_veipinfo_list_t *v, int action, vlm_tr142_waninfo_list_t *w, int specific = 0)
{
    mutex_guard lock(&update_waninfo_lock);
    return vlm_tr142_connection_list_update(v, action, w, specific);
}

unsigned flow_num(unsigned ifIndex)
{
    mutex_guard lock(&update_waninfo_lock);
    return vlm_tr142_connection_get_flow_num_by_ifIndex(ifIndex);
}

class ConnectionList : public tr142_test::ModuleTest {
protected:
    // gtest builds a new fixture for each test, so the flags start at zero every time, and the
    // nodes are destroyed after TearDown has unloaded the module.
    Nodes n;
};

// The flow count of WAN 10 goes from 0 to 1, and this step away from zero is what returns
// CARRIER_ON.
TEST_F(ConnectionList, FirstFlowOfAWanCreatesTheConnectionAndRaisesTheCarrier)
{
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_CARRIER_ON);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    EXPECT_EQ(n.a.is_match_waninfo, 1);
    EXPECT_EQ(n.a.isRuleCfg, TR142_RULE_TYPE_SMUX);
    EXPECT_EQ(n.wan10.isRuleCfg, 1);
    EXPECT_EQ(flow_num(10), 1u);
    {
        mutex_guard lock(&update_waninfo_lock);
        const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(7);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->valid_queue_num, 1u);
        EXPECT_EQ(conn->flow_qos_config[0].flowId, 70u);
        EXPECT_EQ(conn->specific_rule, 0);
    }
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_connection_list_update] Add connectionId 7\n"));
    // The flow is expanded once, and no switch rule is touched for a routed WAN.
    EXPECT_EQ(tr142_test::story(events()), (std::vector<std::string>{"omci_dmm_qos_flow_get"}));
}

// The count of WAN 10 goes from 1 to 2. It was not zero before, so the carrier stays as it is.
TEST_F(ConnectionList, AnotherFlowOnACarryingWanChangesNoCarrier)
{
    ASSERT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_CARRIER_ON);
    EXPECT_EQ(update(&n.b, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_EQ(flow_num(10), 2u);
}

TEST_F(ConnectionList, RepeatedAddLogsUpdateAndChangesNothing)
{
    ASSERT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_CARRIER_ON);
    mark();
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    EXPECT_EQ(logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_connection_list_update] Update connectionId 7\n"}));
    // Both allocations come from the first add; the repeated one finds its connection and its
    // interface and allocates nothing.
    EXPECT_EQ(host::slab_allocations(), 2u) << "the connection and its one interface";
}

// The connection exists already, but WAN 20 had no flow yet, so its carrier still has to come up.
// The expanded flows belong to the connection, not to the tie, and are reused for the second WAN.
TEST_F(ConnectionList, SecondWanExtendsTheConnectionAndKeepsItsFlows)
{
    ASSERT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_CARRIER_ON);
    mark();
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan20), TR142_NL_ACTION_CARRIER_ON);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20}));
    EXPECT_EQ(n.wan20.isRuleCfg, 1);
    EXPECT_TRUE(tr142_test::story(events()).empty()) << "no second expansion";
}

// WAN 10 loses its one flow and goes down. The flags of the VEIP node follow the connection, which
// lives on through WAN 20, so they stay set.
TEST_F(ConnectionList, DeleteOfOneOfTwoWansKeepsTheConnection)
{
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    update(&n.a, TR142_ACTION_ADD, &n.wan20);
    mark();
    EXPECT_EQ(update(&n.a, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_CARRIER_OFF);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{20}));
    EXPECT_EQ(n.wan10.isRuleCfg, 0);
    EXPECT_EQ(n.wan20.isRuleCfg, 1);
    EXPECT_EQ(n.a.is_match_waninfo, 1);
    EXPECT_EQ(n.a.isRuleCfg, TR142_RULE_TYPE_SMUX);
    EXPECT_EQ(logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_connection_list_update] Delete connectionId 7\n"}));
}

// The two kinds of flags fall at different times. Those of VEIP 7 are cleared as soon as its
// connection goes, while WAN 10 keeps isRuleCfg and its carrier until the flow of VEIP 8 is gone
// too.
TEST_F(ConnectionList, DeleteOfTheLastWanRemovesTheConnectionAndClearsTheFlags)
{
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    update(&n.b, TR142_ACTION_ADD, &n.wan10);
    EXPECT_EQ(update(&n.a, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_NONE) << "b still holds it";
    EXPECT_TRUE(ifindexes_of(7).empty());
    EXPECT_EQ(tr142_test::connection_count(), 1u);
    EXPECT_EQ(n.a.is_match_waninfo, 0);
    EXPECT_EQ(n.a.isRuleCfg, 0);
    EXPECT_EQ(n.wan10.isRuleCfg, 1);
    EXPECT_EQ(update(&n.b, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_CARRIER_OFF);
    EXPECT_EQ(tr142_test::connection_count(), 0u);
    EXPECT_EQ(n.wan10.isRuleCfg, 0);
}

TEST_F(ConnectionList, DeleteOfAnUnknownConnectionIsQuiet)
{
    // Puts another connection on the same WAN, so the delete has to search a list that is not
    // empty and must leave the entry it finds there alone.
    update(&n.b, TR142_ACTION_ADD, &n.wan10);
    mark();
    EXPECT_EQ(update(&n.a, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_TRUE(logs_of(events()).empty());
    EXPECT_EQ(tr142_test::connection_count(), 1u);
}

// Tried in three states: without a connection, with the WAN already tied, and with a WAN not yet
// tied. In none of them may UPDATE act as an add.
TEST_F(ConnectionList, UpdateActionChangesNothing)
{
    EXPECT_EQ(update(&n.a, TR142_ACTION_UPDATE, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_EQ(tr142_test::connection_count(), 0u);
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    mark();
    EXPECT_EQ(update(&n.a, TR142_ACTION_UPDATE, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_EQ(update(&n.a, TR142_ACTION_UPDATE, &n.wan20), TR142_NL_ACTION_NONE);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    EXPECT_EQ(n.wan20.isRuleCfg, 0);
    EXPECT_TRUE(events().empty());
}

// The count adds up flows, not connections: with four queues a brings 4 flows and b is set to 1,
// which makes 5. Deleting a leaves 1, still above zero, so the carrier drops with b and not
// before.
TEST_F(ConnectionList, FlowNumberAddsTheFlowsOfEveryConnection)
{
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 4;
    ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    update(&n.b, TR142_ACTION_ADD, &n.wan10);
    {
        // b stands for a flow that the manager could not expand.
        mutex_guard lock(&update_waninfo_lock);
        vlm_tr142_connection_entry_get(8)->valid_queue_num = 1;
    }
    EXPECT_EQ(flow_num(10), 5u);
    EXPECT_EQ(flow_num(20), 0u);
    EXPECT_EQ(update(&n.a, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_NONE);
    EXPECT_EQ(flow_num(10), 1u);
    EXPECT_EQ(update(&n.b, TR142_ACTION_DELETE, &n.wan10), TR142_NL_ACTION_CARRIER_OFF);
}

TEST_F(ConnectionList, NullArgumentsAreLoggedUnderTheMulticastBit)
{
    // A missing VEIP and a missing WAN are both refused with -1 before the list changes.
    EXPECT_EQ(update(nullptr, TR142_ACTION_ADD, &n.wan10), -1);
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, nullptr), -1);
    const std::string line = "[vlm_tr142_connection_list_update] Error Argument !!\n";
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{line, line}));

    // The same call is made with the multicast bit alone, where it logs, and with every other bit,
    // where it is silent. A filter for another module therefore hides this error.
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_MCAST);
    mark();
    update(nullptr, TR142_ACTION_ADD, &n.wan10);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{line}));

    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_ALL & ~TR142_LOG_MOD_MCAST);
    mark();
    update(nullptr, TR142_ACTION_ADD, &n.wan10);
    EXPECT_TRUE(logs_of(events()).empty());
    EXPECT_EQ(tr142_test::connection_count(), 0u);
}

TEST_F(ConnectionList, ExhaustedMemoryLeavesTheListAsItWas)
{
    const std::size_t live = host::slab_live();
    // A new connection takes two allocations, so each is made to fail in turn. When the second
    // fails, the first has already succeeded and must be given back, which the comparison with
    // live checks.
    for (unsigned after : {0u, 1u}) {
        SCOPED_TRACE(after);
        host::fail("kmalloc", after);
        EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), -1);
        EXPECT_EQ(tr142_test::connection_count(), 0u);
        EXPECT_EQ(n.a.is_match_waninfo, 0);
        EXPECT_EQ(host::slab_live(), live);
        host::fail_clear();
    }
    ASSERT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10), TR142_NL_ACTION_CARRIER_ON);
    // Here the connection exists and the new tie is what needs memory. The failure must cost
    // neither the connection nor its tie to WAN 10, and WAN 20 must not be flagged.
    host::fail("kmalloc");
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan20), -1);
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    EXPECT_EQ(n.wan20.isRuleCfg, 0);
}

TEST_F(ConnectionList, SpecificConnectionsAreMarked)
{
    EXPECT_EQ(update(&n.a, TR142_ACTION_ADD, &n.wan10, 1), TR142_NL_ACTION_CARRIER_ON);
    // Taken after update(), which locks for itself; the guard then covers the direct look into the
    // list.
    mutex_guard lock(&update_waninfo_lock);
    EXPECT_EQ(vlm_tr142_connection_entry_get(7)->specific_rule, 1);
}

// The kinds of a connection's ties, in tying order.
std::vector<int> tie_kinds(unsigned connectionId)
{
    // Held for the whole walk, since the nodes belong to the module. An unknown connection gives
    // an empty vector.
    mutex_guard lock(&update_waninfo_lock);
    std::vector<int> kinds;
    if (const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId))
        for (auto *node : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
            kinds.push_back(node->kind);
    return kinds;
}

// Each tie knows how it was made; a later tie takes its connection's kind,
// whoever made it (a match tying a WAN to the specific rule's connection
// leaves it the specific rule's).
TEST_F(ConnectionList, TiesKnowHowTheyWereMade)
{
    vlm_tr142_veipinfo_list_t wildcard{};
    wildcard.veip_info = tr142_test::veip(TR142_VEIP_WILDCARD_CONNECTION_ID, 90);
    // One connection tied to two WANs: first_specific is passed with WAN 10, which creates it, and
    // later_specific with WAN 20. The kind is expected on both ties.
    struct Case {
        vlm_tr142_veipinfo_list_t *veip;
        int first_specific, later_specific;
        int kind;
    } cases[] = {
        {&n.a, 0, 0, TR142_TIE_MATCH},
        {&n.b, 1, 0, TR142_TIE_SPECIFIC},
        {&wildcard, 0, 0, TR142_TIE_WILDCARD},
    };
    for (const Case &c : cases) {
        const unsigned id = c.veip->veip_info.connectionId;
        ASSERT_GE(update(c.veip, TR142_ACTION_ADD, &n.wan10, c.first_specific), 0);
        ASSERT_GE(update(c.veip, TR142_ACTION_ADD, &n.wan20, c.later_specific), 0);
        EXPECT_EQ(tie_kinds(id), (std::vector<int>{c.kind, c.kind})) << id;
        // The lock is taken this late because update() and tie_kinds() above take it themselves.
        // It is released at the end of each round.
        mutex_guard lock(&update_waninfo_lock);
        EXPECT_EQ(vlm_tr142_connection_entry_get(id)->specific_rule, c.kind == TR142_TIE_SPECIFIC ? 1 : 0) << id;
    }
    for (const Case &c : cases) {
        update(c.veip, TR142_ACTION_DELETE, &n.wan10);
        update(c.veip, TR142_ACTION_DELETE, &n.wan20);
    }
}

// One log line for each connection, not for each tie: connection 8 has two WANs and appears once.
// The flags on the nodes stay at 1, so a caller that goes on using the nodes cannot rely on them
// being cleared.
TEST_F(ConnectionList, FreeLogsEachConnectionAndTouchesNothingElse)
{
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    update(&n.b, TR142_ACTION_ADD, &n.wan20);
    update(&n.b, TR142_ACTION_ADD, &n.wan10);
    mark();
    EXPECT_EQ(vlm_tr142_connection_list_free(), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_connection_list_free] Free connectionId: 7\n",
                                     "[vlm_tr142_connection_list_free] Free connectionId: 8\n",
                                 }));
    EXPECT_EQ(tr142_test::story(events()), std::vector<std::string>{});
    EXPECT_EQ(host::slab_live(), 0u);
    EXPECT_EQ(n.a.is_match_waninfo, 1);
    EXPECT_EQ(n.wan10.isRuleCfg, 1);
}

// Flows on a bridged WAN carry switch rules exactly while an L2 bridge
// flow exists, when the PPTP rule kinds include classification rules.
class BridgedWanRules : public ConnectionList {
protected:
    void SetUp() override
    {
        ConnectionList::SetUp();
        // Written after the base SetUp, so the module has been initialised before the setting is
        // changed.
        WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, TR142_RULE_TYPE_CF);
    }
    void add_l2_flow()
    {
        omci_dm_l2_info_t l2{};
        // An id apart from 7 and 8, so the L2 flow does not mix with the connections whose rules
        // are counted.
        l2.connectionId = 99;
        l2.direction = OMCI_RULE_DIR_BOTH;
        ASSERT_EQ(host::omci::l2_set(&l2), 0);
    }
};

TEST_F(BridgedWanRules, InstalledWhenAnL2FlowExists)
{
    // The flow must exist before the add, because the update looks for it at that moment to decide
    // about the rules.
    add_l2_flow();
    mark();
    update(&n.a, TR142_ACTION_ADD, &n.bridge30);
    EXPECT_EQ(n.a.isRuleCfg, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF);
    EXPECT_EQ(host::sw::rules_of(7).size(), 2u) << "one per direction";
}

TEST_F(BridgedWanRules, RemovedWhenNoL2FlowExists)
{
    // Stands for rules installed while an L2 flow still existed. The update has to notice the CF
    // bit, delete the rules and leave SMUX as the one kind.
    n.a.isRuleCfg = TR142_RULE_TYPE_CF;
    update(&n.a, TR142_ACTION_ADD, &n.bridge30);
    EXPECT_EQ(n.a.isRuleCfg, TR142_RULE_TYPE_SMUX);
    EXPECT_EQ(tr142_test::story(events()), (std::vector<std::string>{"omci_dmm_qos_flow_get", "vx_cls_rule_delete"}));
}

// Each half misses one condition: a has the rule kind enabled but a routed WAN, b has a bridged
// WAN but the rule kind switched off. The L2 flow exists in both.
TEST_F(BridgedWanRules, NotTouchedOnRoutedWansOrWithoutTheRuleKind)
{
    add_l2_flow();
    mark();
    update(&n.a, TR142_ACTION_ADD, &n.wan10);
    WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, TR142_RULE_TYPE_SMUX);
    update(&n.b, TR142_ACTION_ADD, &n.bridge30);
    EXPECT_EQ(n.a.isRuleCfg, TR142_RULE_TYPE_SMUX);
    EXPECT_EQ(n.b.isRuleCfg, TR142_RULE_TYPE_SMUX);
    EXPECT_TRUE(host::sw::rules_of(7).empty());
    EXPECT_TRUE(host::sw::rules_of(8).empty());
}

// The L2 flow is still there at the end, so it is the loss of the last tie that removes the rules
// of both directions and clears the flags.
TEST_F(BridgedWanRules, LastWanGoneDeletesTheRules)
{
    add_l2_flow();
    update(&n.a, TR142_ACTION_ADD, &n.bridge30);
    ASSERT_EQ(host::sw::rules_of(7).size(), 2u);
    update(&n.a, TR142_ACTION_DELETE, &n.bridge30);
    EXPECT_TRUE(host::sw::rules_of(7).empty());
    EXPECT_EQ(n.a.isRuleCfg, 0);
}

} // namespace
