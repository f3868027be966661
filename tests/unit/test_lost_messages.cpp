// Roads where a message the agent never got used to leave state behind that
// nothing could undo: specific connections outliving their VEIP flow or WAN,
// a dying transparently carried flow keeping the UNI ports on PPTP, and a
// transparent WAN turned into an ordinary one under the flows it carried.
// Next to each, the road where the same lost message is meant to leave the
// state as it is.
#include <tuple>

#include "test_veip_support.h"

namespace {

using tr142_test::connection_count;
using tr142_test::ifindexes_of;
using tr142_test::story;
using tr142_test::veip_flags;
using tr142_test::VeipFlags;
using tr142_test::wan_rule_cfg;
using Story = std::vector<std::string>;

constexpr int kPort = host::agent::kDefaultPort;
constexpr const char *kGet = "omci_dmm_qos_flow_get";
constexpr const char *kRuleAdd = "vx_cls_rule_add";
constexpr const char *kRuleDelete = "vx_cls_rule_delete";
// Every attempt at one message with the default resend limit.
constexpr unsigned kAttemptsPerMessage = 3;

class MendedRoads : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        tr142_test::ModuleTest::SetUp();
        register_agent();
        begin();
    }
    // A new slice of the trace and an empty agent queue.
    void begin()
    {
        mark();
        host::agent::drain(kPort);
    }
    void set(const omci_dm_veip_info_t &rec)
    {
        omci_dm_veip_info_t copy = rec;
        ASSERT_EQ(host::omci::veip_set(&copy), 0);
    }
    // The next message to the agent is lost: its queue stays full for every
    // attempt at it.
    static void lose_next_message() { host::agent::full(kPort, kAttemptsPerMessage); }
    // What the agent received since begin(), described.
    static Story delivered()
    {
        Story out;
        for (const auto &m : tr142_test::agent_messages(kPort))
            out.push_back(tr142_test::describe_message(m));
        return out;
    }
    // The last UNI port type message of a story, or "" when there is none.
    static std::string last_uni_port_type(const Story &s)
    {
        for (auto it = s.rbegin(); it != s.rend(); ++it)
            if (it->rfind("uni ", 0) == 0)
                return *it;
        return "";
    }
};

// ------------------------------------------- specific connections -------

class SpecificAfterLostMessage : public MendedRoads {
protected:
    // A flow that no WAN takes, tied by the specific rule to WANs 10 and 20.
    void tie_specific_flow()
    {
        option("specific_rule_for_unmatched_veip", "1");
        wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
        wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
        set(tr142_test::veip_untagged_pppoe(7, 70));
        ASSERT_EQ(ifindexes_of(7), (std::vector<unsigned>{10, 20}));
        begin();
    }
};

TEST_F(SpecificAfterLostMessage, VeipDeleteUndoesWhatTheSpecificRuleKept)
{
    tie_specific_flow();
    lose_next_message(); // the specific rule's delete for 7@10
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(delivered(), (Story{"flow_id del 7@20", "carrier 20 off", "flow_id del 7@10", "carrier 10 off"}))
        << "the kept pair goes after the specific rule's own walk";
    EXPECT_EQ(connection_count(), 0u);
    EXPECT_EQ(wan_rule_cfg(10), 0);
    EXPECT_EQ(wan_rule_cfg(20), 0);

    // WAN 10 is free again: a new flow of the specific rule gets it.
    begin();
    set(tr142_test::veip_untagged_pppoe(8, 80));
    EXPECT_EQ(ifindexes_of(8), (std::vector<unsigned>{10, 20}));
    EXPECT_EQ(delivered(), (Story{"flow_id add 8@10", "carrier 10 on", "flow_id add 8@20", "carrier 20 on"}));
}

TEST_F(SpecificAfterLostMessage, VeipDeleteWithTheAgentGoneStillFreesTheConnection)
{
    tie_specific_flow();
    host::agent::close(kPort);
    ASSERT_EQ(host::omci::veip_del(7), 0);
    // Each pair: the specific rule's FLOW_ID delete fails and keeps it; the
    // undo that follows tries once more, unties it, drops the carrier.
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@10", "flow_id del 7@20", "flow_id del 7@10", "carrier 10 off",
                                      "flow_id del 7@20", "carrier 20 off"}));
    EXPECT_EQ(connection_count(), 0u);
    EXPECT_EQ(wan_rule_cfg(10), 0);
    EXPECT_EQ(wan_rule_cfg(20), 0);
}

TEST_F(SpecificAfterLostMessage, WanDeleteUndoesWhatTheSpecificRuleKept)
{
    tie_specific_flow();
    lose_next_message(); // the specific rule's delete for 7@10
    wan(10, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(delivered(), (Story{"flow_id del 7@10", "carrier 10 off", "mcast 10 action 0"}));
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{20})) << "no interface without a WAN entry";
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX})) << "still tied to WAN 20";

    // A WAN with the same index later starts afresh and is offered the flow
    // only while it waits; 7 is tied already, so nothing is tied to it.
    begin();
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(delivered(), (Story{"mcast 10 action 1"}));
    EXPECT_EQ(wan_rule_cfg(10), 0);

    begin();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(delivered(), (Story{"flow_id del 7@20", "carrier 20 off"}));
    EXPECT_EQ(connection_count(), 0u);
}

TEST_F(SpecificAfterLostMessage, WanDeleteLeavesOtherWansOfTheFlowAlone)
{
    tie_specific_flow();
    host::agent::close(kPort);
    wan(20, TR142_ACTION_DELETE, 0, 0, 0);
    EXPECT_EQ(story(events()), (Story{"flow_id del 7@20", "flow_id del 7@20", "carrier 20 off", "mcast 20 action 0"}));
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
}

// While the flow and the WAN both live on, a lost delete keeps the pair, so
// that the list goes on saying what the agent was last told.
TEST_F(SpecificAfterLostMessage, MatchingFlowKeepsTheSpecificPairWhoseDeleteWasLost)
{
    tie_specific_flow();
    lose_next_message(); // the specific rule's delete for 7@10
    set(tr142_test::veip(8, 80));
    EXPECT_EQ(delivered(),
              (Story{"flow_id add 8@10", "flow_id del 7@20", "carrier 20 off", "flow_id add 8@20", "carrier 20 on"}));
    EXPECT_EQ(ifindexes_of(7), (std::vector<unsigned>{10}));
    EXPECT_EQ(ifindexes_of(8), (std::vector<unsigned>{10, 20}));
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX}));
}

// ---------------------------------------------- transparent WAN ---------

class TransparentAfterLostMessage : public MendedRoads {
protected:
    static constexpr unsigned kTransparent = 10;
    // Flow 7 rides the transparent WAN with switch rules and a flow id; the
    // UNI ports are on PPTP.
    void carry_transparently()
    {
        option("tr247_rule_type_for_unmatched_veip", "3");
        option("tr247_set_rule_for_unmatched_veip", "1");
        wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
        set(tr142_test::veip(7, 70));
        ASSERT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
        ASSERT_EQ(wan_rule_cfg(kTransparent), 1);
        ASSERT_EQ(host::sw::rules_of(7).size(), 2u);
        begin();
    }
    // Flow 7 carried as above, with WAN `other` (routed, VLAN 200) ahead of
    // the transparent WAN: the flow's filter (VLAN 300) keeps it off that
    // WAN until TR-247, switched on last, lets every flow match every WAN;
    // the option's pass does not match again.
    void carry_beside(unsigned other)
    {
        option("tr247_rule_type_for_unmatched_veip", "3");
        wan(other, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE);
        wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
        set(tr142_test::tagged_veip(7, 70, 300));
        option("tr247_set_rule_for_unmatched_veip", "1");
        ASSERT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
        ASSERT_EQ(wan_rule_cfg(kTransparent), 1);
        begin();
    }
};

TEST_F(TransparentAfterLostMessage, DeletedFlowWhoseFlowIdDeleteWasLostFreesThePorts)
{
    carry_transparently();
    lose_next_message(); // the FLOW_ID delete of 7
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(story(events(), {"transparent veip rule"}),
              (Story{"[vlm_tr142_veip_info_del] remove transparent veip rule", kRuleDelete, "flow_id del 7@10",
                     "flow_id del 7@10", "flow_id del 7@10", "uni veip"}));
    EXPECT_EQ(delivered(), (Story{"uni veip"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
    EXPECT_TRUE(host::sw::rules().empty());

    // The next unmatched flow switches the ports to PPTP again.
    begin();
    set(tr142_test::veip(8, 80));
    EXPECT_EQ(delivered(), (Story{"flow_id add 8@10", "carrier 10 on", "uni pptp"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 1);
}

TEST_F(TransparentAfterLostMessage, DeletedFlowLeavesThePortsOnPptpWhileAnotherRides)
{
    carry_transparently();
    set(tr142_test::veip(8, 80));
    begin();
    lose_next_message();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(delivered(), Story{}) << "flow 8 still rides: no port type change";
    EXPECT_EQ(wan_rule_cfg(kTransparent), 1);
    EXPECT_EQ(veip_flags(8), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
}

// Switching TR-247 off with a lost delete keeps that flow counted: it lives
// on, and the agent still has its flow id.
TEST_F(TransparentAfterLostMessage, OffPassWithALostDeleteKeepsTheFlowAndPptp)
{
    carry_transparently();
    lose_next_message();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 1);
    EXPECT_EQ(delivered(), Story{});
    EXPECT_TRUE(host::sw::rules().empty()) << "the switch rules go anyway";
}

struct TurnCase {
    const char *name;
    int action, vid, pri, type;
};

class TransparentWanTurnsOrdinary : public TransparentAfterLostMessage,
                                    public ::testing::WithParamInterface<TurnCase> {};

// The flows leave the transparent WAN, with its values still in place, before
// the new values are stored; the ports go back to VEIP.
TEST_P(TransparentWanTurnsOrdinary, FlowsLeaveItFirst)
{
    const TurnCase &c = GetParam();
    carry_transparently();
    wan(kTransparent, c.action, c.vid, c.pri, c.type);
    const auto slice = events();
    const Story s = story(slice, {"transparent veip rule"});
    const Story leave{"[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] remove transparent veip rule", kRuleDelete,
                      "flow_id del 7@10", "uni veip"};
    ASSERT_GE(s.size(), leave.size()) << c.name;
    EXPECT_EQ(Story(s.begin(), s.begin() + static_cast<long>(leave.size())), leave) << c.name;
    const auto sent = tr142_test::flow_id_messages(slice);
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_EQ(sent[0].ifInfo.vid, -1) << c.name << ": the delete names the WAN as the agent knew it";
    EXPECT_EQ(sent[0].ifInfo.type, OMCI_MODE_BRIDGE) << c.name;
    EXPECT_EQ(last_uni_port_type(delivered()), "uni veip") << c.name;
    EXPECT_EQ(host::sw::rules_of(7).size(), 0u) << c.name << ": the transparent rules are gone";

    if (c.action == TR142_ACTION_ADD) {
        // An add replays the match: the flow is connected to the WAN as an
        // ordinary one.
        EXPECT_EQ(Story(s.begin() + static_cast<long>(leave.size()), s.end()),
                  (Story{kGet, "flow_id add 7@10", "carrier 10 on", "mcast 10 action 1"}))
            << c.name;
        EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX})) << c.name;
        EXPECT_EQ(wan_rule_cfg(kTransparent), 1) << c.name << ": held by the connection";
    } else {
        EXPECT_EQ(Story(s.begin() + static_cast<long>(leave.size()), s.end()), (Story{"mcast 10 action 2"})) << c.name;
        EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0})) << c.name;
        EXPECT_EQ(wan_rule_cfg(kTransparent), 0) << c.name;
    }
    begin();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    for (const auto &m : delivered())
        EXPECT_EQ(m.rfind("uni ", 0), std::string::npos) << c.name << ": " << m;
}

INSTANTIATE_TEST_SUITE_P(
    MendedRoads, TransparentWanTurnsOrdinary,
    ::testing::Values(TurnCase{"routed by add", TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE},
                      TurnCase{"routed by update", TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_IPOE},
                      TurnCase{"bridged with a VLAN", TR142_ACTION_UPDATE, 100, -1, OMCI_MODE_BRIDGE},
                      TurnCase{"bridged with a priority", TR142_ACTION_UPDATE, -1, 3, OMCI_MODE_BRIDGE}),
    [](const ::testing::TestParamInfo<TurnCase> &param) {
        std::string name = param.param.name;
        for (char &ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// What a flow can still hold when the transparent WAN goes or turns
// ordinary: the SMUX bit of a flow-id delete the agent never got, or the CF
// rules of a kind that the rule-type option stopped selecting after they
// were added (device_type 1 takes CF away). The flow cannot ride the WAN any
// more, so it leaves all the same: its rules go, and the WAN is neither
// left marked in use nor the ports left on PPTP for ever.
enum class Leftover { LostFlowIdDelete, KindNoLongerSelected };

class TransparentWanLeavesWithSomethingLeft : public TransparentAfterLostMessage,
                                              public ::testing::WithParamInterface<std::tuple<TurnCase, Leftover>> {};

TEST_P(TransparentWanLeavesWithSomethingLeft, FlowLeavesAndTheWanIsFree)
{
    const TurnCase &c = std::get<0>(GetParam());
    const Leftover left = std::get<1>(GetParam());
    carry_transparently();
    if (left == Leftover::LostFlowIdDelete) {
        lose_next_message(); // the FLOW_ID delete of 7
    } else {
        option("device_type", "1");
        ASSERT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
        begin();
    }
    wan(kTransparent, c.action, c.vid, c.pri, c.type);
    const Story got = delivered();
    ASSERT_FALSE(got.empty()) << c.name;
    if (left == Leftover::LostFlowIdDelete)
        EXPECT_EQ(got.front(), "uni veip") << c.name;
    else
        EXPECT_EQ(got.front(), "flow_id del 7@10") << c.name << ": without CF selected no port type is sent";
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, 0})) << c.name;
    EXPECT_TRUE(host::sw::rules().empty()) << c.name;
    if (c.action != TR142_ACTION_DELETE) {
        EXPECT_EQ(wan_rule_cfg(kTransparent), 0) << c.name << ": no connection holds it, no flow rides it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    MendedRoads, TransparentWanLeavesWithSomethingLeft,
    ::testing::Combine(::testing::Values(TurnCase{"turns_ordinary", TR142_ACTION_UPDATE, 100, -1, OMCI_MODE_IPOE},
                                         TurnCase{"is_deleted", TR142_ACTION_DELETE, 0, 0, 0}),
                       ::testing::Values(Leftover::LostFlowIdDelete, Leftover::KindNoLongerSelected)),
    [](const ::testing::TestParamInfo<std::tuple<TurnCase, Leftover>> &param) {
        return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) == Leftover::LostFlowIdDelete
                                                                 ? "_after_a_lost_delete"
                                                                 : "_after_CF_was_deselected");
    });

TEST_F(TransparentAfterLostMessage, FlowsMoveToTheNextTransparentWan)
{
    carry_transparently();
    wan(30, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    begin();
    wan(kTransparent, TR142_ACTION_UPDATE, 100, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(delivered(),
              (Story{"flow_id del 7@10", "uni veip", "flow_id add 7@30", "uni pptp", "mcast 10 action 2"}));
    EXPECT_EQ(story(events(), {"transparent veip rule"}),
              (Story{"[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] remove transparent veip rule", kRuleDelete,
                     "flow_id del 7@10", "uni veip",
                     "[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] add transparent veip rule", kRuleAdd,
                     kRuleAdd, "flow_id add 7@30", "uni pptp", "mcast 10 action 2"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
    EXPECT_EQ(wan_rule_cfg(30), 1);
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));

    begin();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    EXPECT_EQ(delivered(), (Story{"flow_id del 7@30", "uni veip"}));
}

// An entry ahead of the transparent WAN in the table takes values of a
// transparent one: it becomes the transparent WAN (the first one wins), so
// the flows move to it instead of staying on a WAN no pass looks at again.
TEST_F(TransparentAfterLostMessage, FlowsMoveWhenAWanAheadTurnsTransparent)
{
    carry_beside(5);
    wan(5, TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_BRIDGE);
    EXPECT_EQ(delivered(), (Story{"flow_id del 7@10", "uni veip", "flow_id add 7@5", "uni pptp", "mcast 5 action 2"}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
    EXPECT_EQ(wan_rule_cfg(5), 1);
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
    EXPECT_EQ(host::sw::rules_of(7).size(), 2u);
}

// A carried flow whose flow-id delete is lost as it is connected to a WAN of
// its own, by a WAN that matches it arriving or by a replacing set that
// matches a WAN: once connected it no longer counts as carried, so the
// transparent WAN must not stay marked in use with the ports on PPTP.
class CarriedFlowConnectedAfterALostDelete : public TransparentAfterLostMessage,
                                             public ::testing::WithParamInterface<bool> {};

TEST_P(CarriedFlowConnectedAfterALostDelete, FreesTheTransparentWan)
{
    const bool by_set = GetParam();
    if (by_set) {
        carry_beside(20);
        lose_next_message(); // the FLOW_ID delete of 7
        set(tr142_test::tagged_veip(7, 70, 300));
    } else {
        carry_transparently();
        lose_next_message();
        wan(20, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    }
    EXPECT_EQ(veip_flags(7).is_match_waninfo, 1);
    EXPECT_EQ(wan_rule_cfg(kTransparent), 0);
    EXPECT_EQ(last_uni_port_type(delivered()), "uni veip");
}

INSTANTIATE_TEST_SUITE_P(MendedRoads, CarriedFlowConnectedAfterALostDelete, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return std::string(param.param ? "by_a_replacing_set" : "by_a_wan_that_matches");
                         });

// Lines that keep the WAN transparent take no flow off it.
TEST_F(TransparentAfterLostMessage, WanLinesThatKeepItTransparentTakeNothingAway)
{
    carry_transparently();
    wan(kTransparent, TR142_ACTION_UPDATE, -1, -1, OMCI_MODE_BRIDGE, 300);
    wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE, 301);
    EXPECT_EQ(story(events(), {"transparent veip rule"}), (Story{"mcast 10 action 2", "mcast 10 action 1"}));
    EXPECT_EQ(veip_flags(7), (VeipFlags{0, TR142_RULE_TYPE_SMUX | TR142_RULE_TYPE_CF}));
    EXPECT_EQ(wan_rule_cfg(kTransparent), 1);
    EXPECT_EQ(host::sw::rules_of(7).size(), 2u);
}

TEST_F(TransparentAfterLostMessage, WithTr247OffAWanLineTakesNoPass)
{
    carry_transparently();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    begin();
    wan(kTransparent, TR142_ACTION_UPDATE, 100, -1, OMCI_MODE_IPOE);
    EXPECT_EQ(story(events(), {"transparent veip rule"}), (Story{"mcast 10 action 2"}));
}

} // namespace
