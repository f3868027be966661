// The typed index beside the module's tables: keys that share a bucket are
// told apart, a deleted entry is gone (and deleting it again is harmless), a
// bucket walk survives unlinking the entry it stands on, and a const index
// hands out const entries.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/hashtable.h"

namespace {

struct Item {
    std::uint32_t key;
    struct hlist_node hnode;
};

std::uint32_t item_key(const Item *item)
{
    return item->key;
}

// Two buckets, so most keys share one.
using Index = HASH_INDEX(Item, hnode, 1, item_key);

TEST(HashIndex, FindsEveryKeyAmongSharedBuckets)
{
    static Index index; // zero-filled as the module's are
    std::vector<Item> items(64);
    for (std::uint32_t i = 0; i < items.size(); i++) {
        items[i].key = i * 7 + 1;
        index.add(&items[i]);
    }
    for (const Item &item : items)
        EXPECT_EQ(index.find(item.key), &item);
    EXPECT_EQ(index.find(2), nullptr);

    Index::del(&items[10]);
    Index::del(&items[10]);
    EXPECT_EQ(index.find(items[10].key), nullptr);
    EXPECT_EQ(index.find(items[11].key), &items[11]);

    const Index &view = index;
    const Item *found = view.find(items[3].key);
    EXPECT_EQ(found, &items[3]);

    index.clear();
    EXPECT_EQ(index.find(items[3].key), nullptr);
}

TEST(HashIndex, BucketWalkToleratesUnlinkingTheCurrentEntry)
{
    static Index index;
    std::vector<Item> items(16);
    for (std::uint32_t i = 0; i < items.size(); i++) {
        items[i].key = i;
        index.add(&items[i]);
    }
    // Unlink every entry met in the bucket of key 0; the rest of that bucket
    // must still be visited.
    unsigned int seen = 0;
    for (Item *item : index.bucket(0)) {
        Index::del(item);
        seen++;
    }
    EXPECT_GT(seen, 1u);
    unsigned int left = 0;
    for (const Item &item : items)
        left += index.find(item.key) != nullptr;
    EXPECT_EQ(left + seen, items.size());
    EXPECT_EQ(index.find(0), nullptr);
    index.clear();
}

} // namespace
