// tr142sim's state views: the match told as a reason, the bindings of VEIP
// flows to WANs, the agent's view built from delivered datagrams and its
// divergence from the module's tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent_view.h"
#include "backend_host.h"
#include "bindings.h"
#include "target_errno.h"
#include "test_veip_support.h"
#include "tr142_test.h"

namespace {

using tr142_test::add_mask;
using tr142_test::veip;
using tr142_test::veip_vid;

// True when the text is a substring of at least one line, so a check can name just the telling
// part of a longer line. An empty list gives false, which is why negative checks on it pass when
// nothing was reported.
bool contains(const std::vector<std::string> &lines, const std::string &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// Used only to stream the full output into a failed expectation's message, one entry per row, so
// the near miss can be seen.
std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// ------------------------------------------------------------- match --
struct MatchCase {
    const char *name;
    omci_dm_veip_info_t veip;
    // The WAN's side of the comparison, handed unchanged to both explain_match and the module.
    // Negative values are meaningful inputs here: the rows use vid -1 and -2 and pri -1.
    int vid, pri, type;
    unsigned tr247, device_type;
    // Searched for as a substring of the reason, so a row fixes which test decided without fixing
    // the whole sentence.
    const char *why; // part of the reason
};

// The record comes in by value, so the caller's copy stays as it was. The bits are added to the
// mask before fill writes the values they select, and only the upstream filter is touched. fill is
// a plain function pointer, so the lambdas passed here cannot capture anything.
omci_dm_veip_info_t with(omci_dm_veip_info_t r, std::uint32_t bits, void (*fill)(omci_dm_filter_rule_t &))
{
    add_mask(r.usFilterRule, bits);
    fill(r.usFilterRule);
    return r;
}

class SimMatch : public tr142_test::ModuleTest {};

// The reason must agree with the module's own decision on every road.
TEST_F(SimMatch, ReasonAgreesWithTheModulesDecision)
{
    // Rows come in near pairs that differ in one input. With innerTagVid=100, WAN vid 200 and vid
    // -1 fail but vid 0 passes; with innerTagIf=1, vid -2 passes but vid -1 fails. The "first
    // failing test only" row breaks two filters at once, vid 200 against 100 and a PPPoE etherType
    // on an IPoE WAN, and expects the VID reason, so the order of the tests matters too.
    const std::vector<MatchCase> cases = {
        {"empty filter", veip(1, 1), 10, 0, OMCI_MODE_IPOE, 0, 0, "filter passed"},
        {"wildcard", with(veip(0xFFFFFF, 1), OMCI_DM_FILTER_OUTER_TAGIf_BIT, [](auto &f) { f.outerTagIf = 1; }), 5, 0,
         OMCI_MODE_IPOE, 0, 0, "wildcard"},
        {"outer tag", with(veip(1, 1), OMCI_DM_FILTER_OUTER_TAGIf_BIT, [](auto &f) { f.outerTagIf = 1; }), 5, 0,
         OMCI_MODE_IPOE, 0, 0, "FILTER_OUTER_TAGIf"},
        {"untagged flow, tagged WAN",
         with(veip(1, 1), OMCI_DM_FILTER_INNER_TAGIf_BIT, [](auto &f) { f.innerTagIf = 0; }), 0, 0, OMCI_MODE_IPOE, 0,
         0, "FILTER_INNER_TAGIf"},
        {"tagged flow, vid -2", with(veip(1, 1), OMCI_DM_FILTER_INNER_TAGIf_BIT, [](auto &f) { f.innerTagIf = 1; }), -2,
         0, OMCI_MODE_IPOE, 0, 0, "filter passed"},
        {"tagged flow, vid -1", with(veip(1, 1), OMCI_DM_FILTER_INNER_TAGIf_BIT, [](auto &f) { f.innerTagIf = 1; }), -1,
         0, OMCI_MODE_IPOE, 0, 0, "FILTER_INNER_TAGIf"},
        {"vid differs", veip_vid(1, 1, 100), 200, 0, OMCI_MODE_IPOE, 0, 0, "WAN vid 200 != innerTagVid 100"},
        {"vid 0 WAN", veip_vid(1, 1, 100), 0, 0, OMCI_MODE_IPOE, 0, 0, "filter passed"},
        {"vid -1 WAN", veip_vid(1, 1, 100), -1, 0, OMCI_MODE_IPOE, 0, 0, "FILTER_INNER_VID"},
        {"pri differs", with(veip(1, 1), OMCI_DM_FILTER_INNER_PRI_BIT, [](auto &f) { f.innerTagPri = 5; }), 7, 3,
         OMCI_MODE_IPOE, 0, 0, "WAN pri 3 != innerTagPri 5"},
        {"no pri WAN", with(veip(1, 1), OMCI_DM_FILTER_INNER_PRI_BIT, [](auto &f) { f.innerTagPri = 5; }), 7, -1,
         OMCI_MODE_IPOE, 0, 0, "filter passed"},
        {"PPPoE flow, IPoE WAN", with(veip(1, 1), OMCI_DM_FILTER_ETHERTYPE, [](auto &f) { f.etherType = 0x8864; }), 7,
         0, OMCI_MODE_IPOE, 0, 0, "PPPoE flow"},
        {"IP flow, bridged WAN", with(veip(1, 1), OMCI_DM_FILTER_ETHERTYPE, [](auto &f) { f.etherType = 0x0800; }), 7,
         0, OMCI_MODE_BRIDGE, 0, 0, "IP flow"},
        {"first failing test only",
         with(veip_vid(1, 1, 100), OMCI_DM_FILTER_ETHERTYPE, [](auto &f) { f.etherType = 0x8864; }), 200, 0,
         OMCI_MODE_IPOE, 0, 0, "FILTER_INNER_VID"},
        {"TR-247 takes every WAN", veip_vid(1, 1, 100), 200, 0, OMCI_MODE_IPOE, 1, 0, "TR-247 on"},
        {"TR-247 passes the transparent WAN", veip(1, 1), -1, -1, OMCI_MODE_BRIDGE, 1, 0, "TR-247 pass"},
        {"TR-247, device type 1", veip(1, 1), -1, -1, OMCI_MODE_BRIDGE, 1, 1, "device type 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both options are written for each row, zeros included, because the rows share one
        // module: a row that wants 0 would otherwise inherit the 1 of the row before it.
        ASSERT_GT(option("device_type", std::to_string(c.device_type)), 0);
        ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", std::to_string(c.tr247)), 0);
        // explain_match takes the options as an argument, while the module's function uses what
        // was written above. The two must be given the same values or the comparison below means
        // nothing.
        tr142sim::SnapOptions o;
        o.tr247 = c.tr247;
        o.device_type = c.device_type;
        const auto r = tr142sim::explain_match(c.veip, c.vid, c.pri, c.type, o);
        // The table holds no expected verdict; the module's own answer is the reference. A change
        // that moves both sides together is noticed only through the reason text checked next.
        EXPECT_EQ(r.matched, vlm_tr142_veip_rule_match(&c.veip, c.vid, c.pri, c.type) == 1);
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    }
}

// ---------------------------------------------------------- bindings --
class SimBindings : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        // The base fixture must be set up first; the agent is registered on top of it, so each
        // test here starts with a registered agent.
        ModuleTest::SetUp();
        register_agent();
    }
    // Computed afresh from the current tables and switch rules on each call. A result does not
    // follow later changes, so tests call this again after each step they want to observe.
    tr142sim::Bindings bindings() { return tr142sim::compute_bindings(tr142sim::snapshot_tables(), host::sw::rules()); }
    // The by-value parameter gives the handler a record it can take the address of, so callers can
    // pass a temporary straight from veip_vid(). The tests expect 0 on success.
    int set(omci_dm_veip_info_t r) { return *host::omci::veip_set(&r); }
};

// Returns a pointer into b.wans, or nullptr when no WAN has that ifIndex. It is valid only while b
// lives and is not reassigned, so keep the Bindings in a local and look the WAN up again after
// each recompute.
const tr142sim::WanBinding *wan_of(const tr142sim::Bindings &b, std::uint32_t ifIndex)
{
    for (const auto &w : b.wans)
        if (w.ifIndex == ifIndex)
            return &w;
    return nullptr;
}

// A tie is stale when the rule copied into the connection differs from the current VEIP record.
// The WAN's own VLAN plays no part in that, so moving the WAN to the VLAN of the new record does
// not clear it.
TEST_F(SimBindings, ReSetWithAnotherVlanLeavesAStaleTieThatTheVlanMoveKeeps)
{
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    ASSERT_EQ(set(veip_vid(1, 101, 10)), 0);
    auto b = bindings();
    ASSERT_NE(wan_of(b, 10), nullptr);
    ASSERT_EQ(wan_of(b, 10)->ties.size(), 1u);
    EXPECT_EQ(wan_of(b, 10)->ties[0].kind, tr142sim::TieKind::Match);
    EXPECT_TRUE(wan_of(b, 10)->ties[0].stale.empty());

    // The operator re-sets connection 1 with VLAN 100: the connection keeps the rule it copied.
    ASSERT_EQ(set(veip_vid(1, 101, 100)), 0);
    b = bindings();
    ASSERT_EQ(wan_of(b, 10)->ties.size(), 1u);
    ASSERT_EQ(wan_of(b, 10)->ties[0].stale.size(), 1u);
    EXPECT_EQ(wan_of(b, 10)->ties[0].stale[0], "us filter{innerTagVid=10} kept, VEIP record now {innerTagVid=100}");
    EXPECT_EQ(b.stale_ties(), 1u);

    // The WAN moves to VLAN 100: still the same connection, still the old rule.
    wan(10, 1, 100, 0, OMCI_MODE_PPPOE);
    // The WAN's vid and the record's innerTagVid are now both 100, yet the connection still
    // carries 10. That leaves one tie and one stale entry, not a second tie.
    b = bindings();
    ASSERT_EQ(wan_of(b, 10)->ties.size(), 1u);
    EXPECT_EQ(wan_of(b, 10)->ties[0].stale.size(), 1u);
    const auto lines = tr142sim::bindings_lines(b);
    EXPECT_TRUE(contains(lines, "    connection 1 flows=[101] queues=[255] (no QoS queue): match, STALE"))
        << joined(lines);
    EXPECT_TRUE(contains(lines, "      stale: us filter{innerTagVid=10} kept")) << joined(lines);
    // The graph output has to show the same staleness as the text lines, here as a red edge from
    // the connection to the WAN.
    const std::string dot = tr142sim::bindings_dot(b);
    EXPECT_NE(dot.find("conn1 -> wan10 [color=red"), std::string::npos) << dot;
}

TEST_F(SimBindings, UnmatchedFlowsSayWhichTestFailedOnEachWan)
{
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    wan(11, 1, 20, 4, OMCI_MODE_IPOE);
    // VLAN 70 equals neither WAN's vid, 10 nor 20, so the flow ends in unmatched with one reason
    // for each WAN, keyed by ifIndex.
    ASSERT_EQ(set(veip_vid(7, 107, 70)), 0);
    const auto b = bindings();
    ASSERT_EQ(b.unmatched.size(), 1u);
    const auto &u = b.unmatched[0];
    EXPECT_EQ(u.connectionId, 7u);
    ASSERT_EQ(u.reasons.size(), 2u);
    EXPECT_EQ(u.reasons[0],
              (std::pair<std::uint32_t, std::string>{10, "FILTER_INNER_VID: WAN vid 10 != innerTagVid 70"}));
    EXPECT_EQ(u.reasons[1].first, 11u);
    EXPECT_TRUE(u.would_match.empty());
}

TEST_F(SimBindings, TiesSayHowTheyWereMade)
{
    // Type 1 is what the tie later reports as carried by "SMUX"; the last agent view test sets 3
    // and expects "PPTP" instead.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "1"), 0);
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    wan(13, 1, -1, -1, OMCI_MODE_BRIDGE);    // the transparent WAN
    ASSERT_EQ(set(veip(0xFFFFFF, 200)), 0);  // wildcard: every WAN
    ASSERT_EQ(set(veip_vid(7, 107, 70)), 0); // matches nothing
    // Switched on only after the WANs and flows exist. Nothing is set again afterwards, so writing
    // the option must itself be enough to put connection 7 on the transparent WAN.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    const auto b = bindings();
    const auto *w10 = wan_of(b, 10);
    const auto *w13 = wan_of(b, 13);
    ASSERT_TRUE(w10 && w13);
    EXPECT_TRUE(w13->transparent);
    ASSERT_EQ(w10->ties.size(), 1u);
    EXPECT_EQ(w10->ties[0].kind, tr142sim::TieKind::Wildcard);
    // The unmatched flow rides the transparent WAN with its own flow id and no queue.
    const auto t = std::find_if(w13->ties.begin(), w13->ties.end(),
                                [](const tr142sim::Tie &x) { return x.kind == tr142sim::TieKind::Transparent; });
    ASSERT_NE(t, w13->ties.end());
    EXPECT_EQ(t->connectionId, 7u);
    EXPECT_EQ(t->flows, (std::vector<std::int64_t>{107}));
    EXPECT_EQ(t->queues, (std::vector<int>{255}));
    EXPECT_EQ(t->carried, "SMUX");
}

TEST_F(SimBindings, ExpandedFlowsAndSwitchRulesAreShown)
{
    // The queues are configured before the WAN and the flow, so the tie is made with two queues in
    // force. Flow 102 then shows two flow ids, itself first, on queues 1 and 0. The second id is
    // left unchecked apart from the count.
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    ASSERT_EQ(host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    ASSERT_GT(option("rule_type_for_pptp", "3"), 0);
    wan(11, 1, 20, 0, OMCI_MODE_IPOE);
    ASSERT_EQ(set(veip_vid(2, 102, 20)), 0);
    omci_dm_l2_info_t l2{};
    l2.connectionId = 60;
    l2.flowId = 160;
    l2.direction = OMCI_RULE_DIR_BOTH;
    ASSERT_EQ(*host::omci::l2_set(&l2), 0);
    const auto b = bindings();
    ASSERT_EQ(wan_of(b, 11)->ties.size(), 1u);
    const auto &t = wan_of(b, 11)->ties[0];
    ASSERT_EQ(t.flows.size(), 2u);
    EXPECT_EQ(t.flows[0], 102);
    EXPECT_EQ(t.queues, (std::vector<int>{1, 0}));
    ASSERT_EQ(b.l2.size(), 1u);
    // One L2 record with direction BOTH is expected to own two switch rules, and the printed line
    // must give the same count.
    EXPECT_EQ(b.l2[0].rules.size(), 2u);
    EXPECT_EQ(b.queues_in_use, 2);
    const auto lines = tr142sim::bindings_lines(b);
    EXPECT_TRUE(contains(lines, "(102 expanded into 2 queues)")) << joined(lines);
    EXPECT_TRUE(contains(lines, "L2 60 flowId=160 direction=BOTH ingressPortMask=0x0 briIdx=0: 2 switch rule(s)"))
        << joined(lines);
}

// -------------------------------------------------------- agent view --
class SimAgentView : public SimBindings {
protected:
    // Starts empty for each test, since gtest builds a new fixture object every time, and holds
    // what feed() applies to it.
    tr142sim::AgentView view;
    // Each test calls mark() before the actions it is interested in and feed() once after them,
    // then compares the resulting view with the module's tables.
    void feed() { view.apply(tr142sim::neutral(events())); }
};

TEST_F(SimAgentView, DeliveredMessagesBuildTheAgentsState)
{
    mark();
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    ASSERT_EQ(set(veip_vid(1, 101, 10)), 0);
    feed();
    const auto *p = view.port(host::agent::kDefaultPort);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->flows.size(), 1u);
    // Flows are keyed by ifIndex and then connection id, so {10, 1} is connection 1 on WAN 10.
    EXPECT_EQ(p->flows.begin()->first, (std::pair<std::uint32_t, std::uint32_t>{10, 1}));
    EXPECT_EQ(p->flows.begin()->second.flows, (std::vector<std::int32_t>{101}));
    EXPECT_EQ(p->carrier.at(10), true);
    EXPECT_EQ(p->mcast_wans.count(10), 1u);
    EXPECT_TRUE(p->lost.empty());
    // With every message delivered, the agent's view and the module's tables must agree, which
    // shows as no lines at all.
    EXPECT_TRUE(
        tr142sim::divergence_lines(view, host::agent::kDefaultPort, tr142sim::snapshot_tables(), host::sw::dscp_table())
            .empty());
}

TEST_F(SimAgentView, ASecondAddWithNoDeleteBeforeItIsNoted)
{
    mark();
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    ASSERT_EQ(set(veip_vid(1, 101, 10)), 0);
    ASSERT_EQ(set(veip_vid(1, 101, 100)), 0);
    // Moving the WAN is what makes the module send connection 1 again. The agent already holds the
    // key {10, 1}, so the second add replaces nothing that was deleted and is noted.
    wan(10, 1, 100, 0, OMCI_MODE_PPPOE);
    feed();
    const auto *p = view.port(host::agent::kDefaultPort);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->notes,
              (std::vector<std::string>{"FLOW_ID add of connection 1 on ifIndex 10 again, with no delete before it"}));
    // The agent holds the copied upstream rule beside the moved WAN's downstream VLAN.
    const auto &f = p->flows.at({10, 1});
    EXPECT_EQ(f.vlan_rule.usFilterRule.innerTagVid, 10u);
    EXPECT_EQ(f.vlan_rule.dsFilterRule.innerTagVid, 100u);
}

TEST_F(SimAgentView, AClosedSocketLeavesTheAgentHoldingWhatTheModuleLetGo)
{
    mark();
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    ASSERT_EQ(set(veip_vid(1, 101, 10)), 0);
    // Closed after the add was delivered and before the delete is sent. This order is what leaves
    // flow 101 and the raised carrier at the agent while the module drops both.
    host::agent::close(host::agent::kDefaultPort);
    ASSERT_EQ(*host::omci::veip_del(1), 0);
    feed();
    const auto *p = view.port(host::agent::kDefaultPort);
    ASSERT_NE(p, nullptr);
    // The FLOW_ID delete and the carrier-off both hit the dead port.
    EXPECT_EQ(p->lost.at({"FLOW_ID", "no socket"}), 1u);
    EXPECT_EQ(p->lost.at({"INTERFACE_CARRIER", "no socket"}), 1u);
    const auto d = tr142sim::divergence_lines(view, host::agent::kDefaultPort, tr142sim::snapshot_tables(),
                                              host::sw::dscp_table());
    EXPECT_TRUE(contains(d, "lost on the way to agent 100: 1 FLOW_ID (no socket), 1 INTERFACE_CARRIER (no socket)"))
        << joined(d);
    EXPECT_TRUE(contains(d, "agent still holds flows [101] of connection 1 on ifIndex 10, which the module has let go"))
        << joined(d);
    EXPECT_TRUE(contains(d, "carrier of ifIndex 10 is on at the agent, but no flow uses it")) << joined(d);
}

TEST_F(SimAgentView, AFullQueueThatDrainsInTimeLosesNothing)
{
    mark();
    // Must come before the WAN is added, since adding it sends the message that meets the full
    // queue. One refusal is followed by a successful retry: retried is 1, nothing is lost and the
    // multicast WAN arrives.
    host::agent::full(host::agent::kDefaultPort, 1);
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    feed();
    const auto *p = view.port(host::agent::kDefaultPort);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->retried, 1u);
    EXPECT_TRUE(p->lost.empty());
    EXPECT_EQ(p->mcast_wans.count(10), 1u);
}

TEST_F(SimAgentView, AQueueFullForEveryAttemptLosesTheMessage)
{
    // The limit of 2 equals the number of refusals set below, so both attempts fail. That counts
    // as one retry and then one lost MCAST message, with WAN 10 in the module's table but not at
    // the agent.
    ASSERT_GT(proc_write("resend_status", "resend_loop_max 2"), 0);
    mark();
    host::agent::full(host::agent::kDefaultPort, 2);
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    feed();
    const auto *p = view.port(host::agent::kDefaultPort);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->retried, 1u);
    EXPECT_EQ(p->lost.at({"MCAST", "queue full"}), 1u);
    const auto d = tr142sim::divergence_lines(view, host::agent::kDefaultPort, tr142sim::snapshot_tables(),
                                              host::sw::dscp_table());
    EXPECT_TRUE(contains(d, "WAN 10 is in the WAN table, the agent's multicast WANs lack it")) << joined(d);
}

TEST_F(SimAgentView, UniPortTypeAndDscpTableDivergeWhenTheirMessagesAreLost)
{
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    mark();
    // Added while the socket is still open, so the agent learns of this multicast WAN. That is why
    // the last check expects no line about multicast WANs lacking it.
    wan(13, 1, -1, -1, OMCI_MODE_BRIDGE);
    ASSERT_EQ(set(veip_vid(7, 107, 70)), 0);
    host::agent::close(host::agent::kDefaultPort);
    // The option write still succeeds although the socket is closed; the failed sends show up only
    // in the view's lost messages.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    omci_dm_qos_dscp2pbit_t table{};
    // A single non-zero entry, DSCP 46 to 5, gives the switch a table that the agent never
    // received.
    table.dscp[46] = 5;
    // The table reaches the switch; the message to the agent fails.
    EXPECT_EQ(*host::omci::dscp2pbit_set(&table), -tr142_test::kECONNREFUSED);
    feed();
    const auto d = tr142sim::divergence_lines(view, host::agent::kDefaultPort, tr142sim::snapshot_tables(),
                                              host::sw::dscp_table());
    EXPECT_TRUE(contains(
        d, "UNI port type: the module has unmatched flows on the transparent WAN (PPTP), the agent was told nothing"))
        << joined(d);
    EXPECT_TRUE(contains(d, "DSCP table: the switch has ")) << joined(d);
    // The flow's FLOW_ID add failed, so only its switch rules carry it; the
    // carrier of the transparent WAN was never raised.
    EXPECT_TRUE(contains(d, "lost on the way to agent 100: 1 DSCP2PBIT (no socket), 1 FLOW_ID (no socket), "
                            "1 UNI_PORT_TYPE (no socket)"))
        << joined(d);
    EXPECT_TRUE(contains(d, "ifIndex 13 carries flows, but the agent's carrier is unknown")) << joined(d);
    EXPECT_FALSE(contains(d, "multicast WANs lack")) << joined(d);
}

} // namespace
