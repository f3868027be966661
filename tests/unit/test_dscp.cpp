// The DSCP-to-P-bit table (agent first, then the switch) and the VLAN-group
// MAC-limit pass-through.
#include <cstring>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Drives the DSCP table setter and the MAC-limit calls through host::omci, then checks what
// reached the agent, the switch and the log. A DSCP load goes to the agent first and to the switch
// second, and the caller gets the two results ORed together. The MAC-limit calls go to the driver
// alone, with arguments and result unchanged. Forced results are set before the call under test,
// and mark() comes after the setup so that the event lists start there.
constexpr int kPort = host::agent::kDefaultPort;

// Since 5 and 8 share no factor, eight entries in a row hold eight different P-bits: 3, 0, 5, 2,
// 7, 4, 1, 6, then 3 again. Neighbouring entries differ, so a copy shifted by one entry fails the
// memcmp checks.
omci_dm_qos_dscp2pbit_t table()
{
    omci_dm_qos_dscp2pbit_t t{};
    for (int i = 0; i < 64; i++)
        t.dscp[i] = static_cast<std::uint8_t>((i * 5 + 3) % 8);
    return t;
}

// What happened, in order: "msg" for an agent message, "switch OP" for a switch call.
std::vector<std::string> calls(const std::vector<host::Event> &events)
{
    // Other event kinds, log lines among them, are dropped, so logging does not disturb the order
    // checks.
    std::vector<std::string> out;
    for (const auto &e : events) {
        if (e.kind == host::EventKind::Netlink)
            out.push_back("msg");
        else if (e.kind == host::EventKind::Switch)
            out.push_back("switch " + e.op);
    }
    return out;
}

using Dscp = ModuleTest;

TEST_F(Dscp, AgentHearsFirstThenTheSwitchIsLoaded)
{
    register_agent(kPort);
    omci_dm_qos_dscp2pbit_t t = table();
    mark();
    EXPECT_EQ(host::omci::dscp2pbit_set(&t), std::optional<int>(0));
    EXPECT_EQ(calls(events()), (std::vector<std::string>{"msg", "switch vx_qos_dscp2pbit_set"}));

    const auto msgs = tr142_test::sent_messages(events());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_DSCP2PBIT);
    EXPECT_EQ(msgs[0].dscp2pbit_ctrl_info.ifIndex, 0u);
    EXPECT_EQ(0, std::memcmp(msgs[0].dscp2pbit_ctrl_info.dscp, t.dscp, 64));

    const auto loaded = host::sw::dscp_table();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(0, std::memcmp(loaded->dscp, t.dscp, 64));
}

TEST_F(Dscp, WithoutAgentTheSwitchIsStillLoaded)
{
    omci_dm_qos_dscp2pbit_t t = table();
    const auto r = host::omci::dscp2pbit_set(&t);
    ASSERT_TRUE(r.has_value());
    // The missing agent does not stop the switch load: -1 | 0 is -1, yet the table below is in
    // place.
    EXPECT_EQ(*r, -1) << "the send's -1 combined with the switch's 0";
    const auto loaded = host::sw::dscp_table();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(0, std::memcmp(loaded->dscp, t.dscp, 64));
}

struct CombineCase {
    bool agent;
    int switch_result;
    int expected;
};

class DscpResult : public ModuleTest, public ::testing::WithParamInterface<CombineCase> {};

TEST_P(DscpResult, IsTheOrOfBothResults)
{
    const CombineCase &c = GetParam();
    if (c.agent)
        register_agent(kPort);
    // The name here has no "vx_" prefix, while the recorded event for the same call does.
    host::sw::set_result("qos_dscp2pbit_set", c.switch_result, 1);
    omci_dm_qos_dscp2pbit_t t = table();
    EXPECT_EQ(host::omci::dscp2pbit_set(&t), std::optional<int>(c.expected));
}

// The OR keeps 6 only when the send gives 0. With no agent, -1 has all bits set, so -1 | 6 is
// still -1 and the switch code cannot be told apart.
INSTANTIATE_TEST_SUITE_P(Dscp, DscpResult,
                         ::testing::Values(CombineCase{true, 0, 0}, CombineCase{true, 6, 6}, CombineCase{true, -1, -1},
                                           CombineCase{false, 0, -1}, CombineCase{false, 6, -1 | 6}));

TEST_F(Dscp, QueueFullResultReachesTheCaller)
{
    register_agent(kPort);
    // A count of 3 equals the resend_loop_max found after start, and the send ends with -11; the
    // dump tests show a count of 2 still getting through.
    host::agent::full(kPort, 3);
    host::sw::set_result("qos_dscp2pbit_set", 0x10, 1);
    omci_dm_qos_dscp2pbit_t t = table();
    // -11 is 0xfffffff5, which already contains bit 0x10, so the combined value is -11.
    EXPECT_EQ(host::omci::dscp2pbit_set(&t), std::optional<int>(-11 | 0x10));
}

TEST_F(Dscp, NullTableIsRefusedWithoutSendingOrCalling)
{
    register_agent(kPort);
    mark();
    EXPECT_EQ(host::omci::dscp2pbit_set(nullptr), std::optional<int>(-1));
    EXPECT_TRUE(calls(events()).empty());
    EXPECT_EQ(tr142_test::logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_qos_dscp2pbit_set] pDscp2PbitTable is NULL!\n"}));
    // No value at all, rather than a zeroed table, shows that the switch was not loaded.
    EXPECT_FALSE(host::sw::dscp_table().has_value());
}

// ------------------------------------------------------------ MAC limits --

using MacLimit = ModuleTest;

TEST_F(MacLimit, PassesArgumentsAndResultsThrough)
{
    mark();
    // A marker value that the driver is not expected to hand out, so a changed value proves the id
    // was written back.
    int group = -7;
    EXPECT_EQ(host::omci::maclimit_add(3, 16, &group), std::optional<int>(0));
    EXPECT_NE(group, -7) << "the driver's group id reaches the caller";
    EXPECT_EQ(host::omci::maclimit_set(group, 100, 8), std::optional<int>(0));

    const auto groups = host::sw::mac_groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, group);
    EXPECT_EQ(groups[0].portId, 3u);
    EXPECT_EQ(groups[0].limiter, 16);
    ASSERT_EQ(groups[0].vids.size(), 1u);
    EXPECT_EQ(groups[0].vids[0], std::make_pair(100, 8));

    EXPECT_EQ(host::omci::maclimit_del(group, 100), std::optional<int>(0));
    ASSERT_EQ(host::sw::mac_groups().size(), 1u);
    // Deleting the VLAN empties the group's list but leaves the group itself in place.
    EXPECT_TRUE(host::sw::mac_groups()[0].vids.empty());
    EXPECT_EQ(calls(events()),
              (std::vector<std::string>{"switch vx_misc_vlanGroupMacLimit_add", "switch vx_misc_vlanGroupMacLimit_set",
                                        "switch vx_misc_vlanGroupMacLimit_del"}));
    EXPECT_TRUE(tr142_test::logs_of(events()).empty()) << "none of them logs";
}

struct DriverCase {
    const char *op;
    int result;
};

class MacLimitResult : public ModuleTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(MacLimitResult, DriverResultIsReturnedUnchanged)
{
    const DriverCase &c = GetParam();
    host::sw::set_result(c.op, c.result, 1);
    int group = 0;
    std::optional<int> got;
    // Held as std::string because == on two const char pointers would compare addresses.
    const std::string op = c.op;
    if (op == "misc_vlanGroupMacLimit_add")
        got = host::omci::maclimit_add(1, 2, &group);
    else if (op == "misc_vlanGroupMacLimit_set")
        got = host::omci::maclimit_set(4, 5, 6);
    else
        got = host::omci::maclimit_del(4, 5);
    EXPECT_EQ(got, std::optional<int>(c.result)) << c.op;
}

INSTANTIATE_TEST_SUITE_P(MacLimit, MacLimitResult,
                         ::testing::Values(DriverCase{"misc_vlanGroupMacLimit_add", 3},
                                           DriverCase{"misc_vlanGroupMacLimit_add", -1},
                                           DriverCase{"misc_vlanGroupMacLimit_set", 9},
                                           DriverCase{"misc_vlanGroupMacLimit_del", 2},
                                           DriverCase{"misc_vlanGroupMacLimit_del", VX_ERR_FAILED}));

} // namespace
