// Contract of the hosted switch driver: rules by index, device information,
// DSCP table, MAC-limit groups, settable results and their events.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "harness.h"
#include "vx_switch.h"

namespace {

// Starts each test with an empty switch and trace, and checks at the end that no allocation is
// left. Tests call the vx_ functions as the module does and read the resulting state through
// host::sw.
class HostSwitch : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u); }

    // Filters the trace down to switch calls and keeps their order, so a test can match events to
    // its calls by index.
    static std::vector<host::Event> switch_events()
    {
        std::vector<host::Event> out;
        for (auto &e : host::trace())
            if (e.kind == host::EventKind::Switch)
                out.push_back(e);
        return out;
    }
};

// Zeroes the record before filling it, so that the byte comparison with the trace is meaningful.
// Priority is the same for all rules and so cannot explain the order they are listed in.
vx_cls_rule_t rule(unsigned int index, vx_cls_dir_t dir, unsigned int flowId)
{
    vx_cls_rule_t r{};
    r.index = index;
    r.direction = dir;
    r.flowId = flowId;
    r.rulePriority = 800;
    return r;
}

TEST_F(HostSwitch, RulesKeepAddOrderAndDeleteRemovesEveryRuleOfAnIndex)
{
    vx_cls_rule_t a = rule(1, VX_CLS_DIR_US, 10);
    vx_cls_rule_t b = rule(2, VX_CLS_DIR_US, 20);
    // Shares index 1 with the first rule but has the other direction. Sorting by index would put
    // it second, while add order keeps it last.
    vx_cls_rule_t c = rule(1, VX_CLS_DIR_DS, 11);
    for (auto *r : {&a, &b, &c})
        EXPECT_EQ(vx_cls_rule_add(r), VX_ERR_OK);
    a.flowId = 99; // the driver copied the record
    auto all = host::sw::rules();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].flowId, 10u);
    EXPECT_EQ(all[1].flowId, 20u);
    EXPECT_EQ(all[2].flowId, 11u);
    EXPECT_EQ(host::sw::rules_of(1).size(), 2u);

    // Removes the upstream and the downstream rule of index 1 together, so one of the three is
    // left.
    EXPECT_EQ(vx_cls_rule_delete(1), VX_ERR_OK);
    all = host::sw::rules();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].index, 2u);
    EXPECT_EQ(vx_cls_rule_delete(77), VX_ERR_OK) << "an index without rules is no error";

    const auto events = switch_events();
    // Three adds and two deletes, the one without matching rules included.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].op, "vx_cls_rule_add");
    ASSERT_NE(events[0].record("rule"), nullptr);
    // Built anew because a.flowId is 99 by now, while the trace must show the 10 that was passed
    // in.
    const vx_cls_rule_t original = rule(1, VX_CLS_DIR_US, 10);
    EXPECT_EQ(events[0].record("rule")->bytes.size(), 164u);
    EXPECT_EQ(std::memcmp(events[0].record("rule")->bytes.data(), &original, sizeof(original)), 0);
    EXPECT_EQ(events[3].op, "vx_cls_rule_delete");
    EXPECT_EQ(events[3].scalar("index"), 1);
}

TEST_F(HostSwitch, DeviceInfoCarriesTheSettableCpuPort)
{
    vx_switch_devInfo_t info{};
    EXPECT_EQ(vx_switch_deviceInfo_get(&info), VX_ERR_OK);
    EXPECT_EQ(info.cpuPort, 9);
    EXPECT_EQ(info.cpu.portNum, 1u);
    // The mask has the bit of the CPU port set: port 9 gives 1 << 9 = 512.
    EXPECT_EQ(info.cpu.portmask.bits, 1u << 9);
    host::sw::set_cpu_port(6);
    EXPECT_EQ(vx_switch_deviceInfo_get(&info), VX_ERR_OK);
    EXPECT_EQ(info.cpuPort, 6);
    const auto events = switch_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].op, "vx_switch_deviceInfo_get");
    EXPECT_EQ(events[1].scalar("cpuPort"), 6);
}

TEST_F(HostSwitch, DscpTableIsStored)
{
    EXPECT_EQ(host::sw::dscp_table(), std::nullopt);
    vx_qos_dscp2Pbit_t t{};
    // Maps each block of eight DSCP values to one priority: 0 to 7 give 0, 8 to 15 give 1, and 56
    // to 63 give 7.
    for (int i = 0; i < 64; ++i)
        t.dscp[i] = static_cast<std::uint8_t>(i / 8);
    EXPECT_EQ(vx_qos_dscp2pbit_set(&t), VX_ERR_OK);
    ASSERT_TRUE(host::sw::dscp_table().has_value());
    EXPECT_EQ(std::memcmp(host::sw::dscp_table()->dscp, t.dscp, 64), 0);
    const auto events = switch_events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].record("table"), nullptr);
    EXPECT_EQ(events[0].record("table")->bytes.size(), 64u);
}

TEST_F(HostSwitch, MacLimitGroups)
{
    int g1 = 0, g2 = 0;
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_add(3, 16, &g1), VX_ERR_OK);
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_add(4, 8, &g2), VX_ERR_OK);
    // Group ids are handed out from 1 upwards in the order of the adds.
    EXPECT_EQ(g1, 1);
    EXPECT_EQ(g2, 2);
    // Leaves the group with a single entry: 100 gets 4, 200 gets 5, 100 is changed to 6 in place,
    // and 200 is removed. The result is {100, 6}.
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_set(g1, 100, 4), VX_ERR_OK);
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_set(g1, 200, 5), VX_ERR_OK);
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_set(g1, 100, 6), VX_ERR_OK); // update
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_del(g1, 200), VX_ERR_OK);
    // Group 42 was never added. The error is positive, and the group count below shows that the
    // failed call did not create it.
    EXPECT_GT(vx_misc_vlanGroupMacLimit_set(42, 100, 1), 0) << "unknown group";
    EXPECT_GT(vx_misc_vlanGroupMacLimit_del(42, 100), 0) << "unknown group";

    const auto groups = host::sw::mac_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, 1);
    EXPECT_EQ(groups[0].portId, 3u);
    EXPECT_EQ(groups[0].limiter, 16);
    EXPECT_EQ(groups[0].vids, (std::vector<std::pair<int, int>>{{100, 6}}));
    EXPECT_TRUE(groups[1].vids.empty());

    const auto events = switch_events();
    // Two adds, three sets, one delete and the two refused calls; events[6] is the set on group
    // 42.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].op, "vx_misc_vlanGroupMacLimit_add");
    EXPECT_EQ(events[0].scalar("portId"), 3);
    EXPECT_EQ(events[0].scalar("limiter"), 16);
    EXPECT_EQ(events[0].scalar("vlanGroupId"), 1);
    EXPECT_EQ(events[2].scalar("vid"), 100);
    EXPECT_GT(events[6].result, 0);
}

// Each operation with arguments that would change the switch.
struct ForcedCase {
    // The name without its vx_ prefix, as set_result() expects it. The trace uses the full name,
    // so the test puts the prefix back.
    const char *op;
    // Makes one call that would succeed and change the switch if no result were forced.
    int (*call)();
    // Checks against the state left by ForcedResults::SetUp that the forced calls had no effect.
    bool (*unchanged)();
};

// Starts at a value that is no group id, so a forced add that still wrote its output would be
// noticed.
int g_group_out = -5;

// One entry per operation. The adds and sets use new values, so a call that got through would
// alter a count, while the deletes aim at entries that SetUp created.
const ForcedCase kForcedCases[] = {
    {"cls_rule_add",
     [] {
         vx_cls_rule_t r = rule(1, VX_CLS_DIR_US, 1);
         return vx_cls_rule_add(&r);
     },
     [] { return host::sw::rules().empty(); }},
    {"cls_rule_delete", [] { return vx_cls_rule_delete(5); }, [] { return host::sw::rules_of(5).size() == 1; }},
    {"switch_deviceInfo_get",
     [] {
         vx_switch_devInfo_t info{};
         // This call changes no switch state, so the check sits in the lambda: if the forced call
         // wrote to info, the lambda returns 0 and the comparison with the forced result fails.
         info.cpuPort = -3;
         const int r = vx_switch_deviceInfo_get(&info);
         return info.cpuPort == -3 ? r : 0;
     },
     [] { return true; }},
    {"qos_dscp2pbit_set",
     [] {
         vx_qos_dscp2Pbit_t t{};
         t.dscp[0] = 7;
         return vx_qos_dscp2pbit_set(&t);
     },
     [] { return !host::sw::dscp_table().has_value(); }},
    {"misc_vlanGroupMacLimit_add", [] { return vx_misc_vlanGroupMacLimit_add(1, 1, &g_group_out); },
     [] { return host::sw::mac_groups().size() == 1 && g_group_out == -5; }},
    {"misc_vlanGroupMacLimit_set", [] { return vx_misc_vlanGroupMacLimit_set(1, 300, 1); },
     [] { return host::sw::mac_groups()[0].vids.size() == 1; }},
    {"misc_vlanGroupMacLimit_del", [] { return vx_misc_vlanGroupMacLimit_del(1, 100); },
     [] { return host::sw::mac_groups()[0].vids.size() == 1; }},
};

// Runs each entry of kForcedCases against a switch that already holds something to change or
// delete.
class ForcedResults : public HostSwitch, public ::testing::WithParamInterface<ForcedCase> {
protected:
    void SetUp() override
    {
        // The base SetUp resets the host, so it has to run before the rule and the group are
        // added.
        HostSwitch::SetUp();
        g_group_out = -5;
        // One rule under index 5 and one group with one vid, for the operations that change them;
        // none for the rule add, so that an add that slipped through shows.
        vx_cls_rule_t r = rule(5, VX_CLS_DIR_DS, 1);
        vx_cls_rule_add(&r);
        int g = 0;
        vx_misc_vlanGroupMacLimit_add(1, 1, &g);
        vx_misc_vlanGroupMacLimit_set(g, 100, 1);
        if (std::string(GetParam().op) == "cls_rule_add")
            vx_cls_rule_delete(5);
    }
};

TEST_P(ForcedResults, ForcedCallsChangeNothingForTheirCount)
{
    const auto &c = GetParam();
    // SetUp's own calls are in the trace already, so only what comes after this point is counted.
    const std::size_t before = host::trace_size();
    host::sw::set_result(c.op, -1, 2);
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(c.call(), -1);
    // Has to be checked before the third call, which is no longer forced and does change the
    // switch.
    EXPECT_TRUE(c.unchanged()) << c.op;
    const auto events = host::trace_since(before);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].op, std::string("vx_") + c.op);
    EXPECT_EQ(events[0].result, -1);
    EXPECT_EQ(c.call(), VX_ERR_OK) << "the count ran out";
}

TEST_P(ForcedResults, ForeverUntilCleared)
{
    const auto &c = GetParam();
    host::sw::set_result(c.op, 7);
    // With no count given, the result stays in force for as many calls as are made, until
    // clear_results().
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c.call(), 7);
    EXPECT_TRUE(c.unchanged()) << c.op;
    host::sw::clear_results();
    EXPECT_EQ(c.call(), VX_ERR_OK);
}

INSTANTIATE_TEST_SUITE_P(Operations, ForcedResults, ::testing::ValuesIn(kForcedCases),
                         [](const auto &tp) { return std::string(tp.param.op); });

TEST_F(HostSwitch, OperationNamesAreChecked)
{
    // The same seven operations that kForcedCases covers.
    EXPECT_EQ(host::sw::operations().size(), 7u);
    // The vx_ prefix makes the name unknown, and that throws at once instead of forcing nothing
    // without notice.
    EXPECT_THROW(host::sw::set_result("vx_cls_rule_add", -1), std::invalid_argument);
}

TEST_F(HostSwitch, ResetEmptiesTheSwitch)
{
    vx_cls_rule_t r = rule(1, VX_CLS_DIR_US, 1);
    vx_cls_rule_add(&r);
    int g = 0;
    vx_misc_vlanGroupMacLimit_add(1, 1, &g);
    host::sw::set_cpu_port(3);
    // Set without a count, so it would still apply after the reset if the reset did not drop it;
    // the successful add below shows that it does.
    host::sw::set_result("cls_rule_add", -1);
    host::reset();
    EXPECT_TRUE(host::sw::rules().empty());
    EXPECT_TRUE(host::sw::mac_groups().empty());
    vx_switch_devInfo_t info{};
    vx_switch_deviceInfo_get(&info);
    EXPECT_EQ(info.cpuPort, 9);
    EXPECT_EQ(vx_cls_rule_add(&r), VX_ERR_OK);
    EXPECT_EQ(vx_misc_vlanGroupMacLimit_add(1, 1, &g), VX_ERR_OK);
    // The first group after the reset gets id 1 again, so the numbering starts over too.
    EXPECT_EQ(g, 1);
}

} // namespace
