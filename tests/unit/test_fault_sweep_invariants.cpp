// The table checker that the fault sweeps, fuzz targets and stress test rely
// on: quiet on tables the module built, loud on each kind of damage. Each
// damage is made by hand on the module's own tables and undone before the
// module stops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "invariants.h"
#include "records.h"
#include "tr142_test.h"

namespace {

using tr142_test::InvariantOptions;
using tr142_test::table_violations;

using tr142_test::tagged_veip;

// Steps back from the link embedded in a node to the node itself, so `offset` must be the offset
// of that same link member in T. The list is circular: a head whose next is itself is empty, and
// the result is then null.
template <typename T>
T *first(list_head *head, std::size_t offset)
{
    return head->next == head ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(head->next) - offset);
}

vlm_tr142_veipinfo_list_t *first_veip()
{
    return first<vlm_tr142_veipinfo_list_t>(&g_vlm_tr142_veipinfo.list, offsetof(vlm_tr142_veipinfo_list_t, list));
}
vlm_tr142_connection_list_t *first_connection()
{
    return first<vlm_tr142_connection_list_t>(&g_vlm_tr142_connection_list.list,
                                              offsetof(vlm_tr142_connection_list_t, list));
}
// Goes through the first connection without a null check, so at least one must exist. After
// populate() it yields the node for ifIndex 5.
vlm_tr142_ifIndex_list_t *first_ifindex()
{
    return first<vlm_tr142_ifIndex_list_t>(&first_connection()->ifIndex_list, offsetof(vlm_tr142_ifIndex_list_t, list));
}
// Searches by the ifIndex stored now, so an entry whose ifIndex has been changed is no longer
// found under its old number. Callers that dereference the result need the WAN to be present.
vlm_tr142_waninfo_list_t *wan_entry(unsigned ifIndex)
{
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
        if (w->ifIndex == ifIndex)
            return w;
    return nullptr;
}

// A substring is enough, so an expected text may leave out the varying part of a message, and
// other violations caused by the same damage do not matter.
bool mentions(const std::vector<std::string> &violations, const std::string &part)
{
    for (const auto &v : violations)
        if (v.find(part) != std::string::npos)
            return true;
    return false;
}

class InvariantsTest : public tr142_test::ModuleTest {
protected:
    // Two WANs, a VEIP flow connected to the first, an L2 and an MC/BC flow.
    void populate()
    {
        // A failed ASSERT in this helper returns from populate() alone; the calling test goes on
        // with whatever was built so far.
        register_agent();
        ASSERT_GT(wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE), 0);
        ASSERT_GT(wan(6, TR142_ACTION_ADD, 200, -1, OMCI_MODE_IPOE), 0);
        // Carries 100 like WAN 5, so it connects there. WAN 6 was added with 200 and stays free,
        // which gives the damages below one held and one free WAN to work on.
        omci_dm_veip_info_t v = tagged_veip(1, 10, 100);
        ASSERT_EQ(host::omci::veip_set(&v), 0);
        omci_dm_l2_info_t l2{};
        l2.connectionId = 30;
        l2.direction = OMCI_RULE_DIR_BOTH;
        ASSERT_EQ(host::omci::l2_set(&l2), 0);
        omci_dm_ds_bc_mc_info_t mc{};
        mc.connectionId = 40;
        ASSERT_EQ(host::omci::mcbc_set(&mc), 0);
    }
};

TEST_F(InvariantsTest, QuietOnTablesTheModuleBuilt)
{
    populate();
    EXPECT_TRUE(table_violations({true}).empty()) << tr142_test::describe_violations(table_violations({true}));
    const auto sizes = tr142_test::table_sizes();
    EXPECT_EQ(sizes.veip, 1u);
    EXPECT_EQ(sizes.connections, 1u);
    EXPECT_EQ(sizes.wan, 2u);
    EXPECT_EQ(sizes.l2, 1u);
    EXPECT_EQ(sizes.mcbc, 1u);
    // The order counts as well: table by table, and WAN 5 ahead of WAN 6, which the broken link
    // damage relies on.
    EXPECT_EQ(tr142_test::table_contents(),
              (std::vector<std::string>{"VEIP 1", "connection 1", "WAN 5", "WAN 6", "L2 30", "MC/BC 40"}));
}

// One kind of damage: made by hand, reported with the given words, undone.
struct Damage {
    const char *name;
    const char *reported;
    // Called once the tables are populated. The undo it returns may refer to live nodes, so it has
    // to run before the module frees them.
    std::function<std::function<void()>()> make; // returns the undo
};

class InvariantsDamage : public InvariantsTest, public ::testing::WithParamInterface<Damage> {};

// Clean tables, damage, check, undo, clean again: the first check shows that the report comes from
// the damage, the last that the undo left nothing behind.
TEST_P(InvariantsDamage, IsReported)
{
    populate();
    ASSERT_TRUE(table_violations({true}).empty());
    std::function<void()> undo;
    {
        mutex_guard guard(&update_waninfo_lock);
        undo = GetParam().make();
    }
    // The result is kept and judged after the undo, so that the tables are whole again before any
    // expectation is evaluated.
    const auto violations = table_violations({true});
    {
        mutex_guard guard(&update_waninfo_lock);
        undo();
    }
    EXPECT_TRUE(mentions(violations, GetParam().reported)) << "expected \"" << GetParam().reported << "\" in:\n"
                                                           << tr142_test::describe_violations(violations);
    EXPECT_TRUE(table_violations({true}).empty());
}

// Keeps the field's address and a copy of its old value. The undo therefore needs no new lookup
// and works even when the change hides the node from one: after WAN 6 gets ifIndex 5, wan_entry(6)
// would find nothing. The node must outlive the undo. The separate type V lets a plain int literal
// go into a narrower field.
template <typename T, typename V>
std::function<void()> poke(T &field, V value)
{
    const T old = field;
    field = static_cast<T>(value);
    return [&field, old] { field = old; };
}

// The nodes are looked up inside the lambdas because this array is built before any test has
// filled the tables.
const Damage kDamages[] = {
    {"VeipUnmatchedWhileConnected", "VEIP 1: is_match_waninfo 0 but a connection exists",
     [] { return poke(first_veip()->is_match_waninfo, 0); }},
    {"VeipMatchedWithoutConnection", "VEIP 1: is_match_waninfo 1 but no connection exists",
     [] { return poke(first_connection()->connectionId, 99); }},
    {"VeipMatchedWithoutSmux", "VEIP 1: matched but its SMUX bit is clear",
     [] { return poke(first_veip()->isRuleCfg, 0); }},
    {"VeipUnknownRuleBits", "has unknown bits", [] { return poke(first_veip()->isRuleCfg, 0x5); }},
    {"DuplicateVeip", "VEIP list: two nodes for connectionId 1",
     [] {
         // A second node with the same id, spliced in and out by hand.
         static vlm_tr142_veipinfo_list_t twin;
         // Copies the whole node, its link included; list_add_tail then overwrites the copied
         // link, so the original's neighbours are not disturbed. The twin is static because it
         // must still exist when the undo unlinks it.
         twin = *first_veip();
         list_add_tail(&twin.list, &g_vlm_tr142_veipinfo.list);
         return std::function<void()>([] { list_del(&twin.list); });
     }},
    {"WanHeldButClear", "WAN 5: isRuleCfg 0, expected 1", [] { return poke(wan_entry(5)->isRuleCfg, 0); }},
    {"WanFreeButSet", "WAN 6: isRuleCfg 1, expected 0", [] { return poke(wan_entry(6)->isRuleCfg, 1); }},
    {"WanByteOutOfRange", "WAN 5: isRuleCfg is 2", [] { return poke(wan_entry(5)->isRuleCfg, 2); }},
    {"DuplicateWan", "WAN table: two entries for ifIndex 5", [] { return poke(wan_entry(6)->ifIndex, 5); }},
    {"ConnectionWithoutIfIndex", "connection 1: holds no ifIndex",
     [] {
         // Unlinking does not free the node, so its link can be kept and put back. It was the
         // connection's sole interface, so adding it at the tail restores the list as it was.
         list_head *link = first_connection()->ifIndex_list.next;
         list_del(link);
         return std::function<void()>([link] { list_add_tail(link, &first_connection()->ifIndex_list); });
     }},
    {"IfIndexHeldTwice", "connection 1: ifIndex 5 held twice",
     [] {
         static vlm_tr142_ifIndex_list_t twin;
         // Nothing but the ifIndex is filled in; the node has no WAN pointer and no tie. The
         // checker may complain about that too, but the test looks for the double hold.
         twin.ifIndex = 5;
         list_add_tail(&twin.list, &first_connection()->ifIndex_list);
         return std::function<void()>([] { list_del(&twin.list); });
     }},
    {"HeldWanWithoutEntry", "connection 1: holds ifIndex 77 that has no WAN entry",
     [] {
         static vlm_tr142_ifIndex_list_t extra;
         // No WAN 77 is ever added, so the lookup of this held interface must fail.
         extra.ifIndex = 77;
         list_add_tail(&extra.list, &first_connection()->ifIndex_list);
         return std::function<void()>([] { list_del(&extra.list); });
     }},
    {"NodeNotTiedToItsWan", "connection 1: its node for ifIndex 5 is not tied to that WAN entry",
     [] { return poke(first_ifindex()->wan, wan_entry(6)); }},
    {"WanTiedToNobody", "WAN 6: 1 ties, but 0 connection nodes hold it",
     [] {
         static vlm_tr142_ifIndex_list_t stray;
         stray.ifIndex = 6;
         // Tied to WAN 6 but put in no connection's ifIndex_list, so the entry counts one tie
         // while no connection holds it.
         hlist_add_head(&stray.wan_link, &wan_entry(6)->ties);
         return std::function<void()>([] { hlist_del_init(&stray.wan_link); });
     }},
    {"NoQueues", "connection 1: valid_queue_num 0", [] { return poke(first_connection()->valid_queue_num, 0); }},
    {"TooManyQueues", "connection 1: valid_queue_num 9", [] { return poke(first_connection()->valid_queue_num, 9); }},
    {"SpecificOutOfRange", "connection 1: specific_rule 3", [] { return poke(first_connection()->specific_rule, 3); }},
    {"BrokenLink", "WAN table: broken link after node 1",
     [] {
         // WAN 6's prev is moved past WAN 5 to what precedes it, the list head. The next pointers
         // stay intact, so a forward walk still reaches both entries, but WAN 5's next no longer
         // agrees with WAN 6's prev: the break after node 1.
         list_head *second = wan_entry(6)->list.prev; // the link of WAN 5
         return poke(wan_entry(6)->list.prev, second->prev);
     }},
    {"DuplicateL2", "L2 list: two nodes for connectionId 30",
     [] {
         // Static storage starts zeroed, so the id is the one thing this node shares with the real
         // one.
         static vlm_tr142_l2info_list_t twin;
         twin.l2_info.connectionId = 30;
         list_add_tail(&twin.list, &g_vlm_tr142_l2info.list);
         return std::function<void()>([] { list_del(&twin.list); });
     }},
    {"DuplicateMcBc", "MC/BC list: two nodes for connectionId 40",
     [] {
         static vlm_tr142_mc_bcinfo_list_t twin;
         twin.mc_bc_info.connectionId = 40;
         list_add_tail(&twin.list, &g_vlm_tr142_mc_bcinfo.list);
         return std::function<void()>([] { list_del(&twin.list); });
     }},
};

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Damages, InvariantsDamage, ::testing::ValuesIn(kDamages),
                         [](const auto &p) { return std::string(p.param.name); });

// A WAN entry goes only once nothing holds it: the checker says so without
// being strict, and the module itself stops (the kernel warns) when a WAN
// delete finds the entry still tied.
TEST_F(InvariantsTest, WanEntryStillTiedWhenItGoes)
{
    populate();
    // A tie of a connection that is in no list, so that the WAN delete's
    // untying passes it by.
    static vlm_tr142_connection_list_t nobody;
    static vlm_tr142_ifIndex_list_t stray;
    // Statics keep their values when the test is repeated in one process, so both are cleared
    // before use.
    nobody = {};
    nobody.connectionId = 555;
    stray = {};
    stray.ifIndex = 6;
    stray.conn = &nobody;
    {
        mutex_guard guard(&update_waninfo_lock);
        stray.wan = wan_entry(6);
        hlist_add_head(&stray.wan_link, &wan_entry(6)->ties);
    }
    EXPECT_TRUE(mentions(table_violations({false}), "WAN 6: 1 ties, but 0 connection nodes hold it"));
    // The death test runs the delete in a child process. Here WAN 6 and its tie are still in place
    // afterwards, which is why the stray can be unlinked below and the strict check passes.
    EXPECT_DEATH(wan(6, TR142_ACTION_DELETE, 200, -1, OMCI_MODE_IPOE), "invariant broken at .*wan->ties.first");
    {
        mutex_guard guard(&update_waninfo_lock);
        hlist_del_init(&stray.wan_link);
    }
    EXPECT_TRUE(table_violations({true}).empty());
}

TEST_F(InvariantsTest, ConnectionWithoutVeipIsReportedOnlyWhenStrict)
{
    populate();
    // Fetched before the unlink, since first_veip() would return null once the list's one node is
    // out. The node is not freed, and goes back so that the module owns it again.
    vlm_tr142_veipinfo_list_t *node = first_veip();
    {
        mutex_guard guard(&update_waninfo_lock);
        list_del(&node->list);
    }
    // Both checks run on the same damaged state; they differ in the strict flag alone.
    const auto relaxed = table_violations({false});
    const auto strict = table_violations({true});
    {
        mutex_guard guard(&update_waninfo_lock);
        list_add_tail(&node->list, &g_vlm_tr142_veipinfo.list);
    }
    EXPECT_TRUE(relaxed.empty()) << tr142_test::describe_violations(relaxed);
    EXPECT_TRUE(mentions(strict, "connection 1: no VEIP node has its id"));
}

// The transparent WAN's isRuleCfg byte is written by the connection list and
// by the UNI port type switch. With a wildcard flow holding the transparent
// WAN and an unmatched flow riding it, both claim the byte; when the
// wildcard flow goes, the connection list clears the byte although the
// unmatched flow still rides the WAN. That state is consistent; a cleared
// byte while both claim it, or a set byte while neither does, is not.
class TransparentWanTest : public InvariantsTest {
protected:
    // populate() is not called, so WAN 9 and these two flows are the whole setup. Return values
    // are not checked here; the tests first assert that WAN 9 exists.
    void SetUp() override
    {
        InvariantsTest::SetUp();
        register_agent();
        option("tr247_set_rule_for_unmatched_veip", "1");
        wan(9, TR142_ACTION_ADD, -1, -1, OMCI_MODE_BRIDGE);
        omci_dm_veip_info_t wildcard = tagged_veip(TR142_VEIP_WILDCARD_CONNECTION_ID, 90, 900);
        host::omci::veip_set(&wildcard);
        omci_dm_veip_info_t unmatched = tagged_veip(3, 30, 300);
        host::omci::veip_set(&unmatched);
    }
};

// With two claims the byte has to be 1, so clearing it by hand must be reported.
TEST_F(TransparentWanTest, BothOwnersClaimTheByte)
{
    vlm_tr142_waninfo_list_t *w = wan_entry(9);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isRuleCfg, 1);
    EXPECT_TRUE(table_violations().empty()) << tr142_test::describe_violations(table_violations());
    std::function<void()> undo;
    {
        mutex_guard guard(&update_waninfo_lock);
        undo = poke(w->isRuleCfg, 0);
    }
    const auto violations = table_violations();
    {
        mutex_guard guard(&update_waninfo_lock);
        undo();
    }
    EXPECT_TRUE(mentions(violations, "WAN 9: isRuleCfg 0, expected 1"));
}

// Whatever value the delete left is accepted first, then its opposite: a byte left at 0 is poked
// to 1, and the reverse. The test thus does not depend on which value the module chose.
TEST_F(TransparentWanTest, OneOwnerLeftEitherValueHolds)
{
    host::omci::veip_del(TR142_VEIP_WILDCARD_CONNECTION_ID);
    vlm_tr142_waninfo_list_t *w = wan_entry(9);
    ASSERT_NE(w, nullptr);
    const std::uint8_t left = w->isRuleCfg;
    EXPECT_TRUE(table_violations().empty()) << tr142_test::describe_violations(table_violations());
    std::function<void()> undo;
    {
        mutex_guard guard(&update_waninfo_lock);
        undo = poke(w->isRuleCfg, left ? 0 : 1);
    }
    const auto violations = table_violations();
    {
        mutex_guard guard(&update_waninfo_lock);
        undo();
    }
    EXPECT_TRUE(violations.empty()) << tr142_test::describe_violations(violations);
}

// With the wildcard and the unmatched flow both gone, the module itself must have cleared the
// byte, and setting it by hand must be reported.
TEST_F(TransparentWanTest, NeitherOwnerTheByteMustBeClear)
{
    host::omci::veip_del(TR142_VEIP_WILDCARD_CONNECTION_ID);
    host::omci::veip_del(3);
    vlm_tr142_waninfo_list_t *w = wan_entry(9);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isRuleCfg, 0);
    EXPECT_TRUE(table_violations().empty()) << tr142_test::describe_violations(table_violations());
    std::function<void()> undo;
    {
        mutex_guard guard(&update_waninfo_lock);
        undo = poke(w->isRuleCfg, 1);
    }
    const auto violations = table_violations();
    {
        mutex_guard guard(&update_waninfo_lock);
        undo();
    }
    EXPECT_TRUE(mentions(violations, "WAN 9: isRuleCfg 1, expected 0"));
}

} // namespace
