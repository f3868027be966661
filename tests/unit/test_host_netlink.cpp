// Contract of the hosted netlink network: the module socket, agent sockets
// with bounded queues, unicast results, buffer ownership and privilege.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness.h"
#include "kernel/netlink.h"
#include "kernel/slab.h"
#include "target_errno.h"

namespace {

// What the module's input handler saw, for the privilege and port checks.
struct Seen {
    // Counts handler runs, so a test can tell one delivery from none or several; pid and capable
    // keep just the latest call's values.
    int calls = 0;
    u32 pid = 0;
    bool capable = false;
};
// The handler is a plain function with no context argument, so its findings go through this
// global. SetUp clears it, otherwise a count from an earlier test would carry over.
Seen g_seen;

void input(struct sk_buff *skb)
{
    g_seen.calls++;
    g_seen.pid = nlmsg_hdr(skb)->nlmsg_pid;
    g_seen.capable = netlink_capable(skb, CAP_NET_ADMIN);
}

// Chosen so that the message needs padding: 16 header bytes plus 381 give 397, which netlink
// alignment rounds up to 400, the exact size of the buffer below.
constexpr unsigned int kPayload = 381;
constexpr unsigned int kBufferSize = 400;

// Gives each test a freshly reset host and one module socket on protocol 17. TearDown doubles as a
// leak check, so a test must free or send whatever buffer it allocates.
class HostNetlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::reset();
        g_seen = Seen{};
        netlink_kernel_cfg cfg{};
        cfg.groups = 1;
        cfg.input = input;
        sk_ = netlink_kernel_create(&init_net, 17, &cfg);
        // A fatal failure here skips the test body, yet TearDown still runs with sk_ null. That
        // works because releasing a null socket is accepted, as the last test of this file
        // exercises.
        ASSERT_NE(sk_, nullptr);
    }
    void TearDown() override
    {
        netlink_kernel_release(sk_);
        EXPECT_FALSE(host::module_socket_exists());
        // Datagrams still queued at an agent do not count here: several tests end with a filled
        // queue, so the queues hold copies rather than module buffers.
        EXPECT_EQ(host::slab_live(), 0u);
    }

    // One datagram as the module builds it: header, then a payload whose first byte is tag.
    sk_buff *datagram(unsigned char tag)
    {
        sk_buff *skb = alloc_skb(kBufferSize, GFP_ATOMIC);
        EXPECT_NE(skb, nullptr);
        // Port 0, sequence 1 and no flags. nlmsg_put reserves the aligned 400 bytes but records
        // 397 in the header. The memset below covers the 381 payload bytes and leaves the padding
        // to nlmsg_put.
        nlmsghdr *nlh = nlmsg_put(skb, 0, 1, NLMSG_DONE, kPayload, 0);
        EXPECT_NE(nlh, nullptr);
        auto *payload = static_cast<unsigned char *>(nlmsg_data(nlh));
        std::memset(payload, 0, kPayload);
        payload[0] = tag;
        return skb;
    }
    // Ownership of the new buffer passes to netlink_unicast, which consumes it on success and on
    // failure alike, so callers must not free anything. With MSG_DONTWAIT a full queue answers -11
    // at once instead of blocking.
    int send(int port, unsigned char tag = 1)
    {
        return netlink_unicast(sk_, datagram(tag), static_cast<u32>(port), MSG_DONTWAIT);
    }

    struct sock *sk_ = nullptr;
};

TEST_F(HostNetlink, HeaderLengthsAndPaddingFollowTheNetlinkRules)
{
    sk_buff *skb = datagram(7);
    const nlmsghdr *nlh = nlmsg_hdr(skb);
    // The header's length leaves the padding out (16 + 381 = 397), while skb->len includes it
    // (400). Bytes 397 to 399 therefore reach the receiver and have to be zero rather than
    // leftover memory.
    EXPECT_EQ(nlh->nlmsg_len, 397u);
    EXPECT_EQ(nlh->nlmsg_seq, 1u);
    EXPECT_EQ(nlh->nlmsg_type, NLMSG_DONE);
    EXPECT_EQ(skb->len, 400u);
    for (unsigned int i = 397; i < 400; ++i)
        EXPECT_EQ(skb->data[i], 0) << "padding byte " << i;
    EXPECT_EQ(host::slab_live(), 1u) << "a netlink buffer is a live allocation";
    // This buffer is not sent, so nothing else consumes it; without the free the slab check in
    // TearDown fails.
    kfree_skb(skb);
}

TEST_F(HostNetlink, HeaderThatDoesNotFitIsRefused)
{
    sk_buff *skb = alloc_skb(100, GFP_ATOMIC);
    ASSERT_NE(skb, nullptr);
    // The message needs 400 bytes and the buffer was asked for 100. A refused nlmsg_put returns
    // null and leaves the buffer with the caller, who still has to free it.
    EXPECT_EQ(nlmsg_put(skb, 0, 1, NLMSG_DONE, kPayload, 0), nullptr);
    kfree_skb(skb);
}

TEST_F(HostNetlink, DeliveredDatagramIsQueuedAndTraced)
{
    host::agent::open(100);
    // The result is kept because the trace must report the same value. Success is checked as
    // non-negative, not as a particular number.
    const int r = send(100, 42);
    EXPECT_GE(r, 0);
    const auto queued = host::agent::received(100);
    ASSERT_EQ(queued.size(), 1u);
    ASSERT_EQ(queued[0].size(), 400u);
    EXPECT_EQ(queued[0][NLMSG_HDRLEN], 42);
    const auto events = host::trace();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, host::EventKind::Netlink);
    EXPECT_EQ(events[0].port, 100);
    EXPECT_EQ(events[0].result, r);
    EXPECT_EQ(events[0].bytes, queued[0]);
    // received() looks at the queue and leaves it alone, drain() hands it over and empties it.
    // Hence one datagram here and none on the next line.
    EXPECT_EQ(host::agent::drain(100).size(), 1u);
    EXPECT_TRUE(host::agent::received(100).empty());
}

struct UnicastCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture. It runs after SetUp
    // and before the single send.
    void (*arrange)();
    // Zero stands for any non-negative result; a negative value has to match exactly.
    int expected;
};

class UnicastResults : public HostNetlink, public ::testing::WithParamInterface<UnicastCase> {};

TEST_P(UnicastResults, ResultAndBufferConsumed)
{
    GetParam().arrange();
    const int r = send(100);
    if (GetParam().expected >= 0)
        EXPECT_GE(r, 0);
    else
        EXPECT_EQ(r, GetParam().expected);
    EXPECT_EQ(host::slab_live(), 0u) << "unicast must consume the buffer";
    const auto events = host::trace();
    // A single event also shows that opening, closing or marking an agent full leaves no entry in
    // the trace; the send alone does.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, r);
    EXPECT_EQ(events[0].bytes.size(), 400u) << "failed attempts are traced with their datagram";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicastResults,
    ::testing::Values(UnicastCase{"Open", [] { host::agent::open(100); }, 0},
                      UnicastCase{"NoSocket", [] {}, -tr142_test::kECONNREFUSED},
                      UnicastCase{"Closed",
                                  [] {
                                      host::agent::open(100);
                                      host::agent::close(100);
                                  },
                                  -tr142_test::kECONNREFUSED},
                      UnicastCase{"OtherPortOnly", [] { host::agent::open(101); }, -tr142_test::kECONNREFUSED},
                      UnicastCase{"MarkedFull",
                                  [] {
                                      // The agent has to be open before it can be marked full,
                                      // since full() on a closed port is refused. The -11 expected
                                      // here is EAGAIN.
                                      host::agent::open(100);
                                      host::agent::full(100, 1);
                                  },
                                  -11},
                      UnicastCase{"SmallestBufferTakesTheFirst",
                                  [] {
                                      // A request of 1 is raised to the minimum buffer,
                                      // kMinRcvbuf, which has room for one datagram: 1280 of 2304
                                      // bytes, or 1216 of 2240 on 32-bit MIPS.
                                      host::agent::open(100, {false, 1});
                                  },
                                  0},
                      UnicastCase{"AutoboundElsewhere", [] { host::agent::open(0); }, -tr142_test::kECONNREFUSED}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(HostNetlink, FullAttemptsAreCountedDown)
{
    host::agent::open(100);
    // Arms two refusals. The third send gets through without a drain in between, so this marking
    // does not congest the socket the way a real overflow does. Refused datagrams are not queued,
    // which leaves one.
    host::agent::full(100, 2);
    EXPECT_EQ(send(100), -11);
    EXPECT_EQ(send(100), -11);
    EXPECT_GE(send(100), 0);
    EXPECT_EQ(host::agent::received(100).size(), 1u);
}

// The numbers the 6.1 guests give: a 400-byte datagram is charged 1280 bytes
// against a default buffer of 212992 on x86-64 (166 fit), 1216 against 180224
// on 32-bit MIPS (148 fit).
#if defined(__mips__) && !defined(__LP64__)
constexpr std::size_t kTrueSize = 1216;
// 148 * 1216 = 179968 fits in 180224; one more would need 181184.
constexpr int kDefaultFits = 148;
constexpr int kMinRcvbuf = 2240;
#else
constexpr std::size_t kTrueSize = 1280;
// 166 * 1280 = 212480 fits in 212992; one more would need 213760. The value has to stay below 256,
// because the tests use it to bound an unsigned char tag.
constexpr int kDefaultFits = 166;
// Room for one datagram but not two, as 2 * 1280 = 2560.
constexpr int kMinRcvbuf = 2304;
#endif

TEST_F(HostNetlink, ReceiveBufferIsCountedInTrueSizes)
{
    EXPECT_EQ(host::agent::skb_truesize(kBufferSize), kTrueSize);
    host::agent::open(100);
    EXPECT_EQ(host::agent::rcvbuf(100), host::agent::kDefaultRcvbuf);
    for (int i = 0; i < kDefaultFits; ++i)
        ASSERT_GE(send(100, static_cast<unsigned char>(i)), 0) << "datagram " << i;
    EXPECT_EQ(send(100), -11) << "the next one is over the buffer";
    // Draining returns the datagrams in arrival order and also lifts the refusal, which the last
    // send of this test depends on.
    const auto got = host::agent::drain(100);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kDefaultFits));
    for (unsigned char i = 0; i < kDefaultFits; ++i)
        EXPECT_EQ(got[i][NLMSG_HDRLEN], i) << "oldest first";
    EXPECT_GE(send(100), 0) << "an emptied queue takes datagrams again";
}

TEST_F(HostNetlink, RefusalCongestsTheSocketUntilItIsReadEmpty)
{
    host::agent::open(100, {false, 2304}); // 4608 bytes: three datagrams
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(send(100), 0);
    EXPECT_EQ(send(100), -11);
    EXPECT_EQ(host::agent::received(100).size(), 3u) << "looking does not read";
    EXPECT_EQ(send(100), -11);
    // Reading the queue empty is what ends the congestion. Four datagrams would be charged 5120
    // bytes (4864 on 32-bit MIPS) against 4608, so the fourth is the first one refused.
    EXPECT_EQ(host::agent::drain(100).size(), 3u);
    EXPECT_GE(send(100), 0);
}

struct RcvbufCase {
    // Passed as the second option of open(). The socket gets twice this value or the minimum,
    // whichever is larger: 2304 becomes 4608, while 1000 would give 2000 and is raised to
    // kMinRcvbuf.
    int request;
    int rcvbuf;    // what the kernel sets
    int datagrams; // how many 400-byte datagrams it then holds
};

class RcvbufRequests : public HostNetlink, public ::testing::WithParamInterface<RcvbufCase> {};

TEST_P(RcvbufRequests, DoubledAtLeastTheMinimumAndHoldsWhatFits)
{
    const RcvbufCase c = GetParam();
    EXPECT_EQ(host::agent::rcvbuf_for(c.request), c.rcvbuf);
    host::agent::open(100, {false, c.request});
    EXPECT_EQ(host::agent::rcvbuf(100), c.rcvbuf);
    int taken = 0;
    // The cap ends the loop if the socket does not refuse. It must exceed the largest count in the
    // table, 600000 / 1216 = 493.
    while (taken < 1000 && send(100) >= 0)
        ++taken;
    EXPECT_EQ(taken, c.datagrams);
}

// Measured in the guest with SO_RCVBUFFORCE (requests of 1, 1000: the minimum).
INSTANTIATE_TEST_SUITE_P(Guest, RcvbufRequests,
                         ::testing::Values(RcvbufCase{1, kMinRcvbuf, 1}, RcvbufCase{1000, kMinRcvbuf, 1},
                                           RcvbufCase{2304, 4608, 3}, RcvbufCase{4096, 8192, 6},
                                           RcvbufCase{100000, 200000, static_cast<int>(200000 / kTrueSize)},
                                           RcvbufCase{300000, 600000, static_cast<int>(600000 / kTrueSize)}));

TEST_F(HostNetlink, LiveAgentReadsEveryDatagramAsItArrives)
{
    // The small request is deliberate: a buffer that holds one datagram would refuse the second,
    // so 500 accepted sends show that a live agent is not charged for what it has read.
    host::agent::open(100, {true, 1});
    EXPECT_TRUE(host::agent::is_live(100));
    for (int i = 0; i < 500; ++i)
        ASSERT_GE(send(100, static_cast<unsigned char>(i)), 0);
    EXPECT_FALSE(host::agent::full(100, 1)) << "a live agent's queue cannot be filled";
    const auto got = host::agent::drain(100);
    ASSERT_EQ(got.size(), 500u);
    // The tag is one byte, so 499 wraps to 499 - 256 = 243.
    EXPECT_EQ(got[499][NLMSG_HDRLEN], static_cast<unsigned char>(499));
}

TEST_F(HostNetlink, PortZeroAutobindsToTheProcessId)
{
    // The agent stays registered under 0 while its socket owns kAutobindPortId. Opening that id is
    // thus InUse although is_open() denies it, and the datagram sent to the id is found under 0.
    // Closing 0 frees the id.
    EXPECT_EQ(host::agent::open(0), host::agent::Open::Opened);
    EXPECT_EQ(host::agent::open(host::agent::kAutobindPortId), host::agent::Open::InUse);
    EXPECT_FALSE(host::agent::is_open(host::agent::kAutobindPortId));
    EXPECT_GE(send(host::agent::kAutobindPortId), 0) << "the autobound socket has the id";
    EXPECT_EQ(host::agent::received(0).size(), 1u);
    EXPECT_EQ(host::agent::open(0), host::agent::Open::AlreadyOpen);
    host::agent::close(0);
    EXPECT_EQ(host::agent::open(host::agent::kAutobindPortId), host::agent::Open::Opened);
}

TEST_F(HostNetlink, FullNeedsAnOpenAgent)
{
    // Marking must report failure and store nothing. A remembered refusal would hit the send that
    // follows the later open.
    EXPECT_FALSE(host::agent::full(200, 1));
    EXPECT_EQ(send(200), -tr142_test::kECONNREFUSED);
    host::agent::open(200);
    EXPECT_GE(send(200), 0) << "a refused full leaves nothing behind";
}

TEST_F(HostNetlink, ClosingDiscardsTheQueueAndReopeningStartsEmpty)
{
    host::agent::open(100);
    EXPECT_GE(send(100), 0);
    host::agent::close(100);
    EXPECT_FALSE(host::agent::is_open(100));
    EXPECT_TRUE(host::agent::received(100).empty());
    host::agent::open(100);
    EXPECT_TRUE(host::agent::is_open(100));
    EXPECT_TRUE(host::agent::received(100).empty());
}

TEST_F(HostNetlink, BufferFaultPoint)
{
    // Lets one allocation pass and fails the next. Both count as hits, the failed one included,
    // which gives 2.
    host::fail("skb", 1, 1);
    sk_buff *ok = alloc_skb(kBufferSize, GFP_ATOMIC);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(alloc_skb(kBufferSize, GFP_ATOMIC), nullptr);
    EXPECT_EQ(host::hits("skb"), 2u);
    EXPECT_EQ(host::hits("kmalloc-atomic"), 0u) << "netlink buffers have their own point";
    kfree_skb(ok);
}

struct SendCase {
    bool privileged;
};

class AgentSend : public HostNetlink, public ::testing::WithParamInterface<SendCase> {};

TEST_P(AgentSend, InputHandlerSeesPortAndPrivilege)
{
    // The handler runs inside this call, so g_seen can be checked straight after it.
    EXPECT_TRUE(host::agent::send(321, GetParam().privileged));
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.pid, 321u);
    EXPECT_EQ(g_seen.capable, GetParam().privileged);
    EXPECT_TRUE(host::agent::is_open(321)) << "sending opens the agent's socket";
}

INSTANTIATE_TEST_SUITE_P(Privilege, AgentSend, ::testing::Values(SendCase{true}, SendCase{false}));

// Uses no fixture, because SetUp would already hold the protocol's one socket and creation could
// not be tested from an empty state.
TEST(HostNetlinkSocket, CreationFaultReleaseAndSendWithoutSocket)
{
    host::reset();
    netlink_kernel_cfg cfg{};
    cfg.input = input;
    // The fault is spent by the first creation; the second attempt below succeeds without clearing
    // it.
    host::fail("netlink-create");
    EXPECT_EQ(netlink_kernel_create(&init_net, 17, &cfg), nullptr);
    EXPECT_FALSE(host::module_socket_exists());
    EXPECT_FALSE(host::agent::send(100, true));

    struct sock *sk = netlink_kernel_create(&init_net, 17, &cfg);
    ASSERT_NE(sk, nullptr);
    EXPECT_TRUE(host::module_socket_exists());
    // The refused second creation must leave the first socket in place, since sk is still the one
    // to release.
    EXPECT_EQ(netlink_kernel_create(&init_net, 17, &cfg), nullptr) << "one socket per protocol";
    netlink_kernel_release(sk);
    netlink_kernel_release(nullptr);
    EXPECT_FALSE(host::module_socket_exists());
    EXPECT_EQ(host::slab_live(), 0u);
}

} // namespace
