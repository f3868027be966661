// Contract of the hosted OMCI data-model manager: table registration, slot
// callers and the QoS flow table with expansion and fold back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "harness.h"
#include "omci_dm_cb.h"

namespace {

// Resets the host before each test, which clears the registered table, the flows and the trace,
// and checks afterwards that no allocation is left. The tests act as the module through the
// omci_dmm_ calls and as the manager through host::omci.
class HostOmci : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u); }

    // Picks the data-model events out of the trace in their original order, so indexes such as
    // events[1] count these calls alone.
    static std::vector<host::Event> omci_events()
    {
        std::vector<host::Event> out;
        for (auto &e : host::trace())
            if (e.kind == host::EventKind::Omci)
                out.push_back(e);
        return out;
    }
};

omci_dm_flow_config_t flow(unsigned int id, unsigned int priority, unsigned int pir = 0, unsigned int cir = 0,
                           unsigned int type = 0, unsigned int weight = 0)
{
    // Starts from a zeroed record, so fields the caller leaves out are 0 and same() can compare
    // whole records.
    omci_dm_flow_config_t c{};
    c.flowId = id;
    c.priority = priority;
    c.pir = pir;
    c.cir = cir;
    c.scheduleType = type;
    c.Weight = weight;
    return c;
}

// Copies n consecutive records as raw bytes, the form in which the trace keeps them. The pointer
// must cover all n.
std::vector<std::uint8_t> bytes_of(const omci_dm_flow_config_t *c, std::size_t n)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(c);
    return std::vector<std::uint8_t>(p, p + n * sizeof(*c));
}

// Compares every byte, so the flow id counts as well as the QoS values.
bool same(const omci_dm_flow_config_t &a, const omci_dm_flow_config_t &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// ------------------------------------------------------ callback table --

unsigned int g_deleted = 0;
// Returns 3 rather than 0 so that the test can see the slot's own result being passed back.
int veip_del(unsigned int connectionId)
{
    g_deleted = connectionId;
    return 3;
}

// Mixes both arguments into the output, so swapped or lost ones show: port 2 and limiter 5 give 2
// * 10 + 5 = 25.
int maclimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
    *vlanGroupId = static_cast<int>(portId) * 10 + limiter;
    return 0;
}

TEST_F(HostOmci, SlotsAreCalledOnlyWhileRegisteredAndFilled)
{
    EXPECT_EQ(host::omci::veip_del(4), std::nullopt) << "no table";
    omci_dmm_cb_t table{};
    table.omci_dm_veip_info_del = veip_del;
    table.omci_dm_l2_vlanGroupMacLimit_add = maclimit_add;
    // The manager keeps the address, not a copy, as the check on table() shows. The table must
    // therefore live until it is unregistered.
    EXPECT_EQ(omci_dmm_cb_register(&table), 0);
    EXPECT_TRUE(host::omci::registered());
    EXPECT_EQ(host::omci::table(), &table);

    EXPECT_EQ(host::omci::veip_del(4), 3);
    EXPECT_EQ(g_deleted, 4u);
    int group = 0;
    EXPECT_EQ(host::omci::maclimit_add(2, 5, &group), 0);
    EXPECT_EQ(group, 25);
    // Nothing was put in this slot, and the answer is the same nullopt as with no table at all.
    EXPECT_EQ(host::omci::l2_del(4), std::nullopt) << "empty slot";

    EXPECT_EQ(omci_dmm_cb_unregister(), 0);
    EXPECT_FALSE(host::omci::registered());
    EXPECT_EQ(host::omci::veip_del(5), std::nullopt);
    // Still 4 and not 5, which proves that the call after unregistration did not reach the
    // callback.
    EXPECT_EQ(g_deleted, 4u);

    const auto events = omci_events();
    // Registering and unregistering are the two events; the slot calls in between leave none of
    // this kind.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].op, "omci_dmm_cb_register");
    EXPECT_EQ(events[1].op, "omci_dmm_cb_unregister");
}

// These three flags are shared between the test's threads, hence atomic. They order the run:
// callback entered, callback finished, unregistration returned.
std::atomic<bool> g_in_callback{false};
std::atomic<bool> g_unregistered{false};
std::atomic<bool> g_callback_done{false};

// Returns once the unregistration that the test started either waits for it
// or has returned without waiting; only the first is right.
int slow_veip_del(unsigned int)
{
    g_in_callback = true;
    // Holds the callback open until the other thread is seen waiting. The second condition ends
    // the loop if unregistration returns early, so that mistake gives a failed check instead of a
    // hang.
    while (host::omci::unregistrations_waiting() == 0 && !g_unregistered)
        std::this_thread::yield();
    EXPECT_FALSE(g_unregistered) << "unregistration returned while a callback ran";
    // Set as the last step before returning, so an unregistration that sees it false came back too
    // soon.
    g_callback_done = true;
    return 0;
}

TEST_F(HostOmci, UnregisterWaitsForARunningCallback)
{
    // The flags outlive a single run, so a repeated run would otherwise start with them already
    // set.
    g_in_callback = false;
    g_unregistered = false;
    g_callback_done = false;
    omci_dmm_cb_t table{};
    table.omci_dm_veip_info_del = slow_veip_del;
    omci_dmm_cb_register(&table);
    std::thread manager([] { EXPECT_EQ(host::omci::veip_del(1), 0); });
    // Unregistration may start only once the callback is inside. If it came first, the manager
    // thread would find no table and get nullopt instead of 0.
    while (!g_in_callback)
        std::this_thread::yield();
    // A plain bool is enough, because one thread writes it and the test reads it after joining
    // that thread.
    bool done_when_unregistered = false;
    std::thread module([&] {
        omci_dmm_cb_unregister();
        done_when_unregistered = g_callback_done;
        // Must follow the unregistration, since the callback takes this flag to mean that the call
        // has returned.
        g_unregistered = true;
    });
    manager.join();
    module.join();
    EXPECT_TRUE(done_when_unregistered);
    EXPECT_EQ(host::omci::unregistrations_waiting(), 0u);
}

// ----------------------------------------------------------- flow table --

TEST_F(HostOmci, GetReadsTheFlowTableAndZeroesUnknownFlows)
{
    host::omci::set_flow_qos(flow(7, 3, 1000, 500, 1, 20));
    omci_dm_flow_config_t cfg{};
    cfg.flowId = 7;
    EXPECT_EQ(omci_dmm_qos_flow_get(&cfg), 0);
    EXPECT_TRUE(same(cfg, flow(7, 3, 1000, 500, 1, 20)));

    // Filled with nines so that fields the get failed to clear would show. The flow id 8 must
    // survive and everything else become 0.
    omci_dm_flow_config_t unknown = flow(8, 9, 9, 9, 9, 9);
    EXPECT_EQ(omci_dmm_qos_flow_get(&unknown), 0);
    EXPECT_TRUE(same(unknown, flow(8, 0)));
    EXPECT_EQ(host::omci::flow_qos(8), std::nullopt) << "a get does not create a flow";

    const auto events = omci_events();
    // The two gets; storing a flow through set_flow_qos is not traced.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].op, "omci_dmm_qos_flow_get");
    EXPECT_EQ(events[0].scalar("flowId"), 7);
    ASSERT_NE(events[0].record("config"), nullptr);
    // The record in the trace holds the values filled in by the get, not the nearly empty one
    // passed in.
    EXPECT_EQ(events[0].record("config")->bytes, bytes_of(&cfg, 1));
}

TEST_F(HostOmci, SetStoresTheRecordsQos)
{
    omci_dm_flow_config_t cfg = flow(11, 2, 300, 100, 0, 0);
    EXPECT_EQ(omci_dmm_qos_flow_set(&cfg), 0);
    ASSERT_TRUE(host::omci::flow_qos(11).has_value());
    EXPECT_TRUE(same(*host::omci::flow_qos(11), cfg));
    const auto events = omci_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, "omci_dmm_qos_flow_set");
    EXPECT_EQ(events[0].scalar("flowId"), 11);
    EXPECT_EQ(events[0].record("config")->bytes, bytes_of(&cfg, 1));
}

TEST_F(HostOmci, ExpansionKeepsTheOwnIdFirstAndNumbersTheOthers)
{
    host::omci::set_flow_qos(flow(5, 1));
    // The ids are 0 on entry and are filled in by the call: the first record becomes flow 5
    // itself, the others get kFirstSubFlowId and the number after it. The priorities 7, 6 and 5
    // tell the records apart.
    omci_dm_flow_config_t cfg[3] = {flow(0, 7, 10), flow(0, 6, 20), flow(0, 5, 30)};
    EXPECT_EQ(omci_dmm_qos_flow_expand(5, 3, cfg), 0);
    EXPECT_EQ(cfg[0].flowId, 5u);
    EXPECT_EQ(cfg[1].flowId, host::omci::kFirstSubFlowId);
    EXPECT_EQ(cfg[2].flowId, host::omci::kFirstSubFlowId + 1);
    EXPECT_EQ(host::omci::expansion(5),
              (std::vector<unsigned int>{5, host::omci::kFirstSubFlowId, host::omci::kFirstSubFlowId + 1}));
    for (const auto &c : cfg) {
        ASSERT_TRUE(host::omci::flow_qos(c.flowId).has_value()) << c.flowId;
        // For flow 5 this also shows that priority 7 from the first record replaced the priority 1
        // stored before.
        EXPECT_TRUE(same(*host::omci::flow_qos(c.flowId), c)) << "each resulting flow has its record's QoS";
    }
    const auto events = omci_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, "omci_dmm_qos_flow_expand");
    EXPECT_EQ(events[0].scalar("flowId"), 5);
    EXPECT_EQ(events[0].scalar("num"), 3);
    ASSERT_NE(events[0].record("configs"), nullptr);
    EXPECT_EQ(events[0].record("configs")->bytes, bytes_of(cfg, 3)) << "the records as they are after the call";
}

TEST_F(HostOmci, ReExpansionForgetsTheOldSubFlowsAndFoldBackForgetsAll)
{
    omci_dm_flow_config_t four[4] = {flow(0, 1), flow(0, 2), flow(0, 3), flow(0, 4)};
    ASSERT_EQ(omci_dmm_qos_flow_expand(9, 4, four), 0);
    // Saves the three sub-flow ids that the second expansion has to forget; the own id 9 is left
    // out because it stays.
    const std::vector<unsigned int> old_ids = {four[1].flowId, four[2].flowId, four[3].flowId};

    omci_dm_flow_config_t two[2] = {flow(0, 1), flow(0, 2)};
    ASSERT_EQ(omci_dmm_qos_flow_expand(9, 2, two), 0);
    EXPECT_EQ(two[0].flowId, 9u);
    for (unsigned int id : old_ids) {
        EXPECT_EQ(host::omci::flow_qos(id), std::nullopt) << id;
        EXPECT_NE(two[1].flowId, id) << "ids are not reused";
    }
    EXPECT_EQ(host::omci::expansion(9), (std::vector<unsigned int>{9, two[1].flowId}));

    // A count of 1 is the fold back. The id 1234 is overwritten with 9, the expansion becomes
    // empty rather than a list of one, and flow 9 alone remains.
    omci_dm_flow_config_t one[1] = {flow(1234, 3)};
    ASSERT_EQ(omci_dmm_qos_flow_expand(9, 1, one), 0);
    EXPECT_EQ(one[0].flowId, 9u);
    EXPECT_TRUE(host::omci::expansion(9).empty());
    EXPECT_EQ(host::omci::flow_qos(two[1].flowId), std::nullopt);
    const auto flows = host::omci::flows();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0].qos.flowId, 9u);
}

TEST_F(HostOmci, ExpansionsOfDifferentFlowsGetDistinctIds)
{
    omci_dm_flow_config_t a[2] = {}, b[2] = {};
    ASSERT_EQ(omci_dmm_qos_flow_expand(1, 2, a), 0);
    ASSERT_EQ(omci_dmm_qos_flow_expand(2, 2, b), 0);
    // Numbering is shared by all flows, so two expansions never hold the same sub-flow id.
    EXPECT_NE(a[1].flowId, b[1].flowId);
    EXPECT_EQ(host::omci::expansion(1), (std::vector<unsigned int>{1, a[1].flowId}));
    EXPECT_EQ(host::omci::expansion(2), (std::vector<unsigned int>{2, b[1].flowId}));
    // Folding one back leaves the other alone.
    ASSERT_EQ(omci_dmm_qos_flow_expand(1, 1, a), 0);
    EXPECT_TRUE(host::omci::flow_qos(b[1].flowId).has_value());
}

struct NoEffectCase {
    const char *name;
    unsigned int num;
    bool null_configs;
};

class ExpandWithoutEffect : public HostOmci, public ::testing::WithParamInterface<NoEffectCase> {};

TEST_P(ExpandWithoutEffect, RefusedAndNothingChanges)
{
    // A valid expansion of flow 3 goes first, so that a refused call has something it could
    // damage.
    omci_dm_flow_config_t two[2] = {};
    ASSERT_EQ(omci_dmm_qos_flow_expand(3, 2, two), 0);
    const auto before = host::omci::flows();
    omci_dm_flow_config_t cfg[1] = {flow(77, 1)};
    // One case passes a count of 0 with a valid record, the other a count of 2 with a null
    // pointer. The id 77 must stay as it was, because an accepted call would write 3 there.
    EXPECT_EQ(omci_dmm_qos_flow_expand(3, GetParam().num, GetParam().null_configs ? nullptr : cfg), -1);
    EXPECT_EQ(cfg[0].flowId, 77u);
    EXPECT_EQ(host::omci::flows().size(), before.size());
    EXPECT_EQ(host::omci::expansion(3), (std::vector<unsigned int>{3, two[1].flowId}));
    const auto events = omci_events();
    // The refused call is traced too, as the second event and with its result -1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].result, -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandWithoutEffect,
                         ::testing::Values(NoEffectCase{"NumZero", 0, false}, NoEffectCase{"NullConfigs", 2, true}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(HostOmci, ResetForgetsTableAndFlows)
{
    omci_dmm_cb_t table{};
    // The table is a local variable and is not unregistered here; the reset is what drops the
    // manager's pointer to it.
    omci_dmm_cb_register(&table);
    host::omci::set_flow_qos(flow(1, 1));
    omci_dm_flow_config_t two[2] = {};
    omci_dmm_qos_flow_expand(1, 2, two);
    host::reset();
    EXPECT_FALSE(host::omci::registered());
    EXPECT_TRUE(host::omci::flows().empty());
    omci_dm_flow_config_t again[2] = {};
    omci_dmm_qos_flow_expand(1, 2, again);
    // Before the reset this number was already given out, so getting it again shows that the
    // counter restarted.
    EXPECT_EQ(again[1].flowId, host::omci::kFirstSubFlowId) << "numbering starts afresh";
}

} // namespace
