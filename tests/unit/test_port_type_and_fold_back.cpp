// Faults of the connection engine that were mended: the UNI port type state
// that shared its byte with the connection list, switch rules that outlived
// their flow, and the fold back made for another flow than the expanded one.
#include <algorithm>

#include "test_veip_support.h"

namespace {

using tr142_test::messages;
using tr142_test::ModuleTest;
using tr142_test::veip;
using tr142_test::veip_vid;

constexpr unsigned kTransparent = 9;
constexpr unsigned kRiding = 3;

bool has(const std::vector<std::string> &all, const std::string &one)
{
    return std::find(all.begin(), all.end(), one) != all.end();
}

// ---- the UNI port type state, apart from the connections of the WAN ----

// TR-247 on with both kinds, and the transparent WAN.
class UniPortType : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent();
        option("tr247_set_rule_for_unmatched_veip", "1");
        option("tr247_rule_type_for_unmatched_veip", "3");
        wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    }
    void set(omci_dm_veip_info_t rec) { host::omci::veip_set(&rec); }
};

// The wildcard flow connects to the transparent WAN while a flow rides it
// and leaves again; the ports still go back to VEIP with the last riding
// flow.
TEST_F(UniPortType, ConnectionThatCameAndWentDoesNotKeepThePortsOnPptp)
{
    mark();
    set(veip(kRiding, 30));
    EXPECT_TRUE(has(messages(events()), "uni pptp"));
    set(veip(TR142_VEIP_WILDCARD_CONNECTION_ID, 90));
    host::omci::veip_del(TR142_VEIP_WILDCARD_CONNECTION_ID);

    mark();
    host::omci::veip_del(kRiding);
    EXPECT_EQ(messages(events()), (std::vector<std::string>{"flow_id del 3@9", "uni veip"}));
    EXPECT_EQ(tr142_test::wan_rule_cfg(kTransparent), 0);
}

// While a connection holds the transparent WAN, the first riding flow still
// puts the ports on PPTP and the last one takes them back.
TEST_F(UniPortType, ConnectionHoldingTheWanDoesNotHideTheSwitch)
{
    set(veip(TR142_VEIP_WILDCARD_CONNECTION_ID, 90));
    ASSERT_EQ(tr142_test::wan_rule_cfg(kTransparent), 1);

    mark();
    set(veip(kRiding, 30));
    EXPECT_TRUE(has(messages(events()), "uni pptp"));

    mark();
    host::omci::veip_del(kRiding);
    EXPECT_TRUE(has(messages(events()), "uni veip"));
    EXPECT_EQ(tr142_test::wan_rule_cfg(kTransparent), 1) << "the wildcard flow still holds the WAN";

    host::omci::veip_del(TR142_VEIP_WILDCARD_CONNECTION_ID);
    EXPECT_EQ(tr142_test::wan_rule_cfg(kTransparent), 0);
}

// ---- switch rules of a riding flow go with the flow ----

struct Deselect {
    const char *name;
    std::vector<std::pair<std::string, std::string>> options;
};

class RidingFlowRules : public UniPortType, public ::testing::WithParamInterface<Deselect> {};

TEST_P(RidingFlowRules, DeleteRemovesWhatWasInstalled)
{
    set(veip(kRiding, 30));
    ASSERT_EQ(host::sw::rules_of(kRiding).size(), 2u) << "one rule per direction";

    for (const auto &[key, value] : GetParam().options)
        option(key, value);
    host::omci::veip_del(kRiding);
    EXPECT_TRUE(host::sw::rules_of(kRiding).empty());
    EXPECT_TRUE(host::sw::rules().empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, RidingFlowRules,
                         ::testing::Values(Deselect{"SmuxOnly", {{"tr247_rule_type_for_unmatched_veip", "1"}}},
                                           Deselect{"DeviceType1", {{"device_type", "1"}}},
                                           Deselect{"SmuxOnlyThenTr247Off",
                                                    {{"tr247_rule_type_for_unmatched_veip", "1"},
                                                     {"tr247_set_rule_for_unmatched_veip", "0"}}}),
                         [](const ::testing::TestParamInfo<Deselect> &p) { return std::string(p.param.name); });

// The agent was given the riding flow's id while the SMUX kind was selected;
// the flow's delete takes it back although the kind is deselected since.
TEST_F(UniPortType, DeleteTakesBackTheFlowIdOfADeselectedKind)
{
    set(veip(kRiding, 30));
    option("tr247_rule_type_for_unmatched_veip", "2");

    mark();
    host::omci::veip_del(kRiding);
    EXPECT_EQ(messages(events()), (std::vector<std::string>{"flow_id del 3@9", "uni veip"}));
    EXPECT_TRUE(host::sw::rules().empty());
}

// ---- the fold back is made for the flow that was expanded ----

class FoldBack : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent();
        vlm_tr142_qos_queues_t q{};
        q.qos_Enable = 1;
        q.qos_user_QueueNum = 2;
        ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
        wan(1, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE);
    }
};

std::vector<std::pair<std::int64_t, std::int64_t>> expand_calls(const std::vector<host::Event> &events)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto &e : events)
        if (e.kind == host::EventKind::Omci && e.op == "omci_dmm_qos_flow_expand")
            out.emplace_back(e.scalar("flowId").value_or(-1), e.scalar("num").value_or(-1));
    return out;
}

TEST_F(FoldBack, FlowIdChangedBySecondSet)
{
    omci_dm_veip_info_t first = veip_vid(1, 10, 100);
    host::omci::veip_set(&first);
    ASSERT_EQ(host::omci::expansion(10).size(), 2u);
    omci_dm_veip_info_t second = veip_vid(1, 11, 100);
    host::omci::veip_set(&second);

    mark();
    host::omci::veip_del(1);
    EXPECT_EQ(expand_calls(events()), (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 1}}));
    EXPECT_TRUE(host::omci::expansion(10).empty()) << "flow 10's expansion is left in the manager";
}

TEST_F(FoldBack, SameFlowIdAsBefore)
{
    omci_dm_veip_info_t rec = veip_vid(1, 10, 100);
    host::omci::veip_set(&rec);
    host::omci::veip_set(&rec);

    mark();
    host::omci::veip_del(1);
    EXPECT_EQ(expand_calls(events()), (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 1}}));
    EXPECT_TRUE(host::omci::expansion(10).empty());
}

} // namespace
