// tr142sim's output: JSON escaping and the JSON lines and readable trace of a
// short scenario run against the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "backend_host.h"
#include "decode.h"
#include "harness.h"
#include "interactive.h"
#include "json.h"
#include "runner.h"
#include "scenario.h"
#include "vlm_tr142_module.h"

namespace {

using tr142sim::json_string;

TEST(SimJson, EscapesQuotesBackslashesAndControls)
{
    EXPECT_EQ(json_string(""), "\"\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("x\n\r\t"), "\"x\\n\\r\\t\"");
    // The length is given because the text starts with a zero byte, which would otherwise end the
    // C string and leave nothing to escape.
    EXPECT_EQ(json_string(std::string("\0\x01\x1f", 3)), "\"\\u0000\\u0001\\u001f\"");
    // 0x7f lies outside the control range below 0x20 but is escaped as well.
    EXPECT_EQ(json_string("\x7f"), "\"\\u007f\"");
}

TEST(SimJson, EscapesBytesAboveAscii)
{
    // Whatever the module logged, the line stays plain ASCII and valid.
    EXPECT_EQ(json_string("\xc3\xa9\xff"), "\"\\u00c3\\u00a9\\u00ff\"");
}

TEST(SimJson, HexIsLowercaseTwoDigitsPerByte)
{
    // The bytes 00 and 0a show that leading zeros stay, which keeps the text at exactly two digits
    // a byte.
    EXPECT_EQ(tr142sim::hex(std::vector<std::uint8_t>{0x00, 0x0a, 0xab, 0xff}), "000aabff");
    EXPECT_EQ(tr142sim::hex(std::vector<std::uint8_t>{}), "");
}

TEST(SimJson, ObjectKeepsKeyOrder)
{
    tr142sim::JsonObject o;
    // str and null write their own quoting, while raw and json_array take text that is already
    // JSON. That is why "1" ends up as a number and x has to bring its quotes along.
    o.str("event", "result").null("value").num("n", -3).raw("a", tr142sim::json_array({"1", "\"x\""}));
    EXPECT_EQ(o.text(), "{\"event\":\"result\",\"value\":null,\"n\":-3,\"a\":[1,\"x\"]}");
}

TEST(SimLogText, LineEndIsStrippedAndMissingOneIsReported)
{
    bool nl = false;
    EXPECT_EQ(tr142sim::log_text("abc\n", &nl), "abc");
    EXPECT_TRUE(nl);
    // nl is still true from the call before, so this also shows that log_text writes the flag both
    // ways and does not merely set it.
    EXPECT_EQ(tr142sim::log_text("x() 33 : init fail ret:-1", &nl), "x() 33 : init fail ret:-1");
    EXPECT_FALSE(nl);
    // Just the last line end is stripped; one inside the text is shown as a backslash and n, so a
    // log message stays on one line of the trace.
    EXPECT_EQ(tr142sim::log_text("\n---\n", &nl), "\\n---");
    EXPECT_TRUE(nl);
}

// A scenario run: the module is loaded and unloaded by the scenario itself.
class SimRun : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    // Checked after the test body, so a scenario that loads the module must also unload it, or
    // what the module still holds counts as left over.
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u) << "allocations left after the scenario"; }

    // Parses the scenario, runs it on the hosted backend and returns the output split into lines
    // without their line ends. The backend is not reset afterwards, so a test can still ask it
    // what the agent received. The scenario must parse without errors and end with the module
    // unloaded.
    std::vector<std::string> run(const std::string &scenario, bool json)
    {
        auto parsed = tr142sim::parse_scenario(scenario, "t.scn");
        EXPECT_TRUE(parsed.errors.empty());
        std::ostringstream out;
        tr142sim::Runner runner(out, tr142sim::RunOptions{json, false}, tr142sim::hosted_backend());
        runner.run(parsed.commands);
        EXPECT_FALSE(runner.loaded());
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

TEST_F(SimRun, JsonLinesCarryCommandsEventsAndResults)
{
    const auto lines = run("load\n"
                           "agent register 7\n"
                           "omci dscp2pbit 1 2 3\n"
                           "proc read resend_status\n"
                           "unload\n",
                           true);
    // Stops the test before the indexing below if the run printed too little.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "{\"event\":\"command\",\"file\":\"t.scn\",\"line\":1,\"text\":\"load\"}");

    // The DSCP command: its netlink attempt holds the whole datagram as hex,
    // exactly the bytes the agent received, and the same decoded by field.
    const auto cmd =
        std::find(lines.begin(), lines.end(),
                  "{\"event\":\"command\",\"file\":\"t.scn\",\"line\":3,\"text\":\"omci dscp2pbit 1 2 3\"}");
    ASSERT_NE(cmd, lines.end());
    const auto received = host::agent::received(7);
    ASSERT_EQ(received.size(), 1u);
    // The result of a delivered datagram is its size in bytes. nlmsg_len is 397, which netlink's
    // 4-byte alignment rounds up to 400; hence the 800 hex digits checked further down.
    const std::string expected_netlink =
        "{\"event\":\"netlink\",\"file\":\"t.scn\",\"line\":3,\"port\":7,\"result\":" +
        std::to_string(received[0].size()) + ",\"bytes\":\"" + tr142sim::hex(received[0]) +
        "\",\"decoded\":{\"nlmsghdr\":{\"nlmsg_len\":397,\"nlmsg_type\":3,\"nlmsg_flags\":0,\"nlmsg_seq\":1,"
        "\"nlmsg_pid\":0},\"msg\":{\"vlm_tr142_nlmsg_cmd\":\"VLM_TR142_NLMSG_CMD_DSCP2PBIT\",\"dscp2pbit_ctrl_info\":{"
        "\"ifIndex\":0,\"dscp\":[1,2,3" +
        [] {
            // The command gave 3 of the 64 DSCP entries, so the loop from 3 to 63 adds the 61
            // zeros that fill the array.
            std::string zeros;
            for (int i = 3; i < 64; ++i)
                zeros += ",0";
            return zeros;
        }() +
        "]}}}}";
    // The search starts at the command's own line, so the netlink event has to come after it in
    // the output.
    EXPECT_NE(std::find(cmd, lines.end(), expected_netlink), lines.end());
    EXPECT_EQ(tr142sim::hex(received[0]).size(), 800u);

    // Each command ends with its result; the log text is exact, line end included.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "{\"event\":\"log\",\"file\":\"t.scn\",\"line\":4,\"text\":\"send_success: 1\\n\"}"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "{\"event\":\"result\",\"file\":\"t.scn\",\"line\":4,\"value\":0,\"text\":\"\"}"),
              lines.end());
    // unload returns nothing, which is written as null with no text, unlike the 0 of a call that
    // succeeded.
    EXPECT_EQ(lines.back(), "{\"event\":\"result\",\"file\":\"t.scn\",\"line\":5,\"value\":null}");
}

TEST_F(SimRun, ReadableTraceEchoesDecodesAndMarksMissingLineEnds)
{
    // Without a number the agent registers as port 100, the one the netlink lines below name. The
    // 5 given to switch fail is what the switch call returns, and it comes back in the log as
    // ret:5.
    const auto lines = run("load\n"
                           "agent register\n"
                           "switch fail switch_deviceInfo_get 5 1\n"
                           "omci l2-del 9\n"
                           "proc write wan_info \"5 1 100 0 1 200 0 0\"\n"
                           "unload\n",
                           false);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "> 1: load");
    // The device-information failure line has no line end of its own.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  log (no line end): vlm_tr142_l2_info_del() 169 : init fail ret:5"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "= -1"), lines.end());
    // The WAN line reaches the agent as the WAN form of the MCAST message.
    const auto it = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        // Matches the start of the line and the decoded command, but not the result between them,
        // which this test leaves open.
        return l.rfind("  netlink to 100 = ", 0) == 0 && l.find("MCAST add connectionId=0") != std::string::npos;
    });
    // Both checks are needed before the next line is read: the message must be there, and it must
    // not be the last line.
    ASSERT_NE(it, lines.end());
    ASSERT_NE(it + 1, lines.end());
    // Ties the written numbers to the decoded fields: of "5 1 100 0 1 200 0 0", the first is
    // ifIndex 5, the third vid 100 and the sixth mvid 200.
    EXPECT_EQ(*(it + 1), "      ifInfo ifIndex=5 vid=100 pri=0 type=IPOE mvid=200 specific_rule=0");
    EXPECT_EQ(lines.back(), "= (none)");
}

TEST_F(SimRun, OperationsWithoutTheModuleAreReportedNotCalled)
{
    const auto lines = run("omci veip-del 1\nproc read options\nioctl GET_MCAST_RULE_NUM\n", false);
    // The complete output is compared, so a log or netlink line between a command and its answer
    // would fail the test. In place of a value, each result says what the module had not
    // registered.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"> 1: omci veip-del 1", "= (no table registered)", "> 2: proc read options",
                                        "= (no such file)", "> 3: ioctl GET_MCAST_RULE_NUM", "= (no device)"}));
}

TEST_F(SimRun, IoctlResultCarriesTheArgumentAfterTheCall)
{
    const auto lines = run("load\n"
                           "ioctl GET_WANIF_FLOWQ wanIfidx=9 usflow[7]=-2\n"
                           "ioctl GET_MCAST_RULE_NUM badaddr\n"
                           "unload\n",
                           true);
    // No connection holds interface 9: the caller's record comes back as it was.
    wanif_flowq q{};
    // The same values as on the ioctl line, with the rest zero. The -2 in the last slot would show
    // a call that cleared or overwrote the record, and the hex compares the record byte for byte.
    q.wanIfidx = 9;
    q.usflow[7] = -2;
    const std::string expected = "{\"event\":\"result\",\"file\":\"t.scn\",\"line\":2,\"value\":0,\"out\":\"" +
                                 tr142sim::hex(&q, sizeof q) +
                                 "\",\"out_decoded\":{\"wanIfidx\":9,\"usflow\":[0,0,0,0,0,0,0,-2]}}";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    // An unreadable argument has no "out".
    const auto bad = std::find(
        lines.begin(), lines.end(),
        "{\"event\":\"command\",\"file\":\"t.scn\",\"line\":3,\"text\":\"ioctl GET_MCAST_RULE_NUM badaddr\"}");
    ASSERT_NE(bad, lines.end());
    // Searching from the command's line finds the first result after it, so the result of an
    // earlier command cannot be taken for this one.
    const auto result =
        std::find_if(bad, lines.end(), [](const std::string &l) { return l.rfind("{\"event\":\"result\"", 0) == 0; });
    ASSERT_NE(result, lines.end());
    // -14 is Linux's -EFAULT. Because the line is compared whole, an added "out" would fail here.
    EXPECT_EQ(*result, "{\"event\":\"result\",\"file\":\"t.scn\",\"line\":3,\"value\":-14}");
}

TEST_F(SimRun, QueueFullAttemptsAreEachOneNetlinkEvent)
{
    // With the queue full for 2 attempts, one message takes three: two return -11, which is
    // Linux's -EAGAIN, and the third gets through. The log line counts the two failures in
    // counter_check.
    const auto lines = run("load\n"
                           "agent register\n"
                           "agent full 2\n"
                           "omci dscp2pbit 1\n"
                           "unload\n",
                           false);
    std::vector<std::string> attempts;
    for (const auto &l : lines)
        if (l.rfind("  netlink to 100 = ", 0) == 0)
            attempts.push_back(l.substr(0, l.find(':')));
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0], "  netlink to 100 = -11");
    EXPECT_EQ(attempts[1], "  netlink to 100 = -11");
    // The prefix "  netlink to 100 = " is 19 characters long, so index 19 is the first character
    // of the result, where a minus sign would stand.
    EXPECT_NE(attempts[2].substr(19, 1), "-"); // queued: 0 or more
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "  log: [vlm_tr142_nl_send_msg] send msg to pid(100), res=0, counter_check=2"),
              lines.end());
}

TEST_F(SimRun, ShowPlatformReportsWhatStartRegistered)
{
    // The failure at wan_info does not undo the load: options, made before it, stays,
    // resend_status is not made either, and the character device is there in full.
    const auto lines = run("fail proc-create:wan_info\nload\nshow platform\nunload\n", false);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  proc vlm_tr142/options: mode 0644"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  proc vlm_tr142/wan_info: absent"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  proc vlm_tr142/resend_status: absent"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  chardev region: yes, class: yes, node: yes, cdev: yes"),
              lines.end());
}

} // namespace

namespace {

TEST(SimInteractive, EachLineRunsAsItComesAndBadLinesAreSkipped)
{
    host::reset();
    std::ostringstream out;
    tr142sim::Runner runner(out, tr142sim::RunOptions{}, tr142sim::hosted_backend());
    // The second line spells the field connectionID where the language has connectionId, so it is
    // refused. Lines that are refused or ask for help still count, which makes unload number 5.
    std::istringstream in("load\nomci veip-set connectionID=1\nexpect result 0\nhelp enum omci_rule_dir_t\nunload\n");
    // The capture has to span the whole session and be collected before the checks, since parse
    // errors and help go to standard error and the trace goes to out.
    testing::internal::CaptureStderr();
    const int status = tr142sim::run_interactive(runner, in, false, false);
    const std::string errors = testing::internal::GetCapturedStderr();
    // A line that does not parse leaves the session's status at 0 here; a failed expect, tested
    // below, does not.
    EXPECT_EQ(status, 0);
    EXPECT_NE(errors.find("<stdin>:2: unknown field 'connectionID'"), std::string::npos) << errors;
    // help inside the session answers on standard error and runs nothing.
    EXPECT_NE(errors.find("omci_rule_dir_t:\n  OMCI_RULE_DIR_ONLY_US = 0\n"), std::string::npos) << errors;
    // The bad line ran nothing: the expect checks the load, and line numbers go on.
    const std::string trace = out.str();
    EXPECT_NE(trace.find("> 1: load\n"), std::string::npos);
    EXPECT_NE(trace.find("> 3: expect result 0\n= ok\n> 5: unload\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("> 2:"), std::string::npos);
    EXPECT_EQ(host::slab_live(), 0u);
}

TEST(SimSummary, StartsWithAHeadingAtTheLeftEdge)
{
    host::reset();
    std::ostringstream out;
    {
        // The inner block ends the runner's life before the output is read and the allocations are
        // counted, so whatever its destructor does is included.
        tr142sim::Runner runner(out, tr142sim::RunOptions{}, tr142sim::hosted_backend());
        runner.run(tr142sim::parse_scenario("load\nunload\n", "t.scn").commands);
        runner.summary();
    }
    const std::string text = out.str();
    // The line ends on both sides of the heading make it a whole line that starts in the first
    // column; an indented heading would not be found.
    const auto heading = text.find("\n== summary at the end of the run: bindings, agent view, divergence\n");
    ASSERT_NE(heading, std::string::npos) << text;
    EXPECT_LT(heading, text.find("  bindings: the module is not loaded\n")) << text;
    EXPECT_EQ(host::slab_live(), 0u);
}

TEST(SimInteractive, QuitAndExitEndTheSession)
{
    for (const char *word : {"quit", "exit"}) {
        // Each word gets a fresh backend, so the second pass does not depend on what the first
        // left behind.
        host::reset();
        std::ostringstream out;
        tr142sim::Runner runner(out, tr142sim::RunOptions{}, tr142sim::hosted_backend());
        std::istringstream in(std::string("load\nunload\n") + word + "\nload\n");
        EXPECT_EQ(tr142sim::run_interactive(runner, in, false, false), 0);
        EXPECT_NE(out.str().find("> 2: unload\n"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("> 4:"), std::string::npos) << word << " did not end the session:\n" << out.str();
        EXPECT_FALSE(runner.loaded());
        EXPECT_EQ(host::slab_live(), 0u);
    }
}

TEST(SimInteractive, AFailedExpectationMakesTheSessionFail)
{
    host::reset();
    std::ostringstream out;
    tr142sim::Runner runner(out, tr142sim::RunOptions{}, tr142sim::hosted_backend(), nullptr);
    // Nothing was loaded, so unload is reported as not loaded instead of being called, and the
    // expect that follows has to fail. The session then returns 1, and the trace gives both what
    // was expected and what happened.
    std::istringstream in("unload\nexpect called\n");
    EXPECT_EQ(tr142sim::run_interactive(runner, in, false, false), 1);
    EXPECT_NE(out.str().find("= FAILED: expected the operation to be called; happened: (not loaded)\n"),
              std::string::npos)
        << out.str();
}

} // namespace

namespace {

TEST(SimJsonDecode, SwitchRuleByFieldNamesNestedAsTheRecord)
{
    vx_cls_rule_t r{};
    r.index = 50;
    r.direction = VX_CLS_DIR_US;
    // A mask is printed as a number, 256 here, since it can combine several bits, while an
    // enumeration such as direction is printed by its member's name.
    r.filterRule.filterMask = VX_CLS_FILTER_INNER_VID_BIT;
    r.filterRule.innerTagVid = 100;
    r.filterRule.dscp[7] = 9;
    r.innerTagAct.tagAction = VX_CLS_TAG_TAGGING;
    r.innerTagAct.assignedVid = -1;
    r.dsPriAct = static_cast<vx_cls_ds_pri_act_t>(7); // no member has this value
    std::vector<std::uint8_t> bytes(sizeof r);
    // The decoder takes plain bytes, as an event carries them, so the record is copied out as it
    // lies in memory.
    std::memcpy(bytes.data(), &r, sizeof r);
    const std::string j = tr142sim::event_record_json("rule", bytes);
    EXPECT_EQ(j.rfind("{\"index\":50,\"flowId\":0,\"rulePriority\":0,\"direction\":\"VX_CLS_DIR_US\",", 0), 0u) << j;
    EXPECT_NE(j.find("\"filterRule\":{\"filterMask\":256,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"innerTagVid\":100,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"dscp\":[0,0,0,0,0,0,0,9]"), std::string::npos) << j;
    EXPECT_NE(j.find("\"innerTagAct\":{\"tagAction\":\"VX_CLS_TAG_TAGGING\","), std::string::npos) << j;
    EXPECT_NE(j.find("\"assignedVid\":-1,"), std::string::npos) << j;
    // A value without a member name falls back to its number, so it is not lost. The closing brace
    // shows that dsPri ends the record.
    EXPECT_NE(j.find("\"dsPriAct\":7,\"dsPri\":0}"), std::string::npos) << j;

    // The decoder goes by the record's name; a wrong size or an unknown name is not decoded.
    EXPECT_EQ(tr142sim::event_record_json("table", bytes), "null");
    EXPECT_EQ(tr142sim::event_record_json("devInfo", bytes), "null");
    // One byte short is enough to refuse the record; it is not decoded up to the point where the
    // bytes end.
    bytes.pop_back();
    EXPECT_EQ(tr142sim::event_record_json("rule", bytes), "null");
}

TEST(SimJsonDecode, DatagramTooShortHasNoMessage)
{
    // 20 bytes would hold the 16-byte netlink header, yet the header is null too: a short datagram
    // is not decoded in part.
    EXPECT_EQ(tr142sim::datagram_json(std::vector<std::uint8_t>(20, 0)), "{\"nlmsghdr\":null,\"msg\":null}");
    // A command the module does not send: the command number, no record.
    std::vector<std::uint8_t> d(VLM_TR142_NL_DATAGRAM_LEN, 0);
    const std::int32_t cmd = 9;
    // The command number follows directly on the 16-byte netlink header. The datagram has its full
    // length, so it is the unknown command alone that leaves the record out.
    std::memcpy(d.data() + 16, &cmd, sizeof cmd);
    const std::string j = tr142sim::datagram_json(d);
    EXPECT_NE(j.find("\"msg\":{\"vlm_tr142_nlmsg_cmd\":9}"), std::string::npos) << j;
}

} // namespace
