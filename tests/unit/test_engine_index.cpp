// Lookups by key beside the VEIP list, the connection list and the WAN
// table: with far more nodes than index buckets, every stored key is found,
// every removed one is not, the walks keep their order, and each WAN's kept
// counts follow its connections.
#include "invariants.h"
#include "test_veip_support.h"

namespace {

using tr142_test::ModuleTest;

// More than the buckets of any index, so that buckets are shared.
constexpr unsigned kFlows = 700;
constexpr unsigned kWans = 300;

class EngineIndex : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // The agent reads as messages arrive: every expansion reaches it at once.
        register_agent(host::agent::kDefaultPort, host::agent::Socket{true, 0});
        for (unsigned i = 1; i <= kWans; i++)
            wan(i, TR142_ACTION_ADD, static_cast<int>(i), -1, OMCI_MODE_IPOE);
        // Flow f rides WAN (f mod kWans) + 1.
        for (unsigned f = 1; f <= kFlows; f++) {
            omci_dm_veip_info_t rec = tr142_test::veip_vid(f, 5000 + f, f % kWans + 1);
            ASSERT_EQ(host::omci::veip_set(&rec), 0);
        }
    }

    static bool gone(unsigned key) { return key % 3 == 0; }
};

std::vector<unsigned> veip_ids()
{
    mutex_guard lock(&update_waninfo_lock);
    std::vector<unsigned> out;
    for (auto *n : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list))
        out.push_back(n->veip_info.connectionId);
    return out;
}

TEST_F(EngineIndex, EveryKeyIsFoundAfterDeletesAmongSharedBuckets)
{
    for (unsigned f = 1; f <= kFlows; f++)
        if (gone(f))
            host::omci::veip_del(f);
    for (unsigned i = 1; i <= kWans; i++) {
        if (gone(i)) {
            wan(i, TR142_ACTION_DELETE, 0, 0, 0);
        }
    }

    {
        mutex_guard lock(&update_waninfo_lock);
        for (unsigned f = 1; f <= kFlows; f++) {
            const vlm_tr142_veipinfo_list_t *n = vlm_tr142_veip_entry_get(f);
            const vlm_tr142_connection_list_t *c = vlm_tr142_connection_entry_get(f);
            const bool wan_left = !gone(f % kWans + 1);
            EXPECT_EQ(n != nullptr, !gone(f)) << "VEIP " << f;
            EXPECT_EQ(c != nullptr, !gone(f) && wan_left) << "connection " << f;
            if (n) {
                EXPECT_EQ(n->veip_info.connectionId, f);
            }
            if (c) {
                EXPECT_EQ(c->connectionId, f);
            }
        }
        for (unsigned i = 1; i <= kWans; i++) {
            const vlm_tr142_waninfo_list_t *w = vlm_tr142_waninfo_entry_get(i);
            EXPECT_EQ(w != nullptr, !gone(i)) << "WAN " << i;
            if (w) {
                EXPECT_EQ(w->ifIndex, i);
                EXPECT_EQ(w->flow_num, vlm_tr142_connection_get_flow_num_by_ifIndex(i)) << "WAN " << i;
            }
        }
        EXPECT_EQ(vlm_tr142_connection_entry_get(kFlows + 1), nullptr);
        EXPECT_EQ(vlm_tr142_waninfo_entry_get(kWans + 1), nullptr);
    }
    const auto violations = tr142_test::table_violations({true});
    EXPECT_TRUE(violations.empty()) << tr142_test::describe_violations(violations);
}

TEST_F(EngineIndex, WalksKeepArrivalOrderAndReaddedKeysGoLast)
{
    host::omci::veip_del(5);
    omci_dm_veip_info_t again = tr142_test::veip_vid(5, 9005, 6);
    host::omci::veip_set(&again);

    std::vector<unsigned> expected;
    for (unsigned f = 1; f <= kFlows; f++)
        if (f != 5)
            expected.push_back(f);
    expected.push_back(5);
    EXPECT_EQ(veip_ids(), expected);
    {
        mutex_guard lock(&update_waninfo_lock);
        const vlm_tr142_veipinfo_list_t *n = vlm_tr142_veip_entry_get(5);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->veip_info.flowId, 9005u) << "the new node, not the freed one";
    }
}

// A WAN's flow number follows the QoS expansion of the connections that
// hold it, and its carrier goes down with its last flow.
TEST_F(EngineIndex, FlowNumberFollowsQueuesAndCarrier)
{
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 3;
    ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
    {
        mutex_guard lock(&update_waninfo_lock);
        // WAN 2 carries flows 1, 301 and 601, three flows each.
        const vlm_tr142_waninfo_list_t *w = vlm_tr142_waninfo_entry_get(2);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->conn_num, 3u);
        EXPECT_EQ(w->flow_num, 9u);
    }
    host::omci::veip_del(1);
    host::omci::veip_del(301);
    mark();
    host::omci::veip_del(601);
    EXPECT_EQ(tr142_test::messages(events()), (std::vector<std::string>{"flow_id del 601@2", "carrier 2 off"}));
    const auto violations = tr142_test::table_violations({true});
    EXPECT_TRUE(violations.empty()) << tr142_test::describe_violations(violations);
}

} // namespace
