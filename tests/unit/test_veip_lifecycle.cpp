// The VEIP list itself: what the OMCI callbacks store, refuse and free.
#include "test_veip_support.h"

namespace {

using tr142_test::logs_of;
using tr142_test::veip_flags;
using tr142_test::VeipFlags;

// Copies the ids out under the lock, so a test can compare the order after it is released. A
// caller that already holds update_waninfo_lock must not call this, since it takes that mutex
// itself.
std::vector<unsigned> veip_order()
{
    mutex_guard lock(&update_waninfo_lock);
    std::vector<unsigned> out;
    for (auto *node : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list))
        out.push_back(node->veip_info.connectionId);
    return out;
}

class VeipList : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        tr142_test::ModuleTest::SetUp();
        register_agent();
        // Leaves the events of the registration out of what events() shows, so a test can expect
        // an exact list.
        mark();
    }
};

// A set called with the lock already held; taking it again would abort.
// The compile-time lock analysis refuses such a call, so it is made outside it.
int null_set_holding_the_lock() NO_THREAD_SAFETY_ANALYSIS
{
    mutex_guard lock(&update_waninfo_lock);
    return vlm_tr142_veip_info_set(nullptr);
}

TEST_F(VeipList, NullRecordIsRefusedWithoutTakingTheLock)
{
    EXPECT_EQ(null_set_holding_the_lock(), -1);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_veip_info_set] pVeipInfo is NULL!\n"}));
    // With the level off the refusal still returns -1 but leaves no event, so the result does not
    // hang on logging.
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_OFF);
    mark();
    EXPECT_EQ(vlm_tr142_veip_info_set(nullptr), -1);
    EXPECT_TRUE(events().empty());
}

TEST_F(VeipList, SetWithoutMemoryLeavesTheListAlone)
{
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    // Makes the allocation fail: the set reports -1, and neither a log line nor a message may
    // follow.
    host::fail("kmalloc");
    EXPECT_EQ(host::omci::veip_set(&rec), -1);
    EXPECT_TRUE(veip_order().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(VeipList, RecordsAreKeptInArrivalOrderAndReplacedInPlace)
{
    // The ids are out of numeric order, so reading back 9, 7, 8 shows appending and not sorting.
    for (unsigned id : {9u, 7u, 8u}) {
        omci_dm_veip_info_t rec = tr142_test::veip(id, id * 10);
        ASSERT_EQ(host::omci::veip_set(&rec), 0);
    }
    omci_dm_veip_info_t again = tr142_test::veip(7, 71);
    again.dsPriority = 4;
    mark();
    ASSERT_EQ(host::omci::veip_set(&again), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{"[vlm_tr142_veip_info_set] Update connectionId 7\n"}));
    EXPECT_EQ(veip_order(), (std::vector<unsigned>{9, 7, 8}));
    // Held to the end of the test because the node is read through a pointer into the list. It
    // comes after veip_order(), which takes the same lock.
    mutex_guard lock(&update_waninfo_lock);
    const vlm_tr142_veipinfo_list_t *node = vlm_tr142_veip_entry_get(7);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->veip_info.flowId, 71u);
    EXPECT_EQ(node->veip_info.dsPriority, 4u);
}

TEST_F(VeipList, ReplacingSetKeepsTheFlags)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    // The first set matched WAN 10. The new filter would fail that match, yet the flags and the
    // interface list stay: a replacing set does not take the flow off its WAN.
    rec.usFilterRule.filterMask = OMCI_DM_FILTER_OUTER_TAGIf_BIT;
    rec.usFilterRule.outerTagIf = 1; // matches no WAN any more
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    EXPECT_EQ(veip_flags(7), (VeipFlags{1, TR142_RULE_TYPE_SMUX}));
    EXPECT_EQ(tr142_test::ifindexes_of(7), (std::vector<unsigned>{10}));
}

TEST_F(VeipList, WithoutWansEvenTr247SendsNothing)
{
    // Turned on before mark(), so that the empty story covers the set alone.
    option("tr247_set_rule_for_unmatched_veip", "1");
    mark();
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    EXPECT_TRUE(tr142_test::story(events()).empty());
    EXPECT_EQ(veip_order(), (std::vector<unsigned>{7}));
}

TEST_F(VeipList, ReplayWithoutWanEntryIsRefused)
{
    // The refusal must show with the MCAST bit alone. The result is 0, so the log line is the one
    // sign of it here.
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_MCAST);
    mutex_guard lock(&update_waninfo_lock);
    EXPECT_EQ(vlm_tr142_veip_rule_update_by_waninfo(nullptr, TR142_ACTION_ADD), 0);
    EXPECT_EQ(logs_of(events()),
              (std::vector<std::string>{"[vlm_tr142_veip_rule_update_by_waninfo] Error Argument !!\n"}));
}

TEST_F(VeipList, FreeLogsEachNodeAndTellsNobody)
{
    wan(10, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    for (unsigned id : {9u, 7u}) {
        omci_dm_veip_info_t rec = tr142_test::veip(id, id * 10);
        ASSERT_EQ(host::omci::veip_set(&rec), 0);
    }
    mark();
    // Called without the lock. The flows sat on WAN 10, but no flow_id del is sent; the list is
    // just emptied, head first.
    EXPECT_EQ(vlm_tr142_veip_info_free(), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_veip_info_free] Free connectionId: 9\n",
                                     "[vlm_tr142_veip_info_free] Free connectionId: 7\n",
                                 }));
    EXPECT_TRUE(tr142_test::story(events()).empty());
    EXPECT_TRUE(veip_order().empty());
    EXPECT_EQ(vlm_tr142_veip_info_free(), 0) << "an empty list is fine";
}

} // namespace
