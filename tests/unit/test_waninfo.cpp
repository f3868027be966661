// The user WAN table: results, the order of what a change sets off, and the
// table's release at module stop.
#include "test_veip_support.h"

namespace {

using tr142_test::logs_of;
using tr142_test::messages;
using tr142_test::sent_messages;
using tr142_test::story;

// The expected texts below spell these indexes out, as in "7@10" and "carrier 20 on", so a new
// value here has to be carried over there.
constexpr unsigned kTransparent = 10;
constexpr unsigned kRouted = 20;

// Filled by position in wan_values(): the order of the members, that initialiser and the literals
// in the tests must change together, as the compiler cannot notice two swapped ints.
struct WanValues {
    int vid, pri, type, mvid, omci_configured, omci_if_id, isRuleCfg;
    bool operator==(const WanValues &) const = default;
};

// Returns a copy, as the entry may be changed or freed once the lock is released. No value means
// that the index is not in the table.
std::optional<WanValues> wan_values(unsigned ifIndex)
{
    mutex_guard lock(&update_waninfo_lock);
    const vlm_tr142_waninfo_list_t *w = vlm_tr142_waninfo_entry_get(ifIndex);
    if (!w)
        return std::nullopt;
    return WanValues{w->vid, w->pri, w->type, w->mvid, w->omci_configured, w->omci_if_id, w->isRuleCfg};
}

std::vector<unsigned> table_order()
{
    mutex_guard lock(&update_waninfo_lock);
    std::vector<unsigned> out;
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
        out.push_back(w->ifIndex);
    return out;
}

class WanInfo : public tr142_test::ModuleTest {
protected:
    void SetUp() override
    {
        tr142_test::ModuleTest::SetUp();
        register_agent();
        mark();
    }
};

TEST_F(WanInfo, AddCreatesOneEntryAndASecondAddUpdatesIt)
{
    EXPECT_EQ(vlm_tr142_waninfo_update(10, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE, 50, 1, 9), 0);
    EXPECT_EQ(wan_values(10), (WanValues{100, 3, OMCI_MODE_IPOE, 50, 1, 9, 0}));
    // Each value differs from the first call, so one left over from it would show.
    EXPECT_EQ(vlm_tr142_waninfo_update(10, TR142_ACTION_ADD, 200, 4, OMCI_MODE_PPPOE, 60, 0, 2), 0);
    EXPECT_EQ(wan_values(10), (WanValues{200, 4, OMCI_MODE_PPPOE, 60, 0, 2, 0}));
    EXPECT_EQ(table_order(), (std::vector<unsigned>{10}));

    const auto sent = sent_messages(events());
    // One message per call. The second still carries ADD although the entry existed: the action of
    // the request is passed on, not what was done to the table.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_MCAST);
    EXPECT_EQ(sent[1].mcast_ctrl_info.action, TR142_ACTION_ADD);
    EXPECT_EQ(sent[1].mcast_ctrl_info.ifInfo.vid, 200);
    EXPECT_TRUE(
        tr142_test::has_log(events(),
                            "[vlm_tr142_waninfo_update] Add ifIndex[10], vid = 200, pri = 4, type = 0, mvid = 60, "
                            "omci_configured = 0, omci_if_id = 2\n"));
}

TEST_F(WanInfo, UpdateOrDeleteOfAnAbsentIndexIsRefusedAndCallsNothing)
{
    // An entry for 10 is present, so the refusal of 11 comes from the lookup and not from an empty
    // table.
    ASSERT_EQ(vlm_tr142_waninfo_update(10, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE, 50, 0, 0), 0);
    // The casts give the list one element type. 7 is none of the named actions and is refused in
    // the same way.
    for (int action : {static_cast<int>(TR142_ACTION_UPDATE), static_cast<int>(TR142_ACTION_DELETE), 7}) {
        SCOPED_TRACE(action);
        mark();
        EXPECT_EQ(vlm_tr142_waninfo_update(11, action, 1, 1, OMCI_MODE_IPOE, 1, 0, 0), -EINVAL);
        EXPECT_TRUE(messages(events()).empty());
        EXPECT_EQ(logs_of(events()).size(), 1u) << "only the request line";
    }
    EXPECT_EQ(table_order(), (std::vector<unsigned>{10}));
}

TEST_F(WanInfo, AddWithoutMemoryLeavesTheTableAlone)
{
    host::fail("kmalloc");
    // The result is -ENOMEM here, unlike the plain -1 of the VEIP set, and no message goes out for
    // an entry that was not made.
    EXPECT_EQ(vlm_tr142_waninfo_update(10, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE, 50, 0, 0), -ENOMEM);
    EXPECT_TRUE(table_order().empty());
    EXPECT_TRUE(messages(events()).empty());
}

TEST_F(WanInfo, NewEntriesGoToTheTailAndDeleteRemovesOne)
{
    for (unsigned i : {30u, 10u, 20u})
        ASSERT_EQ(vlm_tr142_waninfo_update(i, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE, 0, 0, 0), 0);
    EXPECT_EQ(table_order(), (std::vector<unsigned>{30, 10, 20}));
    EXPECT_EQ(vlm_tr142_waninfo_update(10, TR142_ACTION_DELETE, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(table_order(), (std::vector<unsigned>{30, 20}));
}

TEST_F(WanInfo, DeleteTellsTheMulticastSideTheStoredValues)
{
    wan(10, TR142_ACTION_ADD, 100, 3, OMCI_MODE_IPOE, 50);
    mark();
    // The arguments are not the stored values: vid 1 against 100, mvid 4 against 50. The message
    // must show the stored ones, so they have to be read before the entry is freed.
    wan(10, TR142_ACTION_DELETE, 1, 2, 3, 4);
    const auto sent = sent_messages(events());
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_MCAST);
    const vlm_tr142_if_t &info = sent[0].mcast_ctrl_info.ifInfo;
    EXPECT_EQ(sent[0].mcast_ctrl_info.action, TR142_ACTION_DELETE);
    EXPECT_EQ(info.ifIndex, 10u);
    EXPECT_EQ(info.vid, 100);
    EXPECT_EQ(info.pri, 3);
    EXPECT_EQ(info.type, OMCI_MODE_IPOE);
    EXPECT_EQ(info.mvid, 50);
    EXPECT_FALSE(wan_values(10));
}

TEST_F(WanInfo, ConnectionFlagSurvivesUpdates)
{
    wan(20, TR142_ACTION_ADD, 100, 0, OMCI_MODE_IPOE);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    // The matched flow has set the flag. The calls below cannot pass it, so it survives because an
    // existing entry is updated in place.
    ASSERT_EQ(tr142_test::wan_rule_cfg(20), 1);

    EXPECT_EQ(vlm_tr142_waninfo_update(20, TR142_ACTION_UPDATE, 300, 5, OMCI_MODE_IPOE, 8, 1, 4), 0);
    EXPECT_EQ(wan_values(20), (WanValues{300, 5, OMCI_MODE_IPOE, 8, 1, 4, 1}));
    EXPECT_EQ(vlm_tr142_waninfo_update(20, TR142_ACTION_ADD, 301, 5, OMCI_MODE_IPOE, 8, 1, 4), 0);
    EXPECT_EQ(tr142_test::wan_rule_cfg(20), 1);
}

// With TR-247 on and a flow carried by the transparent WAN, the removal of
// that WAN first takes the flow off it, then replays, then tells the
// multicast side; no pass hands out rules on the WAN that goes.
TEST_F(WanInfo, DeletingTheTransparentWanRunsTheRemovalPassFirst)
{
    wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    option("tr247_set_rule_for_unmatched_veip", "1");
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    // 0 with SMUX rules marks a flow that matched no WAN and was given to the transparent one; a
    // matched flow shows 1 instead.
    ASSERT_EQ(tr142_test::veip_flags(7), (tr142_test::VeipFlags{0, TR142_RULE_TYPE_SMUX}));

    mark();
    wan(kTransparent, TR142_ACTION_DELETE, -1, -1, OMCI_MODE_BRIDGE);
    // The first log line shows the pass, the second that the replay refused the leaving WAN. No
    // flow_id add 7@10 may follow the removal, or rules would stay on an interface that is gone.
    EXPECT_EQ(story(events(), {"transparent veip rule", "Pass transparent WAN"}),
              (std::vector<std::string>{
                  "[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] remove transparent veip rule",
                  "flow_id del 7@10",
                  "[vlm_tr142_veip_rule_match] Pass transparent WAN",
                  "mcast 10 action 0",
              }));
    // Both flags are 0 and not -1: the record outlives the WAN and stays in the list without
    // rules.
    EXPECT_EQ(tr142_test::veip_flags(7), (tr142_test::VeipFlags{0, 0}));
    EXPECT_FALSE(wan_values(kTransparent));
}

TEST_F(WanInfo, WithTr247OnEveryOtherChangeRunsThePassBetweenReplayAndMulticast)
{
    wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    option("tr247_set_rule_for_unmatched_veip", "1");
    omci_dm_veip_info_t rec = tr142_test::veip(7, 70);
    ASSERT_EQ(host::omci::veip_set(&rec), 0);
    // The pass itself is seen through the UNI port type update that ends it.
    const std::vector<std::string> keys = {"transparent veip rule", "transparent_num] num = "};
    const std::string none = "[vlm_tr142_veip_get_transparent_num] num = 0";

    mark();
    // The replay takes flow 7 off WAN 10 before it puts it on 20, so the flow is not on both at
    // once. The first count of 0 falls between these steps; the second belongs to the pass that
    // runs after the replay and before the multicast message.
    vlm_tr142_waninfo_update(kRouted, TR142_ACTION_ADD, 100, 0, OMCI_MODE_IPOE, 0, 0, 0);
    EXPECT_EQ(story(events(), keys), (std::vector<std::string>{
                                         "[vlm_tr142_veip_rule_update_by_waninfo] remove transparent veip rule",
                                         "flow_id del 7@10",
                                         none,
                                         "omci_dmm_qos_flow_get",
                                         "flow_id add 7@20",
                                         "carrier 20 on",
                                         none,
                                         "mcast 20 action 1",
                                     }));

    mark();
    // Flow 7 is already on WAN 20, so the replay sends nothing for it, and what remains is the
    // pass and the multicast message.
    vlm_tr142_waninfo_update(kRouted, TR142_ACTION_UPDATE, 100, 0, OMCI_MODE_IPOE, 0, 0, 0);
    EXPECT_EQ(story(events(), keys), (std::vector<std::string>{none, "mcast 20 action 2"}));

    mark();
    // Once 7 has left WAN 20 it matches no WAN, so the pass gives it back to WAN 10 and the count
    // becomes 1. The carrier goes off after the flow is removed.
    vlm_tr142_waninfo_update(kRouted, TR142_ACTION_DELETE, 100, 0, OMCI_MODE_IPOE, 0, 0, 0);
    EXPECT_EQ(story(events(), keys),
              (std::vector<std::string>{
                  "flow_id del 7@20",
                  "carrier 20 off",
                  "[vlm_tr142_apply_tr247_set_rule_for_unmatched_veip] add transparent veip rule",
                  "flow_id add 7@10",
                  "[vlm_tr142_veip_get_transparent_num] num = 1",
                  "mcast 20 action 0",
              }));
}

TEST_F(WanInfo, WithTr247OffNoPassRuns)
{
    wan(kTransparent, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
    for (int action : {int{TR142_ACTION_ADD}, int{TR142_ACTION_UPDATE}, int{TR142_ACTION_DELETE}})
        vlm_tr142_waninfo_update(kRouted, action, 100, 0, OMCI_MODE_IPOE, 0, 0, 0);
    wan(kTransparent, TR142_ACTION_DELETE, -1, -1, OMCI_MODE_BRIDGE);
    for (const auto &line : logs_of(events()))
        EXPECT_EQ(line.find("transparent"), std::string::npos) << line;
    // Five changes give five messages, in call order. With no VEIP record stored there is no flow
    // to add or remove.
    EXPECT_EQ(messages(events()),
              (std::vector<std::string>{"mcast 10 action 1", "mcast 20 action 1", "mcast 20 action 2",
                                        "mcast 20 action 0", "mcast 10 action 0"}));
}

TEST_F(WanInfo, FreeLogsEachEntryInTableOrderAndSendsNothing)
{
    for (unsigned i : {30u, 10u, 20u})
        wan(i, TR142_ACTION_ADD, -1, -1, OMCI_MODE_IPOE);
    mark();
    // Called without the lock. Unlike a delete, this tells the multicast side nothing; the mark()
    // before it drops the messages of the adds.
    ASSERT_EQ(vlm_tr142_waninfo_free(), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_waninfo_free] Free node: ifIndex[30]\n",
                                     "[vlm_tr142_waninfo_free] Free node: ifIndex[10]\n",
                                     "[vlm_tr142_waninfo_free] Free node: ifIndex[20]\n",
                                 }));
    EXPECT_TRUE(messages(events()).empty());
    EXPECT_TRUE(table_order().empty());
}

} // namespace
