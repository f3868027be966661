// A VEIP flow and a WAN interface meeting, end to end: what the agent, the
// OMCI manager and the switch see, in order.
#include "test_veip_support.h"

namespace {

using tr142_test::connection_count;
using tr142_test::ifindexes_of;
using tr142_test::story;
using tr142_test::veip_flags;
using tr142_test::VeipFlags;
using tr142_test::wan_rule_cfg;
using Story = std::vector<std::string>;

constexpr const char *kGet = "omci_dmm_qos_flow_get";

std::string match_line(const char *op, unsigned id, unsigned ifIndex)
{
    return "[" + std::string(op) + "] (veip connectionId " + std::to_string(id) + ") match (ifIndex " +
           std::to_string(ifIndex) + ")";
}

class FlowMeetsWan : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        tr142_test::ModuleTest::SetUp();
        register_agent();
        mark();
    }
    void set(const omci_dm_veip_info_t &rec)
    {
        omci_dm_veip_info_t copy = rec;
        ASSERT_EQ(host::omci::veip_set(&copy), 0);
    }
};

TEST_F(FlowMeetsWan, VeipSetThenWanAdd)
{
    set(tr142_test::veip(7, 70));
    EXPECT_TRUE(story(events()).empty()) << "no WAN yet";
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
    mark();
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events(), {"match"}), (Story{
                                              match_line("vlm_tr142_veip_rule_update_by_waninfo", 7, 10),
                                              kGet,
                                              "flow_id add 7@10",
                                              "carrier 10 on",
                                              "mcast 10 action 1",
                                          }));
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX}));
    EXPECT_EQ(wan_rule_cfg(10), 1);
}

TEST_F(FlowMeetsWan, WanAddThenVeipSet)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    mark();
    set(tr142_test::veip(7, 70));
    EXPECT_EQ(story(events(), {"match", "connectionId 7\n"}),
              (Story{
                  "[vlm_tr142_veip_info_set] Add connectionId 7",
                  match_line("vlm_tr142_veip_info_set", 7, 10),
                  kGet,
                  "[vlm_tr142_connection_list_update] Add connectionId 7",
                  "flow_id add 7@10",
                  "carrier 10 on",
              }));
}

TEST_F(FlowMeetsWan, VeipMatchingTwoWans)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    wan(20, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE_V4NAPT_V6);
    wan(30, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    tr142_test::add_mask(rec.usFilterRule, OMCI_DM_FILTER_ETHERTYPE);
    rec.usFilterRule.etherType = 0x0800; // routed WANs only
    mark();
    set(rec);
    EXPECT_EQ(story(events()), (Story{kGet, "flow_id add 7@10", "carrier 10 on", "flow_id add 7@20", "carrier 20 on"}));
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20}));

    mark();
    set(tr142_test::veip(8, 80));
    EXPECT_EQ(story(events()),
              (Story{kGet, "flow_id add 8@10", "flow_id add 8@20", "flow_id add 8@30", "carrier 30 on"}));
}

TEST_F(FlowMeetsWan, VeipDeleteAsLastFlowDropsTheCarrierAfterTheFlowIds)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip(7, 70));
    set(tr142_test::veip(8, 80));
    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"Delete connectionId"}),
              (Story{"flow_id del 7@10", "[vlm_tr142_connection_list_update] Delete connectionId 7",
                     "[vlm_tr142_veip_info_del] Delete connectionId: 7"}));
    mark();
    ASSERT_EQ(host::omci::veip_del(8), 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 8@10", "carrier 10 off"}));
    EXPECT_EQ(connection_count(), 0u);
    EXPECT_EQ(veip_flags(8), VeipFlags{}) << "node freed";
    EXPECT_EQ(wan_rule_cfg(10), 0);

    mark();
    EXPECT_EQ(host::omci::veip_del(8), 0);
    EXPECT_TRUE(events().empty()) << "unknown id: silent";
}

TEST_F(FlowMeetsWan, WanDeleteUnties)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip(7, 70));
    mark();
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@10", "carrier 10 off", "mcast 10 action 0"}));
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
    EXPECT_EQ(connection_count(), 0u);

    mark();
    wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events()), (Story{kGet, "flow_id add 7@20", "carrier 20 on", "mcast 20 action 1"}))
        << "the stored flow is offered to the next WAN";
}

TEST_F(FlowMeetsWan, WanUpdateKeepsConnectionsAndSendsOnlyMulticast)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip(7, 70));
    mark();
    wan(10, TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events(), {"match"}),
              (Story{match_line("vlm_tr142_veip_rule_update_by_waninfo", 7, 10), "mcast 10 action 2"}));
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
}

TEST_F(FlowMeetsWan, SpecificRuleTiesUnmatchedUntaggedFlowsToFreeWans)
{
    option("specific_rule_for_unmatched_veip", "1");
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    mark();
    set(tr142_test::veip_untagged_pppoe(7, 70));
    EXPECT_EQ(story(events()), (Story{kGet, "flow_id add 7@10", "carrier 10 on"}));
    auto sent = tr142_test::flow_id_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ifInfo.specific_rule, 1);
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX}));

    // Once tied, the flow counts as connected: a WAN added later is not
    // offered it.
    mark();
    wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events()), (Story{"mcast 20 action 1"}));

    // A real match takes the interface back from the specific flow.
    mark();
    set(tr142_test::veip(8, 80));
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@10", "carrier 10 off", kGet, "flow_id add 8@10", "carrier 10 on",
                                      "flow_id add 8@20", "carrier 20 on"}));
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
    EXPECT_EQ(ifindexes_of(8), (std::vector<unsigned>{10, 20}));
}

TEST_F(FlowMeetsWan, SpecificConnectionsGoWithTheirFlowOrWan)
{
    option("specific_rule_for_unmatched_veip", "1");
    for (unsigned i : {10u, 20u, 30u})
        wan(i, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_untagged_pppoe(7, 70));
    ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20, 30}));
    mark();
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@10", "carrier 10 off", "mcast 10 action 0"}));
    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@20", "carrier 20 off", "flow_id del 7@30", "carrier 30 off"}));
    EXPECT_EQ(connection_count(), 0u);
}

// A WAN carrying a specific connection (made while the option was on) and
// an ordinary one goes after the option was turned off: both pairs are
// untied, FLOW_ID deletes in VEIP list order, the specific one marked as
// such, and the carrier goes off once, after the last.
TEST_F(FlowMeetsWan, WanDeleteAfterTheOptionWentOffUntiesItsSpecificAndOrdinaryFlowsInListOrder)
{
    option("specific_rule_for_unmatched_veip", "1");
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_untagged_pppoe(7, 70));
    option("specific_rule_for_unmatched_veip", "0");
    set(tr142_test::veip(8, 80));
    ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    ASSERT_EQ(ifindexes_of(8), (std::vector<unsigned>{10}));
    mark();
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@10", "flow_id del 8@10", "carrier 10 off", "mcast 10 action 0"}));
    const auto sent = tr142_test::flow_id_messages(events());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ifInfo.specific_rule, 1);
    EXPECT_EQ(sent[1].ifInfo.specific_rule, 0);
    EXPECT_EQ(connection_count(), 0u);
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
    EXPECT_EQ(veip_flags(8), (VeipFlags{0, 0}));
}

TEST_F(FlowMeetsWan, SpecificRuleOffersWaitingFlowsToNewOrUpdatedWans)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_untagged_pppoe(7, 70));
    set(tr142_test::veip_untagged_pppoe(8, 80));
    option("specific_rule_for_unmatched_veip", "1");
    mark();
    wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events()),
              (Story{kGet, "flow_id add 7@20", "carrier 20 on", kGet, "flow_id add 8@20", "mcast 20 action 1"}));

    option("specific_rule_for_unmatched_veip", "0");
    set(tr142_test::veip_untagged_pppoe(9, 90));
    option("specific_rule_for_unmatched_veip", "1");
    mark();
    wan(10, TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events()), (Story{kGet, "flow_id add 9@10", "carrier 10 on", "mcast 10 action 2"}))
        << "an update offers it like an add, only to flows still waiting";
}

TEST_F(FlowMeetsWan, SpecificDeleteThatTheAgentMissedKeepsTheConnection)
{
    option("specific_rule_for_unmatched_veip", "1");
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_untagged_pppoe(7, 70));
    host::agent::close(host::agent::kDefaultPort);
    mark();
    wan(10, TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_IPOE);
    {
        mutex_guard lock(&update_waninfo_lock);
        vlm_tr142_connection_specific_rule_for_wan(vlm_tr142_waninfo_entry_get(10), nullptr, TR142_ACTION_DELETE);
    }
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    for (const auto &m : tr142_test::messages(events()))
        EXPECT_EQ(m.find("carrier"), std::string::npos) << m;
}

TEST_F(FlowMeetsWan, SpecificConnectionsGoEvenAfterTheRuleIsSwitchedOff)
{
    option("specific_rule_for_unmatched_veip", "1");
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_untagged_pppoe(7, 70));
    ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20}));
    option("specific_rule_for_unmatched_veip", "0");

    mark();
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events(), {"match ("}), (Story{"flow_id del 7@10", "carrier 10 off", "mcast 10 action 0"}));
    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"match ("}), (Story{"flow_id del 7@20", "carrier 20 off"}));
    EXPECT_EQ(connection_count(), 0u);
}

TEST_F(FlowMeetsWan, WithoutTheSpecificRuleUnmatchedFlowsWait)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    mark();
    set(tr142_test::veip_untagged_pppoe(7, 70));
    EXPECT_TRUE(story(events()).empty());
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
}

// A connection made under an earlier record: the delete of the VEIP undoes
// it although the record now stored no longer matches that WAN.
TEST_F(FlowMeetsWan, VeipDeleteUndoesPairsOfAnEarlierRecord)
{
    wan(10, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    wan(20, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
    wan(30, TR142_ACTION_ADD, 300, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_vid(7, 70, 100));
    set(tr142_test::veip_vid(7, 70, 200));
    ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20})) << "a replacing set only adds";

    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"match ("}), (Story{
                                                "flow_id del 7@10",
                                                "carrier 10 off",
                                                match_line("vlm_tr142_veip_info_del", 7, 20),
                                                "flow_id del 7@20",
                                                "carrier 20 off",
                                            }));
    EXPECT_EQ(connection_count(), 0u);
    EXPECT_EQ(wan_rule_cfg(10), 0);
    EXPECT_EQ(wan_rule_cfg(20), 0);
}

// A connection made under earlier WAN values: the delete of the WAN undoes
// it; flows that neither match nor hold the WAN are left alone.
TEST_F(FlowMeetsWan, WanDeleteUndoesPairsOfEarlierWanValues)
{
    wan(10, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_vid(7, 70, 100));
    set(tr142_test::veip_vid(8, 80, 500));
    wan(10, TR142_ACTION_UPDATE, 300, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip_vid(9, 90, 300));
    ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    ASSERT_EQ(ifindexes_of(9), (std::vector<unsigned>{10}));

    mark();
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events(), {"match ("}), (Story{
                                                "flow_id del 7@10",
                                                match_line("vlm_tr142_veip_rule_update_by_waninfo", 9, 10),
                                                "flow_id del 9@10",
                                                "carrier 10 off",
                                                "mcast 10 action 0",
                                            }));
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0}));
    EXPECT_EQ(veip_flags(8), (VeipFlags{0, 0}));
    EXPECT_EQ(veip_flags(9), (VeipFlags{0, 0}));
    EXPECT_EQ(connection_count(), 0u);

    // The node is reachable again: a new WAN for its VLAN takes it.
    mark();
    wan(11, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events()), (Story{kGet, "flow_id add 7@11", "carrier 11 on", "mcast 11 action 1"}));
}

class TransparentFlowMeetsWan : public FlowMeetsWan {
protected:
    static constexpr unsigned kTransparent = 10;
    static constexpr unsigned kRouted = 20;
    // A flow for VLAN 200 that the routed WAN of VLAN 100 does not take,
    // carried by the transparent WAN once TR-247 is on.
    void carry_transparently()
    {
        wan(kRouted, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
        wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
        set(tr142_test::veip_vid(7, 70, 200));
        ASSERT_EQ(veip_flags(7), (VeipFlags{0, 0}));
        option("tr247_set_rule_for_unmatched_veip", "1");
        ASSERT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX}));
        ASSERT_EQ(wan_rule_cfg(kTransparent), 1);
        mark();
    }
};

// With TR-247 on, the stored flow now matches the routed WAN; a replacing set
// takes it off the transparent WAN before connecting it, as a WAN add would.
TEST_F(TransparentFlowMeetsWan, ReplacingSetLeavesTheTransparentWanBeforeConnecting)
{
    carry_transparently();
    set(tr142_test::veip_vid(7, 70, 200));
    EXPECT_EQ(story(events(), {"transparent veip rule"}), (Story{
                                                              "[vlm_tr142_veip_info_set] remove transparent veip rule",
                                                              "flow_id del 7@10",
                                                              kGet,
                                                              "flow_id add 7@20",
                                                              "carrier 20 on",
                                                          }));
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0) << "no flow uses the transparent WAN any more";

    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"transparent veip rule"}), (Story{"flow_id del 7@20", "carrier 20 off"}));
}

TEST_F(TransparentFlowMeetsWan, WanAddLeavesTheTransparentWanTheSameWay)
{
    carry_transparently();
    wan(30, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events(), {"transparent veip rule"}),
              (Story{"[vlm_tr142_veip_rule_update_by_waninfo] remove transparent veip rule", "flow_id del 7@10", kGet,
                     "flow_id add 7@30", "carrier 30 on", "mcast 30 action 1"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
}

TEST_F(TransparentFlowMeetsWan, ReplacingSetWithoutAMatchKeepsTheTransparentRules)
{
    carry_transparently();
    wan(kRouted, TR142_ACTION_DELETE, 0, 0, 0);
    mark();
    set(tr142_test::veip_vid(7, 70, 201));
    EXPECT_EQ(story(events(), {"transparent veip rule"}), Story{});
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 1);

    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"transparent veip rule"}),
              (Story{"[vlm_tr142_veip_info_del] remove transparent veip rule", "flow_id del 7@10"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
}

TEST_F(TransparentFlowMeetsWan, NewUnmatchedFlowRidesTheTransparentWan)
{
    carry_transparently();
    wan(kRouted, TR142_ACTION_DELETE, 0, 0, 0);
    mark();
    set(tr142_test::veip_vid(8, 80, 300));
    EXPECT_EQ(story(events(), {"transparent veip rule"}),
              (Story{"[vlm_tr142_veip_info_set] add transparent veip rule", "flow_id add 8@10", "carrier 10 on"}));
}

TEST_F(FlowMeetsWan, ReplacingSetOfAConnectedFlowTouchesNoTransparentRule)
{
    option("tr247_set_rule_for_unmatched_veip", "1");
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    wan(20, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    set(tr142_test::veip(7, 70));
    mark();
    set(tr142_test::veip(7, 71));
    EXPECT_EQ(story(events(), {"transparent veip rule"}), (Story{"flow_id add 7@20"}))
        << "an update of the pair, no carrier change";
}

// An operation allocates nothing beyond the nodes it adds (no agent is
// known here, so no message is built either).
TEST(FlowMeetsWanAllocations, OnlyTheNodesAdded)
{
    host::reset();
    ASSERT_EQ(vlm_tr142_module_init(), 0);
    const std::size_t live = host::slab_live();
    auto allocations = [](auto &&op) {
        const std::size_t before = host::slab_allocations();
        op();
        return host::slab_allocations() - before;
    };
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    EXPECT_EQ(allocations([] { vlm_tr142_waninfo_update(10, 1, -1, -1, OMCI_MODE_IPOE, 0, 0, 0); }), 1u);
    EXPECT_EQ(allocations([&] { host::omci::veip_set(&rec); }), 3u) << "node, connection, interface";
    EXPECT_EQ(allocations([] { vlm_tr142_waninfo_update(20, 1, -1, -1, OMCI_MODE_IPOE, 0, 0, 0); }), 2u)
        << "entry, interface";
    EXPECT_EQ(allocations([&] { host::omci::veip_set(&rec); }), 0u);
    EXPECT_EQ(allocations([] { vlm_tr142_waninfo_update(20, 2, -1, -1, OMCI_MODE_IPOE, 0, 0, 0); }), 0u);
    EXPECT_EQ(allocations([] { vlm_tr142_waninfo_update(20, 0, -1, -1, OMCI_MODE_IPOE, 0, 0, 0); }), 0u);
    EXPECT_EQ(allocations([] { host::omci::veip_del(7); }), 0u);
    EXPECT_EQ(host::slab_live() - live, 1u) << "WAN 10 only";
    vlm_tr142_module_exit();
    EXPECT_EQ(host::slab_live(), 0u);
}

} // namespace

// ============================================ the walks with logging off ==
// With the engine's lines off, the walks that untie visit only the pairs
// that are tied. What the agent, the OMCI manager and the switch are told
// must be the same, byte for byte and in the same order, as with every line
// on: stale pairs, the specific rule's pairs (also those it kept when the
// agent missed a delete), the wildcard flow and replacing sets included.
class QuietWalks : public tr142_test::ModuleTest {
protected:
    // The steps, with the engine's lines at `level`; what was said, in order.
    std::vector<std::string> run(std::uint32_t level)
    {
        if (!loaded())
            load();
        register_agent();
        EXPECT_GT(option("specific_rule_for_unmatched_veip", "1"), 0);
        WRITE_ONCE(g_vlm_tr142_ctrl.log_level, level);
        mark();
        auto set = [](omci_dm_veip_info_t rec) { EXPECT_EQ(host::omci::veip_set(&rec), 0); };
        for (unsigned i = 0; i < 4; i++)
            wan(10 + i, TR142_ACTION_ADD, static_cast<int>(10 + i), -1, OMCI_MODE_IPOE);
        set(tr142_test::veip_vid(1, 101, 10));
        set(tr142_test::untagged_veip(2, 102)); // the specific rule: every WAN nobody holds
        set(tr142_test::veip_vid(3, 103, 10));
        set(tr142_test::veip_vid(1, 101, 12));                // leaves a stale pair on 10, takes 12 from 2
        wan(11, TR142_ACTION_UPDATE, 21, -1, OMCI_MODE_IPOE); // 2's pair on 11 no longer matches
        wan(10, TR142_ACTION_DELETE, 10, -1, OMCI_MODE_IPOE); // a match (3) and a stale pair (1)
        set(tr142_test::veip(0xFFFFFF, 200));                 // the wildcard flow takes every WAN
        host::agent::close(host::agent::kDefaultPort);
        EXPECT_EQ(host::omci::veip_del(2), 0); // the specific rule keeps what the agent missed
        register_agent();
        wan(13, TR142_ACTION_DELETE, 13, -1, OMCI_MODE_IPOE);
        wan(14, TR142_ACTION_ADD, 12, -1, OMCI_MODE_IPOE);
        set(tr142_test::veip_vid(3, 103, 99)); // stale pair on nothing: 3 had none left
        set(tr142_test::veip_vid(5, 105, 12)); // takes 12 and 14 beside 1
        set(tr142_test::veip_vid(5, 105, 98)); // ... and keeps them as stale pairs
        EXPECT_EQ(host::omci::veip_del(5), 0);
        // More VEIPs on one WAN than the short way of the delete takes.
        for (unsigned id = 20; id < 40; id++)
            set(tr142_test::veip_vid(id, 100 + id, 12));
        set(tr142_test::veip_vid(21, 121, 97)); // a stale pair among them
        wan(12, TR142_ACTION_DELETE, 12, -1, OMCI_MODE_IPOE);
        for (unsigned id = 20; id < 40; id++)
            EXPECT_EQ(host::omci::veip_del(id), 0);
        for (unsigned id : {1u, 3u, 0xFFFFFFu})
            EXPECT_EQ(host::omci::veip_del(id), 0);
        for (unsigned ifIndex : {11u, 12u, 14u})
            wan(ifIndex, TR142_ACTION_DELETE, 0, -1, OMCI_MODE_IPOE);
        std::vector<std::string> said;
        for (const auto &e : events())
            if (e.kind != host::EventKind::Log)
                said.push_back(e.op + " " + std::string(e.bytes.begin(), e.bytes.end()));
        unload();
        return said;
    }
};

TEST_F(QuietWalks, SayTheSameAsTheWalksThatLog)
{
    const std::vector<std::string> logged = run(TR142_LOG_LEVEL_INFO);
    const std::vector<std::string> quiet = run(TR142_LOG_LEVEL_OFF);
    EXPECT_GT(logged.size(), 40u);
    EXPECT_EQ(quiet, logged);
}
