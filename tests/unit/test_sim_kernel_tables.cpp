// The kernel layer's copy of the module's tables (what tr142sim's kernel
// backend reads in the guest), taken here on the hosted platform, must read
// as the hosted copy does: the same entries, ties, records and options. A
// table longer than the copy's room must be told, not shortened silently.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bindings.h"
#include "kernel_tables.h"
#include "records.h"
#include "tr142_test.h"
#include "tr142k_glue.h"

namespace {

using tr142_test::veip;
using tr142_test::veip_vid;

// Padding bytes count too, so this suits only records that both copies take over byte for byte. A
// record rebuilt field by field could differ in its padding and fail though each field agreed.
bool same_bytes(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// The kernel layer's copy comes first, the hosted one second. The ASSERTs inside return from this
// helper only, so after a size mismatch the calling test still goes on to its next line.
void expect_same(const tr142sim::TableSnapshot &k, const tr142sim::TableSnapshot &h)
{
    EXPECT_EQ(k.options.tr247, h.options.tr247);
    EXPECT_EQ(k.options.tr247_rule_type, h.options.tr247_rule_type);
    EXPECT_EQ(k.options.specific_rule, h.options.specific_rule);
    EXPECT_EQ(k.options.rule_type_for_pptp, h.options.rule_type_for_pptp);
    EXPECT_EQ(k.options.device_type, h.options.device_type);
    EXPECT_EQ(k.nl_pid, h.nl_pid);
    // The loop below runs to the hosted size but indexes both vectors, so a shorter kernel copy
    // would be read past its end if this did not stop first. The same holds for each list that
    // follows.
    ASSERT_EQ(k.wans.size(), h.wans.size());
    for (std::size_t i = 0; i < h.wans.size(); ++i) {
        SCOPED_TRACE("WAN " + std::to_string(h.wans[i].ifIndex));
        EXPECT_EQ(k.wans[i].ifIndex, h.wans[i].ifIndex);
        EXPECT_EQ(k.wans[i].vid, h.wans[i].vid);
        EXPECT_EQ(k.wans[i].pri, h.wans[i].pri);
        EXPECT_EQ(k.wans[i].type, h.wans[i].type);
        EXPECT_EQ(k.wans[i].mvid, h.wans[i].mvid);
        EXPECT_EQ(k.wans[i].isRuleCfg, h.wans[i].isRuleCfg);
    }
    ASSERT_EQ(k.veips.size(), h.veips.size());
    for (std::size_t i = 0; i < h.veips.size(); ++i) {
        // Only the nested info record is compared as bytes. The two flags beside it are compared
        // by value, so padding in the enclosing entry has no say.
        EXPECT_TRUE(same_bytes(&k.veips[i].info, &h.veips[i].info, sizeof h.veips[i].info)) << "VEIP " << i;
        EXPECT_EQ(k.veips[i].is_match_waninfo, h.veips[i].is_match_waninfo);
        EXPECT_EQ(k.veips[i].isRuleCfg, h.veips[i].isRuleCfg);
    }
    ASSERT_EQ(k.connections.size(), h.connections.size());
    for (std::size_t i = 0; i < h.connections.size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(h.connections[i].connectionId));
        EXPECT_EQ(k.connections[i].connectionId, h.connections[i].connectionId);
        EXPECT_EQ(k.connections[i].specific_rule, h.connections[i].specific_rule);
        EXPECT_EQ(k.connections[i].valid_queue_num, h.connections[i].valid_queue_num);
        EXPECT_EQ(k.connections[i].flowIds, h.connections[i].flowIds);
        // The whole vector is compared, so the order of the ties counts and not just which WANs
        // are tied.
        EXPECT_EQ(k.connections[i].ifIndexes, h.connections[i].ifIndexes);
        EXPECT_TRUE(
            same_bytes(&k.connections[i].vlan_rule, &h.connections[i].vlan_rule, sizeof h.connections[i].vlan_rule));
    }
    ASSERT_EQ(k.l2.size(), h.l2.size());
    for (std::size_t i = 0; i < h.l2.size(); ++i)
        EXPECT_TRUE(same_bytes(&k.l2[i], &h.l2[i], sizeof h.l2[i])) << "L2 " << i;
    ASSERT_EQ(k.mcbc.size(), h.mcbc.size());
    for (std::size_t i = 0; i < h.mcbc.size(); ++i)
        EXPECT_TRUE(same_bytes(&k.mcbc[i], &h.mcbc[i], sizeof h.mcbc[i])) << "MC/BC " << i;
    EXPECT_TRUE(same_bytes(&k.qos, &h.qos, sizeof h.qos));
    EXPECT_EQ(k.queues_in_use, h.queues_in_use);
}

class SimKernelTables : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent();
    }

    // The kernel layer's copy, into a record full of garbage first.
    static tr142sim::TableSnapshot kernel_copy(std::vector<std::string> *short_tables, tr142k_tables *keep = nullptr)
    {
        auto rec = std::make_unique<tr142k_tables>();
        // A field that the hook left unwritten would read as 0xa5 bytes, not as a plausible zero,
        // and so would not match the hosted copy by luck.
        std::memset(rec.get(), 0xa5, sizeof *rec);
        tr142_tables_read_hook(rec.get());
        // The raw record is saved before conversion because its counts say how much there was to
        // copy, while the snapshot holds only what fitted. The target must be a whole
        // tr142k_tables.
        if (keep)
            std::memcpy(keep, rec.get(), sizeof *rec);
        return tr142sim::tables_from_record(*rec, short_tables);
    }
};

TEST_F(SimKernelTables, ReadsAsTheHostedCopy)
{
    // The values 3, 2 and 0 all differ, so a copy that mixed up two of these options could not
    // pass by chance.
    ASSERT_GT(option("rule_type_for_pptp", "3"), 0);
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "2"), 0);
    ASSERT_GT(option("device_type", "0"), 0);
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE, 7);
    wan(12, 1, 30, 5, OMCI_MODE_IPOE);
    wan(20, 1, -1, -1, OMCI_MODE_BRIDGE); // the transparent WAN
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    q.queue[0].weight = 30;
    q.queue[1].weight = 70;
    ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
    omci_dm_veip_info_t matched = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&matched), 0);
    omci_dm_veip_info_t wildcard = veip(0xFFFFFF, 200);
    ASSERT_EQ(*host::omci::veip_set(&wildcard), 0);
    // VID 70 is on none of the WANs above, whose VIDs are 10, 30 and -1, so this VEIP supplies the
    // unmatched case.
    omci_dm_veip_info_t unmatched = veip_vid(7, 107, 70);
    ASSERT_EQ(*host::omci::veip_set(&unmatched), 0);
    omci_dm_l2_info_t l2{};
    l2.connectionId = 40;
    l2.flowId = 44;
    l2.direction = OMCI_RULE_DIR_BOTH;
    l2.ingressPortMask = 0x3;
    ASSERT_EQ(*host::omci::l2_set(&l2), 0);
    omci_dm_ds_bc_mc_info_t mc{};
    mc.connectionId = 50;
    mc.isMcRule = 1;
    mc.filterRule.flowId = 55;
    ASSERT_EQ(*host::omci::mcbc_set(&mc), 0);

    // Taken after the last table change. Nothing is written between this and the kernel layer's
    // copy, so both describe the same state.
    const tr142sim::TableSnapshot hosted = tr142sim::snapshot_tables();
    // What the comparison must cover: a connection holding several WANs,
    // an unmatched VEIP, one record of each list, QoS queues in use.
    bool several = false;
    for (const auto &c : hosted.connections)
        several = several || c.ifIndexes.size() > 1;
    // These checks keep the comparison from passing on nothing: with empty lists the loops in
    // expect_same would not run once.
    ASSERT_TRUE(several);
    ASSERT_EQ(hosted.veips.size(), 3u);
    ASSERT_EQ(hosted.l2.size(), 1u);
    ASSERT_EQ(hosted.mcbc.size(), 1u);

    std::vector<std::string> short_tables;
    const tr142sim::TableSnapshot kernel = kernel_copy(&short_tables);
    EXPECT_TRUE(short_tables.empty());
    expect_same(kernel, hosted);
    // Both sides get the same switch rules, so a difference in the printed bindings can come only
    // from the tables.
    EXPECT_EQ(tr142sim::bindings_lines(tr142sim::compute_bindings(kernel, host::sw::rules())),
              tr142sim::bindings_lines(tr142sim::compute_bindings(hosted, host::sw::rules())));
}

TEST_F(SimKernelTables, MoreWansThanTheRoomAreToldAndTheTiesStayWhole)
{
    // Two WANs more than fit, so the cut shows as a count and as a known last entry.
    const unsigned n = TR142K_TABLES_MAX_WANS + 2;
    for (unsigned i = 0; i < n; ++i)
        ASSERT_GT(wan(100 + i, 1, static_cast<int>(10 + i), 0, OMCI_MODE_IPOE), 0);
    omci_dm_veip_info_t wildcard = veip(0xFFFFFF, 200); // holds every WAN
    ASSERT_EQ(*host::omci::veip_set(&wildcard), 0);

    std::vector<std::string> short_tables;
    auto rec = std::make_unique<tr142k_tables>();
    const tr142sim::TableSnapshot kernel = kernel_copy(&short_tables, rec.get());
    // The record's nwans is the full number, not the number of entries stored. That is how the
    // reader can report both figures in the message below.
    EXPECT_EQ(rec->nwans, n);
    EXPECT_EQ(short_tables, (std::vector<std::string>{"the copy of the module's tables holds " +
                                                      std::to_string(TR142K_TABLES_MAX_WANS) + " of its " +
                                                      std::to_string(n) + " WANs"}));
    ASSERT_EQ(kernel.wans.size(), TR142K_TABLES_MAX_WANS);
    // WAN i has ifIndex 100 + i and the entries kept are i = 0 to the maximum less one. The two
    // added last are the ones left out.
    EXPECT_EQ(kernel.wans.back().ifIndex, 100 + TR142K_TABLES_MAX_WANS - 1);
    const tr142sim::TableSnapshot hosted = tr142sim::snapshot_tables();
    ASSERT_EQ(kernel.connections.size(), 1u);
    ASSERT_EQ(hosted.connections.size(), 1u);
    // Ties have a room of their own, so the connection still names the two WANs that were cut from
    // the WAN list. Code that uses such a snapshot can't assume that a tied ifIndex has a WAN
    // entry.
    EXPECT_EQ(kernel.connections[0].ifIndexes.size(), n);
    EXPECT_EQ(kernel.connections[0].ifIndexes, hosted.connections[0].ifIndexes);
}

// Ties past the room: each connection keeps those that fit, in its order.
TEST(SimKernelTableRecord, TiesPastTheRoomAreToldAndCutWhereTheRoomEnds)
{
    // The record is filled by hand without the module, so the ties can be placed exactly across
    // the end of the room.
    auto rec = std::make_unique<tr142k_tables>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->nconnections = 2;
    rec->nties = TR142K_TABLES_MAX_TIES + 3;
    rec->connections[0].connectionId = 1;
    rec->connections[0].first_tie = 0;
    rec->connections[0].nties = TR142K_TABLES_MAX_TIES - 2;
    rec->connections[1].connectionId = 2;
    // The second connection starts two slots before the end of the room and claims five ties, so
    // three of them have no slot. Together with the first connection's share this makes the
    // maximum plus 3, as nties says.
    rec->connections[1].first_tie = TR142K_TABLES_MAX_TIES - 2;
    rec->connections[1].nties = 5;
    // Each slot holds 1000 plus its own index, so a value in the result tells which slot it was
    // read from.
    for (unsigned i = 0; i < TR142K_TABLES_MAX_TIES; ++i)
        rec->ties[i] = 1000 + i;
    std::vector<std::string> short_tables;
    const auto s = tr142sim::tables_from_record(*rec, &short_tables);
    EXPECT_EQ(short_tables,
              (std::vector<std::string>{"the copy of the module's tables holds " +
                                        std::to_string(TR142K_TABLES_MAX_TIES) + " of its " +
                                        std::to_string(TR142K_TABLES_MAX_TIES + 3) + " ties of connections to WANs"}));
    ASSERT_EQ(s.connections.size(), 2u);
    EXPECT_EQ(s.connections[0].ifIndexes.size(), TR142K_TABLES_MAX_TIES - 2);
    // Of the five ties claimed only the last two slots exist, and those two must come back in slot
    // order.
    EXPECT_EQ(s.connections[1].ifIndexes,
              (std::vector<std::uint32_t>{1000 + TR142K_TABLES_MAX_TIES - 2, 1000 + TR142K_TABLES_MAX_TIES - 1}));
}

} // namespace
