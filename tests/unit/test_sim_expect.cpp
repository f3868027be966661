// Expectations aimed at one field, at the message's action and at the
// module's state: each case runs one expect after a VEIP flow whose two
// filters differ, so a value that only the other filter holds must fail.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "backend_host.h"
#include "harness.h"
#include "help.h"
#include "runner.h"
#include "scenario.h"

namespace {

const char *const kSetup = "load\n"
                           "agent register\n"
                           "proc write wan_info \"5 1 100 0 1 200 0 0\"\n"
                           "omci veip-set connectionId=1 direction=OMCI_RULE_DIR_BOTH flowId=10 "
                           "usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT usFilterRule.innerTagVid=100 "
                           "dsFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT dsFilterRule.innerTagVid=101\n";

struct ExpectCase {
    const char *more; // commands after the setup, before the expect
    const char *expect;
    bool holds;
};

class SimExpect : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(SimExpect, HoldsOnlyWhereTheFieldHoldsTheValue)
{
    host::reset();
    const auto &p = GetParam();
    const auto parsed = tr142sim::parse_scenario(std::string(kSetup) + p.more + p.expect + "\nunload\n", "t.scn");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0].text();
    std::ostringstream out;
    tr142sim::Runner runner(out, tr142sim::RunOptions{}, tr142sim::hosted_backend());
    runner.run(parsed.commands);
    EXPECT_EQ(runner.failures() == 0, p.holds) << p.expect << "\n" << out.str();
    EXPECT_EQ(host::slab_live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimExpect,
    ::testing::Values(
        // The value of the other filter is not the value of this one.
        ExpectCase{"", "expect netlink FLOW_ID add connectionId=1 ifIndex=5 usFilterRule.innerTagVid=101", false},
        ExpectCase{"", "expect netlink FLOW_ID add connectionId=1 ifIndex=5 usFilterRule.innerTagVid=100", true},
        ExpectCase{"", "expect netlink FLOW_ID vlan_rule.dsFilterRule.innerTagVid=101", true},
        ExpectCase{"", "expect netlink FLOW_ID msg.flow_id_ctrl_info.vlan_rule.dsFilterRule.innerTagVid=100", false},
        ExpectCase{"", "expect netlink FLOW_ID flow_id_ctrl_info.ifInfo.vid=100", true},
        // A whole path is never ambiguous: ifIndex is the record's own, not ifInfo's.
        ExpectCase{"", "expect netlink FLOW_ID ifIndex=5 ifInfo.ifIndex=5", true},
        ExpectCase{"", "expect netlink FLOW_ID ifIndex=6", false},
        // Array elements.
        ExpectCase{"", "expect netlink FLOW_ID flowId[0]=10 queueId[0]=255", true},
        ExpectCase{"", "expect netlink FLOW_ID flowId[1]=10", false},
        // Enumerations by member name, by the end of it, or by number.
        ExpectCase{"", "expect netlink FLOW_ID direction=OMCI_RULE_DIR_BOTH", true},
        ExpectCase{"", "expect netlink FLOW_ID direction=BOTH", true},
        ExpectCase{"", "expect netlink FLOW_ID direction=ONLY_DS", false},
        ExpectCase{"", "expect netlink FLOW_ID direction=0", false},
        // The message's action, and its kind with or without its family prefix.
        ExpectCase{"", "expect netlink FLOW_ID add", true}, ExpectCase{"", "expect netlink FLOW_ID action=add", true},
        ExpectCase{"", "expect netlink FLOW_ID action=1", true}, ExpectCase{"", "expect netlink FLOW_ID del", false},
        ExpectCase{"", "expect netlink FLOW_ID delete", false}, ExpectCase{"", "expect no netlink FLOW_ID del", true},
        ExpectCase{"", "expect netlink VLM_TR142_NLMSG_CMD_FLOW_ID connectionId=1", true},
        ExpectCase{"", "expect netlink FLOW_ID nlmsghdr.nlmsg_type=2", false},
        ExpectCase{"", "expect netlink INTERFACE_CARRIER nlmsghdr.nlmsg_type=3 ifIndex=5 on", true},
        // Without a kind, any message whose record has the field.
        ExpectCase{"", "expect netlink ifInfo.vid=100", true}, ExpectCase{"", "expect netlink ifInfo.vid=101", false},
        // Words of the readable form still count where no field has the name.
        ExpectCase{"", "expect netlink FLOW_ID flows=[10] queues=[255]", true},
        ExpectCase{"", "expect netlink FLOW_ID flows=[11]", false},
        // A call's arguments by name, its record's fields by path.
        ExpectCase{"", "expect omci qos_flow_get flowId=10", true},
        ExpectCase{"", "expect omci qos_flow_get flowId=11", false},
        ExpectCase{"", "expect omci qos_flow_get config.flowId=10", true},
        // State: the ties and the divergence, read as show bindings reads them.
        ExpectCase{"", "expect binding 5 1", true}, ExpectCase{"", "expect binding 5 1 match", true},
        ExpectCase{"", "expect binding 5 1 wildcard", false}, ExpectCase{"", "expect binding 5 1 stale", false},
        ExpectCase{"", "expect binding 5 2", false}, ExpectCase{"", "expect no binding 5 2", true},
        ExpectCase{"", "expect no binding 5 1", false}, ExpectCase{"", "expect divergence none", true},
        ExpectCase{"", "expect divergence 1", false},
        ExpectCase{"omci veip-set connectionId=1 direction=OMCI_RULE_DIR_BOTH flowId=10 "
                   "usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT usFilterRule.innerTagVid=100 "
                   "dsFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT dsFilterRule.innerTagVid=102\n",
                   "expect binding 5 1 stale", true},
        ExpectCase{"agent close\nproc write wan_info \"5 0 100 0 1 200 0 0\"\n", "expect divergence none", false},
        ExpectCase{"unload\n", "expect divergence none", false}));

struct RefusedCase {
    const char *line;
    const char *message;
};

class SimExpectRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SimExpectRefused, BeforeAnythingRuns)
{
    const auto r = tr142sim::parse_scenario(std::string("load\n") + GetParam().line + "\n", "t.scn");
    ASSERT_EQ(r.errors.size(), 1u) << GetParam().line;
    EXPECT_EQ(r.errors[0].line, 2);
    EXPECT_NE(r.errors[0].message.find(GetParam().message), std::string::npos) << r.errors[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimExpectRefused,
    ::testing::Values(
        RefusedCase{"expect netlink FLOW_ID add connectionId=1 ifIndex=1 innerTagVid=101",
                    "ambiguous field 'innerTagVid': vlan_rule.usFilterRule.innerTagVid, "
                    "vlan_rule.dsFilterRule.innerTagVid"},
        RefusedCase{"expect netlink innerTagVid=101", "ambiguous field 'innerTagVid'"},
        RefusedCase{"expect netlink FLOW_ID queueId=255", "field 'queueId' is an array; name an element"},
        RefusedCase{
            "expect netlink FLOW_ID flowId=10",
            "ambiguous field 'flowId': flowId[i], vlan_rule.usFilterRule.flowId, vlan_rule.dsFilterRule.flowId"},
        RefusedCase{"expect netlink FLOW_ID direction=SIDEWAYS", "unknown value 'SIDEWAYS'"},
        RefusedCase{"expect netlink FLOW_ID connectionId=one", "'one' is not a number"},
        RefusedCase{"expect netlink FLOWID", "did you mean 'FLOW_ID'?"},
        RefusedCase{"expect switch cls_rule_add flowId=x", "field 'flowId': 'x' is not a number"},
        RefusedCase{"expect binding 5", "missing connection id"},
        RefusedCase{"expect binding 5 1 sideways", "unknown tie 'sideways' (match, wildcard, specific"},
        RefusedCase{"expect no binding 5 1 match", "takes only WAN and CONNECTION"},
        RefusedCase{"expect no divergence", "is not a check"},
        RefusedCase{"expect divergence some", "bad number 'some'"}));

} // namespace

namespace {

// help expect lists every form, and every example it gives is a valid line.
TEST(SimExpectHelp, EveryFormIsListedWithAnExampleThatParses)
{
    std::ostringstream out;
    ASSERT_EQ(tr142sim::print_help(out, {"expect"}), 0);
    for (const auto &f : tr142sim::expect_forms()) {
        EXPECT_NE(out.str().find(std::string("  ") + f.form + "\n"), std::string::npos) << f.form;
        EXPECT_NE(out.str().find(std::string("e.g. ") + f.example + "\n"), std::string::npos) << f.example;
        const auto r = tr142sim::parse_scenario(std::string(f.example) + "\n", "t.scn");
        EXPECT_TRUE(r.errors.empty()) << f.example << ": " << (r.errors.empty() ? "" : r.errors[0].message);
    }
}

} // namespace
