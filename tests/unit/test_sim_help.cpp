// tr142sim's help and completion: built from the parser's tables, so what
// they offer is what the parser takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"
#include "help.h"
#include "platform_types.h"
#include "scenario.h"

namespace {

using tr142sim::completions;

// Runs print_help into a string stream and hands back the text, so a test can check status and
// wording in one call. An unknown topic gives status 2, and its hint arrives in this same text.
// The status check is an EXPECT because gtest's ASSERT macros need a function that returns void.
std::string help(const std::vector<std::string> &topic, int expected_status = 0)
{
    std::ostringstream out;
    EXPECT_EQ(tr142sim::print_help(out, topic), expected_status);
    return out.str();
}

// The comparison is between whole vectors, so a case fixes the order of the candidates as well as
// their number.
struct CompletionCase {
    const char *line;
    std::vector<std::string> expected;
};

class SimCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(SimCompletion, OffersWhatMayComeNext)
{
    EXPECT_EQ(completions(GetParam().line), GetParam().expected) << GetParam().line;
}

// A candidate replaces the whole last word, so a value comes back with its field in front:
// "direction=OMCI_RULE_DIR_B" gives "direction=OMCI_RULE_DIR_BOTH". Field names end in "=" so that
// the value can follow at once. An unknown command gives an empty list, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimCompletion,
    ::testing::Values(CompletionCase{"lo", {"load"}}, CompletionCase{"om", {"omci"}},
                      CompletionCase{"omci veip-", {"veip-set", "veip-del"}}, CompletionCase{"show p", {"platform"}},
                      CompletionCase{"omci veip-set connectionId=1 usFilterRule.innerTag",
                                     {"usFilterRule.innerTagIf=", "usFilterRule.innerTagTpid=",
                                      "usFilterRule.innerTagVid=", "usFilterRule.innerTagPri=",
                                      "usFilterRule.innerTagDei="}},
                      CompletionCase{"omci veip-set direction=OMCI_RULE_DIR_B", {"direction=OMCI_RULE_DIR_BOTH"}},
                      CompletionCase{"omci l2-set usFilterRule.filterMask=OMCI_DM_FILTER_EGRESS_",
                                     {"usFilterRule.filterMask=OMCI_DM_FILTER_EGRESS_PORT_BIT",
                                      "usFilterRule.filterMask=OMCI_DM_FILTER_EGRESS_IF_ID_BIT"}},
                      CompletionCase{"ioctl GET_W", {"GET_WANIF_FLOWQ"}},
                      CompletionCase{"ioctl SET_QOS_QUEUES queue[0].ty", {"queue[0].type="}},
                      CompletionCase{"omci qos 10 sched", {"scheduleType="}}, CompletionCase{"omci veip-del 1", {}},
                      CompletionCase{"frob", {}}));

TEST(SimCompletion, EveryFirstWordIsACommand)
{
    const auto all = completions("");
    EXPECT_EQ(all.size(), 10u) << "load unload agent proc ioctl omci switch fail show expect";
    for (const auto &w : all) {
        // Alone it may lack its arguments, but it is never an unknown command.
        auto r = tr142sim::parse_scenario(w + "\n", "c.scn");
        // Errors are expected here, for instance for missing arguments; the test looks just for
        // the one message that would show the completion and the parser disagreeing about the
        // commands.
        for (const auto &e : r.errors)
            EXPECT_EQ(e.message.find("unknown command"), std::string::npos) << w << ": " << e.message;
    }
}

TEST(SimHelp, CommandHelpListsItsRecordFields)
{
    const std::string h = help({"omci", "veip-set"});
    EXPECT_NE(h.find("usage: omci veip-set FIELD=VALUE... | null"), std::string::npos) << h;
    // The line end in the searched text pins the type to the end of its line, so a longer or
    // different type text fails. An array takes one line with its index range, not one line for
    // each element.
    EXPECT_NE(h.find("  usFilterRule.dscp[0..7]  unsigned 8-bit\n"), std::string::npos) << h;
    EXPECT_NE(h.find("  direction  enum 32-bit (omci_rule_dir_t)\n"), std::string::npos) << h;
    EXPECT_NE(h.find("  dsInnerTagAct.assignedDei  signed 32-bit\n"), std::string::npos) << h;
    // The short form names the same command.
    EXPECT_EQ(help({"veip-set"}), h);
}

TEST(SimHelp, EnumerationsWithTheirValues)
{
    // Comparing the complete output shows that naming one enumeration prints no other; without a
    // name, below, members of several come out together.
    EXPECT_EQ(help({"enum", "omci_rule_dir_t"}),
              "omci_rule_dir_t:\n  OMCI_RULE_DIR_ONLY_US = 0\n  OMCI_RULE_DIR_ONLY_DS = 1\n  OMCI_RULE_DIR_BOTH = 2\n");
    const std::string all = help({"enum"});
    EXPECT_NE(all.find("  VLM_TR142_NLMSG_CMD_DSCP2PBIT = 7\n"), std::string::npos);
    EXPECT_NE(all.find("  OMCI_DM_FILTER_EGRESS_IF_ID_BIT = 16384\n"), std::string::npos);
}

TEST(SimHelp, RecordsAndUnknownTopics)
{
    const std::string f = help({"fields", "vx_cls_rule_t"});
    // rfind with position 0 matches at the very start or not at all, so the record's name and size
    // must open the text. A change to the record's layout that alters its size must be followed
    // here.
    EXPECT_EQ(f.rfind("vx_cls_rule_t (164 bytes):\n", 0), 0u) << f;
    EXPECT_NE(f.find("  filterRule.innerTagVid  unsigned 32-bit\n"), std::string::npos);
    EXPECT_NE(help({"fields", "vx_cls_rule"}, 2).find("did you mean 'vx_cls_rule_t'?"), std::string::npos);
    EXPECT_NE(help({"enum", "omci_rule_dir"}, 2).find("did you mean 'omci_rule_dir_t'?"), std::string::npos);
    // The hint gives the command with its group, although the mistake is in the second word alone.
    EXPECT_NE(help({"omci", "veip-add"}, 2).find("did you mean 'omci veip-set'?"), std::string::npos);
    EXPECT_NE(help({"faults"}).find("kmalloc-atomic"), std::string::npos);
}

// The language checks `fail` and `switch fail` lines against its own lists
// before anything runs; the hosted platform must take exactly those names.
TEST(SimHelp, FaultPointsAndSwitchOperationsAreThePlatformsOwn)
{
    // Order counts too: a name's place in this list is its fault point's number.
    EXPECT_EQ(tr142sim::plat::fault_points(), host::fault_points());
    EXPECT_EQ(tr142sim::plat::sw::operations(), host::sw::operations());
}

TEST(SimHelp, UsageNamesEveryOption)
{
    std::ostringstream out;
    tr142sim::print_usage(out);
    // The two spaces before and the one after make the option stand as a whole entry of its line,
    // so a longer option with the same beginning does not count.
    for (const char *o : {"--json", "--strict", "--pcap FILE", "--interactive", "--echo-log", "--help", "--version"})
        EXPECT_NE(out.str().find("  " + std::string(o) + " "), std::string::npos) << o;
    // The hint carries its own "; " so that it can be put straight behind an error message, and it
    // is empty when no option is close.
    EXPECT_EQ(tr142sim::option_hint("--strct"), "; did you mean '--strict'?");
    EXPECT_EQ(tr142sim::option_hint("--frobnicate"), "");
}

} // namespace
