// Contract of the hosted platform's core services: trace, faults, slab,
// printk and the owner-checked mutex.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kernel/mutex.h"
#include "kernel/printk.h"
#include "kernel/slab.h"

namespace {

// Each test starts from host::reset() and must free all it allocated, because TearDown() expects
// no live slab block. The reset does not forget live blocks, so a leak would also show up in the
// tests that run after it in the same process.
class HostCore : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u); }
};

// ---------------------------------------------------------------- slab --

TEST_F(HostCore, SlabCountsLiveAllocationsAndAllocationsSinceReset)
{
    void *a = kmalloc(10, GFP_KERNEL);
    void *b = kzalloc(20, GFP_ATOMIC);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host::slab_live(), 2u);
    EXPECT_EQ(host::slab_allocations(), 2u);
    kfree(a);
    // Only the live count falls on a free; the allocation count runs on until the next reset.
    EXPECT_EQ(host::slab_live(), 1u);
    host::reset(); // keeps the live count: the block is still somebody's leak
    EXPECT_EQ(host::slab_live(), 1u);
    EXPECT_EQ(host::slab_allocations(), 0u);
    kfree(b);
    // Freeing null is a no-op, so the live count must stay at 0 and not drop below it.
    kfree(nullptr);
    EXPECT_EQ(host::slab_live(), 0u);
}

TEST_F(HostCore, KzallocZeroesAndKmallocCarriesAPattern)
{
    auto *z = static_cast<unsigned char *>(kzalloc(64, GFP_KERNEL));
    auto *m = static_cast<unsigned char *>(kmalloc(64, GFP_KERNEL));
    ASSERT_NE(z, nullptr);
    ASSERT_NE(m, nullptr);
    const std::vector<unsigned char> zeros(64, 0);
    EXPECT_EQ(std::memcmp(z, zeros.data(), 64), 0);
    // One non-zero byte among the 64 is enough to turn this false; the pattern itself is not
    // pinned.
    bool all_zero = true;
    for (int i = 0; i < 64; ++i)
        all_zero = all_zero && m[i] == 0;
    EXPECT_FALSE(all_zero) << "fresh kmalloc memory must not look initialised";
    kfree(z);
    kfree(m);
}

// The typed allocations take their size from the type; an array whose size
// would wrap is refused instead of handing back a block that is too small.
TEST_F(HostCore, TypedAllocationsAreSizedByTheirTypeAndRefuseAWrappingCount)
{
    struct record {
        std::uint64_t a;
        std::uint32_t b[5];
    };
    record *one = kzalloc_obj<record>(GFP_KERNEL);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->a, 0u);
    EXPECT_EQ(one->b[4], 0u);
    EXPECT_EQ(host::slab_live(), 1u);
    record *many = kzalloc_objs<record>(3, GFP_KERNEL);
    ASSERT_NE(many, nullptr);
    // The last field of the last record, which shows that the zeroing covers all three records and
    // not just the first.
    EXPECT_EQ(many[2].b[4], 0u);
    // The record takes 28 bytes, padded to 32. With a 64-bit size_t the count is 2^59 + 1, and
    // times 32 that wraps round to 32 bytes, room for a single record.
    EXPECT_EQ(kzalloc_objs<record>(SIZE_MAX / sizeof(record) + 2, GFP_KERNEL), nullptr);
    // The refused request is not counted, which leaves the single record and the array of three.
    EXPECT_EQ(host::slab_allocations(), 2u);
    kfree(one);
    kfree(many);
}

TEST_F(HostCore, KfreeOfAForeignPointerAborts)
{
    // Points into the middle of a static array, an address the slab never handed out. EXPECT_DEATH
    // runs the call in a child process, so the abort does not end the test run.
    static char not_from_slab[64] = {};
    EXPECT_DEATH(kfree(not_from_slab + 32), "not a live allocation");
}

// -------------------------------------------------------------- faults --

struct SlabFaultCase {
    const char *point;
    // Flags of the allocations that the point must hit.
    gfp_t flags;
    // Flags of the allocations that must get through while the point is armed.
    gfp_t other_flags;
};

class SlabFaults : public HostCore, public ::testing::WithParamInterface<SlabFaultCase> {};

TEST_P(SlabFaults, PointFailsOnlyItsKindOfAllocation)
{
    const auto &c = GetParam();
    // Let one matching call through, then fail two. Of the matching calls below, the first
    // succeeds, the second and third fail and the fourth succeeds again.
    host::fail(c.point, 1, 2);
    void *first = kmalloc(8, c.flags);
    void *other = kmalloc(8, c.other_flags);
    void *second = kzalloc(8, c.flags);
    void *third = kmalloc(8, c.flags);
    void *fourth = kmalloc(8, c.flags);
    EXPECT_NE(first, nullptr);  // `after` lets one through
    EXPECT_NE(other, nullptr);  // the other kind is not affected
    EXPECT_EQ(second, nullptr); // then `times` failures
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr); // and back to normal
    // Four of the five calls match; the one with other_flags neither fails nor counts as a hit.
    EXPECT_EQ(host::hits(c.point), 4u);
    kfree(first);
    kfree(other);
    kfree(fourth);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlabFaults,
                         ::testing::Values(SlabFaultCase{"kmalloc", GFP_KERNEL, GFP_ATOMIC},
                                           SlabFaultCase{"kmalloc-atomic", GFP_ATOMIC, GFP_KERNEL}));

TEST_F(HostCore, ForeverKeepsFailingUntilCleared)
{
    host::fail("kmalloc", 0, host::kForever);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(kmalloc(4, GFP_KERNEL), nullptr);
    host::fail_clear();
    void *p = kmalloc(4, GFP_KERNEL);
    EXPECT_NE(p, nullptr);
    kfree(p);
    // The 50 failed calls plus the one that succeeded after the clear.
    EXPECT_EQ(host::hits("kmalloc"), 51u) << "fail_clear keeps the hit count";
    host::reset();
    EXPECT_EQ(host::hits("kmalloc"), 0u);
}

TEST_F(HostCore, EveryListedFaultPointIsAcceptedAndOthersAreRefused)
{
    const auto &points = host::fault_points();
    // Pins the number of points, so adding or removing one means changing this line too.
    EXPECT_EQ(points.size(), 14u);
    for (const auto &p : points)
        EXPECT_NO_THROW(host::fail(p, 0, 0)) << p;
    // A misspelt point throws, since a silently accepted one would leave a test passing with no
    // fault injected.
    EXPECT_THROW(host::fail("kmaloc"), std::invalid_argument);
    // The prefix is a known one, but the file name after it is not.
    EXPECT_THROW(host::fail("proc-create:other"), std::invalid_argument);
}

// -------------------------------------------------------------- printk --

TEST_F(HostCore, PrintkRecordsOneLogEventWithTheExactText)
{
    const std::string long_word(1000, 'x');
    // The return value is the length of the formatted text: 16 characters, line end included.
    EXPECT_EQ(printk("[%s] value = %d\n", "op", -7), 16);
    printk("no line end");
    // 1001 characters, to show that a long line is neither cut nor split.
    printk("%s|", long_word.c_str());
    const auto lines = host::log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[op] value = -7\n");
    EXPECT_EQ(lines[1], "no line end");
    EXPECT_EQ(lines[2], long_word + "|");
    const auto events = host::trace();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, host::EventKind::Log);
}

TEST_F(HostCore, TraceSinceMarkAndClear)
{
    printk("a");
    // The mark is the number of events so far, here 1, so trace_since() returns what was recorded
    // from that index on.
    const std::size_t mark = host::trace_size();
    printk("b");
    printk("c");
    const auto since = host::trace_since(mark);
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].text, "b");
    EXPECT_EQ(since[1].text, "c");
    // A mark beyond the end gives an empty result, not an error.
    EXPECT_TRUE(host::trace_since(mark + 5).empty());
    host::trace_clear();
    EXPECT_EQ(host::trace_size(), 0u);
}

TEST_F(HostCore, ConcurrentPrintkLosesNoEvent)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                printk("%d:%d\n", t, i);
        });
    for (auto &th : threads)
        th.join();
    // Four threads with 200 lines each. The count is read after the joins, so no writer is still
    // running.
    EXPECT_EQ(host::log_lines().size(), 800u);
}

// --------------------------------------------------------------- mutex --

class HostMutexDeath : public HostCore {
protected:
    void SetUp() override
    {
        HostCore::SetUp();
        // Required before use: a mutex that skipped this step aborts on its first lock, as
        // UninitialisedMutexAborts shows.
        mutex_init(&lock_);
    }
    struct mutex lock_ {};
};

// The misuses below are on purpose: the compile-time lock analysis would
// refuse them, so they run outside it.
void lock_twice(struct mutex *m) NO_THREAD_SAFETY_ANALYSIS
{
    mutex_lock(m);
    mutex_lock(m);
}

void unlock_unheld(struct mutex *m) NO_THREAD_SAFETY_ANALYSIS
{
    mutex_unlock(m);
}

// Takes m and lets `elsewhere` run on another thread while it is held.
template <typename F>
void hold_while_another_thread(struct mutex *m, F elsewhere) NO_THREAD_SAFETY_ANALYSIS
{
    // Returns with m still held. Both callers run it inside EXPECT_DEATH, where the abort on the
    // other thread takes the whole child process down first.
    mutex_lock(m);
    std::thread other(elsewhere);
    other.join();
}

TEST_F(HostMutexDeath, RecursiveLockAborts)
{
    EXPECT_DEATH(lock_twice(&lock_), "recursive mutex_lock");
}

TEST_F(HostMutexDeath, UnlockByANonHolderAborts)
{
    EXPECT_DEATH(unlock_unheld(&lock_), "does not hold");
    // Here the mutex is locked, but by another thread, so a check that merely asked whether it is
    // locked would miss the misuse.
    EXPECT_DEATH(hold_while_another_thread(&lock_, [this] { unlock_unheld(&lock_); }), "does not hold");
}

TEST_F(HostMutexDeath, AssertHeldByANonHolderAborts)
{
    EXPECT_DEATH(lockdep_assert_held(&lock_), "lockdep_assert_held");
    EXPECT_DEATH(hold_while_another_thread(&lock_, [this] { lockdep_assert_held(&lock_); }), "lockdep_assert_held");
}

TEST_F(HostMutexDeath, UninitialisedMutexAborts)
{
    // Static storage is zeroed and mutex_init() is never called, so the first of the two locks
    // already aborts.
    static struct mutex never_initialised {
    };
    EXPECT_DEATH(lock_twice(&never_initialised), "never initialised");
}

TEST_F(HostCore, MutexExcludesAndAssertPassesForTheHolder)
{
    struct mutex lock {};
    mutex_init(&lock);
    mutex_lock(&lock);
    lockdep_assert_held(&lock);
    mutex_unlock(&lock);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                mutex_guard guard(&lock);
                lockdep_assert_held(&lock);
                // A plain long on purpose: if two threads were ever inside together, increments
                // could get lost and the total would miss 4 * 10000.
                counter++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(counter, 40000);
}

} // namespace
