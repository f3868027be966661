// The user's queue configuration and the expansion of every connection's
// flow into one flow per queue, through the OMCI manager.
#include "test_veip_support.h"

#include <cstring>

namespace {

using tr142_test::flow_id_messages;
using tr142_test::logs_of;
using tr142_test::story;

vlm_tr142_qos_queue_conf_t weighted(std::uint32_t weight, std::uint32_t pir = 0)
{
    vlm_tr142_qos_queue_conf_t q{};
    q.enable = 1;
    q.type = WFQ_WRR_PRIORITY;
    q.weight = weight;
    q.pir = pir;
    // The minimum rate follows from the maximum, so a pir of 1000 gives the cir of 500 that the
    // record tests expect.
    q.cir = pir / 2;
    return q;
}

// Weight and minimum rate stay 0, so a strict queue differs from a weighted one in its type and
// its priority.
vlm_tr142_qos_queue_conf_t strict(std::uint32_t priority, std::uint32_t pir = 0)
{
    vlm_tr142_qos_queue_conf_t q{};
    q.enable = 1;
    q.type = STRICT_PRIORITY;
    q.priority = priority;
    q.pir = pir;
    return q;
}

// The counts are stored as given and are not tied to the number of queues passed, so a test can
// claim 12 queues or leave the queue records zeroed.
vlm_tr142_qos_queues_t config(std::uint8_t user, std::uint8_t omci = 0, std::uint8_t enable = 1,
                              std::vector<vlm_tr142_qos_queue_conf_t> queues = {})
{
    vlm_tr142_qos_queues_t c{};
    c.qos_Enable = enable;
    c.qos_user_QueueNum = user;
    c.qos_omci_QueueNum = omci;
    // The record has room for eight queues; further ones are dropped here instead of being written
    // past the array.
    for (std::size_t i = 0; i < queues.size() && i < 8; i++)
        c.queue[i] = queues[i];
    return c;
}

int queue_num()
{
    // The guard releases the lock on return. A test must not call this while it holds
    // update_waninfo_lock itself, since the lock would be taken twice.
    mutex_guard lock(&update_waninfo_lock);
    return vlm_tr142_qos_get_queue_num();
}

// The flow ids of a connection in record order, the highest queue first. An unknown connection
// gives an empty list, so tests that need flows check the size or the contents.
std::vector<std::uint32_t> connection_flows(unsigned connectionId)
{
    mutex_guard lock(&update_waninfo_lock);
    std::vector<std::uint32_t> out;
    const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(connectionId);
    // The copy is made under the lock, and the bound of 8 keeps a wrong count from reading past
    // the records.
    if (conn)
        for (std::uint32_t i = 0; i < conn->valid_queue_num && i < 8; i++)
            out.push_back(conn->flow_qos_config[i].flowId);
    return out;
}

// Brings the ids of a message to the type connection_flows() returns, so what was announced can be
// compared directly with what the module stores.
std::vector<std::uint32_t> message_flows(const vlm_tr142_nlmsg_flow_id_ctrl_t &m)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < m.valid_flow_num && i < 8; i++)
        out.push_back(static_cast<std::uint32_t>(m.flowId[i]));
    return out;
}

std::vector<unsigned> as_u32(const std::vector<unsigned> &v)
{
    return v;
}

// Returns a copy of the first match or nothing. Tests in which an operation occurs more than once
// walk the events themselves.
std::optional<host::Event> first_op(const std::vector<host::Event> &events, const std::string &op)
{
    for (const auto &e : events)
        if (e.op == op)
            return e;
    return std::nullopt;
}

class Qos : public tr142_test::ModuleTest {
protected:
    // Called without update_waninfo_lock, while the vlm_tr142_qos_get_ functions are called with
    // it held. The assertion leaves just this helper when it fails, not the calling test.
    void apply(const vlm_tr142_qos_queues_t &c) { ASSERT_EQ(vlm_tr142_qos_queue_info_update(&c), 0); }
    // One WAN and one VEIP flow 70 of connection 7 on it.
    void connect(bool agent = true)
    {
        // The agent comes first so that the messages caused by the next steps can reach it;
        // without one they are refused.
        if (agent)
            register_agent();
        // The WAN has to exist before the flow is set, so that the flow finds something to connect
        // to.
        wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
        omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
        ASSERT_EQ(host::omci::veip_set(&rec), 0);
    }
};

struct CountCase {
    std::uint8_t enable, user, omci;
    int expected;
};

TEST_F(Qos, QueuesInUse)
{
    // With QoS off the count is 1. With it on, the smaller of the two numbers counts, a 0 is
    // passed over, and the result is capped at 8: 4 and 2 give 2, 0 and 3 give 3, 9 and 10 give 8.
    // If both are 0, one queue remains.
    const CountCase cases[] = {
        {0, 4, 2, 1}, {1, 0, 0, 1},  {1, 4, 0, 4},  {1, 4, 2, 2}, {1, 0, 3, 3},
        {1, 2, 6, 2}, {1, 12, 0, 8}, {1, 9, 10, 8}, {0, 0, 0, 1},
    };
    for (const CountCase &c : cases) {
        // The casts make the bytes print as numbers; a std::uint8_t would be printed as a
        // character.
        SCOPED_TRACE(testing::Message() << int(c.enable) << "/" << int(c.user) << "/" << int(c.omci));
        apply(config(c.user, c.omci, c.enable));
        EXPECT_EQ(queue_num(), c.expected);
    }
}

TEST_F(Qos, GreatestCommonDivisor)
{
    // For 45 and 10 the remainders run 5 and then 0, so the result is 5. A zero operand returns
    // the other one. The last row is the smallest int, written as a difference because its
    // magnitude does not fit an int; 2 to the power 31 shares the factor 4 with 100.
    struct {
        int a, b, gcd;
    } cases[] = {{100, 30, 10},
                 {30, 45, 15},
                 {10, 45, 5},
                 {45, 10, 5},
                 {7, 0, 7},
                 {0, 0, 0},
                 {100, 100, 100},
                 // Negative operands end too, on their magnitudes.
                 {-6, 4, 2},
                 {10, -2147483643, 1},
                 {-2147483647 - 1, 100, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(weight_gcd(c.a, c.b), c.gcd) << c.a << "," << c.b;
}

TEST_F(Qos, WeightsAreReducedByTheirCommonDivisor)
{
    // The divisor starts from 100: with 30 it becomes 10, and 10 with 45 gives 5. The weights 30
    // and 45 are thus handed out as 6 and 9.
    apply(config(2, 0, 1, {weighted(30), weighted(45)}));
    omci_dm_flow_config_t out[8] = {};
    mark();
    {
        // The guard has its own block, so the lock is free again before the next apply().
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_EQ(vlm_tr142_qos_get_queue_config(out, 2), 0);
    }
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_qos_get_weight_gcd] gcdBase is 5\n"}));
    EXPECT_EQ(out[0].Weight, 9u) << "record 0 is the highest queue";
    EXPECT_EQ(out[1].Weight, 6u);
    EXPECT_EQ(out[0].scheduleType, VX_GPON_TCONT_QUEUE_SCHEDULER_WRR);
    // Weighted records get their position as priority, counted from the highest queue.
    EXPECT_EQ(out[0].priority, 0u);
    EXPECT_EQ(out[1].priority, 1u);

    // Strict queues take no part in the divisor, which leaves it at its starting value of 100.
    apply(config(2, 0, 1, {strict(1), strict(2)}));
    mark();
    mutex_guard lock(&update_waninfo_lock);
    EXPECT_EQ(vlm_tr142_qos_get_weight_gcd(), 100);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_qos_get_weight_gcd] gcdBase is 100\n"}));
}

// A weight above INT_MAX once made the divisor loop spin for ever while it
// held the lock; it must be divided like any other weight.
TEST_F(Qos, WeightsAboveIntMaxAreReducedToo)
{
    // Starting from 100, the weight 30 gives 10, and 10 with 2147483658 gives 2. Queue 1 therefore
    // ends at 1073741829 and queue 0 at 15. Read as a signed int the big weight would be negative.
    const std::uint32_t big = 0x80000000u + 10u; // 2147483658 = 2 * 1073741829
    apply(config(2, 0, 1, {weighted(30), weighted(big)}));
    omci_dm_flow_config_t out[8] = {};
    mark();
    {
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_EQ(vlm_tr142_qos_get_queue_config(out, 2), 0);
    }
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_qos_get_weight_gcd] gcdBase is 2\n"}));
    EXPECT_EQ(out[0].Weight, big / 2);
    EXPECT_EQ(out[1].Weight, 15u);
}

// The largest weight there is, read as signed, would be -1 and make every
// divisor 1: 0xFFFFFFFF = 3 * 5 * 17 * 257 * 65537 shares 5 with 100 and 5.
TEST_F(Qos, LargestWeightKeepsItsDivisor)
{
    // 4294967295 leaves 95 when divided by 100, and 100 and 95 share 5. The large weight sits in
    // queue 0 this time, so its quotient appears in record 1.
    apply(config(2, 0, 1, {weighted(0xFFFFFFFFu), weighted(5)}));
    omci_dm_flow_config_t out[8] = {};
    mark();
    {
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_EQ(vlm_tr142_qos_get_queue_config(out, 2), 0);
    }
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_qos_get_weight_gcd] gcdBase is 5\n"}));
    EXPECT_EQ(out[0].Weight, 1u) << "record 0 is the highest queue";
    EXPECT_EQ(out[1].Weight, 0xFFFFFFFFu / 5);
}

TEST_F(Qos, RecordsRunFromTheHighestQueueDown)
{
    // A type that is neither strict nor weighted. Its weight of 20 must stay out of the divisor,
    // which would otherwise drop from 50 to 10.
    vlm_tr142_qos_queue_conf_t other = weighted(20, 1002);
    other.type = QUEUE_TYPE_END;
    // Each queue has its own pir, 1000 to 1003, so the pir in a record tells which queue it came
    // from.
    apply(config(4, 0, 1, {weighted(0, 1000), weighted(50, 1001), other, strict(1, 1003)}));
    omci_dm_flow_config_t out[8] = {};
    // A recognisable id in each record shows later whether the function wrote to that field.
    for (auto &r : out)
        r.flowId = 0xABCD;
    {
        mutex_guard lock(&update_waninfo_lock);
        ASSERT_EQ(vlm_tr142_qos_get_queue_config(out, 4), 0);
    }
    // gcd(100, 50) = 50; the zero weight takes no part.
    const omci_dm_flow_config_t want[4] = {
        {0xABCD, 3, 1003, 0, VX_GPON_TCONT_QUEUE_SCHEDULER_SP, 0},    // strict, priority 4 - 1
        {0xABCD, 1, 1002, 0, VX_GPON_TCONT_QUEUE_SCHEDULER_WRR, 0},   // not weighted: 20 / 50, no minimum
        {0xABCD, 2, 1001, 500, VX_GPON_TCONT_QUEUE_SCHEDULER_WRR, 1}, // 50 / 50
        {0xABCD, 3, 1000, 500, VX_GPON_TCONT_QUEUE_SCHEDULER_WRR, 1}, // weight 0 still gets 1
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].flowId, want[i].flowId) << "the manager's id is never touched";
        EXPECT_EQ(out[i].priority, want[i].priority);
        EXPECT_EQ(out[i].pir, want[i].pir);
        EXPECT_EQ(out[i].scheduleType, want[i].scheduleType);
        EXPECT_EQ(out[i].Weight, want[i].Weight);
    }
    EXPECT_EQ(out[0].cir, 0u);
    // Queue 0 has weight 0 but is of the weighted type, so it still gets its minimum rate, half of
    // 1000.
    EXPECT_EQ(out[3].cir, 500u);
    // Four records were asked for, so the fifth must still hold the marker and an untouched pir.
    EXPECT_EQ(out[4].flowId, 0xABCDu);
    EXPECT_EQ(out[4].pir, 0u) << "nothing beyond the count";
}

TEST_F(Qos, NoStepReadsOrFillsMoreThanEightQueues)
{
    // The user number 12 is above the eight queue records that exist.
    apply(config(12, 0, 1,
                 {weighted(10), weighted(10), weighted(10), weighted(10), weighted(10), weighted(10), weighted(10),
                  weighted(10)}));
    omci_dm_flow_config_t out[9] = {};
    // A ninth record behind the eight valid ones: if it loses its 77, the function has written too
    // far.
    out[8].pir = 77;
    {
        mutex_guard lock(&update_waninfo_lock);
        // The count 12 is passed in directly, so the function has to apply the limit itself and
        // cannot rely on its caller.
        ASSERT_EQ(vlm_tr142_qos_get_queue_config(out, 12), 0);
    }
    EXPECT_EQ(out[8].pir, 77u);
    // All weights are 10, the divisor is 10, and each record ends at 1.
    EXPECT_EQ(out[7].Weight, 1u);

    // The same limit must hold on the way through a real connection: eight stored flows, and eight
    // requested from the manager.
    connect();
    EXPECT_EQ(connection_flows(7).size(), 8u);
    const auto expand = first_op(events(), "omci_dmm_qos_flow_expand");
    ASSERT_TRUE(expand);
    EXPECT_EQ(expand->scalar("num"), 8);
}

TEST_F(Qos, QosOffKeepsTheOmciFlowWithItsOwnQos)
{
    omci_dm_flow_config_t own{};
    own.flowId = 70;
    own.priority = 4;
    own.pir = 9000;
    own.Weight = 3;
    // Set before the connection is made, because connecting is what reads these values from the
    // manager.
    host::omci::set_flow_qos(own);
    mark();
    connect();
    // With one queue the flow's QoS is read and not expanded. The flow is announced before the
    // carrier goes on.
    EXPECT_EQ(story(events()), (std::vector<std::string>{"mcast 10 action 1", "omci_dmm_qos_flow_get",
                                                         "flow_id add 7@10", "carrier 10 on"}));
    mutex_guard lock(&update_waninfo_lock);
    const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(7);
    EXPECT_EQ(conn->valid_queue_num, 1u);
    // The single record is a copy of the manager's values under the flow's own id, not one built
    // from the user's queue settings.
    EXPECT_EQ(conn->flow_qos_config[0].flowId, 70u);
    EXPECT_EQ(conn->flow_qos_config[0].pir, 9000u);
    EXPECT_EQ(conn->flow_qos_config[0].Weight, 3u);
}

TEST_F(Qos, NewConnectionIsExpandedThroughTheManager)
{
    apply(config(2, 0, 1, {weighted(30), weighted(45)}));
    mark();
    connect();
    const auto expand = first_op(events(), "omci_dmm_qos_flow_expand");
    ASSERT_TRUE(expand);
    EXPECT_EQ(expand->scalar("flowId"), 70);
    EXPECT_EQ(expand->scalar("num"), 2);
    // Reading the flow's own QoS belongs to the single-queue case; an expanded flow takes its
    // values from the queue configuration.
    EXPECT_FALSE(first_op(events(), "omci_dmm_qos_flow_get"));
    EXPECT_EQ(connection_flows(7), as_u32(host::omci::expansion(70)));
    const auto flows = connection_flows(7);
    ASSERT_FALSE(flows.empty());
    // The original flow id is kept as the first of the expansion, and so it serves the highest
    // queue.
    EXPECT_EQ(flows.front(), 70u);
    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(message_flows(sent[0]), connection_flows(7));
    // Queue numbers run downwards beside the flow ids, in the same order as the records.
    EXPECT_EQ(sent[0].queueId[0], 1);
    EXPECT_EQ(sent[0].queueId[1], 0);
    // Each new flow carries the QoS of its queue.
    ASSERT_TRUE(host::omci::flow_qos(connection_flows(7)[1]));
    // The second flow belongs to queue 0, whose weight 30 is divided by 5.
    EXPECT_EQ(host::omci::flow_qos(connection_flows(7)[1])->Weight, 6u);
}

TEST_F(Qos, SameConfigurationTwiceDoesNothing)
{
    const auto c = config(2, 0, 1, {weighted(30), weighted(45)});
    apply(c);
    connect();
    mark();
    apply(c);
    // Stricter than an empty story(): not even a log line may appear, so the equal configuration
    // is recognised before any work starts.
    EXPECT_TRUE(events().empty());
}

TEST_F(Qos, ChangedQueueValuesReachOnlyTheFlowsThatDiffer)
{
    apply(config(3, 0, 1, {weighted(30, 100), weighted(45, 200), weighted(60, 300)}));
    connect();
    const auto flows = connection_flows(7);
    mark();
    // Just queue 2 changes, in its pir and the cir derived from it. The weights keep their divisor
    // of 5, so the records of the other two queues come out the same and cause no call.
    apply(config(3, 0, 1, {weighted(30, 100), weighted(45, 200), weighted(60, 333)}));
    EXPECT_EQ(story(events()), (std::vector<std::string>{"omci_dmm_qos_flow_set"}));
    const auto set = first_op(events(), "omci_dmm_qos_flow_set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->scalar("flowId"), flows[0]) << "record 0 is queue 2";
    EXPECT_EQ(host::omci::flow_qos(flows[0])->pir, 333u);
    // The ids stay the same, so there is nothing to announce again and the agent's view remains
    // valid.
    EXPECT_EQ(connection_flows(7), flows);
}

TEST_F(Qos, FewerQueuesReannounceEveryFlow)
{
    apply(config(4));
    connect();
    const auto old_flows = connection_flows(7);
    ASSERT_EQ(old_flows.size(), 4u);
    mark();
    apply(config(2));
    // The order matters: the old flows are withdrawn first, then the flow is folded back and
    // expanded anew, and the new flows are announced last. The agent is thus never left with ids
    // the manager has already given up.
    EXPECT_EQ(story(events()), (std::vector<std::string>{
                                   "flow_id del 7@10",
                                   "omci_dmm_qos_flow_set",
                                   "omci_dmm_qos_flow_expand",
                                   "omci_dmm_qos_flow_expand",
                                   "flow_id add 7@10",
                               }));
    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 2u);
    // The delete has to name the four old flows, so the message must be built before the stored
    // records are replaced.
    EXPECT_EQ(message_flows(sent[0]), old_flows);
    EXPECT_EQ(message_flows(sent[1]), connection_flows(7));
    EXPECT_EQ(connection_flows(7), as_u32(host::omci::expansion(70)));
    EXPECT_EQ(connection_flows(7).size(), 2u);
    std::vector<std::int64_t> nums;
    for (const auto &e : events())
        if (e.op == "omci_dmm_qos_flow_expand")
            nums.push_back(*e.scalar("num"));
    // Expanding to 1 is the fold back; the expansion to the new number follows it.
    EXPECT_EQ(nums, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(Qos, TwoToOneToTwoQueues)
{
    apply(config(2));
    connect();
    ASSERT_EQ(connection_flows(7).size(), 2u);

    mark();
    apply(config(1));
    // Going down to one queue ends with reading the flow's own QoS instead of a second expansion.
    EXPECT_EQ(story(events()), (std::vector<std::string>{
                                   "flow_id del 7@10",
                                   "omci_dmm_qos_flow_set",
                                   "omci_dmm_qos_flow_expand",
                                   "omci_dmm_qos_flow_get",
                                   "flow_id add 7@10",
                               }));
    EXPECT_EQ(connection_flows(7), (std::vector<std::uint32_t>{70}));
    EXPECT_TRUE(host::omci::expansion(70).empty());
    auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].valid_flow_num, 2u);
    EXPECT_EQ(message_flows(sent[1]), (std::vector<std::uint32_t>{70}));
    // A flow that is not expanded is sent with 0xFF in place of a queue number; the expanded ones
    // carry 1 and 0.
    EXPECT_EQ(sent[1].queueId[0], 0xFF);

    mark();
    apply(config(2));
    // The flow was not expanded before this change, so there is no fold back: neither a set nor an
    // expansion to 1 appears.
    EXPECT_EQ(story(events()),
              (std::vector<std::string>{"flow_id del 7@10", "omci_dmm_qos_flow_expand", "flow_id add 7@10"}));
    sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(message_flows(sent[0]), (std::vector<std::uint32_t>{70}));
    EXPECT_EQ(message_flows(sent[1]), connection_flows(7));
    EXPECT_EQ(connection_flows(7), as_u32(host::omci::expansion(70)));
    EXPECT_EQ(sent[1].queueId[0], 1);
    EXPECT_EQ(sent[1].queueId[1], 0);
}

TEST_F(Qos, ChangeWithoutConnectionsStillSendsNothing)
{
    // The agent is known, so the silence below comes from having no connection and not from
    // messages being refused.
    register_agent();
    mark();
    apply(config(4));
    EXPECT_TRUE(story(events()).empty());
}

TEST_F(Qos, ConnectionEndFoldsBackOnlyAnExpandedFlow)
{
    connect();
    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    // With the default single queue nothing was expanded, so the end of the connection makes no
    // call to the manager.
    EXPECT_EQ(story(events()), (std::vector<std::string>{"flow_id del 7@10", "carrier 10 off"}));

    apply(config(3));
    // The WAN from connect() is still there; setting the same flow again connects it, now with
    // three queues.
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    mark();
    ASSERT_EQ(host::omci::veip_del(7), 0);
    // The fold back comes after the flow's delete message and before the carrier goes off.
    EXPECT_EQ(story(events()), (std::vector<std::string>{"flow_id del 7@10", "omci_dmm_qos_flow_set",
                                                         "omci_dmm_qos_flow_expand", "carrier 10 off"}));
    EXPECT_TRUE(host::omci::expansion(70).empty());
}

TEST_F(Qos, LoweringTheUserCountClearsTheQueuesBeyondIt)
{
    apply(config(4, 0, 1, {weighted(10), weighted(20), weighted(30), weighted(40)}));
    // This configuration still carries values for queues 2 and 3. If they are zero afterwards, the
    // update cleared them because of the lower count and not because zeros were passed in.
    apply(config(2, 0, 1, {weighted(10), weighted(20), weighted(30), weighted(40)}));
    mutex_guard lock(&update_waninfo_lock);
    EXPECT_EQ(g_vlm_tr142_qosinfo.qos_user_QueueNum, 2);
    EXPECT_EQ(g_vlm_tr142_qosinfo.queue[1].weight, 20u);
    const vlm_tr142_qos_queue_conf_t zero{};
    EXPECT_EQ(std::memcmp(&g_vlm_tr142_qosinfo.queue[2], &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&g_vlm_tr142_qosinfo.queue[3], &zero, sizeof(zero)), 0);
}

TEST_F(Qos, ComparisonNeverLooksAtTheFlowId)
{
    // The two records differ in their first member alone, the flow id, so the first comparison
    // must report no difference.
    omci_dm_flow_config_t a{1, 2, 3, 4, 1, 5};
    omci_dm_flow_config_t b{9, 2, 3, 4, 1, 5};
    mark();
    EXPECT_EQ(vlm_tr142_qos_compare_queue_config(&a, &b, 1), 0);
    b.Weight = 6;
    b.pir = 7;
    // With 0 as the last argument the function just compares. Had it copied, the weight would be 6
    // already and the next call would find no difference.
    EXPECT_EQ(vlm_tr142_qos_compare_queue_config(&a, &b, 0), 1);
    EXPECT_EQ(a.Weight, 5u);
    // With 1 it reports the difference and also copies the values into the first record, leaving
    // that record's flow id as it was.
    EXPECT_EQ(vlm_tr142_qos_compare_queue_config(&a, &b, 1), 1);
    EXPECT_EQ(a.Weight, 6u);
    EXPECT_EQ(a.pir, 7u);
    EXPECT_EQ(a.flowId, 1u);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_qos_compare_queue_config] is_different is 0\n",
                                     "[vlm_tr142_qos_compare_queue_config] is_different is 1\n",
                                     "[vlm_tr142_qos_compare_queue_config] is_different is 1\n",
                                 }));
}

TEST_F(Qos, NullArgumentsAreRefused)
{
    omci_dm_flow_config_t a{};
    mark();
    EXPECT_EQ(vlm_tr142_qos_compare_queue_config(nullptr, &a, 1), -1);
    EXPECT_EQ(vlm_tr142_qos_compare_queue_config(&a, nullptr, 1), -1);
    EXPECT_EQ(vlm_tr142_qos_queue_info_update(nullptr), -1);
    {
        // These two are called with the lock held, like elsewhere; the update above is called
        // without it.
        mutex_guard lock(&update_waninfo_lock);
        EXPECT_EQ(vlm_tr142_qos_get_queue_config(nullptr, 2), -1);
        EXPECT_EQ(vlm_tr142_qos_flow_expand(nullptr, 70, TR142_ACTION_ADD), -1);
    }
    // The divisor line comes before the refusal in vlm_tr142_qos_get_queue_config, so the divisor
    // is computed before the pointer is checked. It is 100 because no weighted queue is
    // configured.
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_qos_compare_queue_config] config is NULL\n",
                                     "[vlm_tr142_qos_compare_queue_config] config is NULL\n",
                                     "[vlm_tr142_qos_queue_info_update] pQueueInfo is NULL\n",
                                     "[vlm_tr142_qos_get_weight_gcd] gcdBase is 100\n",
                                     "[vlm_tr142_qos_get_queue_config] pflow_qos_config is NULL\n",
                                     "[vlm_tr142_qos_flow_expand] connection_node is NULL\n",
                                 }));
}

TEST_F(Qos, UnknownActionDoesNothing)
{
    connect();
    mark();
    mutex_guard lock(&update_waninfo_lock);
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(7);
    // An action it does not know returns 0 like a success, and the line logged on entry is the one
    // trace it leaves.
    EXPECT_EQ(vlm_tr142_qos_flow_expand(conn, 70, 9), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_qos_flow_expand] flowId = 70, action = 9, \n"}));
}

TEST_F(Qos, UpdatesAllocateNothing)
{
    connect(false); // no agent known: messages are refused before any allocation
    // Counted after connecting, so allocations made for the WAN and the connection do not matter.
    const std::size_t before = host::slab_allocations();
    // The three updates cover expanding the flow, changing values at the same count, and folding
    // back to one queue.
    apply(config(4));
    apply(config(4, 0, 1, {weighted(10), weighted(20)}));
    apply(config(1));
    EXPECT_EQ(host::slab_allocations() - before, 0u);
}

} // namespace
