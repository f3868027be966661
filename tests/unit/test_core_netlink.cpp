// The agent channel: the record and datagram layout, registration of the
// agent, the sender's checks, retries and counters, and the P-bit rewrite.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "target_errno.h"
#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Checks the message sender from both ends: a test registers an agent at a port, sends a record
// through vlm_tr142_nl_send_msg or the begin/end pair, then compares the result, the log lines,
// the counters and the datagrams that the agent received with exact values. The parametrized
// suites run one test body over rows of commands, faults or rule directions. Order matters:
// agents, options and faults are set up first, then mark() is called, because events() holds just
// what came after the last mark. Counters live in the global g_vlm_tr142_ctrl and are compared as
// absolute values, so a test needs them to start at zero.
constexpr int kPort = host::agent::kDefaultPort;
const char kSend[] = "vlm_tr142_nl_send_msg";

// Rebuilds a whole log line, so tests can compare for equality instead of searching. The begin/end
// pair is held to the same prefix as the whole sender.
std::string line(const std::string &text)
{
    return "[" + std::string(kSend) + "] " + text;
}

// Copies the raw object bytes, padding included, so that a comparison also covers bytes that no
// field names.
std::vector<std::uint8_t> bytes_of(const void *p, std::size_t n)
{
    const auto *b = static_cast<const std::uint8_t *>(p);
    return {b, b + n};
}

vlm_tr142_nlmsg_interface_carrier_ctrl_t carrier(unsigned ifIndex, unsigned char action)
{
    vlm_tr142_nlmsg_interface_carrier_ctrl_t rec{};
    rec.ifIndex = ifIndex;
    rec.action = action;
    return rec;
}

// The rows below fill this by position, so reordering the fields silently changes what they
// expect. For example {1, 0, 1, 2, 0, 0} means one success, one success after resending and a
// resend_max of 2.
struct Counters {
    std::uint32_t send_success, send_fail, resend_success, resend_max, no_skb, no_mem;
    bool operator==(const Counters &) const = default;
};

// Takes no lock, so the fields belong together only when no sender is running. The tests call it
// after their sends have returned.
Counters counters()
{
    const vlm_tr142_control_t &c = g_vlm_tr142_ctrl;
    return {c.send_success, c.send_fail, c.resend_success, c.resend_max, c.no_skb, c.no_mem};
}

// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison by name instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Counters &c)
{
    return os << "{success " << c.send_success << ", fail " << c.send_fail << ", resend_success " << c.resend_success
              << ", resend_max " << c.resend_max << ", no_skb " << c.no_skb << ", no_mem " << c.no_mem << "}";
}

class CoreNetlink : public ModuleTest {};

// ---- record layout ----

TEST_F(CoreNetlink, CarrierRecordBytes)
{
    vlm_tr142_msg_header_T msg;
    // The nonzero fill makes any byte that the builder leaves unwritten show up in the zero checks
    // below.
    std::memset(&msg, 0xa5, sizeof msg);
    const auto rec = carrier(5, 1);
    vlm_tr142_nl_build_msg(&msg, VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec);

    const auto bytes = bytes_of(&msg, sizeof msg);
    // 380 is the 4-byte command word plus a 376-byte union, which is as large as its largest
    // record, the FLOW_ID one.
    ASSERT_EQ(bytes.size(), 380u);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), 4);
    EXPECT_EQ(word, 6u);
    std::memcpy(&word, bytes.data() + 4, 4);
    EXPECT_EQ(word, 5u);
    EXPECT_EQ(bytes[8], 1);
    for (std::size_t i = 9; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// Each command copies exactly its own record; everything after it is zero.
struct RecordSize {
    vlm_tr142_nlmsg_cmd_t cmd;
    std::size_t size;
};

class CoreRecordSize : public CoreNetlink, public ::testing::WithParamInterface<RecordSize> {};

TEST_P(CoreRecordSize, CopiesTheCommandsRecordOnly)
{
    // The source is as large as the largest record, so no command can make the builder read past
    // its end.
    std::uint8_t source[sizeof(vlm_tr142_nlmsg_flow_id_ctrl_t)];
    // The pattern runs from 1 to 251 and is never 0, so one byte copied too many is always
    // noticed. For L2, whose record has 316 bytes, byte 316 of the source is 316 % 251 + 1 = 66,
    // while the message must hold 0 there.
    for (std::size_t i = 0; i < sizeof source; i++)
        source[i] = static_cast<std::uint8_t>(i % 251 + 1);
    vlm_tr142_msg_header_T msg;
    std::memset(&msg, 0xa5, sizeof msg);
    vlm_tr142_nl_build_msg(&msg, GetParam().cmd, source);

    EXPECT_EQ(msg.vlm_tr142_nlmsg_cmd, GetParam().cmd);
    const auto *body = reinterpret_cast<const std::uint8_t *>(&msg) + 4;
    EXPECT_EQ(std::memcmp(body, source, GetParam().size), 0);
    for (std::size_t i = GetParam().size; i < 376; i++)
        ASSERT_EQ(body[i], 0) << "union byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Commands, CoreRecordSize,
                         ::testing::Values(RecordSize{VLM_TR142_NLMSG_CMD_FLOW_ID, 376},
                                           RecordSize{VLM_TR142_NLMSG_CMD_MCAST, 340},
                                           RecordSize{VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE, 16},
                                           RecordSize{VLM_TR142_NLMSG_CMD_L2, 316},
                                           RecordSize{VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, 8},
                                           RecordSize{VLM_TR142_NLMSG_CMD_DSCP2PBIT, 68},
                                           // Values without a record carry only the command word.
                                           RecordSize{static_cast<vlm_tr142_nlmsg_cmd_t>(1), 0},
                                           RecordSize{static_cast<vlm_tr142_nlmsg_cmd_t>(8), 0}));

// A null record is allowed even for a command that has one: the builder must clear the union
// instead of reading through the pointer.
TEST_F(CoreNetlink, CommandWithoutRecordCarriesOnlyTheCommand)
{
    vlm_tr142_msg_header_T msg;
    std::memset(&msg, 0xa5, sizeof msg);
    vlm_tr142_nl_build_msg(&msg, VLM_TR142_NLMSG_CMD_FLOW_ID, nullptr);
    const auto bytes = bytes_of(&msg, sizeof msg);
    EXPECT_EQ(msg.vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_FLOW_ID);
    for (std::size_t i = 4; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(CoreNetlink, DatagramLayout)
{
    register_agent();
    const auto rec = carrier(5, 1);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    const auto got = host::agent::received(kPort);
    ASSERT_EQ(got.size(), 1u);
    const auto &d = got[0];
    ASSERT_EQ(d.size(), 400u);
    nlmsghdr h;
    std::memcpy(&h, d.data(), sizeof h);
    // The length is 397 = 16 bytes of netlink header + 380 of message + 1 extra byte. The datagram
    // is padded to the next multiple of 4, hence 400 bytes. The message therefore sits at offsets
    // 16 to 395, and the last four bytes, the extra one and three of padding, must be zero.
    EXPECT_EQ(h.nlmsg_len, 397u);
    EXPECT_EQ(h.nlmsg_type, 3);
    EXPECT_EQ(h.nlmsg_flags, 0);
    EXPECT_EQ(h.nlmsg_seq, 1u);
    EXPECT_EQ(h.nlmsg_pid, 0u);

    vlm_tr142_msg_header_T expected;
    // The expected message can start uninitialized because the builder writes all 380 bytes, as
    // the record layout tests establish.
    vlm_tr142_nl_build_msg(&expected, VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec);
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 16, d.begin() + 396), bytes_of(&expected, sizeof expected));
    for (std::size_t i = 396; i < 400; i++)
        EXPECT_EQ(d[i], 0) << "byte " << i;
}

// ---- registration ----

TEST_F(CoreNetlink, AgentRegistrationLogsItsPort)
{
    mark();
    register_agent(321);
    EXPECT_EQ(vlm_tr142_nl_pid, 321);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_nl_recv_msg] vlm_tr142_nl_pid = 321\n"));
}

TEST_F(CoreNetlink, MostRecentAgentWins)
{
    register_agent(101);
    register_agent(102);
    const auto rec = carrier(3, 0);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    EXPECT_TRUE(host::agent::received(101).empty());
    EXPECT_EQ(host::agent::received(102).size(), 1u);
}

TEST_F(CoreNetlink, UnprivilegedSenderIsIgnored)
{
    register_agent(101);
    // Drops the line logged by the registration of 101, which would otherwise make the check for
    // no logs fail.
    mark();
    // A true result only says that the datagram was handed over. That it was ignored shows in the
    // unchanged port id, the missing log line and the next message still reaching 101.
    ASSERT_TRUE(host::agent::send(666, false));
    EXPECT_EQ(vlm_tr142_nl_pid, 101);
    EXPECT_TRUE(tr142_test::logs_of(events()).empty());
    const auto rec = carrier(3, 0);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    EXPECT_EQ(host::agent::received(101).size(), 1u);
    EXPECT_TRUE(host::agent::received(666).empty());
}

// Only a datagram that holds a whole netlink header can name an agent; a
// shorter one, even one whose bytes would be a header's start, is ignored.
TEST_F(CoreNetlink, DatagramShorterThanAHeaderIsIgnored)
{
    register_agent(101);
    nlmsghdr hdr{};
    hdr.nlmsg_len = sizeof hdr;
    hdr.nlmsg_pid = 666;
    // The lengths are 0, 1 and 15. The header itself is well formed, so just the number of bytes
    // passed can cause the refusal. At 15 bytes all but the last byte of nlmsg_pid, which starts
    // at offset 12, is present, so a little-endian reader without a length check could still find
    // 666 there.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, sizeof hdr - 1}) {
        SCOPED_TRACE(len);
        mark();
        ASSERT_TRUE(host::agent::send_bytes(666, &hdr, len));
        EXPECT_EQ(vlm_tr142_nl_pid, 101);
        EXPECT_TRUE(tr142_test::logs_of(events()).empty());
    }
    // The whole header is enough.
    mark();
    ASSERT_TRUE(host::agent::send_bytes(666, &hdr, sizeof hdr));
    EXPECT_EQ(vlm_tr142_nl_pid, 666);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_nl_recv_msg] vlm_tr142_nl_pid = 666\n"));
}

// ---- the sender's checks ----

TEST_F(CoreNetlink, NoAgentYet)
{
    const auto rec = carrier(1, 1);
    mark();
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    // The exact list shows that the agent check comes before the "cmd =" line. This refusal
    // touches no counter, not even send_fail.
    EXPECT_EQ(tr142_test::logs_of(events()),
              std::vector<std::string>{line("Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid\n")});
    EXPECT_EQ(counters(), Counters{});
}

TEST_F(CoreNetlink, CommandZeroIsRefused)
{
    register_agent();
    const auto rec = carrier(1, 1);
    mark();
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_NONE, &rec), -1);
    EXPECT_EQ(tr142_test::logs_of(events()), std::vector<std::string>{line("Unknown vlm_tr142_nlmsg_cmd 0\n")});
    EXPECT_TRUE(host::agent::received(kPort).empty());
    EXPECT_EQ(counters(), Counters{});
}

// Only command 0 is refused. Command 1 has no record, so it is sent with success, but the ifIndex
// of 9 handed over with it must not leak into the union.
TEST_F(CoreNetlink, CommandOneWithRecordGoesOutWithZeroUnion)
{
    register_agent();
    const auto rec = carrier(9, 1);
    ASSERT_EQ(vlm_tr142_nl_send_msg(static_cast<vlm_tr142_nlmsg_cmd_t>(1), &rec), 0);
    const auto msgs = tr142_test::agent_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].vlm_tr142_nlmsg_cmd, 1);
    const auto bytes = bytes_of(&msgs[0], sizeof msgs[0]);
    for (std::size_t i = 4; i < bytes.size(); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(CoreNetlink, SendingIsLoggedAndCounted)
{
    register_agent();
    const auto rec = carrier(1, 1);
    mark();
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    EXPECT_EQ(tr142_test::logs_of(events()), (std::vector<std::string>{line("cmd = 6\n"), line("msg_size = 380\n")}));
    EXPECT_EQ(counters(), (Counters{1, 0, 0, 0, 0, 0}));
}

// ---- retries and counters ----

struct SendRow {
    const char *name;
    unsigned loop_max; // resend_loop_max
    unsigned full;     // attempts that find the queue full
    bool closed;       // the agent's socket is closed
    const char *fault; // fault point, or ""
    // -11 is EAGAIN on Linux, the answer for a full queue. Failures to get memory or a buffer give
    // -1 instead.
    int result;
    unsigned failed_lines; // "Failed to send" lines
    int summary;           // counter_check of the summary line, -1 for none
    Counters after;
};

class CoreSendTable : public CoreNetlink, public ::testing::WithParamInterface<SendRow> {};

TEST_P(CoreSendTable, ResultLinesAndCounters)
{
    const SendRow &row = GetParam();
    register_agent();
    // Rows with 3 leave the setting untouched and so rely on the module's own default;
    // full_every_attempt would see a different number of attempts if that default changed.
    if (row.loop_max != 3)
        WRITE_ONCE(g_vlm_tr142_ctrl.resend_loop_max, row.loop_max);
    if (row.full)
        host::agent::full(kPort, row.full);
    if (row.closed)
        host::agent::close(kPort);
    if (*row.fault)
        host::fail(row.fault);
    const auto rec = carrier(2, 1);
    mark();
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), row.result);
    const auto logs = tr142_test::logs_of(events());

    unsigned failed = 0;
    std::vector<std::string> summaries;
    // rfind with position 0 is a prefix test. The two prefixes cannot both match, since the text
    // right after the bracketed name differs. Each refused attempt gives one "Failed" line, while
    // the summary comes at most once per message.
    for (const auto &l : logs) {
        if (l.rfind(line("Failed to send msg to pid(100), res="), 0) == 0)
            failed++;
        if (l.rfind(line("send msg to pid("), 0) == 0)
            summaries.push_back(l);
    }
    EXPECT_EQ(failed, row.failed_lines);
    if (row.summary < 0) {
        EXPECT_TRUE(summaries.empty());
    } else {
        EXPECT_EQ(summaries, std::vector<std::string>{line("send msg to pid(100), res=" + std::to_string(row.result) +
                                                           ", counter_check=" + std::to_string(row.summary) + "\n")});
    }
    EXPECT_EQ(counters(), row.after);
    EXPECT_EQ(host::agent::received(kPort).size(), row.result == 0 ? 1u : 0u);
}

// Only a full queue is retried. In full_twice_then_delivered attempts 1 and 2 are refused and the
// third succeeds: two failed lines, counter_check 2, one send_success, one resend_success,
// resend_max 2. In full_every_attempt the third refusal uses up the limit and adds one send_fail.
// A closed agent ends the loop after one attempt with no summary and no counter moved. A limit of
// 0 makes no attempt at all, yet still returns -11 and counts nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, CoreSendTable,
    ::testing::Values(SendRow{"delivered", 3, 0, false, "", 0, 0, -1, {1, 0, 0, 0, 0, 0}},
                      SendRow{"full_twice_then_delivered", 3, 2, false, "", 0, 2, 2, {1, 0, 1, 2, 0, 0}},
                      SendRow{"full_every_attempt", 3, 3, false, "", -11, 3, 3, {0, 1, 0, 3, 0, 0}},
                      SendRow{"loop_max_one_full", 1, 1, false, "", -11, 1, 1, {0, 1, 0, 1, 0, 0}},
                      SendRow{"loop_max_zero", 0, 0, false, "", -11, 0, -1, {0, 0, 0, 0, 0, 0}},
                      SendRow{"agent_closed", 3, 0, true, "", -tr142_test::kECONNREFUSED, 1, -1, {0, 0, 0, 0, 0, 0}},
                      SendRow{"no_skb", 3, 0, false, "skb", -1, 0, -1, {0, 0, 0, 0, 1, 0}},
                      SendRow{"no_mem", 3, 0, false, "kmalloc", -1, 0, -1, {0, 0, 0, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<SendRow> &p) { return std::string(p.param.name); });

TEST_F(CoreNetlink, FullTwiceThenDeliveredLogsInOrder)
{
    register_agent();
    host::agent::full(kPort, 2);
    const auto rec = carrier(2, 1);
    mark();
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    // "cmd" is logged once for the message, "msg_size" once for each attempt, and the summary
    // after the last one. Moving a log call into or out of the retry loop breaks this list.
    const std::vector<std::string> expected = {
        line("cmd = 6\n"),
        line("msg_size = 380\n"),
        line("Failed to send msg to pid(100), res=-11\n"),
        line("msg_size = 380\n"),
        line("Failed to send msg to pid(100), res=-11\n"),
        line("msg_size = 380\n"),
        line("send msg to pid(100), res=0, counter_check=2\n"),
    };
    EXPECT_EQ(tr142_test::logs_of(events()), expected);
    // Three unicast attempts, each with a fresh buffer; none left behind.
    unsigned attempts = 0;
    // Refused attempts are recorded as Netlink events as well, so this counts attempts, not
    // deliveries.
    for (const auto &e : events())
        attempts += e.kind == host::EventKind::Netlink;
    EXPECT_EQ(attempts, 3u);
}

TEST_F(CoreNetlink, NoSkbOnALaterAttemptCountsOnlyNoSkb)
{
    register_agent();
    host::agent::full(kPort, 1);
    host::fail("skb", 1); // the second buffer cannot be had
    const auto rec = carrier(2, 1);
    mark();
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    EXPECT_TRUE(tr142_test::has_log(events(), line("Failed to allocate new skb\n")));
    // The first attempt found the queue full, yet resend_max and send_fail stay 0: running out of
    // buffers leaves the retry loop without its final bookkeeping.
    EXPECT_EQ(counters(), (Counters{0, 0, 0, 0, 1, 0}));
}

TEST_F(CoreNetlink, NoMemLogsNothingAfterTheCommandLine)
{
    register_agent();
    host::fail("kmalloc");
    const auto rec = carrier(2, 1);
    mark();
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    // No "msg_size" line appears, so the message memory is obtained after the command is logged
    // and before the first attempt.
    EXPECT_EQ(tr142_test::logs_of(events()), std::vector<std::string>{line("cmd = 6\n")});
}

// ---- the sender in two halves ----

// A record written into the message between begin and end goes out as the
// same record handed to the sender would, with the same lines and counts;
// begin hands over a record that is zero but for the command word.
TEST_F(CoreNetlink, RecordWrittenInPlaceGoesOutAsAHandedOneWould)
{
    register_agent();
    vlm_tr142_nlmsg_flow_id_ctrl_t rec;
    auto *p = reinterpret_cast<std::uint8_t *>(&rec);
    for (std::size_t i = 0; i < sizeof rec; i++)
        p[i] = static_cast<std::uint8_t>(i % 251 + 1);
    mark();
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_FLOW_ID, &rec), 0);
    const auto handed_logs = tr142_test::logs_of(events());

    mark();
    std::vector<std::uint8_t> fresh;
    vlm_tr142_msg_header_T *msg = vlm_tr142_nl_msg_begin(VLM_TR142_NLMSG_CMD_FLOW_ID);
    // msg_end is called below even when begin gave null, as every begin needs its end; it then
    // returns -1 and the test fails without a null dereference.
    if (msg) {
        // The copy must be taken before the memcpy, because the FLOW_ID record fills the whole
        // union and would overwrite the zeros being checked.
        fresh = bytes_of(msg, sizeof *msg);
        std::memcpy(&msg->flow_id_ctrl_info, &rec, sizeof rec);
    }
    EXPECT_EQ(vlm_tr142_nl_msg_end(msg), 0);

    vlm_tr142_msg_header_T empty;
    vlm_tr142_nl_build_msg(&empty, VLM_TR142_NLMSG_CMD_FLOW_ID, nullptr);
    EXPECT_EQ(fresh, bytes_of(&empty, sizeof empty));
    EXPECT_EQ(tr142_test::logs_of(events()), handed_logs);
    const auto got = host::agent::received(kPort);
    ASSERT_EQ(got.size(), 2u);
    // Whole datagrams are compared, netlink headers included, so the sequence number must be the
    // same for both messages; it does not count up.
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(counters(), (Counters{2, 0, 0, 0, 0, 0}));
}

// A send that fails before there is a record: begin gives none, end says -1,
// with the lines and counts of the whole sender, and the send lock is free
// again (a second hold of it by this thread would abort the test).
struct EarlyFailRow {
    const char *name;
    bool agent;
    vlm_tr142_nlmsg_cmd_t cmd;
    const char *fault;
    const char *log; // the only line, "" for none
    Counters after;
};

class CoreEarlyFail : public CoreNetlink, public ::testing::WithParamInterface<EarlyFailRow> {};

TEST_P(CoreEarlyFail, NoRecordMinusOneAndTheLockIsFree)
{
    const EarlyFailRow &row = GetParam();
    if (row.agent)
        register_agent();
    if (*row.fault)
        host::fail(row.fault);
    mark();
    vlm_tr142_msg_header_T *msg = vlm_tr142_nl_msg_begin(row.cmd);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(vlm_tr142_nl_msg_end(msg), -1);
    EXPECT_EQ(tr142_test::logs_of(events()), std::vector<std::string>{line(row.log)});
    EXPECT_EQ(counters(), row.after);
    EXPECT_TRUE(host::agent::received(kPort).empty());

    // Gives the NoAgent row the agent it lacked. The full send that follows takes the send lock
    // again, and in the NoMemory row it also relies on the injected fault having fired just once.
    register_agent();
    const auto rec = carrier(3, 1);
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    EXPECT_EQ(host::agent::received(kPort).size(), 1u);
}

// The rows follow the order of the checks: agent, then command, then memory. Only the last gets as
// far as logging its command, and only it moves a counter.
INSTANTIATE_TEST_SUITE_P(Failures, CoreEarlyFail,
                         ::testing::Values(EarlyFailRow{"NoAgent", false, VLM_TR142_NLMSG_CMD_FLOW_ID, "",
                                                        "Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid\n",
                                                        Counters{0, 0, 0, 0, 0, 0}},
                                           EarlyFailRow{"CommandZero", true, VLM_TR142_NLMSG_CMD_NONE, "",
                                                        "Unknown vlm_tr142_nlmsg_cmd 0\n", Counters{0, 0, 0, 0, 0, 0}},
                                           EarlyFailRow{"NoMemory", true, VLM_TR142_NLMSG_CMD_FLOW_ID, "kmalloc",
                                                        "cmd = 2\n", Counters{0, 0, 0, 0, 0, 1}}),
                         [](const ::testing::TestParamInfo<EarlyFailRow> &p) { return std::string(p.param.name); });

TEST_F(CoreNetlink, ResendMaxKeepsTheHighest)
{
    register_agent();
    const auto rec = carrier(2, 1);
    host::agent::full(kPort, 2);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    host::agent::full(kPort, 1);
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    // resend_max is a high-water mark: the second send needed one retry and leaves it at 2.
    // resend_success counts messages, not attempts, so it is 2 and not 3.
    EXPECT_EQ(counters(), (Counters{2, 0, 2, 2, 0, 0}));
}

TEST_F(CoreNetlink, ConcurrentSendersLoseNoCount)
{
    // More than a passive agent's buffer holds: this agent reads as they arrive.
    register_agent(kPort, host::agent::Socket{true, 0});
    ASSERT_GT(option("log_level", "0"), 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([] {
            const auto rec = carrier(1, 1);
            for (int i = 0; i < kEach; i++)
                vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec);
        });
    for (auto &s : senders)
        s.join();
    // All 4 * 200 = 800 sends must be counted. An increment made outside the lock could lose
    // updates and leave the total short. The threads are joined first, so the plain read races
    // with nobody.
    EXPECT_EQ(g_vlm_tr142_ctrl.send_success, unsigned(kThreads * kEach));
    EXPECT_EQ(host::agent::received(kPort).size(), std::size_t(kThreads * kEach));
}

// ---- P-bit rewrite ----

omci_dm_filter_rule_t pbit_filter()
{
    omci_dm_filter_rule_t f{};
    // Ten mask bits are set and both priorities are nonzero, so that a cleared bit or priority is
    // visible. The VID of 100 is there to show that the rewrite leaves it alone.
    f.filterMask = static_cast<omci_dm_filter_mask_t>(0x3FF);
    f.outerTagPri = 5;
    f.innerTagPri = 6;
    f.innerTagVid = 100;
    return f;
}

vlm_tr142_vlan_rule_t pbit_rule(omci_rule_dir_t dir)
{
    vlm_tr142_vlan_rule_t r{};
    r.direction = dir;
    // Both directions get the same filter, so a rewrite applied to the upstream one by mistake
    // shows up in the byte comparison.
    r.usFilterRule = pbit_filter();
    r.dsFilterRule = pbit_filter();
    return r;
}

struct PbitRow {
    const char *name;
    vlm_tr142_nlmsg_cmd_t cmd;
    omci_rule_dir_t dir;
    bool rewritten;
};

class CorePbitRewrite : public CoreNetlink, public ::testing::WithParamInterface<PbitRow> {
protected:
    // Sends one record of the row's command with the row's direction and
    // returns the VLAN rule the agent received.
    vlm_tr142_vlan_rule_t send_and_receive()
    {
        const PbitRow &row = GetParam();
        const vlm_tr142_vlan_rule_t rule = pbit_rule(row.dir);
        // The message type serves only as storage large enough for each record. slot points at the
        // VLAN rule inside the chosen union member and data at the start of that member, which is
        // what the sender expects.
        vlm_tr142_msg_header_T rec{};
        vlm_tr142_vlan_rule_t *slot = nullptr;
        const void *data = nullptr;
        switch (row.cmd) {
        case VLM_TR142_NLMSG_CMD_FLOW_ID:
            slot = &rec.flow_id_ctrl_info.vlan_rule;
            data = &rec.flow_id_ctrl_info;
            break;
        case VLM_TR142_NLMSG_CMD_MCAST:
            slot = &rec.mcast_ctrl_info.vlan_rule;
            data = &rec.mcast_ctrl_info;
            break;
        default:
            slot = &rec.l2_ctrl_info.vlan_rule;
            data = &rec.l2_ctrl_info;
            break;
        }
        *slot = rule;
        // EXPECT is used because ASSERT returns without a value and cannot be used in a function
        // that returns one. For the same reason the empty case is handled by hand before msgs[0]
        // is read.
        EXPECT_EQ(vlm_tr142_nl_send_msg(row.cmd, data), 0);
        const auto msgs = tr142_test::agent_messages();
        EXPECT_EQ(msgs.size(), 1u);
        if (msgs.empty())
            return {};
        vlm_tr142_msg_header_T got = msgs[0];
        switch (row.cmd) {
        case VLM_TR142_NLMSG_CMD_FLOW_ID:
            return got.flow_id_ctrl_info.vlan_rule;
        case VLM_TR142_NLMSG_CMD_MCAST:
            return got.mcast_ctrl_info.vlan_rule;
        default:
            return got.l2_ctrl_info.vlan_rule;
        }
    }
};

TEST_P(CorePbitRewrite, DownstreamPbitsStrippedOnlyWhenOn)
{
    register_agent();
    ASSERT_GT(option("ds_ignore_pbit", "1"), 0);
    const vlm_tr142_vlan_rule_t got = send_and_receive();
    vlm_tr142_vlan_rule_t expected = pbit_rule(GetParam().dir);
    if (GetParam().rewritten) {
        // 0x1DF is 0x3FF without 0x220, that is with bits 5 and 9 cleared. The mask bits go
        // together with the two priorities, and the rest of the rule must stay as sent.
        expected.dsFilterRule.filterMask = static_cast<omci_dm_filter_mask_t>(0x1DF);
        expected.dsFilterRule.outerTagPri = 0;
        expected.dsFilterRule.innerTagPri = 0;
    }
    EXPECT_EQ(bytes_of(&got, sizeof got), bytes_of(&expected, sizeof expected));
}

TEST_P(CorePbitRewrite, NothingChangesWhenOff)
{
    register_agent();
    // The option is not set here, so this also fixes its default as off. The rewritten field of
    // the row plays no part.
    const vlm_tr142_vlan_rule_t got = send_and_receive();
    const vlm_tr142_vlan_rule_t expected = pbit_rule(GetParam().dir);
    EXPECT_EQ(bytes_of(&got, sizeof got), bytes_of(&expected, sizeof expected));
}

// The rewrite applies to rules that cover downstream, alone or with upstream, in the three
// commands that carry a VLAN rule. Direction 3 must pass unchanged, so a test for "not upstream
// only" would be wrong.
INSTANTIATE_TEST_SUITE_P(
    Rows, CorePbitRewrite,
    ::testing::Values(PbitRow{"l2_both", VLM_TR142_NLMSG_CMD_L2, OMCI_RULE_DIR_BOTH, true},
                      PbitRow{"l2_ds", VLM_TR142_NLMSG_CMD_L2, OMCI_RULE_DIR_ONLY_DS, true},
                      PbitRow{"l2_us", VLM_TR142_NLMSG_CMD_L2, OMCI_RULE_DIR_ONLY_US, false},
                      PbitRow{"l2_dir3", VLM_TR142_NLMSG_CMD_L2, static_cast<omci_rule_dir_t>(3), false},
                      PbitRow{"mcast_both", VLM_TR142_NLMSG_CMD_MCAST, OMCI_RULE_DIR_BOTH, true},
                      PbitRow{"mcast_us", VLM_TR142_NLMSG_CMD_MCAST, OMCI_RULE_DIR_ONLY_US, false},
                      PbitRow{"flow_id_both", VLM_TR142_NLMSG_CMD_FLOW_ID, OMCI_RULE_DIR_BOTH, true},
                      PbitRow{"flow_id_us", VLM_TR142_NLMSG_CMD_FLOW_ID, OMCI_RULE_DIR_ONLY_US, false}),
    [](const ::testing::TestParamInfo<PbitRow> &p) { return std::string(p.param.name); });

TEST_F(CoreNetlink, DscpTableIsNeverRewritten)
{
    register_agent();
    ASSERT_GT(option("ds_ignore_pbit", "1"), 0);
    vlm_tr142_nlmsg_dscp2pbit_ctrl_t rec{};
    // Bytes where a VLAN rule's direction and downstream P-bits would sit.
    for (std::size_t i = 0; i < sizeof rec.dscp; i++)
        rec.dscp[i] = static_cast<std::uint8_t>(i % 8);
    rec.ifIndex = 2;
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_DSCP2PBIT, &rec), 0);
    const auto msgs = tr142_test::agent_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(bytes_of(&msgs[0].dscp2pbit_ctrl_info, sizeof rec), bytes_of(&rec, sizeof rec));
}

TEST_F(CoreNetlink, CallersRecordIsNotChanged)
{
    register_agent();
    ASSERT_GT(option("ds_ignore_pbit", "1"), 0);
    vlm_tr142_nlmsg_l2_ctrl_t rec{};
    // This is the combination that the l2_both row shows being rewritten, so the sender has to
    // strip the P-bits in its own copy and not through the caller's pointer.
    rec.vlan_rule = pbit_rule(OMCI_RULE_DIR_BOTH);
    const vlm_tr142_nlmsg_l2_ctrl_t before = rec;
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_L2, &rec), 0);
    EXPECT_EQ(bytes_of(&rec, sizeof rec), bytes_of(&before, sizeof before));
}

} // namespace
