// The control device: every command value with its result, log line and
// effect on the argument; values next to real ones; failing copies; the
// MC/BC queries and the WAN flow query.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "records.h"
#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Larger than the answers tested here, the longest being three records of 156 bytes, so a write
// past the proper end lands in filler and is noticed instead of corrupting memory.
constexpr std::size_t kArgSize = 1024;
// A byte pattern that the expected answers do not consist of, so changed bytes stand out. Zero
// would hide a count of 0 being written.
constexpr std::uint8_t kFill = 0xEE;

// Turns records into byte vectors, so that comparisons cover the whole memory, including padding
// and fields a test does not name.
std::vector<std::uint8_t> bytes_of(const void *p, std::size_t n)
{
    const auto *b = static_cast<const std::uint8_t *>(p);
    return {b, b + n};
}

class IoctlTest : public ModuleTest {
protected:
    long ioctl(unsigned int cmd, void *arg) { return host::chardev::ioctl("vlm_tr142", cmd, arg); }
    // Tests that compare the complete list call mark() just before the ioctl, to keep the lines of
    // their own setup out of it.
    std::vector<std::string> logs() const { return tr142_test::logs_of(events()); }

    // A downstream MC/BC record with recognisable content.
    static omci_dm_ds_bc_mc_info_t mcbc(unsigned connectionId)
    {
        // Fields are derived from the id, so a mixed-up record shows: id 7 gives isMcRule 1,
        // priority 10, VID 107 and flow 47.
        omci_dm_ds_bc_mc_info_t r{};
        r.connectionId = connectionId;
        r.isMcRule = connectionId % 2;
        r.dsPriority = connectionId + 3;
        r.filterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
        r.filterRule.innerTagVid = 100 + connectionId;
        r.filterRule.flowId = 40 + connectionId;
        return r;
    }

    // The stored MC/BC records, in list order.
    static std::vector<omci_dm_ds_bc_mc_info_t> stored_mcbc()
    {
        std::vector<omci_dm_ds_bc_mc_info_t> out;
        // The list is walked under the module's own lock and copied out, so callers can compare
        // after it is released. Do not call this with the lock held: a kernel mutex is not
        // recursive.
        mutex_lock(&g_vlm_tr142_mc_bcinfo_lock);
        for (auto *n : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list))
            out.push_back(n->mc_bc_info);
        mutex_unlock(&g_vlm_tr142_mc_bcinfo_lock);
        return out;
    }

    // The flow ids of the connection that holds ifIndex first, as the list has them.
    static std::vector<std::int32_t> connection_flows(unsigned ifIndex)
    {
        std::vector<std::int32_t> out;
        // The entry found is used up to the unlock and not beyond; the flow ids are copied out
        // first. An interface that no connection holds gives an empty vector.
        mutex_lock(&update_waninfo_lock);
        const vlm_tr142_connection_list_t *c = vlm_tr142_connection_entry_get_by_ifIndex(ifIndex);
        if (c)
            for (std::uint32_t i = 0; i < c->valid_queue_num && i < 8; i++)
                out.push_back(static_cast<std::int32_t>(c->flow_qos_config[i].flowId));
        mutex_unlock(&update_waninfo_lock);
        return out;
    }

    // Seeds the eight slots with -100 to -107, values unlike the flow ids used here. A slot the
    // module left alone can then be told by its index, such as -101 in slot 1.
    static wanif_flowq caller_flowq(unsigned ifIndex)
    {
        wanif_flowq q{};
        q.wanIfidx = ifIndex;
        for (int i = 0; i < 8; i++)
            q.usflow[i] = -100 - i;
        return q;
    }
};

// ---- every command value ----

struct CommandRow {
    // Becomes the last part of the test's name, so it must be unique within its suite and made of
    // letters, digits and underscores.
    const char *name;
    unsigned int cmd;
    long result;
    const char *log; // "" for none
    bool written;    // whether the argument changes
};

class IoctlCommand : public IoctlTest, public ::testing::WithParamInterface<CommandRow> {};

// Runs one command on a filled argument and checks three effects: the result, the exact log lines,
// and whether any byte changed. The log text is dereferenced, so rows of this suite need a string,
// if only an empty one.
TEST_P(IoctlCommand, ResultLogAndArgument)
{
    const CommandRow &row = GetParam();
    std::vector<std::uint8_t> arg(kArgSize, kFill);
    mark();
    EXPECT_EQ(ioctl(row.cmd, arg.data()), row.result);
    if (*row.log)
        EXPECT_EQ(logs(), std::vector<std::string>{row.log});
    else
        EXPECT_TRUE(logs().empty());
    EXPECT_EQ(arg != std::vector<std::uint8_t>(kArgSize, kFill), row.written);
}

// The module prints the command as an unsigned decimal, so 0x80045202 appears as 2147766786. The
// parameter has to stay unsigned: as an int the number would come out negative.
std::string unused(unsigned cmd, const char *name)
{
    return "Unused tr142 ioctl cmd " + std::to_string(cmd) + "(" + name + ")\n";
}

// Texts are static so the rows can point at them.
const std::string kUnused2 = unused(0x80045202u, "VLM_TR142_IOCTL_SET_HTTP_SPEEDUP");
const std::string kUnused3 = unused(0x80085203u, "VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER");
const std::string kUnused4 = unused(0x80045204u, "VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER");
const std::string kUnused5 = unused(0x80045205u, "VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH");
const std::string kUnused7 = unused(0x80015207u, "VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF");
const std::string kGet8 =
    "Get tr142 ioctl cmd " + std::to_string(0x40045208u) + "(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM)\n";
const std::string kGet9 =
    "Get tr142 ioctl cmd " + std::to_string(0x40015209u) + "(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO)\n";
// The text begins with "Get" although the command sets the queues. The tests compare it literally,
// so the word must stay as the module prints it.
const std::string kSet1 = "Get tr142 ioctl cmd " + std::to_string(0x80C45201u) + "(VLM_TR142_IOCTL_SET_QOS_QUEUES)\n";

std::string unknown(unsigned cmd)
{
    return "Unknown tr142 ioctl cmd " + std::to_string(cmd) + "\n";
}

// A command the module does not know: refused with -ENOTTY.
constexpr CommandRow unknown_row(const char *name, unsigned int cmd)
{
    // The log pointer is null because IoctlUnknown builds its expected line from the number
    // itself. Such a row must not be used with IoctlCommand, which dereferences the pointer.
    return CommandRow{name, cmd, -25, nullptr, false};
}

class IoctlUnknown : public IoctlTest, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(IoctlUnknown, IsRejected)
{
    std::vector<std::uint8_t> arg(kArgSize, kFill);
    mark();
    EXPECT_EQ(ioctl(GetParam().cmd, arg.data()), -25);
    // Exactly one line is expected, and the argument stays untouched: an unknown command must be
    // refused before anything is copied.
    EXPECT_EQ(logs(), std::vector<std::string>{unknown(GetParam().cmd)});
    EXPECT_EQ(arg, std::vector<std::uint8_t>(kArgSize, kFill));
}

// Only mcast_rule_num changes the argument: with no records it still writes a count of 0 over the
// filler. Setting the QoS queues is left to its own tests, since a filled argument would carry
// queue counts of 238 and be refused.
INSTANTIATE_TEST_SUITE_P(Values, IoctlCommand,
                         ::testing::Values(CommandRow{"get_qos_queues", 0x40C45200u, 0, "", false},
                                           CommandRow{"http_speedup", 0x80045202u, 0, kUnused2.c_str(), false},
                                           CommandRow{"pppoe_emu_helper", 0x80085203u, 0, kUnused3.c_str(), false},
                                           CommandRow{"del_pppoe_emu_helper", 0x80045204u, 0, kUnused4.c_str(), false},
                                           CommandRow{"disable_hwnat_patch", 0x80045205u, 0, kUnused5.c_str(), false},
                                           CommandRow{"reserved", 0x80015206u, 0, "", false},
                                           CommandRow{"dot1p_value_bycf", 0x80015207u, 0, kUnused7.c_str(), false},
                                           CommandRow{"mcast_rule_num", 0x40045208u, 0, kGet8.c_str(), true},
                                           // No records: nothing is written.
                                           CommandRow{"mcast_rule_info", 0x40015209u, 0, kGet9.c_str(), false},
                                           // No connection holds the interface: the argument stays.
                                           CommandRow{"wanif_flowq", 0x4024520Au, 0, "", false}),
                         [](const ::testing::TestParamInfo<CommandRow> &p) { return std::string(p.param.name); });

// Commands are recognised by their full value: the right number with another
// size, direction or type letter is not the command.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, IoctlUnknown,
    ::testing::Values(unknown_row("pppoe_helper_size_4", 0x80045203u), unknown_row("pppoe_helper_read", 0x40085203u),
                      unknown_row("get_qos_write", 0x80C45200u), unknown_row("set_qos_read", 0x40C45201u),
                      unknown_row("set_qos_size_195", 0x80C35201u), unknown_row("rule_num_write", 0x80045208u),
                      unknown_row("rule_info_size_4", 0x40045209u), unknown_row("flowq_both_directions", 0xC024520Au),
                      unknown_row("flowq_no_direction", 0x0024520Au), unknown_row("flowq_type_S", 0x4024530Au),
                      unknown_row("number_11", 0x4024520Bu), unknown_row("reserved_size_4", 0x80045206u),
                      unknown_row("zero", 0u), unknown_row("all_ones", 0xFFFFFFFFu)),
    [](const ::testing::TestParamInfo<CommandRow> &p) { return std::string(p.param.name); });

// ---- command 1: QoS queues ----

vlm_tr142_qos_queues_t two_queues()
{
    // A record the module accepts: two user queues, no OMCI queues. In the second queue the fourth
    // value is the weight (4) and the last the cir (100), which the store test reads back.
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    q.qos_omci_QueueNum = 0;
    q.queue[0] = {1, STRICT_PRIORITY, 7, 1, 1000, 500};
    q.queue[1] = {1, WFQ_WRR_PRIORITY, 3, 4, 2000, 100};
    return q;
}

TEST_F(IoctlTest, SetQosQueuesStoresTheRecord)
{
    vlm_tr142_qos_queues_t q = two_queues();
    mark();
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    // Looks for the line among the events instead of comparing the list, so further log lines from
    // applying the queues are allowed.
    EXPECT_TRUE(tr142_test::has_log(events(), kSet1));
    EXPECT_EQ(tr142_test::stored_qos().qos_Enable, 1);
    EXPECT_EQ(tr142_test::stored_qos().qos_user_QueueNum, 2);
    EXPECT_EQ(tr142_test::stored_qos().queue[1].weight, 4u);
    EXPECT_EQ(tr142_test::stored_qos().queue[1].cir, 100u);
}

// A queue count beyond the 8-entry table is refused as a whole.
struct CountRow {
    const char *name;
    // Kept in eight bits like the record's own counts, so 255 is the largest value a caller can
    // pass.
    std::uint8_t user;
    std::uint8_t omci;
    long result;
};

class IoctlQueueCount : public IoctlTest, public ::testing::WithParamInterface<CountRow> {};

TEST_P(IoctlQueueCount, CountsAboveEightAreRefused)
{
    vlm_tr142_qos_queues_t q = two_queues();
    q.qos_user_QueueNum = GetParam().user;
    q.qos_omci_QueueNum = GetParam().omci;
    mark();
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), GetParam().result);
    const std::vector<std::string> lines = logs();
    ASSERT_FALSE(lines.empty());
    // The command line is logged before the counts are checked, so it comes first for refused
    // records too. Accepted ones may log more after it.
    EXPECT_EQ(lines.front(), kSet1);
    if (GetParam().result == 0) {
        EXPECT_EQ(tr142_test::stored_qos().qos_user_QueueNum, GetParam().user);
        EXPECT_EQ(tr142_test::stored_qos().qos_omci_QueueNum, GetParam().omci);
    } else {
        // Nothing was set before in this test, so a refusal has to leave the stored record all
        // zero. Comparing bytes also catches a queue table that was copied before the counts were
        // refused.
        const vlm_tr142_qos_queues_t zero{};
        const vlm_tr142_qos_queues_t now = tr142_test::stored_qos();
        EXPECT_EQ(bytes_of(&now, sizeof zero), bytes_of(&zero, sizeof zero));
    }
}

// The limit holds for each count separately, as eight and eight pass with a sum of 16. The pair
// 255 and 1 adds up to 256, which is 0 in eight bits, so a check on a byte-sized sum would let it
// through.
INSTANTIATE_TEST_SUITE_P(Counts, IoctlQueueCount,
                         ::testing::Values(CountRow{"eight_and_eight", 8, 8, 0}, CountRow{"user_nine", 9, 0, -22},
                                           CountRow{"omci_nine", 2, 9, -22}, CountRow{"user_255", 255, 1, -22}),
                         [](const ::testing::TestParamInfo<CountRow> &p) { return std::string(p.param.name); });

TEST_F(IoctlTest, SetQosQueuesFromAnUnreadableAddress)
{
    mark();
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, host::user::bad_address()), -14);
    // The line appears even though the copy fails, so logging precedes reading the argument. The
    // result -14 is EFAULT.
    EXPECT_EQ(logs(), std::vector<std::string>{kSet1});
    EXPECT_EQ(tr142_test::stored_qos().qos_user_QueueNum, 0);
}

TEST_F(IoctlTest, SetQosQueuesWithAnIncompleteCopy)
{
    vlm_tr142_qos_queues_t q = two_queues();
    // The copy stops after 100 bytes, short of the whole record. Since q carries 1 and 2 in the
    // fields checked below, zeros there show that the partial record was not stored.
    host::user::short_copy(100);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), -14);
    EXPECT_EQ(tr142_test::stored_qos().qos_Enable, 0);
    EXPECT_EQ(tr142_test::stored_qos().qos_user_QueueNum, 0);
}

TEST_F(IoctlTest, GetQosQueuesHandsNothingBack)
{
    vlm_tr142_qos_queues_t q = two_queues();
    // Stores a record first, so there is something the read command could return. It answers 0 and
    // still leaves the argument as it was.
    ASSERT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    std::vector<std::uint8_t> arg(sizeof q, kFill);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_QOS_QUEUES, arg.data()), 0);
    EXPECT_EQ(arg, std::vector<std::uint8_t>(sizeof q, kFill));
}

// ---- commands 8 and 9: MC/BC records ----

TEST_F(IoctlTest, McBcQueriesWithThreeRecords)
{
    // The ids are out of numerical order on purpose: the answer has to follow the order of
    // insertion, 7, 3, 5, and a sorted list would fail.
    for (unsigned id : {7u, 3u, 5u}) {
        omci_dm_ds_bc_mc_info_t r = mcbc(id);
        ASSERT_EQ(host::omci::mcbc_set(&r), 0);
    }
    std::uint32_t count = 0;
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &count), 0);
    EXPECT_EQ(count, 3u);

    std::vector<std::uint8_t> arg(kArgSize, kFill);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, arg.data()), 0);
    const auto stored = stored_mcbc();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].connectionId, 7u);
    EXPECT_EQ(stored[1].connectionId, 3u);
    EXPECT_EQ(stored[2].connectionId, 5u);
    // The answer is the records laid end to end without a header, 3 * 156 = 468 bytes. What
    // follows in the caller's buffer must still be filler.
    const auto expected = bytes_of(stored.data(), 3 * sizeof(omci_dm_ds_bc_mc_info_t));
    ASSERT_EQ(expected.size(), 468u);
    EXPECT_EQ(std::vector<std::uint8_t>(arg.begin(), arg.begin() + 468), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(arg.begin() + 468, arg.end()),
              std::vector<std::uint8_t>(kArgSize - 468, kFill));
}

TEST_F(IoctlTest, McBcInfoWithoutMemory)
{
    omci_dm_ds_bc_mc_info_t r = mcbc(1);
    ASSERT_EQ(host::omci::mcbc_set(&r), 0);
    std::vector<std::uint8_t> arg(kArgSize, kFill);
    // Armed after the record is stored, so that the failure hits the command's own buffer and not
    // the setup. The result is then -1, not an errno for lack of memory.
    host::fail("kmalloc");
    mark();
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, arg.data()), -1);
    EXPECT_EQ(logs(), std::vector<std::string>{kGet9});
    EXPECT_EQ(arg, std::vector<std::uint8_t>(kArgSize, kFill));
}

// A caller whose address cannot take the answer hears so, and the list
// stays as it was; the buffer of command 9 is freed also then (checked at
// teardown).
TEST_F(IoctlTest, McBcCopiesOutThatFailAreReported)
{
    for (unsigned id : {1u, 2u}) {
        omci_dm_ds_bc_mc_info_t r = mcbc(id);
        ASSERT_EQ(host::omci::mcbc_set(&r), 0);
    }
    const auto before = stored_mcbc();
    struct Case {
        const char *what;
        unsigned int cmd;
        const char *log;
    };
    for (const Case &c : {Case{"count", VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, kGet8.c_str()},
                          Case{"records", VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, kGet9.c_str()}}) {
        SCOPED_TRACE(c.what);
        mark();
        EXPECT_EQ(ioctl(c.cmd, host::user::bad_address()), -14);
        // Adds an injected fault on top of the bad address; the result must be the same -14.
        host::fail("copy-to-user");
        EXPECT_EQ(ioctl(c.cmd, host::user::bad_address()), -14);
        // A copy cut short is as unwritable as none.
        std::vector<std::uint8_t> arg(kArgSize, kFill);
        // Two bytes are less than even the four-byte count, so the copy is incomplete for both
        // commands.
        host::user::short_copy(2);
        EXPECT_EQ(ioctl(c.cmd, arg.data()), -14);
        // Three calls since mark(), each of which logs its line before the copy fails.
        EXPECT_EQ(logs(), std::vector<std::string>(3, c.log));
        const auto after = stored_mcbc();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(bytes_of(after.data(), after.size() * sizeof after[0]),
                  bytes_of(before.data(), before.size() * sizeof before[0]));
    }
}

// Records set between the count and the copy are not part of the answer:
// the copy holds the records counted, and no byte more.
TEST_F(IoctlTest, McBcInfoCopiesOnlyTheRecordsItCounted)
{
    for (unsigned id : {7u, 3u}) {
        omci_dm_ds_bc_mc_info_t r = mcbc(id);
        ASSERT_EQ(host::omci::mcbc_set(&r), 0);
    }
    // The buffer's allocation comes after the count, before the walk.
    bool added = false;
    // Runs in the middle of the ioctl: two records are counted, the callback adds a third, then
    // the list is walked. A walk bounded by the list instead of the count would write 468 bytes
    // into room for 312.
    host::at_point("kmalloc", [&added] {
        omci_dm_ds_bc_mc_info_t r = mcbc(9);
        added = host::omci::mcbc_set(&r) == 0;
    });
    std::vector<std::uint8_t> arg(kArgSize, kFill);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, arg.data()), 0);
    // Shows that the callback ran and its record was accepted; without this the test could pass
    // with no third record at all.
    ASSERT_TRUE(added);
    const auto stored = stored_mcbc();
    ASSERT_EQ(stored.size(), 3u);
    // The new record goes to the end of the list, so the first two stored ones, 312 bytes, are the
    // expected answer.
    const std::size_t two = 2 * sizeof(omci_dm_ds_bc_mc_info_t);
    EXPECT_EQ(std::vector<std::uint8_t>(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(two)),
              bytes_of(stored.data(), two));
    EXPECT_EQ(std::vector<std::uint8_t>(arg.begin() + static_cast<std::ptrdiff_t>(two), arg.end()),
              std::vector<std::uint8_t>(kArgSize - two, kFill));
}

// ---- command 10: flow ids of a WAN ----

class IoctlFlowq : public IoctlTest {
protected:
    void SetUp() override
    {
        IoctlTest::SetUp();
        // Interface 5 is set up with VLAN 100 and interface 6 with VLAN 200. The VID given to
        // connect() thereby decides which interface a connection holds.
        ASSERT_GT(wan(5, 1, 100, 0, OMCI_MODE_IPOE), 0);
        ASSERT_GT(wan(6, 1, 200, 0, OMCI_MODE_IPOE), 0);
    }
    void connect(unsigned connectionId, unsigned flowId, unsigned vid)
    {
        omci_dm_veip_info_t v = tr142_test::tagged_veip(connectionId, flowId, vid);
        ASSERT_EQ(host::omci::veip_set(&v), 0);
    }
};

TEST_F(IoctlFlowq, HeldInterfaceGetsItsFlowIds)
{
    vlm_tr142_qos_queues_t q = two_queues();
    // The queues are set before the connection is made, because the number in use decides how many
    // flow entries it gets. Without them it has one, as the test with two connections shows.
    ASSERT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    connect(1, 17, 100);
    const auto flows = connection_flows(5);
    ASSERT_EQ(flows.size(), 2u) << "two queues in use expand the flow in two";
    EXPECT_EQ(flows[0], 17);

    wanif_flowq arg = caller_flowq(5);
    mark();
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &arg), 0);
    EXPECT_TRUE(logs().empty());
    // Built from the same seed with two slots replaced, so the byte comparison also requires slots
    // 2 to 7 to keep -102 to -107 and wanIfidx to stay 5.
    wanif_flowq expected = caller_flowq(5);
    expected.usflow[0] = flows[0];
    expected.usflow[1] = flows[1];
    EXPECT_EQ(bytes_of(&arg, sizeof arg), bytes_of(&expected, sizeof expected));
}

TEST_F(IoctlFlowq, MissingInterfaceLeavesTheArgument)
{
    // Makes the list non-empty, so the lookup for interface 9 has an entry to pass over. A miss is
    // not an error: the command answers 0.
    connect(1, 17, 100);
    wanif_flowq arg = caller_flowq(9);
    const wanif_flowq before = arg;
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &arg), 0);
    EXPECT_EQ(bytes_of(&arg, sizeof arg), bytes_of(&before, sizeof before));
}

TEST_F(IoctlFlowq, FirstOfTwoConnectionsInListOrder)
{
    // Connection 2 is added first and wins, although its id is higher. One flow without QoS queues
    // fills slot 0, so slot 1 keeps its seed of -101.
    connect(2, 21, 100);
    connect(1, 11, 100);
    wanif_flowq arg = caller_flowq(5);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &arg), 0);
    EXPECT_EQ(arg.usflow[0], 21);
    EXPECT_EQ(arg.usflow[1], -101);
    // The other interface is held only by its own flow.
    connect(3, 31, 200);
    wanif_flowq other = caller_flowq(6);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &other), 0);
    EXPECT_EQ(other.usflow[0], 31);
}

// A record that does not arrive whole, or cannot go back, is -14 with
// nothing asked, nothing written and nothing logged; the connection keeps
// its flows.
TEST_F(IoctlFlowq, FailedCopiesAreReported)
{
    connect(1, 17, 100);
    const auto flows = connection_flows(5);
    struct Case {
        const char *what;
        void (*arrange)();
        bool bad_address;
    };
    const Case cases[] = {
        {"unreadable", [] {}, true},
        {"copy in fails", [] { host::fail("copy-from-user"); }, false},
        {"only wanIfidx arrives", [] { host::user::short_copy(4); }, false},
        {"copy back fails", [] { host::fail("copy-to-user"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wanif_flowq arg = caller_flowq(5);
        const wanif_flowq before = arg;
        // The fault is armed after the argument is prepared and just before the one ioctl, so it
        // meets that command's copies.
        c.arrange();
        mark();
        EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, c.bad_address ? host::user::bad_address() : &arg), -14);
        EXPECT_TRUE(logs().empty());
        EXPECT_EQ(bytes_of(&arg, sizeof arg), bytes_of(&before, sizeof before));
        EXPECT_EQ(connection_flows(5), flows);
        // Drops whatever fault the case armed, so that it cannot reach the next one.
        host::fail_clear();
    }
}

// A caller's buffer with a page it cannot touch right behind: a whole
// record there is answered; one that holds only wanIfidx cannot be read
// whole (the copy stops at the page, as the target's fault fixup does), and
// neither can a QoS record of which two bytes are there.
TEST_F(IoctlFlowq, ArgumentThatEndsAtAPageWithoutAccess)
{
    connect(1, 17, 100);
    // Asked at run time because mprotect works on whole pages and their size differs between
    // systems.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *guard = static_cast<std::uint8_t *>(map) + page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    // Tells the host's copy routines which range cannot be touched, so that they stop at its start
    // and report a short copy.
    host::user::add_guard(guard, page);
    const wanif_flowq whole = caller_flowq(5);
    // Placed so that its last byte is the last accessible one: reading or writing a single byte
    // more would run into the guard page.
    auto *rec = guard - sizeof whole;
    std::memcpy(rec, &whole, sizeof whole);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, rec), 0);
    wanif_flowq back{};
    std::memcpy(&back, rec, sizeof back);
    EXPECT_EQ(back.usflow[0], 17);
    auto *four = guard - sizeof(std::int32_t);
    const std::int32_t ifidx = 5;
    std::memcpy(four, &ifidx, sizeof ifidx);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, four), -14);
    // The failed call must not have altered the four bytes that were readable.
    std::int32_t left = 0;
    std::memcpy(&left, four, sizeof left);
    EXPECT_EQ(left, 5);
    // No byte is readable at the guard itself, and two are at the address after it; both count as
    // a failed copy.
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, guard), -14);
    EXPECT_EQ(ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, guard - 2), -14);
    // Unregistered before the memory is unmapped, since the same addresses may later be handed out
    // again for ordinary use.
    host::user::remove_guard(guard);
    munmap(map, 2 * page);
}

} // namespace
