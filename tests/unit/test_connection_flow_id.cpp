// The FLOW_ID message of a connection on one WAN, as the agent decodes it.
#include "test_veip_support.h"

#include <array>
#include <cstring>

namespace {

using tr142_test::flow_id_messages;

// Compares the whole record byte by byte, including fields that no test names. An expected filter
// should therefore be a changed copy of the real one, not one built up field by field.
bool same_filter(const omci_dm_filter_rule_t &a, const omci_dm_filter_rule_t &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Copies all eight slots, so a single comparison also covers those past the valid flows. The copy
// relies on the message's array being no larger than out.
std::array<std::int32_t, 8> flow_ids(const vlm_tr142_nlmsg_flow_id_ctrl_t &m)
{
    std::array<std::int32_t, 8> out{};
    std::memcpy(out.data(), m.flowId, sizeof(m.flowId));
    return out;
}

std::array<std::uint8_t, 8> queue_ids(const vlm_tr142_nlmsg_flow_id_ctrl_t &m)
{
    std::array<std::uint8_t, 8> out{};
    std::memcpy(out.data(), m.queueId, sizeof(m.queueId));
    return out;
}

class FlowIdMessage : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        tr142_test::ModuleTest::SetUp();
        register_agent();
    }
    // Enables QoS with n user queues. Called before the VEIP is set, so that its flow is expanded
    // to n flows when the connection is created.
    void queues(unsigned n)
    {
        vlm_tr142_qos_queues_t q{};
        q.qos_Enable = 1;
        q.qos_user_QueueNum = static_cast<std::uint8_t>(n);
        ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
    }
};

TEST_F(FlowIdMessage, SingleFlowCarriesItsIdTheWanAndTheDownstreamPriority)
{
    // The WAN comes before the VEIP: setting the VEIP then finds a match at once and sends the one
    // message under test.
    wan(10, TR142_ACTION_ADD, 100, 0, OMCI_MODE_IPOE, 55);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    rec.dsPriority = 5;
    rec.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    rec.usOuterTagAct.assignedVid = 123;
    mark();
    ASSERT_EQ(host::omci::veip_set(&rec), 0);

    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    const auto &m = sent[0];
    EXPECT_EQ(m.ifIndex, 10u);
    EXPECT_EQ(m.valid_flow_num, 1u);
    EXPECT_EQ(m.connectionId, 7u);
    EXPECT_EQ(flow_ids(m), (std::array<std::int32_t, 8>{70, 0, 0, 0, 0, 0, 0, 0}));
    // The lone flow is marked 0xFF, which tells it from a flow on queue 0; the unused slots are 0.
    EXPECT_EQ(queue_ids(m), (std::array<std::uint8_t, 8>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.action, TR142_ACTION_ADD);
    EXPECT_EQ(m.ifInfo.ifIndex, 10u);
    EXPECT_EQ(m.ifInfo.vid, 100);
    EXPECT_EQ(m.ifInfo.pri, 0);
    EXPECT_EQ(m.ifInfo.type, OMCI_MODE_IPOE);
    EXPECT_EQ(m.ifInfo.mvid, 55);
    EXPECT_EQ(m.ifInfo.specific_rule, 0);
    EXPECT_EQ(m.dsPriority, 5u);
    EXPECT_EQ(m.dsPriorityAct, OMCI_DM_DS_PRI_ACT_ASSIGN);
    EXPECT_EQ(m.vlan_rule.direction, OMCI_RULE_DIR_BOTH);
    EXPECT_EQ(m.vlan_rule.usOuterTagAct.assignedVid, 123);
}

TEST_F(FlowIdMessage, ExpandedFlowsCountTheirQueuesDown)
{
    queues(4);
    wan(10, TR142_ACTION_ADD, 100, 0, OMCI_MODE_IPOE);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    mark();
    ASSERT_EQ(host::omci::veip_set(&rec), 0);

    const std::vector<unsigned> expanded = host::omci::expansion(70);
    ASSERT_EQ(expanded.size(), 4u);
    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].valid_flow_num, 4u);
    std::array<std::int32_t, 8> want{};
    for (std::size_t i = 0; i < expanded.size(); i++)
        want[i] = static_cast<std::int32_t>(expanded[i]);
    EXPECT_EQ(flow_ids(sent[0]), want);
    // Four flows get queues 3, 2, 1 and 0. The 0 in the fourth slot is a real queue and the zeros
    // after it are unused slots; valid_flow_num is what separates them.
    EXPECT_EQ(queue_ids(sent[0]), (std::array<std::uint8_t, 8>{3, 2, 1, 0, 0, 0, 0, 0}));
}

// One WAN and one VEIP with the downstream filter expected from them. us_mask and ds_mask are
// added to the filters that the VEIP starts with, while want_mask is the complete mask expected in
// the message.
struct DsCase {
    const char *name;
    int vid, pri;
    omci_pon_wan_vlan_tag_action_t us_inner_action;
    std::uint32_t us_mask, ds_mask;
    // The downstream filter expected in the message.
    std::uint32_t want_mask;
    bool untagged; // outerTagIf and innerTagIf forced to 0
    bool want_vid; // innerTagVid set to the WAN's vid
};

// Untagged frames are described by testing both tag fields and requiring 0 in each, so the two
// bits go together.
constexpr std::uint32_t kTags = OMCI_DM_FILTER_OUTER_TAGIf_BIT | OMCI_DM_FILTER_INNER_TAGIf_BIT;
constexpr auto kTransparentAct = OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT;

// The first three rows are the ones where the filter is fitted: a vid of 0 or more is written in,
// with 0 counting as a real VLAN, and -1 for both vid and pri asks for untagged frames. Each later
// row changes one condition, and the filter must then go out as it was given.
const DsCase kDsCases[] = {
    {"WAN vid 100 names the downstream VLAN", 100, 0, kTransparentAct, 0, 0, OMCI_DM_FILTER_INNER_VID_BIT, false, true},
    {"WAN vid 0 names VLAN 0", 0, -1, kTransparentAct, 0, OMCI_DM_FILTER_ETHERTYPE,
     OMCI_DM_FILTER_ETHERTYPE | OMCI_DM_FILTER_INNER_VID_BIT, false, true},
    {"WAN without VLAN and priority takes untagged frames", -1, -1, kTransparentAct, 0, 0, kTags, true, false},
    {"untagged upstream filter leaves it alone", -1, -1, kTransparentAct, OMCI_DM_FILTER_INNER_TAGIf_BIT, 0, 0, false,
     false},
    {"WAN with priority only", -1, 3, kTransparentAct, 0, 0, 0, false, false},
    {"WAN of any tag", -2, -1, kTransparentAct, 0, 0, 0, false, false},
    {"upstream tagging", 100, 0, OMCI_PON_WAN_VLAN_TAGIF_TAGGING, 0, 0, 0, false, false},
    {"downstream filter names a priority", 100, 0, kTransparentAct, 0, OMCI_DM_FILTER_INNER_PRI_BIT,
     OMCI_DM_FILTER_INNER_PRI_BIT, false, false},
    {"downstream filter names the outer tag", 100, 0, kTransparentAct, 0, OMCI_DM_FILTER_OUTER_TAGIf_BIT,
     OMCI_DM_FILTER_OUTER_TAGIf_BIT, false, false},
};

TEST_F(FlowIdMessage, DownstreamFilterIsFittedToTheWanInTheMessageOnly)
{
    unsigned id = 1;
    for (const DsCase &c : kDsCases) {
        SCOPED_TRACE(c.name);
        // Every row gets numbers of its own: the first uses VEIP 1, WAN 101 and flow 1001.
        const unsigned ifIndex = 100 + id;
        wan(ifIndex, TR142_ACTION_ADD, c.vid, c.pri, OMCI_MODE_IPOE);
        omci_dm_veip_info_t rec = tr142_test::veip(id, 1000 + id);
        rec.usInnerTagAct.tagAction = c.us_inner_action;
        tr142_test::add_mask(rec.usFilterRule, c.us_mask);
        tr142_test::add_mask(rec.dsFilterRule, c.ds_mask);
        // Start values that no fitting would write, so a changed field can be told from an
        // untouched one: in the first row the vid goes from 4000 to 100, in the third both tag
        // fields go from 1 to 0.
        rec.dsFilterRule.outerTagIf = 1;
        rec.dsFilterRule.innerTagIf = 1;
        rec.dsFilterRule.innerTagVid = 4000;
        mark();
        ASSERT_EQ(host::omci::veip_set(&rec), 0);

        // Starts from the filter as given, so any field changed beyond the expected ones makes the
        // comparison fail.
        omci_dm_filter_rule_t want = rec.dsFilterRule;
        want.filterMask = static_cast<omci_dm_filter_mask_t>(c.want_mask);
        if (c.untagged)
            want.outerTagIf = want.innerTagIf = 0;
        if (c.want_vid)
            want.innerTagVid = static_cast<std::uint32_t>(c.vid);

        const auto sent = flow_id_messages(events());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(same_filter(sent[0].vlan_rule.dsFilterRule, want))
            << "mask " << std::hex << sent[0].vlan_rule.dsFilterRule.filterMask << " vid "
            << sent[0].vlan_rule.dsFilterRule.innerTagVid;
        EXPECT_TRUE(same_filter(sent[0].vlan_rule.usFilterRule, rec.usFilterRule));
        // The weight is counted on the fitted filter, not on the given one, so a filter that
        // gained a VLAN is ranked with it.
        EXPECT_EQ(sent[0].vlan_rule.dsFilterRulePriority, vlm_tr142_count_rule_tagging_weight(want));
        EXPECT_EQ(sent[0].vlan_rule.usFilterRulePriority, vlm_tr142_count_rule_tagging_weight(rec.usFilterRule));

        {
            mutex_guard lock(&update_waninfo_lock);
            const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(id);
            ASSERT_NE(conn, nullptr);
            EXPECT_TRUE(same_filter(conn->vlan_rule.dsFilterRule, rec.dsFilterRule)) << "stored rule unchanged";
            // The weight too is worked out for the message alone; the stored rule keeps 0.
            EXPECT_EQ(conn->vlan_rule.dsFilterRulePriority, 0);
        }
        // Both go before the next row. A WAN or VEIP left over could match the next one and put a
        // second message into a slice where exactly one is expected.
        host::omci::veip_del(id);
        wan(ifIndex, TR142_ACTION_DELETE, 0, 0, 0);
        id++;
    }
}

// WAN 55 is tied by hand and never enters the WAN table. The message still goes out with its
// ifIndex, but there is no entry to fill ifInfo from or to fit the filter to, even though the node
// itself says vid 100.
TEST_F(FlowIdMessage, WithoutWanEntryTheInterfaceInfoStaysZero)
{
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    vlm_tr142_waninfo_list_t gone{};
    gone.ifIndex = 55;
    gone.vid = 100;
    mark();
    {
        mutex_guard lock(&update_waninfo_lock);
        vlm_tr142_connection_list_update(vlm_tr142_veip_entry_get(7), TR142_ACTION_ADD, &gone, 1);
        EXPECT_EQ(vlm_tr142_connection_set_flow_id_by_connectionId(7, 55, TR142_ACTION_ADD), 0);
    }
    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    const vlm_tr142_if_t zero{};
    EXPECT_EQ(std::memcmp(&sent[0].ifInfo, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(same_filter(sent[0].vlan_rule.dsFilterRule, rec.dsFilterRule));
    EXPECT_EQ(sent[0].ifIndex, 55u);
}

// VEIP 7 matches both WANs and VEIP 8 just the one without a VLAN, which makes three messages: by
// connection first, then by WAN in tying order. Each carries the downstream priority of its own
// connection.
TEST_F(FlowIdMessage, AllConnectionsAreAnnouncedInListOrder)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    wan(20, TR142_ACTION_ADD, 5, -1, OMCI_MODE_IPOE);
    omci_dm_veip_info_t a = tr142_test::veip(7, 70); // takes both WANs
    a.dsPriority = 3;
    ASSERT_EQ(host::omci::veip_set(&a), 0);
    omci_dm_veip_info_t b = tr142_test::veip(8, 80); // untagged: only WAN 10
    tr142_test::add_mask(b.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT);
    b.dsPriority = 6;
    ASSERT_EQ(host::omci::veip_set(&b), 0);

    mark();
    {
        mutex_guard lock(&update_waninfo_lock);
        // Connection id -1 selects all connections and ifIndex 0 all WANs of each.
        EXPECT_EQ(vlm_tr142_connection_set_flow_id_by_connectionId(-1, 0, TR142_ACTION_DELETE), 0);
    }
    EXPECT_EQ(tr142_test::messages(events()),
              (std::vector<std::string>{"flow_id del 7@10", "flow_id del 7@20", "flow_id del 8@10"}));
    const auto sent = flow_id_messages(events());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].dsPriority, 3u);
    EXPECT_EQ(sent[1].dsPriority, 3u);
    EXPECT_EQ(sent[2].dsPriority, 6u);
    EXPECT_EQ(sent[2].flowId[0], 80);
}

// First a known connection without that WAN, then an unknown connection. Both return 0: a
// selection that finds nothing is no error, so the result does not tell whether a message was
// sent.
TEST_F(FlowIdMessage, SelectionThatHoldsNoSuchInterfaceSendsNothing)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    omci_dm_veip_info_t a = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&a), 0);
    mark();
    mutex_guard lock(&update_waninfo_lock);
    EXPECT_EQ(vlm_tr142_connection_set_flow_id_by_connectionId(7, 20, TR142_ACTION_ADD), 0);
    EXPECT_EQ(vlm_tr142_connection_set_flow_id_by_connectionId(8, 0, TR142_ACTION_ADD), 0);
    EXPECT_TRUE(tr142_test::messages(events()).empty());
}

TEST_F(FlowIdMessage, FailedSendIsLoggedAndReturnedWhileTheWalkGoesOn)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    wan(20, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    omci_dm_veip_info_t a = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&a), 0);
    // With the agent's socket gone each send fails, yet the first failure must not keep the second
    // WAN from being tried.
    host::agent::close(host::agent::kDefaultPort);
    mark();
    {
        mutex_guard lock(&update_waninfo_lock);
        EXPECT_LT(vlm_tr142_connection_set_flow_id_by_connectionId(-1, 0, TR142_ACTION_ADD), 0);
    }
    EXPECT_EQ(tr142_test::sent_messages(events()).size(), 2u) << "both attempted";
    // The log names the id that was asked for, here -1, and not the connection whose message
    // failed, so the two lines are identical.
    const std::string fail = "[vlm_tr142_connection_set_flow_id_by_connectionId] connectionId -1 flowID set fail\n";
    unsigned fails = 0;
    for (const auto &line : tr142_test::logs_of(events()))
        fails += line == fail;
    EXPECT_EQ(fails, 2u);
}

TEST_F(FlowIdMessage, FlowListOfAConnection)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    omci_dm_veip_info_t a = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&a), 0);
    // Held to the end of the test, because conn below points into the module's list and is changed
    // in place.
    mutex_guard lock(&update_waninfo_lock);
    mark();
    EXPECT_EQ(vlm_tr142_connection_get_flow_id_list_by_connectionId(7, nullptr), -1);
    EXPECT_TRUE(tr142_test::has_log(events(),
                                    "[vlm_tr142_connection_get_flow_id_list_by_connectionId] flow_id_node is NULL!\n"));

    vlm_tr142_nlmsg_flow_id_ctrl_t untouched{};
    // A marker value: an unknown connection returns 0 as well and leaves the message as it was, so
    // a caller has to clear the message beforehand.
    untouched.valid_flow_num = 99;
    EXPECT_EQ(vlm_tr142_connection_get_flow_id_list_by_connectionId(8, &untouched), 0);
    EXPECT_EQ(untouched.valid_flow_num, 99u);

    // The message never claims more than its 8 slots, nor fewer than the
    // connection has; 8 flows fill the table exactly, only a ninth is too many.
    vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get(7);
    // Slot 0 already holds flow 70; the others get 71 to 77, so a flow in the wrong slot shows.
    for (std::uint32_t i = 1; i < 8; i++)
        conn->flow_qos_config[i].flowId = 70 + i;
    for (std::uint32_t valid : {0u, 1u, 7u, 8u, 9u}) {
        SCOPED_TRACE(valid);
        conn->valid_queue_num = valid;
        vlm_tr142_nlmsg_flow_id_ctrl_t m{};
        mark();
        EXPECT_EQ(vlm_tr142_connection_get_flow_id_list_by_connectionId(7, &m), 0);
        EXPECT_EQ(m.valid_flow_num, valid > 8 ? 8u : valid);
        EXPECT_EQ(m.connectionId, 7u);
        // The queue ids count down from the highest queue in use, a lone flow
        // is on no queue of ours, and the slots past the list stay 0.
        const std::uint32_t num = valid > 8 ? 8u : valid;
        for (std::uint32_t i = 0; i < 8; i++) {
            // Counted from the connection's own number, not from the 8 that fit: 9 flows give
            // queues 8 down to 1 and the flow on queue 0 is cut off, while 7 flows give 6 down to
            // 0 and leave the last slot at 0.
            const unsigned want_queue = i >= num ? 0u : valid < 2 ? 0xFFu : valid - 1 - i;
            const std::int32_t want_flow = i < num ? static_cast<std::int32_t>(conn->flow_qos_config[i].flowId) : 0;
            EXPECT_EQ(m.queueId[i], want_queue) << "slot " << i;
            EXPECT_EQ(m.flowId[i], want_flow) << "slot " << i;
        }
        EXPECT_EQ(tr142_test::has_log(
                      events(),
                      "[vlm_tr142_connection_get_flow_id_list_by_connectionId] connectionId 7 flow ID table full\n"),
                  valid > 8);
    }
    // Puts back the one real flow, so that unloading the module does not meet the made-up count
    // and ids.
    conn->valid_queue_num = 1;
    for (std::uint32_t i = 1; i < 8; i++)
        conn->flow_qos_config[i].flowId = 0;
}

} // namespace
