// Classification rules: the tagging weight of a filter and the rule that
// reaches the switch.
#include <cstring>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// The filter bits as plain 32-bit integers, so a case can combine them freely; filter() casts the
// result back to the mask type.
constexpr std::int32_t kOuterTagIf = OMCI_DM_FILTER_OUTER_TAGIf_BIT;
constexpr std::int32_t kInnerTagIf = OMCI_DM_FILTER_INNER_TAGIf_BIT;
constexpr std::int32_t kOuterTpid = OMCI_DM_FILTER_OUTER_TPID_BIT;
constexpr std::int32_t kOuterVid = OMCI_DM_FILTER_OUTER_VID_BIT;
constexpr std::int32_t kOuterPri = OMCI_DM_FILTER_OUTER_PRI_BIT;
constexpr std::int32_t kOuterDei = OMCI_DM_FILTER_OUTER_DEI_BIT;
constexpr std::int32_t kInnerTpid = OMCI_DM_FILTER_INNER_TPID_BIT;
constexpr std::int32_t kInnerVid = OMCI_DM_FILTER_INNER_VID_BIT;
constexpr std::int32_t kInnerPri = OMCI_DM_FILTER_INNER_PRI_BIT;
constexpr std::int32_t kInnerDei = OMCI_DM_FILTER_INNER_DEI_BIT;
constexpr std::int32_t kEtherType = OMCI_DM_FILTER_ETHERTYPE;
constexpr std::int32_t kDscp = OMCI_DM_FILTER_DSCP_BIT;
// The two groups leave out the TAGIf bits: whether a tag is asked for is a separate choice in each
// case.
constexpr std::int32_t kAllOuter = kOuterTpid | kOuterVid | kOuterPri | kOuterDei;
constexpr std::int32_t kAllInner = kInnerTpid | kInnerVid | kInnerPri | kInnerDei;

// The TAGIf values are stored whether or not their mask bits are set, so a case can give a value
// that the mask does not select.
omci_dm_filter_rule_t filter(std::int32_t mask, std::uint32_t outerTagIf = 0, std::uint32_t innerTagIf = 0)
{
    omci_dm_filter_rule_t f{};
    f.filterMask = static_cast<omci_dm_filter_mask_t>(mask);
    f.outerTagIf = outerTagIf;
    f.innerTagIf = innerTagIf;
    return f;
}

struct WeightCase {
    const char *name;
    std::int32_t mask;
    std::uint32_t outerTagIf;
    std::uint32_t innerTagIf;
    // The expected tagging weight alone, without the base (PPTP or VEIP) that callers add to form
    // the rule priority.
    int weight;
};

class TaggingWeight : public ModuleTest, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(TaggingWeight, FollowsTheTagsTheFilterAsksFor)
{
    const WeightCase &c = GetParam();
    EXPECT_EQ(vlm_tr142_count_rule_tagging_weight(filter(c.mask, c.outerTagIf, c.innerTagIf)), c.weight) << c.name;
}

// The expected sums follow from TPID 2, VID 8, PRI 4 and DEI 3 for the tag that counts, plus 1
// each for ethertype and DSCP. With both tags asked for, the outer bits count: 2 + 8 + 4 + 3 + 2 =
// 19 for the full mask. With a single tag the inner bits count, so VID, PRI and DEI give 15. With
// neither TAGIf bit set, inner bits still count except DEI, so the same three give 12. The
// remaining TAGIf combinations in the table add nothing for tag bits.
const WeightCase kWeightCases[] = {
    {"no bits", 0, 0, 0, 0},
    {"double tagged, every bit", 0x1FFF, 1, 1, 19},
    {"double tagged, outer tag bits only count", kOuterTagIf | kInnerTagIf | kAllInner | kOuterVid, 1, 1, 8},
    {"double tagged, outer TPID and PRI", kOuterTagIf | kInnerTagIf | kOuterTpid | kOuterPri, 1, 1, 6},
    {"outer tag, inner TAGIf 0: only ethertype and dscp",
     kOuterTagIf | kInnerTagIf | kAllOuter | kAllInner | kEtherType | kDscp, 1, 0, 2},
    {"outer tag without inner TAGIf bit", kOuterTagIf | kAllOuter | kAllInner, 1, 1, 0},
    {"outer TAGIf 0, single tagged by inner bits", kOuterTagIf | kInnerTagIf | kInnerVid | kInnerPri, 0, 1, 12},
    {"single tagged, inner VID PRI DEI", kInnerTagIf | kInnerVid | kInnerPri | kInnerDei, 0, 1, 15},
    {"single tagged, every inner bit", kInnerTagIf | kAllInner | kAllOuter, 0, 1, 17},
    {"untagged VID PRI DEI: DEI does not count", kInnerVid | kInnerPri | kInnerDei, 0, 0, 12},
    {"untagged TPID", kInnerTpid, 0, 0, 2},
    {"untagged outer bits do not count", kAllOuter, 0, 0, 0},
    {"inner TAGIf bit with innerTagIf 0", kInnerTagIf | kInnerVid | kInnerPri, 0, 0, 0},
    {"inner TAGIf bit with innerTagIf 2", kInnerTagIf | kInnerVid, 0, 2, 0},
    {"outer TAGIf bit with outerTagIf 0 alone", kOuterTagIf | kInnerVid | kEtherType, 0, 0, 1},
    {"ethertype", kEtherType, 0, 0, 1},
    {"dscp", kDscp, 0, 0, 1},
    {"ethertype and dscp", kEtherType | kDscp, 0, 0, 2},
    {"flow id, egress port and interface bits weigh nothing",
     OMCI_DM_FILTER_FLOWID_BIT | OMCI_DM_FILTER_EGRESS_PORT_BIT | OMCI_DM_FILTER_EGRESS_IF_ID_BIT, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cls, TaggingWeight, ::testing::ValuesIn(kWeightCases));

// Rules passed to the switch in a slice of the trace, as the switch got them.
std::vector<vx_cls_rule_t> rules_added(const std::vector<host::Event> &events)
{
    std::vector<vx_cls_rule_t> out;
    for (const auto &e : events) {
        if (e.kind != host::EventKind::Switch || e.op != "vx_cls_rule_add")
            continue;
        // The record is looked up by name first; an event whose record has another name falls back
        // to its first one.
        const host::Record *rec = e.record("rule");
        if (!rec && !e.records.empty())
            rec = &e.records.front();
        EXPECT_NE(rec, nullptr);
        // EXPECT_NE does not leave the function, so the null record has to be skipped here before
        // it is dereferenced.
        if (!rec)
            continue;
        EXPECT_EQ(rec->bytes.size(), sizeof(vx_cls_rule_t));
        vx_cls_rule_t r{};
        // The size check above lets the test go on, so the copy is bounded as well; missing bytes
        // stay 0.
        std::memcpy(&r, rec->bytes.data(), std::min(rec->bytes.size(), sizeof(r)));
        out.push_back(r);
    }
    return out;
}

// A filter with no field left at 0. Outer and inner TPID, VID and priority differ, so a copy that
// swaps the two tags shows up in the comparison.
omci_dm_filter_rule_t full_filter()
{
    omci_dm_filter_rule_t f{};
    // The low 15 bits, which include both priority bits (0x220) and the egress interface bit
    // (0x4000).
    f.filterMask = static_cast<omci_dm_filter_mask_t>(0x7FFF);
    f.flowId = 11;
    f.outerTagIf = 1;
    f.innerTagIf = 1;
    f.outerTagTpid = 0x88a8;
    f.outerTagVid = 200;
    f.outerTagPri = 5;
    f.outerTagDei = 1;
    f.innerTagTpid = 0x8100;
    f.innerTagVid = 100;
    f.innerTagPri = 3;
    f.innerTagDei = 1;
    f.etherType = 0x0800;
    // Eight different values, 0x10 to 0x17, so a shortened or reordered copy fails the memcmp in
    // expect_same_filter.
    for (int i = 0; i < 8; i++)
        f.dscp[i] = static_cast<std::uint8_t>(0x10 + i);
    f.egressPortMask = 0x0F;
    f.egressIfId = 77;
    return f;
}

// The tag action and VID are the parameters because they tell the outer action from the inner one;
// the other fields are equal in both.
omci_pon_wan_vlan_action_t action(int tag, int vid)
{
    omci_pon_wan_vlan_action_t a{};
    a.tagAction = static_cast<omci_pon_wan_vlan_tag_action_t>(tag);
    a.tagTpidAction = OMCI_PON_WAN_VLAN_TPID_COPY_FROM_2ND_TAG;
    a.tagVidAction = OMCI_PON_WAN_VLAN_VID_TRANSPARENT;
    a.tagPriAction = OMCI_PON_WAN_VLAN_PRI_COPY_FROM_DSCP_REMAP;
    a.tagDeiAction = OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG;
    a.assignedTpid = 0x9100;
    a.assignedVid = vid;
    a.assignedPri = 6;
    a.assignedDei = 1;
    return a;
}

// The two filters are different types, so they are compared field by field. A field added to both
// needs its own line here. The egress interface id is left out, as the switch filter has no such
// field.
void expect_same_filter(const vx_cls_filter_rule_t &got, const omci_dm_filter_rule_t &want)
{
    // Both masks are cast to the same integer type because they come from different enums.
    EXPECT_EQ(static_cast<std::int32_t>(got.filterMask), static_cast<std::int32_t>(want.filterMask));
    EXPECT_EQ(got.flowId, want.flowId);
    EXPECT_EQ(got.outerTagIf, want.outerTagIf);
    EXPECT_EQ(got.innerTagIf, want.innerTagIf);
    EXPECT_EQ(got.outerTagTpid, want.outerTagTpid);
    EXPECT_EQ(got.outerTagVid, want.outerTagVid);
    EXPECT_EQ(got.outerTagPri, want.outerTagPri);
    EXPECT_EQ(got.outerTagDei, want.outerTagDei);
    EXPECT_EQ(got.innerTagTpid, want.innerTagTpid);
    EXPECT_EQ(got.innerTagVid, want.innerTagVid);
    EXPECT_EQ(got.innerTagPri, want.innerTagPri);
    EXPECT_EQ(got.innerTagDei, want.innerTagDei);
    EXPECT_EQ(got.etherType, want.etherType);
    EXPECT_EQ(0, std::memcmp(got.dscp, want.dscp, sizeof(got.dscp)));
    EXPECT_EQ(got.egressPortMask, want.egressPortMask);
}

// The action enums of the two sides are distinct types, so the comparison is by number: a value
// has to keep its number on the way to the switch.
void expect_same_action(const vx_cls_rule_action_t &got, const omci_pon_wan_vlan_action_t &want)
{
    EXPECT_EQ(static_cast<int>(got.tagAction), static_cast<int>(want.tagAction));
    EXPECT_EQ(static_cast<int>(got.tagTpidAction), static_cast<int>(want.tagTpidAction));
    EXPECT_EQ(static_cast<int>(got.tagVidAction), static_cast<int>(want.tagVidAction));
    EXPECT_EQ(static_cast<int>(got.tagPriAction), static_cast<int>(want.tagPriAction));
    EXPECT_EQ(static_cast<int>(got.tagDeiAction), static_cast<int>(want.tagDeiAction));
    EXPECT_EQ(got.assignedTpid, want.assignedTpid);
    EXPECT_EQ(got.assignedVid, want.assignedVid);
    EXPECT_EQ(got.assignedPri, want.assignedPri);
    EXPECT_EQ(got.assignedDei, want.assignedDei);
}

using ClsRule = ModuleTest;

TEST_F(ClsRule, CarriesTheRecordToTheSwitchAndLogsIt)
{
    const omci_dm_filter_rule_t f = full_filter();
    const omci_pon_wan_vlan_action_t outer = action(OMCI_PON_WAN_VLAN_TAGIF_MODIFY, 300);
    const omci_pon_wan_vlan_action_t inner = action(OMCI_PON_WAN_VLAN_TAGIF_REMOVE, 400);
    // The priority is worked out by the caller: the full filter weighs 19, and with the PPTP base
    // of 800 the rule gets 819. The flow id and egress bits in the mask add nothing.
    const unsigned prio = VLM_TR142_CLS_WEIGHT_PPTP + vlm_tr142_count_rule_tagging_weight(f);

    // Starts the slice here, so that the single rule expected below can come from no earlier call.
    mark();
    EXPECT_EQ(vlm_tr142_cls_rule_add(42, 7, 0x13, TR142_RULE_DIRECTION_US, OMCI_DM_DS_PRI_ACT_ASSIGN, 5, f, outer,
                                     inner, prio),
              0);

    const auto added = rules_added(events());
    // Fatal on purpose, since the next line indexes the first element.
    ASSERT_EQ(added.size(), 1u);
    const vx_cls_rule_t &r = added[0];
    EXPECT_EQ(r.index, 42u);
    EXPECT_EQ(r.flowId, 7u);
    // The sum 800 + 19; the rule carries the caller's priority unchanged.
    EXPECT_EQ(r.rulePriority, 819u) << "double tagged with every weighing bit";
    EXPECT_EQ(r.direction, VX_CLS_DIR_US);
    EXPECT_EQ(r.ingressPortMask, 0x13u);
    EXPECT_EQ(r.dsPriAct, VX_CLS_DS_PRI_ACT_ASSIGN);
    EXPECT_EQ(r.dsPri, 5u);
    // The egress interface id has no place in the switch filter, but the
    // mask keeps its bit.
    expect_same_filter(r.filterRule, f);
    EXPECT_EQ(static_cast<std::int32_t>(r.filterRule.filterMask) & 0x4000, 0x4000);
    expect_same_action(r.outerTagAct, outer);
    expect_same_action(r.innerTagAct, inner);

    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_cls_rule_add] index:42, flowid:7, ingressportmask:19, "
                                              "DIR_US, dsPriAct:1, dsPri:5, rulePriority:819\n"));
    // Besides the traced call, the host switch now holds the rule under its index.
    ASSERT_EQ(host::sw::rules_of(42).size(), 1u);
}

// An empty mask weighs 0, so the priority is the VEIP base alone, 900. The upstream test above
// uses the PPTP base, so between them both bases and both direction texts are covered.
TEST_F(ClsRule, FilterWithoutBitsGetsTheBaseWeight)
{
    const omci_dm_filter_rule_t f{};
    mark();
    vlm_tr142_cls_rule_add(3, 1, 0, TR142_RULE_DIRECTION_DS, 0, 0, f, {}, {},
                           VLM_TR142_CLS_WEIGHT_VEIP + vlm_tr142_count_rule_tagging_weight(f));
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rulePriority, 900u);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_cls_rule_add] index:3, flowid:1, ingressportmask:0, "
                                              "DIR_DS, dsPriAct:0, dsPri:0, rulePriority:900\n"));
}

struct PbitCase {
    const char *name;
    int ds_ignore_pbit;
    int direction;
    // Whether the priority bits and values are expected to be gone from the rule that reaches the
    // switch.
    bool stripped;
    // The direction as the log line names it, which can differ from what the numeric direction
    // says.
    const char *dir_text;
};

class ClsRulePbit : public ModuleTest, public ::testing::WithParamInterface<PbitCase> {};

// The priority filter is dropped when two conditions hold together: the option is on and the
// direction is exactly downstream. Each table row changes one of them.
TEST_P(ClsRulePbit, DownstreamOnlyLosesItsPriorityFilter)
{
    const PbitCase &c = GetParam();
    const omci_dm_filter_rule_t f = full_filter();
    // The option has to be in place before the rule is added, since the filter is changed during
    // the add. A positive result means the write was accepted.
    ASSERT_GT(option("ds_ignore_pbit", std::to_string(c.ds_ignore_pbit)), 0);

    mark();
    // The priority is a fixed 800, so the log line below stays the same whether or not the filter
    // loses its priority bits.
    vlm_tr142_cls_rule_add(9, 2, 0, c.direction, 0, 0, f, {}, {}, 800);
    const auto added = rules_added(events());
    ASSERT_EQ(added.size(), 1u) << c.name;
    const vx_cls_rule_t &r = added[0];
    const std::int32_t mask = static_cast<std::int32_t>(r.filterRule.filterMask);

    // Compared as integers, because 3 and -1 are not named directions and must still arrive as
    // given.
    EXPECT_EQ(static_cast<int>(r.direction), c.direction) << c.name << ": passed on unchanged";
    if (c.stripped) {
        // 0x220 is the outer and inner priority bits together, so 0x7FFF becomes 0x7DDF. The two
        // values are cleared along with the bits.
        EXPECT_EQ(mask, 0x7FFF & ~0x220) << c.name;
        EXPECT_EQ(r.filterRule.outerTagPri, 0u) << c.name;
        EXPECT_EQ(r.filterRule.innerTagPri, 0u) << c.name;
    } else {
        // Without stripping, both bits and both values have to survive; checking the mask alone
        // would miss a cleared value.
        EXPECT_EQ(mask, 0x7FFF) << c.name;
        EXPECT_EQ(r.filterRule.outerTagPri, f.outerTagPri) << c.name;
        EXPECT_EQ(r.filterRule.innerTagPri, f.innerTagPri) << c.name;
    }
    // Everything else reaches the switch as given.
    EXPECT_EQ(r.filterRule.innerTagVid, f.innerTagVid) << c.name;
    // The VIDs sit beside the cleared priorities in the filter, so they would show a strip that
    // reaches too far.
    EXPECT_EQ(r.filterRule.outerTagVid, f.outerTagVid) << c.name;

    const std::string line = std::string("[vlm_tr142_cls_rule_add] index:9, flowid:2, ingressportmask:0, ") +
                             c.dir_text + ", dsPriAct:0, dsPri:0, rulePriority:800\n";
    EXPECT_TRUE(tr142_test::has_log(events(), line)) << c.name;
}

// Directions 3 and -1 are logged as DIR_DS yet keep their priority filter. The log text treats
// whatever is not upstream as downstream, while stripping asks for the downstream value itself.
const PbitCase kPbitCases[] = {
    {"downstream, option off", 0, TR142_RULE_DIRECTION_DS, false, "DIR_DS"},
    {"downstream, option on", 1, TR142_RULE_DIRECTION_DS, true, "DIR_DS"},
    {"upstream, option on", 1, TR142_RULE_DIRECTION_US, false, "DIR_US"},
    {"direction 3, option on", 1, 3, false, "DIR_DS"},
    {"direction -1, option on", 1, -1, false, "DIR_DS"},
};

INSTANTIATE_TEST_SUITE_P(Cls, ClsRulePbit, ::testing::ValuesIn(kPbitCases));

// One index can hold several rules, here one for each direction. A single delete by index removes
// both and leaves index 6 alone.
TEST_F(ClsRule, DeleteRemovesEveryRuleOfTheIndexAndLogs)
{
    const omci_dm_filter_rule_t f{};
    vlm_tr142_cls_rule_add(5, 1, 0, TR142_RULE_DIRECTION_US, 0, 0, f, {}, {}, 800);
    vlm_tr142_cls_rule_add(5, 1, 0, TR142_RULE_DIRECTION_DS, 0, 0, f, {}, {}, 800);
    vlm_tr142_cls_rule_add(6, 1, 0, TR142_RULE_DIRECTION_DS, 0, 0, f, {}, {}, 800);
    // Checks the starting point, since an empty result after the delete would prove nothing if the
    // rules had never been stored.
    ASSERT_EQ(host::sw::rules_of(5).size(), 2u);

    mark();
    EXPECT_EQ(vlm_tr142_cls_rule_delete(5), 0);
    EXPECT_TRUE(host::sw::rules_of(5).empty());
    EXPECT_EQ(host::sw::rules_of(6).size(), 1u);
    EXPECT_TRUE(tr142_test::has_log(events(), "[vlm_tr142_cls_rule_delete] index:5\n"));
}

// Both calls return 0 even when the switch refuses, so a caller cannot learn of the failure from
// the result; the host's rule table shows that nothing was stored.
TEST_F(ClsRule, SwitchFailuresAreNotReported)
{
    host::sw::set_result("cls_rule_add", VX_ERR_FAILED);
    host::sw::set_result("cls_rule_delete", 5);
    const omci_dm_filter_rule_t f{};
    EXPECT_EQ(vlm_tr142_cls_rule_add(5, 1, 0, TR142_RULE_DIRECTION_US, 0, 0, f, {}, {}, 800), 0);
    EXPECT_TRUE(host::sw::rules().empty());
    EXPECT_EQ(vlm_tr142_cls_rule_delete(5), 0);
}

// With log_module at 0x0f neither call writes a line, but the rule still goes to the switch: the
// mask silences the text and not the work.
TEST_F(ClsRule, LinesFollowTheL2LogBit)
{
    ASSERT_GT(option("log_module", "0x0f"), 0);
    mark();
    vlm_tr142_cls_rule_add(5, 1, 0, TR142_RULE_DIRECTION_US, 0, 0, omci_dm_filter_rule_t{}, {}, {}, 800);
    vlm_tr142_cls_rule_delete(5);
    EXPECT_TRUE(tr142_test::logs_of(events()).empty());
    EXPECT_EQ(rules_added(events()).size(), 1u);
}

} // namespace
