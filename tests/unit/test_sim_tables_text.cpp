// The module's debugfs files, as the runner's state views read them on
// both backends, must say what the module's tables hold: the same entries,
// ties, records and options as a walk of the tables themselves. Lines that
// do not parse are told; without debugfs the module runs as before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "backend_host.h"
#include "bindings.h"
#include "records.h"
#include "tables_text.h"
#include "tr142_test.h"

namespace {

using tr142_test::veip;
using tr142_test::veip_vid;

// Compares whole records, padding included, so it fits only records whose bytes were carried over
// whole, such as those the text files print in hexadecimal. A record rebuilt field by field could
// differ here in its padding alone.
bool same_bytes(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// What the tables hold, walked directly under their locks: the oracle.
tr142sim::TableSnapshot walk_tables()
{
    // The options and nl_pid are read before a lock is taken. The comparison therefore needs a
    // test that changes nothing between this walk and the debugfs read.
    tr142sim::TableSnapshot s;
    s.options.tr247 = g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip;
    s.options.tr247_rule_type = g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip;
    s.options.specific_rule = g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip;
    s.options.rule_type_for_pptp = g_vlm_tr142_ctrl.rule_type_for_pptp;
    s.options.device_type = g_vlm_tr142_ctrl.device_type;
    s.nl_pid = vlm_tr142_nl_pid;
    {
        // One lock covers the WANs, VEIPs, connections and QoS record, so the ties between them,
        // such as a connection's ifIndexes and a WAN's isRuleCfg, come from the same moment. The
        // block closes before the L2 lock is taken, so the three locks are not nested here.
        mutex_guard guard(&update_waninfo_lock);
        // Entries are pushed in list order. expect_same compares by position, so the files must
        // keep that order too: the same entries in another order fail.
        for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
            s.wans.push_back(tr142sim::SnapWan{w->ifIndex, w->vid, w->pri, w->type, w->mvid, w->isRuleCfg});
        for (auto *v : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list))
            s.veips.push_back(tr142sim::SnapVeip{v->veip_info, v->is_match_waninfo, v->isRuleCfg});
        for (auto *c : list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)) {
            tr142sim::SnapConnection sc;
            sc.connectionId = c->connectionId;
            sc.specific_rule = c->specific_rule;
            sc.valid_queue_num = c->valid_queue_num;
            // The count picks the used slots and the second bound keeps the read inside
            // flow_qos_config should the count exceed the array. valid_queue_num is stored uncut
            // above, so it may be larger than flowIds.size(); a count of 0 gives an empty list.
            for (std::uint32_t i = 0; i < c->valid_queue_num && i < VLM_TR142_FLOW_NUM_MAX; ++i)
                sc.flowIds.push_back(c->flow_qos_config[i].flowId);
            sc.vlan_rule = c->vlan_rule;
            for (auto *n : list_entries(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
                sc.ifIndexes.push_back(n->ifIndex);
            s.connections.push_back(std::move(sc));
        }
        s.qos = g_vlm_tr142_qosinfo;
        // Counted in the same locked block as the copy of the QoS record, so that the number and
        // the record it goes with cannot be from different moments.
        s.queues_in_use = vlm_tr142_qos_get_queue_num();
    }
    {
        mutex_guard guard(&g_vlm_tr142_l2info_lock);
        for (auto *n : list_entries(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list))
            s.l2.push_back(n->l2_info);
    }
    {
        mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
        for (auto *n : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list))
            s.mcbc.push_back(n->mc_bc_info);
    }
    return s;
}

// k is the side under test and h the oracle, whose sizes bound the loops. Each size is asserted
// before its loop, since indexing a shorter k would read past its end. A failed ASSERT leaves only
// this function: the calling test runs on.
void expect_same(const tr142sim::TableSnapshot &k, const tr142sim::TableSnapshot &h)
{
    EXPECT_EQ(k.options.tr247, h.options.tr247);
    EXPECT_EQ(k.options.tr247_rule_type, h.options.tr247_rule_type);
    EXPECT_EQ(k.options.specific_rule, h.options.specific_rule);
    EXPECT_EQ(k.options.rule_type_for_pptp, h.options.rule_type_for_pptp);
    EXPECT_EQ(k.options.device_type, h.options.device_type);
    EXPECT_EQ(k.nl_pid, h.nl_pid);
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
        // Compared as bytes because the veip file carries the whole record as one hexadecimal
        // field. A field that the module's text does not print by name is covered this way as
        // well.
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
        EXPECT_EQ(k.connections[i].ifIndexes, h.connections[i].ifIndexes);
        // The rule goes through the text as hexadecimal, like the VEIP record, so it is compared
        // whole; the other members of a connection are printed as numbers and lists and are
        // compared one by one.
        EXPECT_TRUE(
            same_bytes(&k.connections[i].vlan_rule, &h.connections[i].vlan_rule, sizeof h.connections[i].vlan_rule));
    }
    ASSERT_EQ(k.l2.size(), h.l2.size());
    for (std::size_t i = 0; i < h.l2.size(); ++i)
        EXPECT_TRUE(same_bytes(&k.l2[i], &h.l2[i], sizeof h.l2[i])) << "L2 " << i;
    ASSERT_EQ(k.mcbc.size(), h.mcbc.size());
    for (std::size_t i = 0; i < h.mcbc.size(); ++i)
        EXPECT_TRUE(same_bytes(&k.mcbc[i], &h.mcbc[i], sizeof h.mcbc[i])) << "MC/BC " << i;
    // The QoS record is told field by field: its padding is not compared.
    EXPECT_EQ(k.qos.qos_Enable, h.qos.qos_Enable);
    EXPECT_EQ(k.qos.qos_user_QueueNum, h.qos.qos_user_QueueNum);
    EXPECT_EQ(k.qos.qos_omci_QueueNum, h.qos.qos_omci_QueueNum);
    // Goes over the full array and not just the queues in use, so a queue line put at the wrong
    // index shows up as a difference in two places.
    for (unsigned i = 0; i < VLM_TR142_QUEUE_NUM_MAX; ++i) {
        SCOPED_TRACE("queue " + std::to_string(i));
        const vlm_tr142_qos_queue_conf_t &a = k.qos.queue[i], &b = h.qos.queue[i];
        EXPECT_EQ(a.enable, b.enable);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.priority, b.priority);
        EXPECT_EQ(a.weight, b.weight);
        EXPECT_EQ(a.pir, b.pir);
        EXPECT_EQ(a.cir, b.cir);
    }
    EXPECT_EQ(k.queues_in_use, h.queues_in_use);
}

// Registers an agent before each test, after the base set-up has loaded the module. Without it
// nl_pid would have no agent's value to compare, and the messages would have no receiver.
class SimTablesText : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        register_agent();
    }

    static tr142sim::TableSnapshot from_debugfs()
    {
        std::vector<std::string> problems;
        tr142sim::TableSnapshot s = tr142sim::snapshot_tables(&problems);
        // front() on an empty vector would be undefined, but gtest evaluates the streamed message
        // only when the check fails, and then there is at least one problem to print.
        EXPECT_TRUE(problems.empty()) << problems.front();
        return s;
    }
};

TEST_F(SimTablesText, ReadsWhatTheTablesHold)
{
    // The three options get three different values, 3, 2 and 0, so a reader that mixed up two of
    // them would fail. They are set before the first VEIP arrives because they choose what the
    // module installs for it.
    ASSERT_GT(option("rule_type_for_pptp", "3"), 0);
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "2"), 0);
    ASSERT_GT(option("device_type", "0"), 0);
    wan(10, 1, 10, 0, OMCI_MODE_PPPOE, 7);
    wan(12, 1, 30, 5, OMCI_MODE_IPOE);
    // Gives the wan file negative numbers: vid and pri of -1 must be read back as -1, while a
    // negative ifIndex is refused by the reader.
    wan(20, 1, -1, -1, OMCI_MODE_BRIDGE); // the transparent WAN
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    q.queue[0].weight = 30;
    q.queue[1].weight = 70;
    q.queue[1].type = static_cast<vlm_qos_queue_type_t>(1);
    // The top of the unsigned 32-bit range. A reader limited to signed 32-bit numbers would refuse
    // it or change it.
    q.queue[1].pir = 0xffffffffu;
    ASSERT_EQ(vlm_tr142_qos_queue_info_update(&q), 0);
    // The last argument is the VLAN id, so this VEIP meets WAN 10, whose vid is 10. The wildcard
    // below names no VLAN and can take several WANs, and the one with vid 70 finds no WAN that has
    // it.
    omci_dm_veip_info_t matched = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&matched), 0);
    omci_dm_veip_info_t wildcard = veip(0xFFFFFF, 200);
    ASSERT_EQ(*host::omci::veip_set(&wildcard), 0);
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

    const tr142sim::TableSnapshot walked = walk_tables();
    // What the comparison must cover: a connection holding several WANs,
    // an unmatched VEIP, one record of each list, QoS queues in use.
    bool several = false;
    for (const auto &c : walked.connections)
        several = several || c.ifIndexes.size() > 1;
    // Guards the test against itself: if the set-up stopped producing a connection with two or
    // more WANs, the comparison below would still pass while no longer covering lists with commas.
    ASSERT_TRUE(several);
    ASSERT_EQ(walked.veips.size(), 3u);
    ASSERT_EQ(walked.l2.size(), 1u);
    ASSERT_EQ(walked.mcbc.size(), 1u);
    // With a pid of 0 on both sides the comparison of nl_pid would prove nothing.
    ASSERT_NE(walked.nl_pid, 0);

    const tr142sim::TableSnapshot read = from_debugfs();
    expect_same(read, walked);
    // The bindings are worked out from both snapshots against the same switch rules, which shows
    // that the text is good enough for the view built on it. They are compared as lines so that a
    // failure prints readable text.
    EXPECT_EQ(tr142sim::bindings_lines(tr142sim::compute_bindings(read, host::sw::rules())),
              tr142sim::bindings_lines(tr142sim::compute_bindings(walked, host::sw::rules())));
}

// No room to run out of: a table longer than a page comes whole.
TEST_F(SimTablesText, LongTablesComeWhole)
{
    // The ifIndexes run from 100 to 299 and the VLAN ids from 10 to 209, so no two WANs share
    // either. The last entry read must then be 100 + 200 - 1 = 299.
    const unsigned n = 200;
    for (unsigned i = 0; i < n; ++i)
        ASSERT_GT(wan(100 + i, 1, static_cast<int>(10 + i), 0, OMCI_MODE_IPOE), 0);
    omci_dm_veip_info_t wildcard = veip(0xFFFFFF, 200); // holds every WAN
    ASSERT_EQ(*host::omci::veip_set(&wildcard), 0);
    const tr142sim::TableSnapshot read = from_debugfs();
    ASSERT_EQ(read.wans.size(), n);
    EXPECT_EQ(read.wans.back().ifIndex, 100 + n - 1);
    ASSERT_EQ(read.connections.size(), 1u);
    // All 200 ifIndexes sit on one connection line, so this checks a single long line, where the
    // WAN count above checks many short ones.
    EXPECT_EQ(read.connections[0].ifIndexes, walk_tables().connections[0].ifIndexes);
    // Proves the premise of the test: 200 lines of about 50 bytes make some 10000, well over a
    // 4096-byte page. With fewer WANs the checks above could pass without ever crossing a page.
    EXPECT_GT(host::debugfs::read("vlm_tr142/wan").text.size(), 4096u);
}

TEST_F(SimTablesText, TheFilesAreReadOnlyAndGoWithTheModule)
{
    for (const char *f : {"wan", "veip", "connections", "engine", "l2", "mcbc", "qos", "counters", "options"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(host::debugfs::mode(std::string("vlm_tr142/") + f), 0444u);
    }
    const auto counters = host::debugfs::read("vlm_tr142/counters");
    EXPECT_EQ(counters.ret, 0);
    // The whole text is pinned, field order included. Registering the agent in SetUp must not move
    // a counter, and resend_loop_max is the one value that is not zero at the start.
    EXPECT_EQ(counters.text,
              "send_success=0 send_fail=0 resend_success=0 resend_max=0 resend_loop_max=3 no_skb=0 no_mem=0\n");
    // An empty table gives an empty file: no heading and no blank line, which the reader would
    // otherwise have to skip.
    EXPECT_EQ(host::debugfs::read("vlm_tr142/wan").text, "");
    // Unloading must take the directory with its files. The module is loaded again afterwards,
    // which shows that the names are free for a second load and leaves the fixture with a loaded
    // module.
    unload();
    EXPECT_FALSE(host::debugfs::exists("vlm_tr142"));
    EXPECT_FALSE(host::debugfs::exists("vlm_tr142/wan"));
    load();
    EXPECT_TRUE(host::debugfs::exists("vlm_tr142/wan"));
}

// The engine file holds the three engine tables' lines, each after its
// table's name, and reads as the three files do.
TEST_F(SimTablesText, TheEngineFileHoldsTheThreeTables)
{
    register_agent();
    ASSERT_GT(wan(10, 1, 10, 0, OMCI_MODE_IPOE), 0);
    ASSERT_GT(wan(11, 1, 11, 0, OMCI_MODE_IPOE), 0);
    // One VEIP that meets WAN 10 and one, with VLAN 99, that meets neither WAN. The veip lines
    // then carry both kinds of state, while only the first makes a connection.
    omci_dm_veip_info_t matched = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&matched), 0);
    omci_dm_veip_info_t unmatched = veip_vid(2, 102, 99);
    ASSERT_EQ(*host::omci::veip_set(&unmatched), 0);
    const auto engine = host::debugfs::read("vlm_tr142/engine");
    ASSERT_EQ(engine.ret, 0);
    std::string expected;
    // The expected text is rebuilt from the separate files in the order wan, veip, connections.
    // getline drops the line end, so it is put back: "ifIndex=10 ..." becomes "table=wan
    // ifIndex=10 ..." and a newline. Nothing may change the tables between these reads.
    for (const char *t : {"wan", "veip", "connections"}) {
        std::istringstream lines(host::debugfs::read(std::string("vlm_tr142/") + t).text);
        for (std::string line; std::getline(lines, line);)
            expected += std::string("table=") + t + " " + line + "\n";
    }
    EXPECT_EQ(engine.text, expected);
    tr142sim::TableSnapshot s;
    std::vector<std::string> problems;
    // Parsed straight from the text already read, so the checks below rest on the engine file
    // alone and not on the three files beside it.
    tr142sim::parse_table_file("engine", engine.text, &s, &problems);
    EXPECT_TRUE(problems.empty());
    const tr142sim::TableSnapshot walked = walk_tables();
    ASSERT_EQ(s.wans.size(), 2u);
    ASSERT_EQ(s.veips.size(), 2u);
    ASSERT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(s.connections[0].ifIndexes, walked.connections[0].ifIndexes);
    EXPECT_EQ(s.veips[1].isRuleCfg, walked.veips[1].isRuleCfg);
    EXPECT_EQ(s.wans[0].isRuleCfg, walked.wans[0].isRuleCfg);
}

// Without debugfs the module starts, works and stops as with it.
TEST_F(SimTablesText, WithoutDebugfsTheModuleRunsAsBefore)
{
    // The module makes its files when it loads, so debugfs has to be switched off between an
    // unload and a load. The agent is registered anew because its registration went with the
    // unloaded module.
    unload();
    host::debugfs::set_present(false);
    load();
    EXPECT_FALSE(host::debugfs::exists("vlm_tr142"));
    EXPECT_TRUE(host::proc::exists("vlm_tr142/wan_info"));
    register_agent();
    ASSERT_GT(wan(10, 1, 10, 0, OMCI_MODE_IPOE), 0);
    omci_dm_veip_info_t matched = veip_vid(1, 101, 10);
    ASSERT_EQ(*host::omci::veip_set(&matched), 0);
    ASSERT_EQ(walk_tables().connections.size(), 1u);
    std::vector<std::string> problems;
    tr142sim::snapshot_tables(&problems);
    // One problem per file name: each file that cannot be read is told by itself, and the first
    // failure does not end the snapshot.
    EXPECT_EQ(problems.size(), tr142sim::table_file_names().size());
    // This unload still runs without debugfs and so covers stopping in that state. debugfs returns
    // before the last load, which leaves the fixture with a loaded module that has its files.
    unload();
    host::debugfs::set_present(true);
    load();
}

// Lines that do not parse are told with their file and line, and left out.
TEST(SimTablesTextParse, BadLinesAreToldAndLeftOut)
{
    // Two digits per byte: a 300-byte record takes 600 characters.
    const std::string hex300(2 * sizeof(omci_dm_veip_info_t), '0');
    struct Case {
        const char *file;
        std::string text;
        std::string problem;
    } cases[] = {
        {"wan", "ifIndex=5 vid=1 pri=0 type=1 mvid=0\n", "wan line 1: no isRuleCfg"},
        {"wan", "\nifIndex=5 vid=x pri=0 type=1 mvid=0 isRuleCfg=0\n",
         "wan line 2: vid is not a number in its range: x"},
        {"wan", "ifIndex=-1 vid=1 pri=0 type=1 mvid=0 isRuleCfg=0\n",
         "wan line 1: ifIndex is not a number in its range: -1"},
        {"wan", "ifIndex=5 vid=1 pri=0 type=1 mvid=0 isRuleCfg=256\n",
         "wan line 1: isRuleCfg is not a number in its range: 256"},
        {"veip", "connectionId=1 flowId=1 is_match_waninfo=0 isRuleCfg=0 record=00\n",
         "veip line 1: record holds 1 bytes, not 300"},
        {"veip", "connectionId=1 flowId=1 is_match_waninfo=0 isRuleCfg=0 record=" + hex300.substr(2) + "zz\n",
         "veip line 1: record is not hexadecimal"},
        {"connections", "connectionId=1 specific_rule=0 valid_queue_num=1 flowIds=1 ifIndexes=4,,5 vlan_rule=00\n",
         "connections line 1: ifIndexes is not a list of numbers: 4,,5"},
        {"engine", "table=l2 connectionId=1\n", "engine line 1: no table of the engine: l2"},
        {"engine", "ifIndex=5 vid=1 pri=0 type=1 mvid=0 isRuleCfg=0\n", "engine line 1: no table of the engine: "},
        {"engine", "table=wan ifIndex=5 vid=1 pri=0 type=1 mvid=0\n", "wan line 1: no isRuleCfg"},
        {"qos",
         "qos_Enable=0 qos_user_QueueNum=0 qos_omci_QueueNum=0 queues_in_use=1\nqueue=8 enable=0 type=0 "
         "priority=0 weight=0 pir=0 cir=0\n",
         "qos line 2: queue is not a number in its range: 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        tr142sim::TableSnapshot s;
        std::vector<std::string> problems;
        tr142sim::parse_table_file(c.file, c.text, &s, &problems);
        // The whole list is compared, so a second complaint about the same line fails as much as a
        // missing one.
        EXPECT_EQ(problems, std::vector<std::string>{c.problem});
        // A line with one bad field must add no half-filled entry, even when the fields before it
        // were good.
        EXPECT_TRUE(s.wans.empty() && s.veips.empty() && s.connections.empty());
    }
}

// Fields the reader does not know are skipped, so the files may grow.
TEST(SimTablesTextParse, UnknownFieldsAreSkippedAndEmptyListsRead)
{
    tr142sim::TableSnapshot s;
    std::vector<std::string> problems;
    // Two digits per byte, all f, so each byte of the rule must come out as 0xff. The check of the
    // first and last byte below then shows that the record was filled from end to end.
    const std::string rule(2 * sizeof(vlm_tr142_vlan_rule_t), 'f');
    tr142sim::parse_table_file("connections",
                               "connectionId=9 specific_rule=1 valid_queue_num=0 later=x flowIds=- ifIndexes=- "
                               "vlan_rule=" +
                                   rule + "\n",
                               &s, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(s.connections[0].connectionId, 9u);
    EXPECT_EQ(s.connections[0].specific_rule, 1u);
    // A lone "-" stands for an empty list. It must not be read as a number or told as a problem,
    // and the unknown field "later" in the middle of the line must not disturb those that follow.
    EXPECT_TRUE(s.connections[0].flowIds.empty() && s.connections[0].ifIndexes.empty());
    const auto *bytes = reinterpret_cast<const unsigned char *>(&s.connections[0].vlan_rule);
    EXPECT_EQ(bytes[0], 0xff);
    EXPECT_EQ(bytes[sizeof(vlm_tr142_vlan_rule_t) - 1], 0xff);
}

} // namespace
