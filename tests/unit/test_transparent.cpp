// The transparent WAN: lookup, count of carried flows, UNI port type, the
// TR-247 pass over unmatched VEIP flows, and the VEIP classification rules.
#include <algorithm>
#include <cstring>

#include "records.h"
#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// The port at which the tests register, close and fill the agent. They must all use the same one,
// or a closed or full queue would not be the one the module sends to.
constexpr int kPort = host::agent::kDefaultPort;

// ---- reading the module's tables, as its own operations do: under the lock ----

struct VeipState {
    // A copy of one VEIP entry. For an id that is not in the table the defaults stay: found is
    // false and both flags are 0, so a zero flag alone does not show that the entry exists.
    bool found = false;
    std::uint8_t is_match_waninfo = 0;
    std::uint8_t isRuleCfg = 0;
    omci_dm_veip_info_t info{};
};

VeipState veip_state(unsigned id)
{
    VeipState s;
    mutex_lock(&update_waninfo_lock);
    // The entry belongs to the module's table and may be changed or freed once the lock is
    // released, so what the tests need is copied out while it is held.
    if (const auto *n = vlm_tr142_veip_entry_get(id)) {
        s.found = true;
        s.is_match_waninfo = n->is_match_waninfo;
        s.isRuleCfg = n->isRuleCfg;
        s.info = n->veip_info;
    }
    mutex_unlock(&update_waninfo_lock);
    return s;
}

int wan_flag(unsigned ifIndex)
{
    mutex_lock(&update_waninfo_lock);
    const auto *w = vlm_tr142_waninfo_entry_get(ifIndex);
    // -1 means that there is no such WAN, which keeps it apart from 0, a WAN that carries no flow.
    const int flag = w ? w->isRuleCfg : -1;
    mutex_unlock(&update_waninfo_lock);
    return flag;
}

unsigned transparent_ifIndex()
{
    mutex_lock(&update_waninfo_lock);
    const unsigned t = vlm_tr142_veip_get_transparent_ifIndex();
    mutex_unlock(&update_waninfo_lock);
    return t;
}

unsigned transparent_num()
{
    mutex_lock(&update_waninfo_lock);
    const unsigned n = vlm_tr142_veip_get_transparent_num();
    mutex_unlock(&update_waninfo_lock);
    return n;
}

// Calls the module's rule function directly, with the lock held as its own callers do. The result
// of the lookup is passed on unchecked, so an unknown id reaches the function as a null node, for
// which the tests expect -1.
int cls_rule_set(unsigned id, int action)
{
    mutex_lock(&update_waninfo_lock);
    const int ret = vlm_tr142_veip_cls_rule_set(vlm_tr142_veip_entry_get(id), action);
    mutex_unlock(&update_waninfo_lock);
    return ret;
}

// ---- what went out, in order ----

std::string port_types(const vlm_tr142_nlmsg_uni_port_type_ctrl_t &u)
{
    // One letter per port, so four ports on PPTP read "PPPP" and four on VEIP "VVVV". A "?" shows
    // a value that is neither.
    std::string s;
    for (auto t : u.uni_port_type)
        s += t == OMCI_PORT_TYPE_PPTP ? "P" : t == OMCI_PORT_TYPE_VEIP ? "V" : "?";
    return s;
}

// Switch calls and agent messages of a slice, one short line each.
std::vector<std::string> calls(const std::vector<host::Event> &events)
{
    // Events that are neither a rule call nor a netlink message, such as log lines, are left out.
    // The rest keeps its order, so comparing the whole list checks what was sent, how often and in
    // which sequence.
    std::vector<std::string> out;
    for (const auto &e : events) {
        if (auto rule = tr142_test::describe_rule_call(e)) {
            out.push_back(*rule);
        } else if (e.kind == host::EventKind::Netlink) {
            const auto m = tr142_test::decode_datagram(e.bytes);
            // A message that could not be delivered is still listed, with " failed" at its end.
            // Tests can thus tell a message that was tried from one that was never sent.
            const std::string fail = e.result < 0 ? " failed" : "";
            switch (m.vlm_tr142_nlmsg_cmd) {
            case VLM_TR142_NLMSG_CMD_FLOW_ID:
                out.push_back("flow_id " + std::to_string(m.flow_id_ctrl_info.connectionId) + " action " +
                              std::to_string(m.flow_id_ctrl_info.action) + fail);
                break;
            case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE:
                out.push_back("uni " + port_types(m.uni_port_type_ctrl_info) + fail);
                break;
            case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER:
                out.push_back("carrier " + std::to_string(m.interface_carrier_ctrl_info.ifIndex) + " " +
                              std::to_string(m.interface_carrier_ctrl_info.action) + fail);
                break;
            default:
                out.push_back("msg " + std::to_string(m.vlm_tr142_nlmsg_cmd) + fail);
            }
        }
    }
    return out;
}

std::vector<std::string> calls_without_mcast(const std::vector<host::Event> &events)
{
    std::vector<std::string> out;
    // The prefix test drops "msg 3" as well as "msg 3 failed". It is meant for steps where that
    // message may go out but has no bearing on what is checked.
    for (auto &c : calls(events))
        if (c.rfind("msg 3", 0) != 0)
            out.push_back(c);
    return out;
}

std::vector<vx_cls_rule_t> rules_added(const std::vector<host::Event> &events)
{
    std::vector<vx_cls_rule_t> out;
    // Decodes the add calls in the order they were made. For a flow in both directions the
    // upstream rule comes first, so index 0 is upstream and index 1 downstream.
    for (const auto &e : events)
        if (e.kind == host::EventKind::Switch && e.op == "vx_cls_rule_add")
            out.push_back(tr142_test::switch_rule_of(e));
    return out;
}

// ---- records ----

using tr142_test::bridged_veip;
using tr142_test::unmatched_veip;

// Each test starts with a registered agent and no WAN or VEIP. The base set-up has to run first,
// as the agent registers with the module it loads.
class Transparent : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent(kPort);
    }

    // Takes the record by value because veip_set wants the address of a record that can be
    // written; callers may then pass a temporary. A failed ASSERT returns from this helper and not
    // from the test.
    void set_veip(omci_dm_veip_info_t v) { ASSERT_EQ(host::omci::veip_set(&v), std::optional<int>(0)); }

    // The transparent WAN 10 and three flows that no WAN takes.
    void three_unmatched_flows()
    {
        // vid and pri of -1 on a bridged WAN are what make it transparent. The flows 1, 2 and 3
        // get the flow ids 101, 102 and 103.
        ASSERT_GT(wan(10, 1, -1, -1, OMCI_MODE_BRIDGE, 300), 0);
        for (unsigned id : {1u, 2u, 3u})
            set_veip(unmatched_veip(id, 100 + id));
        // If a WAN took one of the flows, the TR-247 pass would leave it alone and the tests built
        // on this helper would count too few.
        for (unsigned id : {1u, 2u, 3u})
            ASSERT_EQ(veip_state(id).is_match_waninfo, 0) << id;
    }
};

// ---------------------------------------------------------------- lookup --

TEST_F(Transparent, EmptyTableHasNoTransparentWan)
{
    // events() returns what happened since the last mark(), so the set-up's own traffic does not
    // enter the checks.
    mark();
    // 0 stands for "no transparent WAN". The lookup and the count write their log lines even when
    // they find nothing.
    EXPECT_EQ(transparent_ifIndex(), 0u);
    EXPECT_EQ(transparent_num(), 0u);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_veip_get_transparent_ifIndex] ifIndex = 0\n"));
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_veip_get_transparent_num] num = 0\n"));
}

TEST_F(Transparent, OnlyABridgedWanWithoutVlanAndPriorityCounts)
{
    // Each of these three WANs misses the rule by one condition: 5 has a VLAN, 6 has a priority
    // and 7 is not bridged. A priority of 0 is a priority like the others; only -1 means none.
    ASSERT_GT(wan(5, 1, 100, -1, OMCI_MODE_BRIDGE), 0);
    ASSERT_GT(wan(6, 1, -1, 0, OMCI_MODE_BRIDGE), 0);
    ASSERT_GT(wan(7, 1, -1, -1, OMCI_MODE_IPOE), 0);
    EXPECT_EQ(transparent_ifIndex(), 0u);

    // The higher ifIndex is added first on purpose: with 11 before 20 the test could not tell
    // "first added" from "lowest number".
    ASSERT_GT(wan(20, 1, -1, -1, OMCI_MODE_BRIDGE), 0);
    ASSERT_GT(wan(11, 1, -1, -1, OMCI_MODE_BRIDGE), 0);
    mark();
    EXPECT_EQ(transparent_ifIndex(), 20u) << "the first one added wins";
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_veip_get_transparent_ifIndex] ifIndex = 20\n"));

    // Action 0 deletes the WAN. The lookup then moves on to the next one that fits, so the answer
    // is worked out from the table and not remembered.
    ASSERT_GT(wan(20, 0, 0, 0, 0), 0);
    EXPECT_EQ(transparent_ifIndex(), 11u);
}

TEST_F(Transparent, UniPortTypeNeedsAnEntry)
{
    mutex_lock(&update_waninfo_lock);
    // mark() and events() both sit inside the locked part, so the slice holds just the two calls.
    // Neither 0 nor 33 is a WAN in the table, and the function must return before the lookup and
    // count, which would have logged a line.
    mark();
    EXPECT_EQ(vlm_tr142_veip_set_transparent_uni_port_type(0), 0u);
    EXPECT_EQ(vlm_tr142_veip_set_transparent_uni_port_type(33), 0u);
    const auto slice = events();
    mutex_unlock(&update_waninfo_lock);
    EXPECT_TRUE(slice.empty()) << "no lookup, no count, no message";
}

// ----------------------------------------------------------- TR-247 pass --

TEST_F(Transparent, SwitchingOnCarriesEveryUnmatchedFlowThenSwitchesThePorts)
{
    three_unmatched_flows();
    // Type 3 selects both kinds, the switch rules and the flow id message. It is set before the
    // pass is switched on, because the pass gives the kinds selected at that moment.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);

    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    const auto on = events();
    // Each flow is finished, both rules and then its message, before the next one starts. The
    // ports are switched once, after the last flow.
    EXPECT_EQ(calls(on), (std::vector<std::string>{"rule add 1 US", "rule add 1 DS", "flow_id 1 action 1", //
                                                   "rule add 2 US", "rule add 2 DS", "flow_id 2 action 1", //
                                                   "rule add 3 US", "rule add 3 DS", "flow_id 3 action 1", //
                                                   "uni PPPP"}));
    EXPECT_TRUE(
        tr142_test::has_log(on, "[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] add transparent veip rule\n"));
    EXPECT_TRUE(tr142_test::has_log(on, "[vlm_tr142_veip_set_transparent_uni_port_type] set UNI port type to PPTP\n"));
    // Both bits are set for each flow because both the rules and the message went through. The
    // WAN's flag and the count of three below follow from these per-flow flags.
    for (unsigned id : {1u, 2u, 3u})
        EXPECT_EQ(veip_state(id).isRuleCfg, TR142_RULE_TYPE_ALL) << id;
    EXPECT_EQ(wan_flag(10), 1);
    EXPECT_EQ(transparent_num(), 3u);

    // The flows keep their tags on the transparent WAN: no rewrite.
    const auto added = rules_added(on);
    // Three flows with two rules each. Indexes 0 and 1 are flow 1 upstream and downstream.
    ASSERT_EQ(added.size(), 6u);
    const omci_dm_veip_info_t v = unmatched_veip(1, 101);
    EXPECT_EQ(static_cast<std::int32_t>(added[0].filterRule.filterMask),
              static_cast<std::int32_t>(v.usFilterRule.filterMask));
    EXPECT_EQ(added[0].filterRule.innerTagVid, 100u);
    // A rule's priority is 900 plus the weight of its filter: 900 + 0 upstream and, below, 900 +
    // 12 downstream.
    EXPECT_EQ(added[0].rulePriority, 900u);
    EXPECT_EQ(static_cast<int>(added[0].innerTagAct.tagAction), OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT);
    EXPECT_EQ(added[1].rulePriority, 912u);
    EXPECT_EQ(static_cast<int>(added[1].innerTagAct.tagAction), OMCI_PON_WAN_VLAN_TAGIF_TAGGING);
    EXPECT_EQ(added[1].dsPri, 4u);
    EXPECT_EQ(added[0].dsPriAct, VX_CLS_DS_PRI_ACT_ASSIGN) << "the downstream priority goes with both rules";

    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    const auto off = events();
    // One delete per flow removes both of its rules, since they share the connection id as index:
    // three deletes clear all six. The ports go back only after the last flow has let go.
    EXPECT_EQ(calls(off), (std::vector<std::string>{"rule delete 1", "flow_id 1 action 0", //
                                                    "rule delete 2", "flow_id 2 action 0", //
                                                    "rule delete 3", "flow_id 3 action 0", //
                                                    "uni VVVV"}));
    EXPECT_TRUE(
        tr142_test::has_log(off, "[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] remove transparent veip rule\n"));
    for (unsigned id : {1u, 2u, 3u})
        EXPECT_EQ(veip_state(id).isRuleCfg, 0) << id;
    EXPECT_EQ(wan_flag(10), 0);
    EXPECT_TRUE(host::sw::rules().empty());
}

// A way to make flow id deletes fail and what must be left of it. A 1 in kept means that the agent
// was not told of the removal, so the flow still counts as carried.
struct FailCase {
    const char *name;
    bool close_agent;               // every delete fails
    std::vector<std::uint8_t> kept; // SMUX bit left per flow 1..3
};

class TransparentFailedDelete : public Transparent, public ::testing::WithParamInterface<FailCase> {};

// The rules and the flow id message are taken back independently. A lost message must leave its
// bit set, and one such flow is enough to keep the WAN's flag and the ports as they are.
TEST_P(TransparentFailedDelete, KeepsTheFlowCountedAndThePortsOnPptp)
{
    const FailCase &c = GetParam();
    three_unmatched_flows();
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    ASSERT_EQ(wan_flag(10), 1);

    // The two ways differ in reach. A closed agent fails the deletes of all three flows; a queue
    // that is full for three attempts uses up the tries of flow 1, after which flows 2 and 3 get
    // through.
    if (c.close_agent)
        host::agent::close(kPort);
    else
        host::agent::full(kPort, 3); // every attempt of the first delete
    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    const auto slice = events();

    unsigned kept = 0;
    for (unsigned id : {1u, 2u, 3u}) {
        EXPECT_EQ(veip_state(id).isRuleCfg, c.kept[id - 1]) << c.name << " flow " << id;
        // Adds 1 for each flow with a bit left, giving 1 for the full queue and 3 for the closed
        // agent, which the module's own count must equal at the end.
        kept += c.kept[id - 1] != 0;
    }
    // The ports return to VEIP when no flow is left on the transparent WAN. As at least one is
    // kept in both cases, no port message may appear, not even a failed one.
    for (const auto &line : calls(slice))
        EXPECT_EQ(line.rfind("uni", 0), std::string::npos) << c.name << ": " << line;
    EXPECT_EQ(wan_flag(10), 1) << c.name;
    EXPECT_TRUE(host::sw::rules().empty()) << c.name << ": the rules go anyway";
    EXPECT_TRUE(tr142_test::has_log(slice, "[vlm_tr142_veip_transparent_flow_id_set] connectionId 1 flowID set fail\n"))
        << c.name;
    EXPECT_EQ(transparent_num(), kept) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Transparent, TransparentFailedDelete,
                         ::testing::Values(FailCase{"queue full for the first delete", false, {1, 0, 0}},
                                           FailCase{"agent gone", true, {1, 1, 1}}));

TEST_F(Transparent, SmuxOnlyMovesTheFlagButNeverThePorts)
{
    three_unmatched_flows();
    // Type 1 selects the flow id message alone. The flows then hold the SMUX bit without CF, which
    // is enough to mark the WAN as used but not to switch the ports.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "1"), 0);

    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    EXPECT_EQ(calls(events()),
              (std::vector<std::string>{"flow_id 1 action 1", "flow_id 2 action 1", "flow_id 3 action 1"}));
    EXPECT_EQ(wan_flag(10), 1);
    EXPECT_EQ(veip_state(2).isRuleCfg, TR142_RULE_TYPE_SMUX);

    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    EXPECT_EQ(calls(events()),
              (std::vector<std::string>{"flow_id 1 action 0", "flow_id 2 action 0", "flow_id 3 action 0"}));
    EXPECT_EQ(wan_flag(10), 0);
}

// The add gives only the kinds selected at the time; the removal also takes
// back a kind the flows still hold after the option stopped selecting it,
// or the rules would stay on the switch and the WAN stay marked in use with
// TR-247 off.
TEST_F(Transparent, RemovalAlsoTakesBackAKindNoLongerSelected)
{
    three_unmatched_flows();
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    // Six rules on the switch, so the check further down that none is left has something to
    // remove.
    ASSERT_EQ(host::sw::rules().size(), 6u);

    // Only the option changes here: the flows still hold both kinds from the pass before. The
    // removal has to go by what each flow holds, as going by the option would leave the six rules
    // in place.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "1"), 0);
    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    const std::vector<std::string> got = calls(events());
    for (unsigned id : {1u, 2u, 3u}) {
        // Searches for the line instead of comparing the whole list, as this test is about each
        // flow being told and not about the order of rule and message.
        EXPECT_NE(std::find(got.begin(), got.end(), "flow_id " + std::to_string(id) + " action 0"), got.end()) << id;
        EXPECT_EQ(veip_state(id).isRuleCfg, 0) << id;
    }
    EXPECT_TRUE(host::sw::rules().empty());
    EXPECT_EQ(wan_flag(10), 0) << "no flow rides the transparent WAN any more";

    // Selected again, only SMUX is given: the CF rules are not put back.
    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    EXPECT_EQ(calls(events()),
              (std::vector<std::string>{"flow_id 1 action 1", "flow_id 2 action 1", "flow_id 3 action 1"}));
    EXPECT_TRUE(host::sw::rules().empty());
}

TEST_F(Transparent, WithoutTransparentWanThePassOnlyClearsFlags)
{
    three_unmatched_flows();
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    ASSERT_EQ(host::sw::rules().size(), 6u);

    // WAN 10 takes a VLAN while the option is off in the control block
    // (stored without the pass that the proc write runs), so the flows keep
    // their flags and no transparent WAN is left; the pass of the next write
    // finds none.
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, 0);
    mark();
    // Action 2 updates the WAN. With a vid of 5 it stops being transparent, and the table holds no
    // other WAN that could take its place.
    ASSERT_GT(wan(10, 2, 5, -1, OMCI_MODE_BRIDGE, 300), 0);
    EXPECT_TRUE(calls_without_mcast(events()).empty());
    for (unsigned id : {1u, 2u, 3u})
        ASSERT_NE(veip_state(id).isRuleCfg, 0) << id;
    mark();
    // The pass finds no transparent WAN, so it clears the flags of the flows without a call to the
    // switch or the agent.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    EXPECT_TRUE(calls(events()).empty());
    for (unsigned id : {1u, 2u, 3u})
        EXPECT_EQ(veip_state(id).isRuleCfg, 0) << id;
    EXPECT_EQ(host::sw::rules().size(), 6u) << "no rule is deleted";

    mark();
    // The flags are already 0, so switching off has nothing to take back and must send nothing.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    EXPECT_TRUE(calls(events()).empty());
}

TEST_F(Transparent, PortsGoToPptpWithTheFirstFlowAndBackWithTheLast)
{
    ASSERT_GT(wan(10, 1, -1, -1, OMCI_MODE_BRIDGE), 0);
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    // Switching the option on with no flow to carry leaves the WAN unmarked. The flag follows the
    // flows, not the option.
    EXPECT_EQ(wan_flag(10), 0);

    mark();
    set_veip(unmatched_veip(1, 101));
    // Here the option is on before the flow arrives, so the VEIP's own set does the work. It also
    // sends carrier on for WAN 10, ahead of the port message, which the pass over existing flows
    // does not do.
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule add 1 US", "rule add 1 DS", "flow_id 1 action 1",
                                                         "carrier 10 1", "uni PPPP"}));
    EXPECT_EQ(wan_flag(10), 1);

    mark();
    set_veip(unmatched_veip(2, 102));
    // Carrier on is sent again for the second flow, but no port message: the ports moved when the
    // count went from 0 to 1.
    EXPECT_EQ(calls(events()),
              (std::vector<std::string>{"rule add 2 US", "rule add 2 DS", "flow_id 2 action 1", "carrier 10 1"}));

    mark();
    ASSERT_EQ(host::omci::veip_del(1), std::optional<int>(0));
    // One flow remains, so the ports and the WAN's flag stay. They change below, when the count
    // falls from 1 to 0.
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 1", "flow_id 1 action 0"}));
    EXPECT_EQ(wan_flag(10), 1);

    mark();
    ASSERT_EQ(host::omci::veip_del(2), std::optional<int>(0));
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 2", "flow_id 2 action 0", "uni VVVV"}));
    EXPECT_EQ(wan_flag(10), 0);
}

TEST_F(Transparent, PortFlagFollowsTheCountWhenTheAgentIsGone)
{
    three_unmatched_flows();
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    // Closed after the flows are stored and before the pass, so the messages of the pass fail
    // while the rule calls to the switch still work.
    host::agent::close(kPort);

    mark();
    // The option write itself succeeds: failed messages are not handed back to the writer.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    const auto c = calls(events());
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), "uni PPPP failed");
    // The rules count as given; the flow ids the agent never got do not.
    for (unsigned id : {1u, 2u, 3u})
        EXPECT_EQ(veip_state(id).isRuleCfg, TR142_RULE_TYPE_CF) << id;
    // The CF bits alone keep the count above zero, so the WAN is marked and the ports count as
    // switched although the agent did not hear of it.
    EXPECT_EQ(wan_flag(10), 1);

    mark();
    // The flows hold CF but not SMUX, so taking back the rules empties the count. The port message
    // is tried and fails as before, and the flag still returns to 0.
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    const auto off = calls(events());
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off.back(), "uni VVVV failed");
    EXPECT_EQ(wan_flag(10), 0);
}

TEST_F(Transparent, FlowIdMessageDescribesTheFlowOnTheTransparentWan)
{
    three_unmatched_flows();
    mark();
    ASSERT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    const auto msgs = tr142_test::sent_messages(events());
    // One message per flow in the order they were set, so index 1 is flow 2 with flow id 102. No
    // port message is among them, as the rule type is left as it was at load.
    ASSERT_EQ(msgs.size(), 3u);

    const omci_dm_veip_info_t v = unmatched_veip(2, 102);
    const vlm_tr142_nlmsg_flow_id_ctrl_t &m = msgs[1].flow_id_ctrl_info;
    EXPECT_EQ(msgs[1].vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_FLOW_ID);
    EXPECT_EQ(m.ifIndex, 10u);
    EXPECT_EQ(m.valid_flow_num, 1u);
    EXPECT_EQ(m.connectionId, 2u);
    EXPECT_EQ(m.flowId[0], 102);
    EXPECT_EQ(m.queueId[0], 0xFF);
    // One flow is described, so just slot 0 is filled. The others must be zero and not carry
    // left-over bytes to the agent.
    for (int i = 1; i < VLM_TR142_FLOW_NUM_MAX; i++) {
        EXPECT_EQ(m.flowId[i], 0) << i;
        EXPECT_EQ(m.queueId[i], 0) << i;
    }
    EXPECT_EQ(m.vlan_rule.direction, OMCI_RULE_DIR_BOTH);
    // The filters and tag actions go into the message exactly as OMCI gave them, so they are
    // compared with the record as raw bytes.
    EXPECT_EQ(0, std::memcmp(&m.vlan_rule.usFilterRule, &v.usFilterRule, sizeof(v.usFilterRule)));
    EXPECT_EQ(0, std::memcmp(&m.vlan_rule.dsFilterRule, &v.dsFilterRule, sizeof(v.dsFilterRule)));
    EXPECT_EQ(m.vlan_rule.usFilterRulePriority, 0) << "weights without the 900 base";
    EXPECT_EQ(m.vlan_rule.dsFilterRulePriority, 12);
    EXPECT_EQ(0, std::memcmp(&m.vlan_rule.usOuterTagAct, &v.usOuterTagAct, sizeof(v.usOuterTagAct)));
    EXPECT_EQ(0, std::memcmp(&m.vlan_rule.dsInnerTagAct, &v.dsInnerTagAct, sizeof(v.dsInnerTagAct)));
    EXPECT_EQ(m.action, TR142_ACTION_ADD);
    // ifInfo describes WAN 10 as it was added: no VLAN, no priority, bridged, mvid 300. The agent
    // gets the interface's data in the same message and need not look it up.
    EXPECT_EQ(m.ifInfo.ifIndex, 10u);
    EXPECT_EQ(m.ifInfo.vid, -1);
    EXPECT_EQ(m.ifInfo.pri, -1);
    EXPECT_EQ(m.ifInfo.type, OMCI_MODE_BRIDGE);
    EXPECT_EQ(m.ifInfo.mvid, 300);
    EXPECT_EQ(m.ifInfo.specific_rule, 0);
    EXPECT_EQ(m.dsPriority, 0u);
    EXPECT_EQ(m.dsPriorityAct, 0);
}

TEST_F(Transparent, FlowIdMessageForAMissingWanHasNoInterface)
{
    set_veip(unmatched_veip(1, 101));
    mutex_lock(&update_waninfo_lock);
    mark();
    // Called directly with ifIndex 44, which no WAN has. The message still goes out and returns 0
    // with the ifIndex as given, but ifInfo stays zero since there is no entry to fill it from.
    const int ret = vlm_tr142_veip_transparent_flow_id_set(vlm_tr142_veip_entry_get(1), 44, TR142_ACTION_ADD);
    const auto slice = events();
    mutex_unlock(&update_waninfo_lock);
    EXPECT_EQ(ret, 0);
    const auto msgs = tr142_test::sent_messages(slice);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].flow_id_ctrl_info.ifIndex, 44u);
    const vlm_tr142_if_t zero{};
    EXPECT_EQ(0, std::memcmp(&msgs[0].flow_id_ctrl_info.ifInfo, &zero, sizeof(zero)));
}

// ------------------------------------------------------------ VEIP rules --

using VeipRules = Transparent;

TEST_F(VeipRules, BridgedFlowIsTaggedUpstreamAndStrippedDownstream)
{
    const omci_dm_veip_info_t v = bridged_veip(4);
    // The table holds no WAN, so storing the VEIP installs nothing. The rules come from the direct
    // call below, which gives the test control over when they are added.
    set_veip(v);

    mark();
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_ADD), 0);
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 2u);

    const vx_cls_rule_t &us = added[0];
    EXPECT_EQ(us.direction, VX_CLS_DIR_US);
    EXPECT_EQ(us.index, 4u);
    EXPECT_EQ(us.flowId, 9u);
    EXPECT_EQ(us.ingressPortMask, 0u);
    // The filter from OMCI names a VLAN, but frames of a bridged flow arrive untagged. The mask is
    // replaced so that the rule asks for no outer and no inner tag, and the VLAN moves to the tag
    // action.
    EXPECT_EQ(static_cast<std::int32_t>(us.filterRule.filterMask), 0x6) << "untagged frames, nothing else";
    EXPECT_EQ(us.filterRule.outerTagIf, 0u);
    EXPECT_EQ(us.filterRule.innerTagIf, 0u);
    EXPECT_EQ(us.filterRule.innerTagVid, 0u);
    EXPECT_EQ(us.filterRule.innerTagPri, 0u);
    EXPECT_EQ(us.filterRule.etherType, 0x0800u) << "values stay; only the mask says what counts";
    EXPECT_EQ(us.innerTagAct.tagAction, VX_CLS_TAG_TAGGING);
    EXPECT_EQ(us.innerTagAct.tagTpidAction, VX_CLS_TPID_ASSIGN);
    EXPECT_EQ(us.innerTagAct.tagVidAction, VX_CLS_VID_ASSIGN);
    EXPECT_EQ(us.innerTagAct.tagPriAction, VX_CLS_PRI_ASSIGN);
    EXPECT_EQ(us.innerTagAct.tagDeiAction, VX_CLS_DEI_COPY_FROM_1ST_TAG);
    EXPECT_EQ(us.innerTagAct.assignedTpid, 0x8100);
    // The VID comes from the filter, whose VID bit was set. The priority is 0 because its mask bit
    // was not set, although the filter holds a value for it.
    EXPECT_EQ(us.innerTagAct.assignedVid, 100);
    EXPECT_EQ(us.innerTagAct.assignedPri, 0);
    EXPECT_EQ(us.innerTagAct.assignedDei, 1);
    // The rewritten filter weighs nothing; the one OMCI gave would weigh 9.
    EXPECT_EQ(us.rulePriority, 900u);

    const vx_cls_rule_t &ds = added[1];
    EXPECT_EQ(ds.direction, VX_CLS_DIR_DS);
    // Downstream the given mask is kept and bits are added to it, where upstream it was replaced.
    // Frames come tagged from the line, so the rule keeps matching the VLAN and also asks for a
    // single tag with TPID 0x8100.
    EXPECT_EQ(static_cast<std::int32_t>(ds.filterRule.filterMask),
              static_cast<std::int32_t>(v.dsFilterRule.filterMask) | 0x86);
    EXPECT_EQ(ds.filterRule.outerTagIf, 0u);
    EXPECT_EQ(ds.filterRule.innerTagIf, 1u);
    EXPECT_EQ(ds.filterRule.innerTagTpid, 0x8100u);
    EXPECT_EQ(ds.filterRule.innerTagVid, 100u);
    EXPECT_EQ(ds.filterRule.innerTagPri, 2u);
    // The tag added upstream is taken off again downstream, so the bridged side sees untagged
    // frames in both directions.
    EXPECT_EQ(ds.innerTagAct.tagAction, VX_CLS_TAG_REMOVE);
    EXPECT_EQ(ds.innerTagAct.assignedVid, 77);
    EXPECT_EQ(ds.dsPri, 5u);
    // Single tagged: TPID 2 + VID 8 + PRI 4, and 1 for DSCP.
    EXPECT_EQ(ds.rulePriority, 915u);

    const VeipState s = veip_state(4);
    // Tests the CF bit alone, as the same byte also holds the SMUX bit.
    EXPECT_EQ(s.isRuleCfg & TR142_RULE_TYPE_CF, TR142_RULE_TYPE_CF);
    EXPECT_EQ(0, std::memcmp(&s.info, &v, sizeof(v))) << "the stored record is left as OMCI gave it";
}

TEST_F(VeipRules, UpstreamPriorityOnlyAndOtherInnerActions)
{
    omci_dm_veip_info_t v = bridged_veip(4);
    v.direction = OMCI_RULE_DIR_ONLY_US;
    // Only the priority bit is set, the mirror of the test above. The new tag must take its
    // priority, 6, from the filter and its VID must be 0, though the record holds VLAN 100.
    v.usFilterRule.filterMask = static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_INNER_PRI_BIT);
    set_veip(v);
    omci_dm_veip_info_t w = bridged_veip(5);
    w.direction = OMCI_RULE_DIR_ONLY_US;
    // Flow 5 asks for a modify action upstream. Its filter is rewritten like that of flow 4, but
    // its action has to pass through unchanged.
    w.usInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    set_veip(w);

    mark();
    cls_rule_set(4, TR142_ACTION_ADD);
    cls_rule_set(5, TR142_ACTION_ADD);
    const auto added = rules_added(events());
    // Both flows are upstream only, so each gives one rule: index 0 is flow 4 and index 1 flow 5.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].innerTagAct.tagAction, VX_CLS_TAG_TAGGING);
    EXPECT_EQ(added[0].innerTagAct.assignedVid, 0);
    EXPECT_EQ(added[0].innerTagAct.assignedPri, 6);
    EXPECT_EQ(static_cast<std::int32_t>(added[1].filterRule.filterMask), 0x6);
    EXPECT_EQ(added[1].innerTagAct.tagAction, VX_CLS_TAG_MODIFY) << "only a transparent action becomes tagging";
    EXPECT_EQ(added[1].innerTagAct.tagVidAction, VX_CLS_VID_TRANSPARENT);
    EXPECT_EQ(added[1].innerTagAct.assignedTpid, 0);
}

TEST_F(VeipRules, FilterWithoutInnerVidOrPriorityIsNotRewritten)
{
    omci_dm_veip_info_t v = bridged_veip(4);
    // The rewrite depends on the inner VID and priority bits of the filter. With EtherType
    // upstream and DSCP downstream neither is set, so masks and actions must reach the switch as
    // given.
    v.usFilterRule.filterMask = static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_ETHERTYPE);
    v.dsFilterRule.filterMask = static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_DSCP_BIT);
    set_veip(v);
    mark();
    cls_rule_set(4, TR142_ACTION_ADD);
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(static_cast<std::int32_t>(added[0].filterRule.filterMask), OMCI_DM_FILTER_ETHERTYPE);
    EXPECT_EQ(added[0].innerTagAct.tagAction, VX_CLS_TAG_TRANSPARENT);
    // 900 plus 1 for the EtherType; the unchanged filter is weighed as it stands.
    EXPECT_EQ(added[0].rulePriority, 901u);
    EXPECT_EQ(static_cast<std::int32_t>(added[1].filterRule.filterMask), OMCI_DM_FILTER_DSCP_BIT);
    EXPECT_EQ(added[1].innerTagAct.tagAction, VX_CLS_TAG_TRANSPARENT);
}

struct DirCase {
    // Kept as an int so that 3 and -1, which name no direction, can be handed to the module
    // through a cast.
    int direction;
    std::vector<std::string> rules;
};

class VeipRuleDirection : public Transparent, public ::testing::WithParamInterface<DirCase> {};

TEST_P(VeipRuleDirection, PicksTheRulesAndAlwaysSetsTheBit)
{
    const DirCase &c = GetParam();
    omci_dm_veip_info_t v = bridged_veip(4);
    v.direction = static_cast<omci_rule_dir_t>(c.direction);
    set_veip(v);
    mark();
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_ADD), 0);
    EXPECT_EQ(calls(events()), c.rules) << c.direction;
    // The bit is set even when the direction gave no rule. It therefore says that the add was
    // done, not that the switch holds a rule.
    EXPECT_EQ(veip_state(4).isRuleCfg & TR142_RULE_TYPE_CF, TR142_RULE_TYPE_CF) << c.direction;
}

INSTANTIATE_TEST_SUITE_P(Transparent, VeipRuleDirection,
                         ::testing::Values(DirCase{OMCI_RULE_DIR_ONLY_US, {"rule add 4 US"}},
                                           DirCase{OMCI_RULE_DIR_ONLY_DS, {"rule add 4 DS"}},
                                           DirCase{OMCI_RULE_DIR_BOTH, {"rule add 4 US", "rule add 4 DS"}},
                                           DirCase{3, {}}, DirCase{-1, {}}));

TEST_F(VeipRules, AddAndDeleteFollowTheBit)
{
    set_veip(bridged_veip(4));
    ASSERT_EQ(cls_rule_set(4, TR142_ACTION_ADD), 0);

    mark();
    // The CF bit decides: an add with the bit set and a delete with it clear both return 0 and
    // touch nothing. Callers may repeat a call without first asking for the state.
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_ADD), 0);
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_UPDATE), 0);
    EXPECT_TRUE(calls(events()).empty()) << "already installed; update does nothing";

    mark();
    // A single delete is enough for both directions, and it clears the bit, so a later add would
    // install the rules again.
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_DELETE), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 4"}));
    EXPECT_EQ(veip_state(4).isRuleCfg & TR142_RULE_TYPE_CF, 0);

    mark();
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_DELETE), 0);
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_UPDATE), 0);
    EXPECT_TRUE(calls(events()).empty());

    EXPECT_EQ(cls_rule_set(999, TR142_ACTION_ADD), -1) << "no such node";
}

TEST_F(VeipRules, SwitchFailureStillSetsTheBit)
{
    set_veip(bridged_veip(4));
    // The result of the switch is not passed on: the call returns 0 and the bit is set with no
    // rule installed. Since an add does nothing while the bit is set, a second add would not try
    // again; a delete has to come first.
    host::sw::set_result("cls_rule_add", VX_ERR_FAILED);
    EXPECT_EQ(cls_rule_set(4, TR142_ACTION_ADD), 0);
    EXPECT_TRUE(host::sw::rules().empty());
    EXPECT_EQ(veip_state(4).isRuleCfg & TR142_RULE_TYPE_CF, TR142_RULE_TYPE_CF);
}

} // namespace
