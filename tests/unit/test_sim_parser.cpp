// The scenario language of tr142sim: words, quoting, numbers, field paths
// and the errors that stop a scenario before anything runs.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "reflect.h"
#include "scenario.h"
#include "vlm_tr142.h"

namespace {

namespace cmd = tr142sim::cmd;
using tr142sim::Command;
using tr142sim::parse_scenario;
using tr142sim::split_words;

// Feeds one line through the whole-file parser, so the newline it lacks is added here. It uses
// EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a value.
// After a failure the caller gets a default Command and the test goes on.
Command parse_one(const std::string &line)
{
    auto r = parse_scenario(line + "\n", "t.scn");
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].text());
    EXPECT_EQ(r.commands.size(), 1u);
    return r.commands.empty() ? Command{} : r.commands[0];
}

// The command of one line as the struct it must parse into.
template <typename C>
C parse_as(const std::string &line)
{
    // The command must stay in a named local: get_if returns a pointer into its action, and that
    // pointer is read until the return copies the struct out.
    const Command c = parse_one(line);
    const C *v = std::get_if<C>(&c.action);
    EXPECT_NE(v, nullptr) << line << " parsed into another command";
    // A line that parsed into another command yields a default C, so the caller's later checks may
    // fail too; the message from the EXPECT_NE above names the real cause.
    return v ? *v : C{};
}

// Turns the raw bytes of a parsed argument back into the module's struct. Copying with memcpy
// avoids reading the vector's storage through a pointer of another type, and it needs T to be
// trivially copyable.
template <typename T>
T record_of(const std::vector<std::uint8_t> &bytes)
{
    T value{};
    EXPECT_EQ(bytes.size(), sizeof value);
    // The size is tested again because EXPECT_EQ doesn't stop the function. On a mismatch nothing
    // is copied, so memcpy can't run past the vector, and the caller sees a zeroed record.
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The scenario text behind the C++ escapes is: proc write options "a b\n\t\r\\\"\0\x41#" #
// trailing. It has four words, the last one quoted.
TEST(SimWords, QuotesEscapesAndComments)
{
    std::string content;
    auto w = split_words("  proc write options \"a b\\n\\t\\r\\\\\\\"\\0\\x41#\" # trailing", &content);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].text, "proc");
    EXPECT_FALSE(w[0].quoted);
    // The explicit length is needed because the text holds a NUL, where a plain literal would end.
    // It counts a, blank, b, newline, tab, return, backslash, quote, NUL, A (from \x41) and #,
    // which makes 11. The # inside the quotes is text, not a comment.
    EXPECT_EQ(w[3].text, std::string("a b\n\t\r\\\"\0A#", 11));
    EXPECT_TRUE(w[3].quoted);
    // The content output is the line as written: escapes stay undecoded, while the leading blanks,
    // the trailing comment and the blank before it are gone.
    EXPECT_EQ(content, "proc write options \"a b\\n\\t\\r\\\\\\\"\\0\\x41#\"");
}

TEST(SimWords, CommentEndsAWordOutsideQuotes)
{
    // No blank is needed before the #, so "load#comment" gives the word "load" and nothing after
    // it.
    auto w = split_words("load#comment");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].text, "load");
    EXPECT_TRUE(split_words("   # only a comment").empty());
    // An empty pair of quotes is still a word. The quoted flag is what tells it from no word at
    // all, as in the comment-only line above.
    auto e = split_words("\"\"");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "");
    EXPECT_TRUE(e[0].quoted);
}

TEST(SimNumbers, DecimalHexAndNegative)
{
    EXPECT_EQ(tr142sim::parse_number("42"), 42);
    EXPECT_EQ(tr142sim::parse_number("0x1F"), 31);
    EXPECT_EQ(tr142sim::parse_number("-7"), -7);
    EXPECT_EQ(tr142sim::parse_number("-0x10"), -16);
    // A number must use up its whole word: a trailing letter, a hex prefix without digits and a
    // lone sign each give no value. The last case is about 1e20, more than 64 bits can hold, and
    // is refused rather than wrapped.
    EXPECT_FALSE(tr142sim::parse_number("12x"));
    EXPECT_FALSE(tr142sim::parse_number("0x"));
    EXPECT_FALSE(tr142sim::parse_number("-"));
    EXPECT_FALSE(tr142sim::parse_number("99999999999999999999"));
}

// One bad scenario and what its first error must say. Lines count from 1, and message_part is a
// substring, so a row can pin the part of a message it cares about and leave the rest free.
struct ErrorCase {
    const char *input;
    int line;
    const char *message_part;
};

class SimParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once per row and looks only at the first error, so a row whose input causes several errors
// must describe the earliest.
TEST_P(SimParseErrors, ReportsFileLineAndReason)
{
    const auto &p = GetParam();
    auto r = parse_scenario(p.input, "bad.scn");
    // This has to be fatal, since the checks after it index errors[0].
    ASSERT_FALSE(r.errors.empty()) << p.input;
    EXPECT_EQ(r.errors[0].file, "bad.scn");
    EXPECT_EQ(r.errors[0].line, p.line);
    EXPECT_NE(r.errors[0].message.find(p.message_part), std::string::npos) << r.errors[0].message;
    EXPECT_EQ(r.errors[0].text().rfind("bad.scn:" + std::to_string(p.line) + ": ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimParseErrors,
    ::testing::Values(
        ErrorCase{"load\nfrobnicate\n", 2, "unknown command 'frobnicate'"},
        ErrorCase{"omci veip-set connectionId=1 usFilterRule.innerVid=3\n", 1, "unknown field 'usFilterRule.innerVid'"},
        ErrorCase{"omci veip-set flowid=3\n", 1, "unknown field 'flowid'"},
        ErrorCase{"\n\nomci veip-del 12x\n", 3, "bad number '12x'"},
        ErrorCase{"omci veip-set flowId=0x1g\n", 1, "bad number '0x1g'"},
        ErrorCase{"proc write options \"log_level 3\n", 1, "unterminated quoted string"},
        ErrorCase{"proc write options \"\\q\"\n", 1, "unknown escape"},
        ErrorCase{"proc write options \"\\x4\"\n", 1, "bad escape"},
        ErrorCase{"omci veip-set direction=BOTH\n", 1, "unknown value 'BOTH'"},
        ErrorCase{"omci veip-set usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT|VID\n", 1,
                  "unknown bit name 'VID'"},
        ErrorCase{"omci veip-set usFilterRule.dscp[8]=1\n", 1, "out of range"},
        ErrorCase{"omci veip-set usFilterRule.dscp=1\n", 1, "is an array"},
        ErrorCase{"omci veip-set usFilterRule=1\n", 1, "is a record"},
        ErrorCase{"omci veip-set usFilterRule.dscp[0]=256\n", 1, "out of range"},
        ErrorCase{"omci veip-set connectionId\n", 1, "expected FIELD=VALUE"},
        ErrorCase{"ioctl SET_QOS_QUEUES queue[8].type=STRICT_PRIORITY\n", 1, "out of range"},
        ErrorCase{"ioctl NO_SUCH_CMD\n", 1, "unknown ioctl command"},
        ErrorCase{"ioctl GET_MCAST_RULE_NUM 3\n", 1, "unexpected '3'"},
        ErrorCase{"fail kmalloc-sleepy\n", 1, "unknown fault point"},
        ErrorCase{"fail kmalloc after\n", 1, "missing after count"},
        ErrorCase{"switch fail vx_cls_rule_add 1\n", 1, "unknown switch operation"},
        ErrorCase{"proc write options log_level 3\n", 1, "quote it"},
        ErrorCase{"proc write nosuchfile x\n", 1, "unknown proc file"},
        ErrorCase{"agent register 100 root\n", 1, "unexpected 'root'"},
        // Port 0 is the module's own socket; an agent's options come once, after the port.
        ErrorCase{"agent full 1 0\n", 1, "port 0 is the module's own socket"},
        ErrorCase{"agent register rcvbuf=0\n", 1, "bad receive buffer '0'"},
        ErrorCase{"agent register rcvbuf=\n", 1, "bad receive buffer ''"},
        ErrorCase{"agent register rcvbuf=2147483648\n", 1, "bad receive buffer"},
        ErrorCase{"agent register live live\n", 1, "live given twice"},
        ErrorCase{"agent register rcvbuf=1 rcvbuf=2\n", 1, "rcvbuf given twice"},
        ErrorCase{"agent register live 100\n", 1, "unexpected '100'"},
        ErrorCase{"show everything\n", 1, "unknown show target"},
        ErrorCase{"omci dscp2pbit 1 2 300\n", 1, "out of range"}, ErrorCase{"unload now\n", 1, "unexpected 'now'"},
        // Names that are close to a known one are offered; enum and command lists are given.
        ErrorCase{"omci veip-set connectionID=1\n", 1, "did you mean 'connectionId'?"},
        ErrorCase{"omci veip-set usFilterRule.innerVid=1\n", 1,
                  "unknown field 'usFilterRule.innerVid' in omci_dm_filter_rule_t; did you mean "
                  "'usFilterRule.innerTagVid'?"},
        ErrorCase{"omci veip-set direction=BOTH\n", 1, "did you mean 'OMCI_RULE_DIR_BOTH'?"},
        ErrorCase{"omci veip-set direction=BOTH\n", 1, "values: OMCI_RULE_DIR_ONLY_US, OMCI_RULE_DIR_ONLY_DS"},
        ErrorCase{"omci veip-add connectionId=1\n", 1, "unknown omci command 'veip-add' (veip-set, "},
        ErrorCase{"omci veip-add connectionId=1\n", 1, "did you mean 'veip-set'?"},
        ErrorCase{"lod\n", 1, "unknown command 'lod'; did you mean 'load'?"},
        ErrorCase{"ioctl GET_WANIF_FLOW\n", 1, "did you mean 'GET_WANIF_FLOWQ'?"},
        ErrorCase{"fail kmaloc\n", 1, "did you mean 'kmalloc'?"},
        ErrorCase{"switch fail vx_cls_rule_add 1\n", 1, "did you mean 'cls_rule_add'? (without vx_)"},
        ErrorCase{"expect reslt 0\n", 1, "unknown expectation 'reslt'"},
        ErrorCase{"expect netlink FLOWID\n", 1, "did you mean 'FLOW_ID'?"},
        ErrorCase{"expect no result 0\n", 1, "is not a check"}, ErrorCase{"expect result\n", 1, "missing result"},
        ErrorCase{"expect log\n", 1, "missing log text"}));

// One line that parses without error, and the single warning it should bring. The runner of these
// rows adds the newline, so the inputs have none.
struct WarningCase {
    const char *input;
    const char *message_part; // empty: no warning at all
};

class SimParseWarnings : public ::testing::TestWithParam<WarningCase> {};

// A warning must not cost the command: in each row the error list stays empty and exactly one
// command comes back, whether or not a warning is expected.
TEST_P(SimParseWarnings, RunAnywayButSayWhatLooksWrong)
{
    const auto &p = GetParam();
    auto r = parse_scenario(std::string(p.input) + "\n", "w.scn");
    EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].text());
    EXPECT_EQ(r.commands.size(), 1u);
    if (!*p.message_part) {
        // Indexing warnings[0] is fine here although the list should be empty, because gtest
        // evaluates the streamed message only when the check fails, and then there is an entry.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings[0].text();
        return;
    }
    // Exactly one warning is wanted, so a line that sets off a second check fails here even if its
    // first message fits. The check is fatal because the next ones read warnings[0].
    ASSERT_EQ(r.warnings.size(), 1u) << p.input;
    EXPECT_EQ(r.warnings[0].text().rfind("w.scn:1: warning: ", 0), 0u) << r.warnings[0].text();
    EXPECT_NE(r.warnings[0].message.find(p.message_part), std::string::npos) << r.warnings[0].message;
}

// Several rows come in pairs around a limit. P-bits are assigned from DSCP 0 upwards, so "0 7 9"
// puts 9 on DSCP 2 and warns, while "0 7 7" is quiet. A filter field brings a warning when its own
// mask bit is missing: dscp[3] is reported even though that mask holds the inner VID bit. Option
// names in capitals raise no warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimParseWarnings,
    ::testing::Values(WarningCase{"omci veip-set connectionId=1 flowId=2 connectionId=3", "'connectionId' given twice"},
                      WarningCase{"omci veip-set usFilterRule.innerTagVid=100",
                                  "usFilterRule.innerTagVid is set but usFilterRule.filterMask lacks "
                                  "OMCI_DM_FILTER_INNER_VID_BIT"},
                      WarningCase{"omci l2-set dsFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT "
                                  "dsFilterRule.dscp[3]=1",
                                  "dsFilterRule.dscp is set"},
                      WarningCase{"omci mcbc-set filterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT "
                                  "filterRule.innerTagVid=7",
                                  ""},
                      WarningCase{"omci dscp2pbit 0 7 9", "P-bit 9 for DSCP 2 is above 7"},
                      WarningCase{"omci dscp2pbit 0 7 7", ""},
                      WarningCase{"fail kmalloc times 0", "'times 0' injects no fault"},
                      WarningCase{"fail kmalloc times 1", ""},
                      WarningCase{"proc write options \"log_levl 3\"", "did you mean 'log_level'?"},
                      WarningCase{"proc write options \"LOG_LEVEL 3 rule_type_for_pptp 1\"", ""},
                      WarningCase{"proc write wan_info \"5 1 100 0 1 200 0 0\"", ""}));

// The forms of expect share one struct, so which fields mean something depends on what. For log
// and reason the expected text is held in name.
TEST(SimExpect, WhatEachFormChecks)
{
    using What = cmd::Expect::What;
    const auto r = parse_as<cmd::Expect>("expect result -22");
    EXPECT_EQ(r.what, What::Result);
    EXPECT_EQ(r.value, -22);
    // "none" leaves the value empty, which keeps it apart from an expected result of 0.
    EXPECT_FALSE(parse_as<cmd::Expect>("expect result none").value);

    // "to 200" is taken out first as the port, the next word becomes the name, and the remaining
    // words are kept unparsed and in order; connectionId=1 is not split at its equals sign.
    const auto n = parse_as<cmd::Expect>("expect netlink to 200 FLOW_ID add connectionId=1");
    EXPECT_EQ(n.what, What::Netlink);
    EXPECT_EQ(n.port, 200);
    EXPECT_EQ(n.name, "FLOW_ID");
    EXPECT_EQ(n.words, (std::vector<std::string>{"add", "connectionId=1"}));
    const auto none = parse_as<cmd::Expect>("expect no netlink");
    EXPECT_TRUE(none.negated);
    EXPECT_TRUE(none.name.empty());

    // Here the vx_ prefix belongs to the name and is kept, while "switch fail" refuses it and
    // suggests the name without it.
    const auto s = parse_as<cmd::Expect>("expect switch vx_cls_rule_add index=50");
    EXPECT_EQ(s.what, What::Switch);
    EXPECT_EQ(s.name, "vx_cls_rule_add");
    EXPECT_EQ(s.words, (std::vector<std::string>{"index=50"}));
    // A first word of the form key=value is not taken for the operation's name, so an expectation
    // can leave the name out.
    EXPECT_TRUE(parse_as<cmd::Expect>("expect switch index=50").name.empty());

    const auto l = parse_as<cmd::Expect>("expect log \"[vlm_tr142_veip_info_set] Add connectionId 1\"");
    EXPECT_EQ(l.what, What::Log);
    EXPECT_EQ(l.name, "[vlm_tr142_veip_info_set] Add connectionId 1");
    // The reason needs no quotes: its separate words end up in name, joined by single blanks.
    EXPECT_EQ(parse_as<cmd::Expect>("expect reason no table registered").name, "no table registered");
}

// Parsing goes on after a bad line, so one pass reports both mistakes, in file order and with
// their own line numbers. The valid lines around them add no errors.
TEST(SimParse, EveryErrorIsCollectedAndNothingIsKeptToRun)
{
    auto r = parse_scenario("load\nbogus\nomci veip-del x\nunload\n", "f");
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].line, 2);
    EXPECT_EQ(r.errors[1].line, 3);
}

TEST(SimParse, BlankAndCommentLinesKeepLineNumbers)
{
    auto r = parse_scenario("# header\n\n   \nload # start\n", "f");
    ASSERT_TRUE(r.errors.empty());
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_EQ(r.commands[0].line, 4);
    EXPECT_EQ(r.commands[0].text, "load");
    EXPECT_TRUE(std::holds_alternative<cmd::Load>(r.commands[0].action));
}

// Sets fields of several kinds in one line, then reads them back through the module's own struct,
// so that a wrong offset or width in the field tables shows up as a wrong value.
TEST(SimFields, NestedRecordsArraysEnumsAndMasks)
{
    const auto c = parse_as<cmd::OmciSet>(
        "omci veip-set connectionId=0x10 direction=OMCI_RULE_DIR_BOTH flowId=-1 "
        "usFilterRule.filterMask=OMCI_DM_FILTER_INNER_VID_BIT|OMCI_DM_FILTER_DSCP_BIT|0x1 "
        "usFilterRule.innerTagVid=100 dsFilterRule.dscp[7]=0xff "
        "usInnerTagAct.tagAction=OMCI_PON_WAN_VLAN_TAGIF_TAGGING usInnerTagAct.assignedTpid=0x8100 "
        "dsPriorityAct=OMCI_DM_DS_PRI_ACT_ASSIGN dsPriority=5");
    EXPECT_EQ(c.table, cmd::Table::Veip);
    // Fatal, because the record is dereferenced next and an absent one holds no bytes.
    ASSERT_TRUE(c.record);
    const auto v = record_of<omci_dm_veip_info_t>(*c.record);
    EXPECT_EQ(v.connectionId, 16u);
    EXPECT_EQ(v.direction, OMCI_RULE_DIR_BOTH);
    // -1 is accepted for an unsigned 32-bit field and is stored with all bits set.
    EXPECT_EQ(v.flowId, 0xffffffffu);
    // Mask words are ORed together and may mix names with plain numbers: the 0x1 in the input
    // supplies the bit that is named OMCI_DM_FILTER_FLOWID_BIT here.
    EXPECT_EQ(static_cast<int>(v.usFilterRule.filterMask),
              OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_DSCP_BIT | OMCI_DM_FILTER_FLOWID_BIT);
    EXPECT_EQ(v.usFilterRule.innerTagVid, 100u);
    EXPECT_EQ(v.dsFilterRule.dscp[7], 0xff);
    // The neighbour of dscp[7] must stay 0, which shows that the write was one element wide and at
    // the right index.
    EXPECT_EQ(v.dsFilterRule.dscp[6], 0);
    EXPECT_EQ(v.usInnerTagAct.tagAction, OMCI_PON_WAN_VLAN_TAGIF_TAGGING);
    EXPECT_EQ(v.usInnerTagAct.assignedTpid, 0x8100);
    EXPECT_EQ(v.dsPriorityAct, OMCI_DM_DS_PRI_ACT_ASSIGN);
    EXPECT_EQ(v.dsPriority, 5u);
    // Unnamed fields stay zero.
    EXPECT_EQ(v.dsFilterRule.filterMask, 0);
    EXPECT_EQ(v.usOuterTagAct.tagAction, OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT);
}

// The word null stands for an absent record or table, which differs from one filled with zeros.
// The table kind is still set, so the command knows which call it belongs to.
TEST(SimFields, NullRecordAndPositionalTables)
{
    const auto n = parse_as<cmd::OmciSet>("omci l2-set null");
    EXPECT_EQ(n.table, cmd::Table::L2);
    EXPECT_FALSE(n.record);
    EXPECT_FALSE(parse_as<cmd::OmciDscp2pbit>("omci dscp2pbit null").table);

    // Values are placed by position: 0, 1, 2 and 7 go to DSCP 0 to 3, and entries 4 to 63 are left
    // at 0.
    const auto d = parse_as<cmd::OmciDscp2pbit>("omci dscp2pbit 0 1 2 7");
    ASSERT_TRUE(d.table);
    const auto t = *d.table;
    EXPECT_EQ(t.dscp[0], 0);
    EXPECT_EQ(t.dscp[3], 7);
    EXPECT_EQ(t.dscp[4], 0); // missing values are 0
    EXPECT_EQ(t.dscp[63], 0);

    // The flow id is positional and the rest are named fields. The scheduler is given by its enum
    // name and arrives as the number 1.
    const auto f =
        parse_as<cmd::OmciQos>("omci qos 10 priority=3 scheduleType=VX_GPON_TCONT_QUEUE_SCHEDULER_WRR Weight=2").config;
    EXPECT_EQ(f.flowId, 10u);
    EXPECT_EQ(f.priority, 3u);
    EXPECT_EQ(f.scheduleType, 1u);
    EXPECT_EQ(f.Weight, 2u);
}

// An ioctl argument is built as the bytes of the whole struct the command expects. record_of
// checks that size before it copies, so a command tied to the wrong struct fails there if the
// sizes differ.
TEST(SimIoctl, NamesArgumentsAndBufferSizes)
{
    const auto s =
        parse_as<cmd::Ioctl>("ioctl SET_QOS_QUEUES qos_Enable=1 qos_user_QueueNum=4 queue[3].type=STRICT_PRIORITY "
                             "queue[3].priority=1 queue[0].weight=30");
    EXPECT_EQ(s.value, VLM_TR142_IOCTL_SET_QOS_QUEUES);
    const auto q = record_of<vlm_tr142_qos_queues_t>(s.arg);
    EXPECT_EQ(q.qos_Enable, 1);
    EXPECT_EQ(q.qos_user_QueueNum, 4);
    EXPECT_EQ(q.queue[3].type, STRICT_PRIORITY);
    EXPECT_EQ(q.queue[3].priority, 1u);
    EXPECT_EQ(q.queue[0].weight, 30u);
    // The input doesn't mention queue[1]; its type reads as WFQ_WRR_PRIORITY because that
    // enumerator is the zero value of the zeroed argument.
    EXPECT_EQ(q.queue[1].type, WFQ_WRR_PRIORITY);

    const auto w = parse_as<cmd::Ioctl>("ioctl GET_WANIF_FLOWQ wanIfidx=5 usflow[7]=-3");
    EXPECT_EQ(w.value, VLM_TR142_IOCTL_GET_WANIF_FLOWQ);
    const auto f = record_of<wanif_flowq>(w.arg);
    EXPECT_EQ(f.wanIfidx, 5u);
    // Unlike the flowId above, this field is signed, so -3 must come back as -3.
    EXPECT_EQ(f.usflow[7], -3);

    // The number after this command is a count of entries, not a field: 3 asks for room for 3
    // records. Without it the buffer has room for 64.
    const auto m = parse_as<cmd::Ioctl>("ioctl GET_MCAST_RULE_INFO 3");
    EXPECT_EQ(m.out_size, 3 * sizeof(omci_dm_ds_bc_mc_info_t));
    EXPECT_EQ(parse_as<cmd::Ioctl>("ioctl GET_MCAST_RULE_INFO").out_size, 64 * sizeof(omci_dm_ds_bc_mc_info_t));

    // A command can also be given as a raw number. The hex digits become bytes in the order
    // written, 0a then ff, and the output size is the length of those bytes, 2.
    const auto raw = parse_as<cmd::Ioctl>("ioctl 0x80045203 hex=0aff");
    EXPECT_EQ(raw.value, 0x80045203u);
    EXPECT_EQ(raw.arg, (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(raw.out_size, 2u);

    const auto bad = parse_as<cmd::Ioctl>("ioctl SET_QOS_QUEUES badaddr");
    EXPECT_TRUE(bad.bad_address);

    // The declared size of an unused command sizes its zeroed argument.
    EXPECT_EQ(parse_as<cmd::Ioctl>("ioctl SET_PPPOE_EMU_HELPER").out_size, 8u);
}

TEST(SimProc, TextNullAndBadAddress)
{
    const auto t = parse_as<cmd::ProcWrite>("proc write options \"log_level 4\"");
    EXPECT_EQ(t.file, "options");
    EXPECT_EQ(t.data, "log_level 4");
    EXPECT_EQ(t.mode, cmd::ProcMode::Text);

    // A quoted "null" is text, the bare word is the absent buffer.
    EXPECT_EQ(parse_as<cmd::ProcWrite>("proc write options \"null\"").mode, cmd::ProcMode::Text);
    // With no buffer there is no text to measure, so the byte count is given separately, here 12.
    const auto n = parse_as<cmd::ProcWrite>("proc write wan_info null 12");
    EXPECT_EQ(n.mode, cmd::ProcMode::Null);
    EXPECT_EQ(n.null_count, 12u);
    // The text is kept even though the address is marked bad.
    const auto b = parse_as<cmd::ProcWrite>("proc write resend_status badaddr \"resend_reset\"");
    EXPECT_EQ(b.mode, cmd::ProcMode::BadAddr);
    EXPECT_EQ(b.data, "resend_reset");
    EXPECT_EQ(parse_as<cmd::ProcRead>("proc read wan_info").file, "wan_info");
}

// Options may follow the command directly or come after a port. Without a port the agent commands
// tested here use 100.
TEST(SimAgentAndFaults, DefaultsAndForever)
{
    const auto r = parse_as<cmd::AgentRegister>("agent register unprivileged");
    EXPECT_EQ(r.port, 100);
    EXPECT_TRUE(r.unprivileged);
    EXPECT_FALSE(r.live);
    EXPECT_EQ(r.rcvbuf, 0);
    // The port comes first and the options after it in free order; 0x1000 is read as 4096. Port 0
    // is accepted here, although "agent full" refuses it.
    const auto live = parse_as<cmd::AgentRegister>("agent register 0 rcvbuf=0x1000 live unprivileged");
    EXPECT_EQ(live.port, 0);
    EXPECT_TRUE(live.live);
    EXPECT_TRUE(live.unprivileged);
    EXPECT_EQ(live.rcvbuf, 4096);
    EXPECT_EQ(parse_as<cmd::AgentRegister>("agent register live").port, 100);
    EXPECT_EQ(parse_as<cmd::AgentRegister>("agent register rcvbuf=1").port, 100);
    const auto full = parse_as<cmd::AgentFull>("agent full 2 200");
    EXPECT_EQ(full.count, 2u);
    EXPECT_EQ(full.port, 200);
    EXPECT_EQ(parse_as<cmd::AgentClose>("agent close").port, 100);
    // "after" and "times" are independent: 2 goes into after, and the word forever becomes the
    // constant host::kForever.
    const auto f = parse_as<cmd::Fail>("fail skb after 2 times forever");
    EXPECT_EQ(f.point, "skb");
    EXPECT_EQ(f.after, 2u);
    EXPECT_EQ(f.times, host::kForever);
    // The part after the colon belongs to the fault point's name. With no counts given, after is 0
    // and times is 1.
    const auto once = parse_as<cmd::Fail>("fail proc-create:wan_info");
    EXPECT_EQ(once.after, 0u);
    EXPECT_EQ(once.times, 1u);
    const auto s = parse_as<cmd::SwitchFail>("switch fail switch_deviceInfo_get -1 2");
    EXPECT_EQ(s.op, "switch_deviceInfo_get");
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.count, 2u);
    // The default differs from that of "fail": a switch failure without a count lasts forever, not
    // once.
    EXPECT_EQ(parse_as<cmd::SwitchFail>("switch fail cls_rule_add -1").count, host::kForever);
}

} // namespace
