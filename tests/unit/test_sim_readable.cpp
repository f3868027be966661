// tr142sim's reading aids: notes on values with a meaning, the line filter,
// the folding of the send loop's log lines, and the sequence chart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "backend_host.h"
#include "msc.h"
#include "readable.h"
#include "runner.h"
#include "scenario.h"
#include "test_veip_support.h"
#include "tr142_test.h"

namespace {

using tr142_test::veip_vid;

// Fixture for tests that drive the real module with an agent registered, so that its netlink sends
// have a receiver.
class SimReadable : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture is set up first, then the agent is registered, and
        // mark() comes last so that the events read later start after this preparation.
        ModuleTest::SetUp();
        register_agent();
        mark();
    }
    // Converts the host's events to the neutral form the reading aids work on, and keeps the
    // netlink ones in their order. The result is a copy, so a test can hold it while it triggers
    // more events.
    std::vector<tr142sim::plat::Event> netlink_events()
    {
        std::vector<tr142sim::plat::Event> out;
        for (const auto &e : tr142sim::neutral(events()))
            if (e.kind == tr142sim::plat::EventKind::Netlink)
                out.push_back(e);
        return out;
    }
};

// Covers three causes of a note in one run. The first two use datagrams the module really sent;
// the third is built by hand to get an interface without a WAN entry.
TEST_F(SimReadable, FlowIdNotesExplainQueuesSubFlowsAndMissingWans)
{
    // The WAN entry is written before the VEIP rule, so the rule finds an interface to go with
    // when it is set.
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    auto r = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&r), 0);
    auto sent = netlink_events();
    // Compares the whole list of notes, so a datagram that has this note and a second one doesn't
    // count as a match. The empty map means that no sub-flows are known.
    const auto single = std::find_if(sent.begin(), sent.end(), [](const tr142sim::plat::Event &e) {
        return tr142sim::datagram_notes(e.bytes, {}) == std::vector<std::string>{"queues=[255]: no QoS queue"};
    });
    EXPECT_NE(single, sent.end());

    // Two queues: the manager makes a sub-flow, which the note names.
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    // Marks again so that sent.back() below is a datagram caused by the ioctl and not one left
    // from the VEIP rule.
    mark();
    ASSERT_EQ(host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    sent = netlink_events();
    ASSERT_FALSE(sent.empty());
    // The map is fetched after the ioctl, because the sub-flow exists only from then on. It is
    // what links the new id to its parent, flow 101.
    const auto notes =
        tr142sim::datagram_notes(sent.back().bytes, tr142sim::expansion_map(tr142sim::hosted_backend().omci_flows()));
    // Equality with a one-element list also shows that the "no QoS queue" note is gone now that
    // queues are configured.
    EXPECT_EQ(notes, (std::vector<std::string>{std::to_string(host::omci::kFirstSubFlowId) +
                                               ": expanded sub-flow(s) of 101"}));

    // A FLOW_ID for an interface without a WAN entry has an all-zero ifInfo,
    // which would otherwise read as a PPPoE WAN.
    vlm_tr142_nlmsg_flow_id_ctrl_t f{};
    f.ifIndex = 9;
    f.valid_flow_num = 1;
    f.flowId[0] = 5;
    // 0xff in queueId is the 255 that the note prints. Only the one entry covered by
    // valid_flow_num is noted.
    f.queueId[0] = 0xff;
    vlm_tr142_msg_header_T m{};
    vlm_tr142_nl_build_msg(&m, VLM_TR142_NLMSG_CMD_FLOW_ID, &f);
    std::vector<std::uint8_t> d(VLM_TR142_NL_DATAGRAM_LEN, 0);
    // The message starts 16 bytes into the datagram, behind the netlink header, which stays zero
    // here because the notes come from the message alone.
    std::memcpy(d.data() + 16, &m, sizeof m);
    // The order of the notes is part of the check: queues first, then the interface information.
    EXPECT_EQ(tr142sim::datagram_notes(d, {}),
              (std::vector<std::string>{"queues=[255]: no QoS queue", "ifInfo all zero: no WAN entry"}));
}

TEST(SimNotes, LogAndResultNotes)
{
    const std::string match = "[vlm_tr142_veip_info_set] (veip connectionId 1) match (ifIndex 5)\n";
    // The note depends on the flag as well as on the text: the same line gives nothing when the
    // flag is false, and a log line that isn't a match gives nothing when it is true.
    EXPECT_EQ(tr142sim::log_note(match, true), std::optional<std::string>("matched: TR-247 on"));
    EXPECT_EQ(tr142sim::log_note(match, false), std::nullopt);
    EXPECT_EQ(tr142sim::log_note("[x] Add connectionId 1\n", true), std::nullopt);
    // 19 is the length of the quoted text, so this is a write that took everything. A negative
    // result gets no note, and neither does a positive one from an ioctl, where the number isn't a
    // byte count.
    EXPECT_EQ(tr142sim::result_note("proc write wan_info \"5 1 100 0 1 200 0 0\"", 19),
              std::optional<std::string>("bytes taken"));
    EXPECT_EQ(tr142sim::result_note("proc write options \"x\"", -14), std::nullopt);
    EXPECT_EQ(tr142sim::result_note("ioctl GET_MCAST_RULE_NUM", 4), std::nullopt);
    EXPECT_EQ(tr142sim::note_suffix({}), "");
    EXPECT_EQ(tr142sim::note_suffix({"a", "b"}), "  # a; b");
}

// The list is accepted or refused as a whole: one unknown word is enough to refuse it, and the
// error then quotes that word. An empty list is refused too.
TEST(SimOnly, ParsesKindsAndRefusesUnknownOnes)
{
    std::string error;
    const auto f = tr142sim::parse_only("netlink,result", &error);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->shows(tr142sim::plat::EventKind::Netlink));
    EXPECT_FALSE(f->shows(tr142sim::plat::EventKind::Log));
    EXPECT_FALSE(f->shows(tr142sim::plat::EventKind::Switch));
    EXPECT_TRUE(f->shows(tr142sim::LineKind::Result));
    EXPECT_FALSE(tr142sim::parse_only("netlink,logs", &error));
    EXPECT_NE(error.find("'logs'"), std::string::npos);
    EXPECT_FALSE(tr142sim::parse_only("", &error));
}

// Checks folding first on a real send, then on hand-made events for the two cases the real trace
// doesn't show.
TEST_F(SimReadable, CompactFoldsTheSendLinesAndJoinsPartialLines)
{
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    const auto all = tr142sim::neutral(events());
    const auto compact = tr142sim::compact_events(all);
    auto count = [](const std::vector<tr142sim::plat::Event> &ev, const std::string &prefix) {
        return std::count_if(ev.begin(), ev.end(), [&](const tr142sim::plat::Event &e) {
            return e.kind == tr142sim::plat::EventKind::Log && e.text.rfind(prefix, 0) == 0;
        });
    };
    auto netlinks = [](const std::vector<tr142sim::plat::Event> &ev) {
        return std::count_if(ev.begin(), ev.end(), [](const tr142sim::plat::Event &e) {
            return e.kind == tr142sim::plat::EventKind::Netlink;
        });
    };
    // These counts must be exactly one each, since the size check further down relies on them: one
    // cmd line plus one msg_size line makes the 2 events that compacting removes.
    ASSERT_EQ(count(all, "[vlm_tr142_nl_send_msg] cmd = 3"), 1);
    ASSERT_EQ(count(all, "[vlm_tr142_nl_send_msg] msg_size = 380"), 1);
    EXPECT_EQ(count(compact, "[vlm_tr142_nl_send_msg] cmd = "), 0);
    EXPECT_EQ(count(compact, "[vlm_tr142_nl_send_msg] msg_size = "), 0);
    EXPECT_EQ(netlinks(compact), netlinks(all));
    EXPECT_EQ(all.size() - compact.size(), 2u);

    // A send line whose attempt does not follow stays; a partial line is joined.
    tr142sim::plat::Event cmd;
    cmd.text = "[vlm_tr142_nl_send_msg] cmd = 2\n";
    tr142sim::plat::Event part;
    part.text = "vlm_tr142_l2_info_del() 169 : init fail ret:5";
    tr142sim::plat::Event rest;
    rest.text = " tail\n";
    tr142sim::plat::Event next;
    next.text = "next\n";
    // Four events become three. The cmd line has no netlink event after it and so is kept, while
    // the text without a newline takes in the event that follows it.
    const auto folded = tr142sim::compact_events({cmd, part, rest, next});
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_EQ(folded[0].text, cmd.text);
    EXPECT_EQ(folded[1].text, "vlm_tr142_l2_info_del() 169 : init fail ret:5 tail\n");
    EXPECT_EQ(folded[2].text, "next\n");
}

// Feeds the chart as a run would, with a command, its events and its result, once with an agent
// listening and once after it has closed.
TEST_F(SimReadable, ChartHasAnArrowPerCallAndALostArrowPerFailedSend)
{
    tr142sim::MscWriter msc;
    msc.command("proc write wan_info \"10 1 10 0 0 0 0 0\"");
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE);
    for (const auto &e : tr142sim::neutral(events()))
        msc.event(e);
    msc.result("= 18");
    // From here on nobody receives on the agent's port, so the sends of the next command fail and
    // must be drawn as lost arrows (-x).
    host::agent::close(host::agent::kDefaultPort);
    msc.command("omci veip-set connectionId=1");
    // Without this mark the second loop could draw the first command's events again.
    mark();
    auto r = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&r), 0);
    for (const auto &e : tr142sim::neutral(events()))
        msc.event(e);
    msc.result("= 0");
    // This command gets neither events nor a result. It is expected as a note on the switch lane,
    // not as an arrow to the module.
    msc.command("switch fail cls_rule_add -1");
    const std::string t = msc.text();
    EXPECT_EQ(t.rfind("msc {\n", 0), 0u);
    // The label's own quotes must appear escaped in the chart, or they would end the label early.
    EXPECT_NE(t.find("user => mod [label=\"proc write wan_info \\\"10 1 10 0 0 0 0 0\\\"\"];"), std::string::npos) << t;
    EXPECT_NE(t.find("mod -> agent [label=\"MCAST add"), std::string::npos) << t;
    EXPECT_NE(t.find("mod >> user [label=\"= 18\"];"), std::string::npos) << t;
    EXPECT_NE(t.find("omci => mod"), std::string::npos) << t;
    EXPECT_NE(t.find("mod -x agent [label=\"FLOW_ID add"), std::string::npos) << t;
    EXPECT_NE(t.find("mod -> omci [label=\"omci_dmm_qos_flow_get(flowId=101) = 0\"];"), std::string::npos) << t;
    EXPECT_NE(t.find("sw note sw [label=\"switch fail cls_rule_add -1\"];"), std::string::npos) << t;
    EXPECT_EQ(t.substr(t.size() - 2), "}\n");
}

TEST(SimMsc, LabelsAreEscapedAndCut)
{
    EXPECT_EQ(tr142sim::msc_label("a \"b\" \\c"), "a \\\"b\\\" \\\\c");
    // The limit includes the dots: 10 characters are 7 of the text and 3 dots.
    EXPECT_EQ(tr142sim::msc_label(std::string(200, 'x'), 10), "xxxxxxx...");
    EXPECT_EQ(tr142sim::command_lane("omci veip-del 1"), tr142sim::Lane::Omci);
    EXPECT_EQ(tr142sim::command_lane("agent close"), tr142sim::Lane::Agent);
    EXPECT_EQ(tr142sim::command_lane("ioctl GET_MCAST_RULE_NUM"), tr142sim::Lane::User);
}

} // namespace

namespace {

// The runner with reading options: what it prints, against the same run
// without them.
class SimRunOptions : public ::testing::Test {
protected:
    // The host state is shared by the tests in this program, so each one starts from a reset.
    // TearDown expects no live slab objects, which means a test has to unload the module or exit
    // it by hand.
    void SetUp() override { host::reset(); }
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u); }
    // Parses and runs a scenario with the given options and returns the printed trace split into
    // lines. A null msc means that no chart is drawn.
    std::vector<std::string> run(const std::string &scenario, tr142sim::RunOptions options,
                                 tr142sim::MscWriter *msc = nullptr, bool summary = false)
    {
        auto parsed = tr142sim::parse_scenario(scenario, "t.scn");
        EXPECT_TRUE(parsed.errors.empty());
        std::ostringstream out;
        {
            // The runner writes into out, so the block ends the runner's life before the text is
            // read, and the summary has to be requested inside it.
            tr142sim::Runner runner(out, options, tr142sim::hosted_backend());
            runner.chart_to(msc);
            runner.run(parsed.commands);
            if (summary)
                runner.summary();
        }
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    static std::size_t count(const std::vector<std::string> &lines, const std::string &prefix)
    {
        // count_if returns a signed type; the cast lets the tests compare with unsigned literals
        // and sizes.
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// The agent closes before veip-del, so the trace contains sends that fail as well as ones that
// arrive. The final unload lets TearDown's slab check pass.
const char *const kScenario = "load\n"
                              "agent register\n"
                              "proc write wan_info \"10 1 10 0 0 0 0 0\"\n"
                              "omci veip-set connectionId=1 flowId=101 direction=OMCI_RULE_DIR_BOTH\n"
                              "agent close\n"
                              "omci veip-del 1\n"
                              "unload\n";

TEST_F(SimRunOptions, OnlyKeepsTheNamedKindsAndEveryCommand)
{
    const auto plain = run(kScenario, {});
    tr142sim::RunOptions o;
    std::string why;
    o.only = *tr142sim::parse_only("netlink", &why);
    const auto only = run(kScenario, o);
    EXPECT_EQ(count(only, "> "), count(plain, "> "));
    EXPECT_EQ(count(only, "  netlink to "), count(plain, "  netlink to "));
    // Shows that the plain run does have log lines; otherwise the zero expected next would prove
    // nothing.
    EXPECT_GT(count(plain, "  log"), 0u);
    EXPECT_EQ(count(only, "  log"), 0u);
    EXPECT_EQ(count(only, "= "), 0u);
    EXPECT_EQ(count(only, "  omci "), 0u);
}

TEST_F(SimRunOptions, CompactDropsTheSendLinesOnly)
{
    const auto plain = run(kScenario, {});
    tr142sim::RunOptions o;
    o.compact = true;
    const auto compact = run(kScenario, o);
    const std::size_t attempts = count(plain, "  netlink to ");
    // Fatal, because the line arithmetic at the end depends on it: 5 attempts with 2 send lines
    // each make 10 lines fewer in the compact trace.
    ASSERT_EQ(attempts, 5u);
    EXPECT_EQ(count(compact, "  netlink to "), attempts);
    EXPECT_EQ(count(compact, "  log: [vlm_tr142_nl_send_msg] msg_size"), 0u);
    EXPECT_EQ(count(compact, "  log: [vlm_tr142_nl_send_msg] cmd = "), 0u);
    // One "cmd = N" and one "msg_size = 380" per attempt in the plain trace.
    EXPECT_EQ(plain.size() - compact.size(), 2 * attempts);
}

TEST_F(SimRunOptions, AnnotateAddsNotesAfterTheLinesTheyExplain)
{
    tr142sim::RunOptions o;
    o.annotate = true;
    const auto lines = run(kScenario, o);
    // The text "10 1 10 0 0 0 0 0" has 17 characters, so "= 17" finds the result line of the
    // wan_info write.
    const auto wan = std::find(lines.begin(), lines.end(), "= 17");
    ASSERT_NE(wan, lines.end());
    // Makes sure there is a next line before it is dereferenced.
    ASSERT_NE(wan + 1, lines.end());
    EXPECT_EQ(*(wan + 1), "    # bytes taken");
    const auto queue = std::find(lines.begin(), lines.end(), "    # queues=[255]: no QoS queue");
    ASSERT_NE(queue, lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "    # queues=[255]: no QoS queue"), 2);
}

TEST_F(SimRunOptions, SummaryAndChartCoverTheRun)
{
    tr142sim::MscWriter msc;
    // The same steps as kScenario without the unload, so that the module still holds its state
    // when the summary is taken.
    const std::string kept = "load\n"
                             "agent register\n"
                             "proc write wan_info \"10 1 10 0 0 0 0 0\"\n"
                             "omci veip-set connectionId=1 flowId=101 direction=OMCI_RULE_DIR_BOTH\n"
                             "agent close\n"
                             "omci veip-del 1\n";
    const auto lines = run(kept, {}, &msc, true);
    EXPECT_EQ(count(lines, "  bindings: 1 WAN(s), 0 tie(s), 0 stale"), 1u);
    EXPECT_EQ(count(lines, "  agent view:"), 1u);
    EXPECT_EQ(count(lines, "  divergence from agent 100: "), 1u);
    // The agent was closed before the delete and never received it. Its last known view therefore
    // still has flow 101, while the module has dropped it, and the summary must report that
    // difference.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "    agent still holds flows [101] of connection 1 on ifIndex 10, which the module has let go"),
              lines.end());
    const std::string chart = msc.text();
    EXPECT_NE(chart.find("mod -x agent [label=\"FLOW_ID delete"), std::string::npos) << chart;
    // Takes the place of the unload the scenario leaves out, and releases what the module holds
    // before TearDown counts live slab objects.
    vlm_tr142_module_exit();
}

} // namespace
