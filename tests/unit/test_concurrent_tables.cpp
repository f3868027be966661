// The tables driven from several threads at once, as the OMCI manager, the
// proc writer and the control device do: the lock keeps the tables whole.
#include "test_veip_support.h"

#include <atomic>
#include <thread>

namespace {

// A multiple of 2, 3 and 5, so the modulo patterns in the loops below run through whole cycles.
constexpr int kRounds = 150;

class ConcurrentTables : public tr142_test::ModuleTest {};

// Four threads change VEIPs, WANs, queue settings and an L2 flow at once. The order of their steps
// is left open, so the checks wait until all have finished and the leftovers are removed.
TEST_F(ConcurrentTables, TablesStayConsistent)
{
    register_agent();
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_OFF);
    WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, TR142_RULE_TYPE_ALL);
    WRITE_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip, 1);
    vlm_tr142_waninfo_update(1, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE, 0, 0, 0);

    std::atomic<bool> go{false};
    auto start = [&go] {
        // Holds each thread until all four exist; otherwise the first could be done before the
        // last one starts.
        while (!go.load())
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kRounds; i++) {
            const unsigned id = 10 + static_cast<unsigned>(i % 5);
            omci_dm_veip_info_t rec =
                i % 3 ? tr142_test::veip(id, id * 10) : tr142_test::veip_untagged_pppoe(id, id * 10);
            host::omci::veip_set(&rec);
            // Five ids against a delete in every second round: each id is sometimes deleted and
            // sometimes set again while present. The last five rounds delete 10, 12 and 14 and
            // leave 11 and 13.
            if (i % 2)
                host::omci::veip_del(id);
        }
    });
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kRounds; i++) {
            const unsigned ifIndex = 2 + static_cast<unsigned>(i % 3);
            vlm_tr142_waninfo_update(ifIndex, TR142_ACTION_ADD, i % 2 ? -1 : 100, -1, OMCI_MODE_IPOE, 0, 0, 0);
            if (i % 2)
                vlm_tr142_waninfo_update(ifIndex, TR142_ACTION_DELETE, 0, 0, 0, 0, 0, 0);
        }
    });
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kRounds; i++) {
            vlm_tr142_qos_queues_t q{};
            q.qos_Enable = 1;
            // Cycles through 1, 2 and 3 queues while the other threads create and remove
            // connections.
            q.qos_user_QueueNum = static_cast<std::uint8_t>(1 + i % 3);
            vlm_tr142_qos_queue_info_update(&q);
        }
    });
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kRounds; i++) {
            omci_dm_l2_info_t l2{};
            l2.connectionId = 99;
            l2.direction = OMCI_RULE_DIR_BOTH;
            host::omci::l2_set(&l2);
            host::omci::l2_del(99);
        }
    });
    go = true;
    for (auto &t : threads)
        t.join();

    // Which entries remain depends on the last rounds, so the whole id range is deleted, including
    // entries already gone, and WAN 1 from the setup with them.
    for (unsigned id = 10; id < 15; id++)
        host::omci::veip_del(id);
    for (unsigned ifIndex = 1; ifIndex < 5; ifIndex++)
        vlm_tr142_waninfo_update(ifIndex, TR142_ACTION_DELETE, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(tr142_test::connection_count(), 0u) << "every connection went with its VEIP or WAN";
    for (unsigned id = 10; id < 15; id++)
        EXPECT_TRUE(host::sw::rules_of(id).empty()) << id;
    for (const auto &flow : host::omci::flows())
        EXPECT_TRUE(flow.expanded.empty()) << "flow " << flow.qos.flowId << " left expanded";
}

} // namespace
