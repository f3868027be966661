// The two predicates that decide what a VEIP flow is to a user WAN.
#include "test_veip_support.h"

#include <functional>

namespace {

using tr142_test::add_mask;
using tr142_test::logs_of;

// Works differently per field: a WAN without a vid refuses filter vid 100, while a WAN without a
// priority accepts filter priority 5.
constexpr int kNoTag = -1;  // a WAN without VLAN id or priority
constexpr int kAnyTag = -2; // a tagged WAN of any VLAN

// One row of the table: filter edits a fresh record, vid, pri and type are the WAN's side of the
// call, and tr247 and device_type go into the control block first. expected is 1 for a match and 0
// for none.
struct MatchCase {
    const char *name;
    std::function<void(omci_dm_veip_info_t &)> filter;
    int vid, pri, type;
    int tr247, device_type;
    int expected;
    const char *log; // the one line expected, or "" for none
};

// Sets the mask bit with the value, because a filter field counts only when its bit is set. The
// bit is added to the mask, so these helpers can be combined on one record.
void inner_tag(omci_dm_veip_info_t &r, unsigned tagIf)
{
    add_mask(r.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT);
    r.usFilterRule.innerTagIf = tagIf;
}
void inner_vid(omci_dm_veip_info_t &r, unsigned vid)
{
    add_mask(r.usFilterRule, OMCI_DM_FILTER_INNER_VID_BIT);
    r.usFilterRule.innerTagVid = vid;
}
void inner_pri(omci_dm_veip_info_t &r, unsigned pri)
{
    add_mask(r.usFilterRule, OMCI_DM_FILTER_INNER_PRI_BIT);
    r.usFilterRule.innerTagPri = pri;
}
void outer_tag(omci_dm_veip_info_t &r, unsigned tagIf)
{
    add_mask(r.usFilterRule, OMCI_DM_FILTER_OUTER_TAGIf_BIT);
    r.usFilterRule.outerTagIf = tagIf;
}
// The type is weighed against the WAN's mode, not its tags: 0x8863 and 0x8864 need a PPPoE mode,
// 0x0800 an IPoE one.
void ethertype(omci_dm_veip_info_t &r, unsigned type)
{
    add_mask(r.usFilterRule, OMCI_DM_FILTER_ETHERTYPE);
    r.usFilterRule.etherType = type;
}
// Fails every filter test there is.
void hopeless(omci_dm_veip_info_t &r)
{
    // The outer tag is tested first, so with tr247 off kOuter is the line this record logs.
    outer_tag(r, 1);
    inner_tag(r, 0);
    inner_vid(r, 300);
    ethertype(r, 0x8864);
}

void wildcard(omci_dm_veip_info_t &r)
{
    hopeless(r);
    r.connectionId = TR142_VEIP_WILDCARD_CONNECTION_ID;
}

// Logged when tr247 is 1, device_type is 0 and the WAN is a bridge with neither vid nor priority.
// Priority 0, a routed mode or device type 1 each turn the result into 1, even for the hopeless
// filter.
const char *const kPass = "[vlm_tr142_veip_rule_match] Pass transparent WAN\n";
const char *const kOuter = "[vlm_tr142_veip_rule_match] FILTER_OUTER_TAGIf: 1\n";
const char *const kPppoe = "[vlm_tr142_veip_rule_match] FILTER_ETHERTYPE: Ethertype is PPPoE but type of WAN isn't\n";
const char *const kIpoe = "[vlm_tr142_veip_rule_match] FILTER_ETHERTYPE: WAN isn't IPOE and IPOE_V4NAPT_V6\n";

const MatchCase kCases[] = {
    {"no filter", [](auto &) {}, 7, 3, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"wildcard beats every test", wildcard, 7, 3, OMCI_MODE_BRIDGE, 0, 2, 1, ""},
    {"wildcard beats the transparent WAN", wildcard, kNoTag, kNoTag, OMCI_MODE_BRIDGE, 1, 0, 1, ""},
    {"the same filter without the wildcard", hopeless, 7, 3, OMCI_MODE_BRIDGE, 0, 2, 0, kOuter},
    {"tr247 transparent WAN", hopeless, kNoTag, kNoTag, OMCI_MODE_BRIDGE, 1, 0, 0, kPass},
    {"tr247 bridged WAN with priority", hopeless, kNoTag, 0, OMCI_MODE_BRIDGE, 1, 0, 1, ""},
    {"tr247 routed WAN without tag", hopeless, kNoTag, kNoTag, OMCI_MODE_IPOE, 1, 0, 1, ""},
    {"tr247 device type 1 takes the transparent WAN", hopeless, kNoTag, kNoTag, OMCI_MODE_BRIDGE, 1, 1, 1, ""},
    {"outer tag 1 fails", [](auto &r) { outer_tag(r, 1); }, 7, 3, OMCI_MODE_IPOE, 0, 2, 0, kOuter},
    {"outer tag 0 passes", [](auto &r) { outer_tag(r, 0); }, 7, 3, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"untagged, WAN without vid", [](auto &r) { inner_tag(r, 0); }, kNoTag, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"untagged, WAN vid 0", [](auto &r) { inner_tag(r, 0); }, 0, 0, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_TAGIf: 0, vid: 0\n"},
    {"tagged, WAN any tag", [](auto &r) { inner_tag(r, 1); }, kAnyTag, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"tagged, WAN vid 7", [](auto &r) { inner_tag(r, 1); }, 7, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"tagged, WAN without vid", [](auto &r) { inner_tag(r, 1); }, kNoTag, 0, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_TAGIf: 1, vid: -1\n"},
    {"vid 100 on WAN 100", [](auto &r) { inner_vid(r, 100); }, 100, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"vid 100 on WAN 200", [](auto &r) { inner_vid(r, 100); }, 200, 0, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_VID: wan_info 200 != innerTagVid 100\n"},
    {"vid 100 on WAN 0", [](auto &r) { inner_vid(r, 100); }, 0, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"vid 100 on WAN any tag", [](auto &r) { inner_vid(r, 100); }, kAnyTag, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"vid 100 on WAN without vid", [](auto &r) { inner_vid(r, 100); }, kNoTag, 0, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_VID: wan_info -1 != innerTagVid 100\n"},
    {"vid 0 on WAN 4094", [](auto &r) { inner_vid(r, 0); }, 4094, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"pri 5 on WAN 5", [](auto &r) { inner_pri(r, 5); }, 7, 5, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"pri 5 on WAN without pri", [](auto &r) { inner_pri(r, 5); }, 7, kNoTag, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"pri 5 on WAN 3", [](auto &r) { inner_pri(r, 5); }, 7, 3, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_PRI: wan_info 3 != innerTagPri 5\n"},
    // Priority 0 is a priority, not the absence of one.
    {"pri 5 on WAN 0", [](auto &r) { inner_pri(r, 5); }, 7, 0, OMCI_MODE_IPOE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_PRI: wan_info 0 != innerTagPri 5\n"},
    {"pri 0 on WAN 0", [](auto &r) { inner_pri(r, 0); }, 7, 0, OMCI_MODE_IPOE, 0, 2, 1, ""},
    {"PPPoE session on PPPoE v6", [](auto &r) { ethertype(r, 0x8864); }, 7, 0, OMCI_MODE_PPPOE_V4NAPT_V6, 0, 2, 1, ""},
    {"PPPoE discovery on PPPoE", [](auto &r) { ethertype(r, 0x8863); }, 7, 0, OMCI_MODE_PPPOE, 0, 2, 1, ""},
    {"PPPoE on IPoE", [](auto &r) { ethertype(r, 0x8864); }, 7, 0, OMCI_MODE_IPOE, 0, 2, 0, kPppoe},
    {"IPv4 on IPoE v6", [](auto &r) { ethertype(r, 0x0800); }, 7, 0, OMCI_MODE_IPOE_V4NAPT_V6, 0, 2, 1, ""},
    {"IPv4 on bridge", [](auto &r) { ethertype(r, 0x0800); }, 7, 0, OMCI_MODE_BRIDGE, 0, 2, 0, kIpoe},
    {"only the first failure logs",
     [](auto &r) {
         inner_vid(r, 100);
         ethertype(r, 0x0800);
     },
     200, 0, OMCI_MODE_BRIDGE, 0, 2, 0,
     "[vlm_tr142_veip_rule_match] FILTER_INNER_VID: wan_info 200 != innerTagVid 100\n"},
};

class VeipMatch : public tr142_test::ModuleTest {};

TEST_F(VeipMatch, DecidesEachPairAndLogsOnlyTheFirstFailingTest)
{
    for (const MatchCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // A new record per row, since the helpers add mask bits and would otherwise carry them
        // into the next row.
        omci_dm_veip_info_t rec = tr142_test::veip(7, 1);
        c.filter(rec);
        // Both switches live in the global control block and outlast the row, so each row writes
        // both.
        WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, c.tr247);
        WRITE_ONCE(g_vlm_tr142_ctrl.device_type, c.device_type);
        mark();
        EXPECT_EQ(vlm_tr142_veip_rule_match(&rec, c.vid, c.pri, c.type), c.expected);
        // The whole list of lines is compared, so a surplus line is caught as well as a missing
        // one.
        std::vector<std::string> expected_logs;
        if (*c.log)
            expected_logs.push_back(c.log);
        EXPECT_EQ(logs_of(events()), expected_logs);
    }
}

TEST_F(VeipMatch, NullRecordIsRefusedAndLoggedUnderTheVeipBit)
{
    mark();
    // -1 keeps a missing record apart from 0, no match. The specific check answers 0 for it, the
    // same as for a flow that does not qualify.
    EXPECT_EQ(vlm_tr142_veip_rule_match(nullptr, 1, 1, OMCI_MODE_IPOE), -1);
    EXPECT_EQ(vlm_tr142_veip_rule_check_match_specific(nullptr), 0);
    EXPECT_EQ(logs_of(events()), (std::vector<std::string>{
                                     "[vlm_tr142_veip_rule_match] pVeipInfo is NULL!\n",
                                     "[vlm_tr142_veip_rule_check_match_specific] pVeipInfo is NULL!\n",
                                 }));

    // Clears one module bit and leaves the others on: the line vanishes, so it belongs to that
    // bit, and the result is still -1.
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_ALL & ~TR142_LOG_MOD_VEIP);
    mark();
    EXPECT_EQ(vlm_tr142_veip_rule_match(nullptr, 1, 1, OMCI_MODE_IPOE), -1);
    EXPECT_TRUE(logs_of(events()).empty());
}

TEST_F(VeipMatch, FailingTestsAreSilentBelowInfo)
{
    // The outer tag test fails as in the table and still returns 0, but its line is dropped at
    // this level.
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_WARNING);
    omci_dm_veip_info_t rec = tr142_test::veip(7, 1);
    outer_tag(rec, 1);
    mark();
    EXPECT_EQ(vlm_tr142_veip_rule_match(&rec, 7, 0, OMCI_MODE_IPOE), 0);
    EXPECT_TRUE(logs_of(events()).empty());
}

// innerTagIf is written whether or not its mask bit is set, which lets a row show that value 0
// without the bit is not enough.
struct SpecificCase {
    const char *name;
    omci_rule_dir_t direction;
    bool inner_tag_bit;
    unsigned innerTagIf;
    int expected;
};

// A result of 1 takes three things at once: a direction of BOTH or ONLY_US, the inner tag bit, and
// innerTagIf 0. Each refused row breaks one of them.
const SpecificCase kSpecificCases[] = {
    {"untagged upstream, both directions", OMCI_RULE_DIR_BOTH, true, 0, 1},
    {"untagged upstream only", OMCI_RULE_DIR_ONLY_US, true, 0, 1},
    {"downstream only", OMCI_RULE_DIR_ONLY_DS, true, 0, 0},
    {"direction out of range", static_cast<omci_rule_dir_t>(3), true, 0, 0},
    {"no inner tag bit", OMCI_RULE_DIR_BOTH, false, 0, 0},
    {"tagged upstream", OMCI_RULE_DIR_BOTH, true, 1, 0},
};

TEST_F(VeipMatch, SpecificRuleTakesOnlyExplicitlyUntaggedUpstreamFlows)
{
    for (const SpecificCase &c : kSpecificCases) {
        SCOPED_TRACE(c.name);
        omci_dm_veip_info_t rec = tr142_test::veip(7, 1, c.direction);
        if (c.inner_tag_bit)
            add_mask(rec.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT);
        rec.usFilterRule.innerTagIf = c.innerTagIf;
        mark();
        EXPECT_EQ(vlm_tr142_veip_rule_check_match_specific(&rec), c.expected);
        EXPECT_TRUE(logs_of(events()).empty());
    }
}

} // namespace
