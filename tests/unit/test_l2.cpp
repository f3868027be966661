// L2 bridge flows: the list, the rules per direction, the L2 message and the
// sweep over the VEIP rules of bridged connections.
#include <cstring>
#include <thread>

#include "records.h"
#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

constexpr int kPort = host::agent::kDefaultPort;
// Port 6 lies outside the record's mask 0x3, so its bit 0x40 shows up when it is added: a
// downstream rule then carries 0x43 while the upstream rule and the agent message stay at 0x3.
constexpr int kCpuPort = 6;

// Fields not passed in stay zero. The mask comes in as a plain integer because OR-ing the filter
// bits yields an int, which has to be cast back to the enum type.
omci_dm_filter_rule_t filter(std::int32_t mask, std::uint32_t outerTagIf, std::uint32_t innerTagIf)
{
    omci_dm_filter_rule_t f{};
    f.filterMask = static_cast<omci_dm_filter_mask_t>(mask);
    f.outerTagIf = outerTagIf;
    f.innerTagIf = innerTagIf;
    return f;
}

// Upstream single tagged with VID and priority (weight 12); downstream double
// tagged with outer TPID, VID, priority and an ethertype (weight 15).
omci_dm_l2_info_t l2(unsigned id, omci_rule_dir_t direction)
{
    // Nearly every value differs between the two directions, so a rule or message built from the
    // wrong half is caught. Changing the filter bits changes the weights, and with them the 12 and
    // 15 in l2_message() and the rule priorities 812 and 815 the tests expect.
    omci_dm_l2_info_t r{};
    r.connectionId = id;
    r.direction = direction;
    r.flowId = 20;
    r.ingressPortMask = 0x3;
    r.isMcRule = 0;
    r.usPriority = 7;
    r.dsPriority = 5;
    r.briIdx = 2;
    r.usFilterRule =
        filter(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_INNER_PRI_BIT, 0, 1);
    r.usFilterRule.innerTagVid = 100;
    r.usFilterRule.innerTagPri = 3;
    r.dsFilterRule = filter(OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT |
                                OMCI_DM_FILTER_OUTER_TPID_BIT | OMCI_DM_FILTER_OUTER_VID_BIT |
                                OMCI_DM_FILTER_OUTER_PRI_BIT | OMCI_DM_FILTER_INNER_PRI_BIT | OMCI_DM_FILTER_ETHERTYPE,
                            1, 1);
    r.dsFilterRule.outerTagVid = 200;
    r.dsFilterRule.outerTagPri = 2;
    r.dsFilterRule.innerTagPri = 1;
    r.dsFilterRule.etherType = 0x0800;
    r.usOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TAGGING;
    r.usOuterTagAct.assignedVid = 300;
    r.usInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    r.dsOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
    r.dsInnerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_MODIFY;
    r.dsInnerTagAct.assignedPri = 4;
    r.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    return r;
}

// A direction outside the three named values answers false here and in has_ds(), so l2_message()
// then leaves both filter halves zero. The "direction 3" case relies on this.
bool has_us(const omci_dm_l2_info_t &r)
{
    return r.direction == OMCI_RULE_DIR_ONLY_US || r.direction == OMCI_RULE_DIR_BOTH;
}

bool has_ds(const omci_dm_l2_info_t &r)
{
    return r.direction == OMCI_RULE_DIR_ONLY_DS || r.direction == OMCI_RULE_DIR_BOTH;
}

// The L2 message the agent must get for record r.
vlm_tr142_nlmsg_l2_ctrl_t l2_message(const omci_dm_l2_info_t &r, int action)
{
    // Add and delete messages differ in more than the action. A delete carries 0 for both filter
    // weights and for dsPriorityAct, and it keeps dsPriority only if the record has a downstream
    // part: an upstream-only record sends 5 on add and 0 on delete.
    const bool add = action == TR142_ACTION_ADD;
    vlm_tr142_nlmsg_l2_ctrl_t m{};
    m.flowId = static_cast<std::int32_t>(r.flowId);
    m.ingressPortMask = r.ingressPortMask;
    m.connectionId = r.connectionId;
    m.dsPriority = add || has_ds(r) ? r.dsPriority : 0;
    m.dsPriorityAct = add ? static_cast<std::uint8_t>(r.dsPriorityAct) : 0;
    m.briIdx = r.briIdx;
    m.vlan_rule.direction = r.direction;
    if (has_us(r)) {
        m.vlan_rule.usFilterRule = r.usFilterRule;
        m.vlan_rule.usOuterTagAct = r.usOuterTagAct;
        m.vlan_rule.usInnerTagAct = r.usInnerTagAct;
        // The weight is a constant that belongs to the filter bits set in l2(), not something
        // computed here. A record with other filter bits needs another number, as does the 15
        // further down.
        m.vlan_rule.usFilterRulePriority = add ? 12 : 0;
    }
    if (has_ds(r)) {
        m.vlan_rule.dsFilterRule = r.dsFilterRule;
        m.vlan_rule.dsOuterTagAct = r.dsOuterTagAct;
        m.vlan_rule.dsInnerTagAct = r.dsInnerTagAct;
        m.vlan_rule.dsFilterRulePriority = add ? 15 : 0;
    }
    m.action = static_cast<std::uint8_t>(action);
    return m;
}

// Other commands sent to the agent are dropped, so the size of the result tells how many L2
// messages went out in the slice.
std::vector<vlm_tr142_nlmsg_l2_ctrl_t> l2_messages(const std::vector<host::Event> &events)
{
    std::vector<vlm_tr142_nlmsg_l2_ctrl_t> out;
    for (const auto &m : tr142_test::sent_messages(events))
        if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_L2)
            out.push_back(m.l2_ctrl_info);
    return out;
}

// Compares all bytes, so a field that ought to be zero counts as much as one that ought to be
// filled. That is why l2_message() starts from a zeroed struct and copies just the parts the
// direction calls for.
bool same(const vlm_tr142_nlmsg_l2_ctrl_t &a, const vlm_tr142_nlmsg_l2_ctrl_t &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Rule adds and deletes (with index and direction) and agent messages, in order.
std::vector<std::string> calls(const std::vector<host::Event> &events)
{
    std::vector<std::string> out;
    for (const auto &e : events) {
        if (auto rule = tr142_test::describe_rule_call(e)) {
            out.push_back(*rule);
        } else if (e.kind == host::EventKind::Netlink) {
            out.push_back("msg " + std::to_string(tr142_test::decode_datagram(e.bytes).vlm_tr142_nlmsg_cmd));
        }
    }
    return out;
}

// Keeps the order of the calls: for a record with both directions, element 0 is the upstream rule
// and element 1 the downstream one. Adds are listed whether or not the rule is still installed.
std::vector<vx_cls_rule_t> rules_added(const std::vector<host::Event> &events)
{
    std::vector<vx_cls_rule_t> out;
    for (const auto &e : events)
        if (e.kind == host::EventKind::Switch && e.op == "vx_cls_rule_add")
            out.push_back(tr142_test::switch_rule_of(e));
    return out;
}

class L2 : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // The agent and the CPU port are set up before mark(), so whatever they trace stays out of
        // the slice that a test reads through events().
        register_agent(kPort);
        host::sw::set_cpu_port(kCpuPort);
        mark();
    }

    // The record is taken by value, so the caller's copy remains usable as the expected value
    // after the call. An empty optional becomes -100, which cannot be mistaken for the 0 or -1
    // that the tests expect.
    static int set(omci_dm_l2_info_t r) { return host::omci::l2_set(&r).value_or(-100); }
    static int del(unsigned id) { return host::omci::l2_del(id).value_or(-100); }
    // ASSERT_GT returns from the enclosing function, which therefore has to be void. A refused
    // option value is recorded as a fatal failure here, but control still goes back to the test
    // body.
    void rule_type(const char *value) { ASSERT_GT(option("rule_type_for_pptp", value), 0); }
};

// With option 3 a new flow is programmed first and reported afterwards: upstream rule, downstream
// rule, then a single message that covers both directions.
TEST_F(L2, NewFlowGetsBothRulesThenOneMessage)
{
    rule_type("3");
    const omci_dm_l2_info_t r = l2(8, OMCI_RULE_DIR_BOTH);
    mark();
    EXPECT_EQ(set(r), 0);
    const auto slice = events();
    EXPECT_EQ(calls(slice), (std::vector<std::string>{"rule add 8 US", "rule add 8 DS", "msg 5"}));
    EXPECT_TRUE(tr142_test::has_log(slice, "[vlm_tr142_l2_info_set] Add connectionId 8\n"));

    const auto added = rules_added(slice);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].ingressPortMask, 0x3u);
    // The rule priority is 800 plus the weight of the filter: 800 + 12 upstream, and 800 + 15 =
    // 815 for the downstream rule below.
    EXPECT_EQ(added[0].rulePriority, 812u);
    EXPECT_EQ(added[0].flowId, 20u);
    EXPECT_EQ(added[0].dsPriAct, VX_CLS_DS_PRI_ACT_ASSIGN);
    EXPECT_EQ(added[0].dsPri, 5u);
    EXPECT_EQ(added[0].filterRule.innerTagVid, 100u);
    EXPECT_EQ(added[0].outerTagAct.assignedVid, 300);
    EXPECT_EQ(added[1].ingressPortMask, 0x3u | (1u << kCpuPort)) << "downstream also reaches the CPU port";
    EXPECT_EQ(added[1].rulePriority, 815u);
    EXPECT_EQ(added[1].dsPri, 5u);
    EXPECT_EQ(added[1].filterRule.outerTagVid, 200u);
    EXPECT_EQ(added[1].innerTagAct.assignedPri, 4);

    const auto msgs = l2_messages(slice);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], l2_message(r, TR142_ACTION_ADD)));
    EXPECT_EQ(msgs[0].ingressPortMask, 0x3u) << "the message has no CPU port";
    EXPECT_FALSE(vlm_tr142_l2_info_empty());
}

struct DirCase {
    const char *name;
    // Held as an int so that a case can carry 3, which is none of the named directions, and have
    // it cast into the record.
    int direction;
    std::vector<std::string> calls;
};

class L2Direction : public L2, public ::testing::WithParamInterface<DirCase> {};

// Runs a set and a delete per direction. The record's direction decides which rules are added and
// which halves of the message are filled, yet one message goes out in either step, even for
// direction 3, where no rule is programmed at all.
TEST_P(L2Direction, RulesAndMessageCarryOnlyTheRecordsParts)
{
    const DirCase &c = GetParam();
    rule_type("3");
    const omci_dm_l2_info_t r = l2(8, static_cast<omci_rule_dir_t>(c.direction));
    mark();
    EXPECT_EQ(set(r), 0) << c.name;
    EXPECT_EQ(calls(events()), c.calls) << c.name;
    const auto msgs = l2_messages(events());
    ASSERT_EQ(msgs.size(), 1u) << c.name;
    EXPECT_TRUE(same(msgs[0], l2_message(r, TR142_ACTION_ADD))) << c.name;
    EXPECT_EQ(static_cast<int>(msgs[0].vlan_rule.direction), c.direction) << c.name;

    // A new slice keeps the add message out of the second lookup, so exactly one message, the
    // delete, has to be found there.
    mark();
    EXPECT_EQ(del(8), 0) << c.name;
    const auto gone = l2_messages(events());
    ASSERT_EQ(gone.size(), 1u) << c.name;
    EXPECT_TRUE(same(gone[0], l2_message(r, TR142_ACTION_DELETE))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    L2, L2Direction,
    ::testing::Values(DirCase{"upstream only", OMCI_RULE_DIR_ONLY_US, {"rule add 8 US", "msg 5"}},
                      DirCase{"downstream only", OMCI_RULE_DIR_ONLY_DS, {"rule add 8 DS", "msg 5"}},
                      DirCase{"both", OMCI_RULE_DIR_BOTH, {"rule add 8 US", "rule add 8 DS", "msg 5"}},
                      DirCase{"direction 3", 3, {"msg 5"}}));

struct OptionCase {
    const char *rule_type;
    std::vector<std::string> set_calls;
    std::vector<std::string> del_calls;
};

class L2Options : public L2, public ::testing::WithParamInterface<OptionCase> {};

// Bit 1 of the option selects the agent message and bit 2 the switch rules, so 3 gives both. A
// delete shows up as one "rule delete 8" although the set added two rules, because that call
// removes both directions. Storing and freeing the record does not depend on the option.
TEST_P(L2Options, EachBitSelectsItsPart)
{
    const OptionCase &c = GetParam();
    // Case "0" writes no option at all, so it checks the default rather than an explicit zero.
    if (std::string(c.rule_type) != "0")
        rule_type(c.rule_type);
    mark();
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_EQ(calls(events()), c.set_calls) << c.rule_type;
    EXPECT_FALSE(vlm_tr142_l2_info_empty()) << "stored whatever the option";
    mark();
    EXPECT_EQ(del(8), 0);
    EXPECT_EQ(calls(events()), c.del_calls) << c.rule_type;
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_l2_info_del] Delete connectionId: 8\n"));
    EXPECT_TRUE(vlm_tr142_l2_info_empty());
}

// The default of rule_type_for_pptp is 0: nothing programmed or sent.
INSTANTIATE_TEST_SUITE_P(
    L2, L2Options,
    ::testing::Values(OptionCase{"0", {}, {}}, OptionCase{"1", {"msg 5"}, {"msg 5"}},
                      OptionCase{"2", {"rule add 8 US", "rule add 8 DS"}, {"rule delete 8"}},
                      OptionCase{"3", {"rule add 8 US", "rule add 8 DS", "msg 5"}, {"rule delete 8", "msg 5"}}));

// The option changes between set and delete: the delete takes out the
// rules that the set put in, no more and no less; the message follows the
// option as it is at the delete.
struct OptionChangeCase {
    const char *at_set;
    const char *at_delete;
    std::vector<std::string> del_calls;
};

class L2OptionChange : public L2, public ::testing::WithParamInterface<OptionChangeCase> {};

// The rules follow what was installed, the message follows the current option. Set under 2 and
// deleted under 1, the flow loses its rules and a message goes out; set under 1 and deleted under
// 2, there are no rules to remove and no message is selected, so nothing happens.
TEST_P(L2OptionChange, DeleteRemovesWhatTheSetInstalled)
{
    const OptionChangeCase &c = GetParam();
    rule_type(c.at_set);
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    rule_type(c.at_delete);
    mark();
    EXPECT_EQ(del(8), 0);
    EXPECT_EQ(calls(events()), c.del_calls) << c.at_set << " then " << c.at_delete;
    EXPECT_TRUE(host::sw::rules().empty()) << "no rule outlives its flow";
}

INSTANTIATE_TEST_SUITE_P(L2, L2OptionChange,
                         ::testing::Values(OptionChangeCase{"2", "1", {"rule delete 8", "msg 5"}},
                                           OptionChangeCase{"3", "1", {"rule delete 8", "msg 5"}},
                                           OptionChangeCase{"1", "2", {}}, OptionChangeCase{"1", "3", {"msg 5"}},
                                           OptionChangeCase{"2", "3", {"rule delete 8", "msg 5"}}));

// A set for a stored id changes the record but neither the switch nor the agent. The two rules of
// the first set stay, although the new record is downstream only, and the later delete still
// removes both while its message carries the new flow id 21 and no upstream half.
TEST_F(L2, SecondSetOnlyReplacesTheRecord)
{
    rule_type("3");
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    omci_dm_l2_info_t second = l2(8, OMCI_RULE_DIR_ONLY_DS);
    second.flowId = 21;
    second.dsPriority = 1;

    mark();
    EXPECT_EQ(set(second), 0);
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_l2_info_set] Update connectionId 8\n"));
    EXPECT_EQ(host::sw::rules_of(8).size(), 2u);

    mark();
    EXPECT_EQ(del(8), 0);
    const auto msgs = l2_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(same(msgs[0], l2_message(second, TR142_ACTION_DELETE))) << "the delete describes the stored record";
    EXPECT_TRUE(host::sw::rules_of(8).empty());
}

// An id that is not stored counts as success: the delete returns 0 and leaves the rules and the
// record of flow 8 as they were.
TEST_F(L2, DeleteOfAnUnknownIdLeavesTheOthers)
{
    rule_type("3");
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    mark();
    EXPECT_EQ(del(9), 0);
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_EQ(host::sw::rules_of(8).size(), 2u);
    EXPECT_FALSE(vlm_tr142_l2_info_empty());
}

TEST_F(L2, NullRecordIsRefused)
{
    EXPECT_EQ(host::omci::l2_set(nullptr), std::optional<int>(-1));
    EXPECT_EQ(tr142_test::logs_of(events()), (std::vector<std::string>{"[vlm_tr142_l2_info_set] pL2Info is NULL!\n"}));
    // The null check comes before the first allocation, so the refusal has nothing to free.
    EXPECT_EQ(host::hits("kmalloc"), 0u);
}

// Device information is fetched before anything else is touched. A failure gives -1 whatever code
// the query returned (4 in the first half), and a failed delete keeps both record and rules, so it
// can be repeated later.
TEST_F(L2, FailedDeviceQueryEndsSetAndDeleteBeforeAnyChange)
{
    rule_type("3");
    host::sw::set_result("switch_deviceInfo_get", 4, 1);
    mark();
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), -1);
    EXPECT_EQ(tr142_test::logs_of(events()),
              (std::vector<std::string>{"vlm_tr142_l2_info_set() 33 : init fail ret:4"}));
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_TRUE(vlm_tr142_l2_info_empty());

    // The forced result covered one call, so this set goes through and gives the delete below a
    // stored flow to fail on.
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    host::sw::set_result("switch_deviceInfo_get", VX_ERR_FAILED, 1);
    mark();
    EXPECT_EQ(del(8), -1);
    EXPECT_EQ(tr142_test::logs_of(events()),
              (std::vector<std::string>{"vlm_tr142_l2_info_del() 169 : init fail ret:-1"}));
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_FALSE(vlm_tr142_l2_info_empty());
    EXPECT_EQ(host::sw::rules_of(8).size(), 2u);
}

// Set and delete each allocate the device information first. When that fails they return -1, and
// the delete leaves the record stored. Each injected failure is used up by one allocation, which
// is why the set in between succeeds.
TEST_F(L2, NoMemoryForTheDeviceInformation)
{
    rule_type("3");
    host::fail("kmalloc");
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), -1);
    EXPECT_EQ(tr142_test::logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_l2_info_set] devInfo kmalloc fail!\n"}));
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    host::fail("kmalloc");
    mark();
    EXPECT_EQ(del(8), -1);
    EXPECT_EQ(tr142_test::logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_l2_info_del] devInfo kmalloc fail!\n"}));
    EXPECT_FALSE(vlm_tr142_l2_info_empty());
}

// The node is allocated before rules are added or a message is sent, so running out of memory at
// this point leaves nothing to undo.
TEST_F(L2, NoMemoryForTheNodeProgramsNothing)
{
    rule_type("3");
    host::fail("kmalloc", 1); // the device information succeeds, the node does not
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), -1);
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_TRUE(tr142_test::logs_of(events()).empty()) << "no line for a failed node";
    EXPECT_TRUE(vlm_tr142_l2_info_empty());
}

// The message to the agent is best effort: when it cannot be delivered the call logs a line and
// still returns 0. The rules stay after the set, and the delete still frees the record.
TEST_F(L2, FailedMessageStillSucceeds)
{
    rule_type("3");
    host::agent::close(kPort);
    mark();
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_l2_info_set] connectionId 8 to TR142_app set fail\n"));
    EXPECT_EQ(host::sw::rules_of(8).size(), 2u);
    mark();
    EXPECT_EQ(del(8), 0);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_l2_info_del] connectionId 8 to TR142_app set fail\n"));
    EXPECT_TRUE(vlm_tr142_l2_info_empty());
}

// Removing the downstream priorities clears 0x220 from the filter mask and turns the outer and
// inner priority values 2 and 1 into 0, in the rule and in the message alike. The upstream half
// keeps its priority 3.
TEST_F(L2, IgnoringDownstreamPbitsStripsOnlyTheDownstreamParts)
{
    rule_type("3");
    ASSERT_GT(option("ds_ignore_pbit", "1"), 0);
    const omci_dm_l2_info_t r = l2(8, OMCI_RULE_DIR_BOTH);
    mark();
    ASSERT_EQ(set(r), 0);
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(static_cast<std::int32_t>(added[0].filterRule.filterMask),
              static_cast<std::int32_t>(r.usFilterRule.filterMask));
    EXPECT_EQ(added[0].filterRule.innerTagPri, 3u);
    EXPECT_EQ(static_cast<std::int32_t>(added[1].filterRule.filterMask),
              static_cast<std::int32_t>(r.dsFilterRule.filterMask) & ~0x220);
    EXPECT_EQ(added[1].filterRule.outerTagPri, 0u);
    EXPECT_EQ(added[1].filterRule.innerTagPri, 0u);
    // The weight is taken from the filter before the priorities are stripped, so it stays 15 and
    // the rule priority does not move when the option is on.
    EXPECT_EQ(added[1].rulePriority, 815u) << "weighed as OMCI gave it";

    const auto msgs = l2_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    // The message differs from l2_message(r) in its downstream filter here, so single fields are
    // checked instead of the whole struct.
    EXPECT_EQ(static_cast<std::int32_t>(msgs[0].vlan_rule.dsFilterRule.filterMask),
              static_cast<std::int32_t>(r.dsFilterRule.filterMask) & ~0x220);
    EXPECT_EQ(msgs[0].vlan_rule.dsFilterRule.outerTagPri, 0u);
    EXPECT_EQ(static_cast<std::int32_t>(msgs[0].vlan_rule.usFilterRule.filterMask),
              static_cast<std::int32_t>(r.usFilterRule.filterMask));
    EXPECT_EQ(msgs[0].vlan_rule.usFilterRule.innerTagPri, 3u);
}

// The mask is the one expected on the downstream rule; the upstream rule stays at 0x3 in all
// cases.
struct CpuCase {
    int cpuPort;
    std::uint32_t mask;
    bool logged;
};

class L2CpuPort : public L2, public ::testing::WithParamInterface<CpuCase> {};

// The port mask has 32 bits, so ports 0 to 31 can join it: port 9 gives 0x3 | 0x200 = 0x203, and
// port 0 is already part of 0x3. For 32, 40 and -1 a shift would be undefined in C++; the mask
// stays 0x3, a line is logged and the set still succeeds.
TEST_P(L2CpuPort, OnlyAPortWithABitJoinsTheMask)
{
    const CpuCase &c = GetParam();
    rule_type("2");
    host::sw::set_cpu_port(c.cpuPort);
    mark();
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].ingressPortMask, 0x3u) << c.cpuPort;
    EXPECT_EQ(added[1].ingressPortMask, c.mask) << c.cpuPort;
    const std::string line =
        "[vlm_tr142_l2_info_set] cpuPort " + std::to_string(c.cpuPort) + " has no bit in the port mask\n";
    EXPECT_EQ(tr142_test::has_log(events(), line), c.logged) << c.cpuPort;
}

INSTANTIATE_TEST_SUITE_P(L2, L2CpuPort,
                         ::testing::Values(CpuCase{0, 0x3u, false}, CpuCase{9, 0x203u, false},
                                           CpuCase{31, 0x80000003u, false}, CpuCase{32, 0x3u, true},
                                           CpuCase{40, 0x3u, true}, CpuCase{-1, 0x3u, true}));

// Unloading frees the records in the order they were stored, 8 before 4, not by id. It neither
// deletes rules nor tells the agent, so the two rules of each flow, four in total, are still in
// the switch afterwards.
TEST_F(L2, StopFreesTheListSilently)
{
    rule_type("3");
    ASSERT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    ASSERT_EQ(set(l2(4, OMCI_RULE_DIR_BOTH)), 0);
    mark();
    unload();
    const auto slice = events();
    const auto logs = tr142_test::logs_of(slice);
    const auto first = std::find(logs.begin(), logs.end(), "[vlm_tr142_l2_info_free] Free connectionId: 8\n");
    const auto second = std::find(logs.begin(), logs.end(), "[vlm_tr142_l2_info_free] Free connectionId: 4\n");
    EXPECT_NE(first, logs.end());
    EXPECT_NE(second, logs.end());
    EXPECT_LT(first, second);
    EXPECT_TRUE(calls(slice).empty());
    EXPECT_EQ(host::sw::rules().size(), 4u);
}

// --------------------------------------------------- bridged-VEIP sweep --

class L2Sweep : public L2 {
protected:
    // VEIP 30 on bridged WAN 20, VEIP 31 on routed WAN 21.
    void SetUp() override
    {
        // The option rule_type_for_pptp keeps its default here, so L2 flows program nothing
        // themselves and the rules that appear later come from the VEIP sweep.
        L2::SetUp();
        ASSERT_GT(wan(20, 1, 100, -1, OMCI_MODE_BRIDGE), 0);
        ASSERT_GT(wan(21, 1, 200, -1, OMCI_MODE_IPOE), 0);
        omci_dm_veip_info_t a = tr142_test::tagged_veip(30, 1030, 100);
        omci_dm_veip_info_t b = tr142_test::tagged_veip(31, 1031, 200);
        ASSERT_EQ(host::omci::veip_set(&a), std::optional<int>(0));
        ASSERT_EQ(host::omci::veip_set(&b), std::optional<int>(0));
        // The entries belong to shared lists and are looked up under the lock. The outcome is kept
        // in a bool and asserted after the unlock, because a failing ASSERT returns at once and
        // would leave the mutex held.
        mutex_lock(&update_waninfo_lock);
        const bool connected =
            vlm_tr142_connection_entry_get(30) != nullptr && vlm_tr142_connection_entry_get(31) != nullptr;
        mutex_unlock(&update_waninfo_lock);
        ASSERT_TRUE(connected);
        ASSERT_TRUE(host::sw::rules().empty());
        mark();
    }

    // Returns -1 when there is no such VEIP entry, which keeps a missing entry apart from one
    // whose CF bit is clear (0). Other bits of isRuleCfg are masked out.
    static int veip_cf(unsigned id)
    {
        mutex_lock(&update_waninfo_lock);
        const auto *n = vlm_tr142_veip_entry_get(id);
        const int cf = n ? (n->isRuleCfg & TR142_RULE_TYPE_CF) : -1;
        mutex_unlock(&update_waninfo_lock);
        return cf;
    }
};

// The sweep ties the rules of a bridged VEIP to the L2 list being non-empty: the first flow
// installs them, further sets and deletes leave them alone, and they go once the list is empty
// again.
TEST_F(L2Sweep, FirstFlowInstallsTheBridgedVeipRulesAndTheLastRemovesThem)
{
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule add 30 US", "rule add 30 DS"}))
        << "rule_type_for_pptp 0: only the sweep programs";
    EXPECT_EQ(veip_cf(30), TR142_RULE_TYPE_CF);
    EXPECT_EQ(veip_cf(31), 0) << "routed connections are passed over";

    // With the option off the bridged flow is rewritten for untagged frames.
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(static_cast<std::int32_t>(added[0].filterRule.filterMask), 0x6);
    EXPECT_EQ(added[0].innerTagAct.assignedVid, 100);
    EXPECT_EQ(added[0].rulePriority, 900u);

    mark();
    // Neither a second flow nor a replacement of it may install the rules again.
    EXPECT_EQ(set(l2(9, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_EQ(set(l2(9, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_TRUE(calls(events()).empty()) << "installed once";

    mark();
    // Deleting an unknown id, and then one of the two flows, still leaves flow 9 on the list, so
    // the rules have to stay.
    EXPECT_EQ(del(77), 0);
    EXPECT_EQ(del(8), 0);
    EXPECT_TRUE(calls(events()).empty()) << "an L2 flow is left";
    EXPECT_EQ(veip_cf(30), TR142_RULE_TYPE_CF);

    mark();
    EXPECT_EQ(del(9), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 30"}));
    EXPECT_EQ(veip_cf(30), 0);
    EXPECT_TRUE(host::sw::rules().empty());

    mark();
    EXPECT_EQ(del(77), 0);
    EXPECT_TRUE(calls(events()).empty()) << "nothing left to delete";
}

TEST_F(L2Sweep, UnknownIdOnAnEmptyListStillSweeps)
{
    // Rules installed while no L2 flow is stored (by another road) go with
    // the next delete, even of an id that is not stored.
    mutex_lock(&update_waninfo_lock);
    // Installs the rules directly, with the L2 list still empty. The entry pointer is used only
    // while the lock is held.
    vlm_tr142_veip_cls_rule_set(vlm_tr142_veip_entry_get(30), TR142_ACTION_ADD);
    mutex_unlock(&update_waninfo_lock);
    mark();
    EXPECT_EQ(del(5), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 30"}));
    EXPECT_EQ(veip_cf(30), 0);
}

TEST_F(L2, SweepFindsABridgedWanBehindARoutedOneOnTheSameConnection)
{
    // A flow without a filter is carried by every WAN; the routed WAN comes
    // first, so the connection's bridged WAN is its second interface.
    ASSERT_GT(wan(21, 1, 200, -1, OMCI_MODE_IPOE), 0);
    // The order of these two calls matters: it puts interface 21 ahead of 20 on the connection. A
    // sweep that looked no further than the first interface would see the routed WAN and install
    // nothing.
    ASSERT_GT(wan(20, 1, 100, -1, OMCI_MODE_BRIDGE), 0);
    omci_dm_veip_info_t any = tr142_test::veip(40, 1040);
    ASSERT_EQ(host::omci::veip_set(&any), std::optional<int>(0));
    std::vector<unsigned> ifindexes;
    {
        // A scoped guard fits here because the ASSERT inside the block may return early, and the
        // lock is then released all the same.
        mutex_guard lock(&update_waninfo_lock);
        vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(40);
        ASSERT_NE(conn, nullptr);
        for (auto *idx : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
            ifindexes.push_back(idx->ifIndex);
    }
    ASSERT_EQ(ifindexes, (std::vector<unsigned>{21, 20}));
    ASSERT_TRUE(host::sw::rules().empty());

    mark();
    EXPECT_EQ(set(l2(8, OMCI_RULE_DIR_BOTH)), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule add 40 US", "rule add 40 DS"}));
    mark();
    EXPECT_EQ(del(8), 0);
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"rule delete 40"}));
    EXPECT_TRUE(host::sw::rules().empty());
}

TEST_F(L2Sweep, ConcurrentSetsAndDeletesLeaveTheVeipRulesMatchingTheList)
{
    // One thread ends with its flow deleted, the other with its flow stored:
    // however their sweeps interleave, the VEIP rules must end installed,
    // since the list ends holding a flow. A delete whose sweep runs late,
    // after the other thread's set, must not take them away.
    constexpr int kRounds = 300;
    // With keep set, the last round skips its delete: at i = 299, i + 1 equals kRounds, so the
    // flow stays stored. Without it each set is followed by a delete. The two threads use
    // different ids, so each expects 0 from its own calls throughout.
    auto churn = [](unsigned id, bool keep) {
        for (int i = 0; i < kRounds; i++) {
            EXPECT_EQ(set(l2(id, OMCI_RULE_DIR_BOTH)), 0);
            if (!keep || i + 1 < kRounds) {
                EXPECT_EQ(del(id), 0);
            }
        }
    };
    // Reads the list state while the other two threads change it; the answer varies from moment to
    // moment and is therefore ignored.
    auto reader = [] {
        for (int i = 0; i < kRounds; i++)
            (void)vlm_tr142_l2_info_empty();
    };
    std::thread a(churn, 8u, false), b(churn, 9u, true), c(reader);
    a.join();
    b.join();
    c.join();

    // Checked after all joins, when flow 9 is the one left on the list. Exactly two rules means
    // that the overlapping sweeps neither lost the pair nor installed it twice.
    EXPECT_FALSE(vlm_tr142_l2_info_empty());
    EXPECT_EQ(veip_cf(30), TR142_RULE_TYPE_CF);
    EXPECT_EQ(host::sw::rules_of(30).size(), 2u);

    // Removing the last flow must still clear the rules, which shows that the flag and the switch
    // agree after the churn.
    EXPECT_EQ(del(9), 0);
    EXPECT_EQ(veip_cf(30), 0);
    EXPECT_TRUE(host::sw::rules_of(30).empty());
}

} // namespace
