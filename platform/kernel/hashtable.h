// A fixed table of hash buckets beside a list, in the manner of the kernel's
// hashtable.h: the list keeps the order, the index finds an entry by its
// 32-bit key without a walk. Typed by the entry, its link and its key, so no
// caller does container arithmetic or clears buckets by hand.
#pragma once

#include "list.h"

namespace kernel_list {

template <typename T, std::size_t Offset, unsigned int Bits, std::uint32_t (*KeyOf)(const T *)>
class hash_index {
public:
    // Entries whose key falls into the bucket of `key`; the body may unlink
    // the current one.
    hentries<T, Offset> bucket(std::uint32_t key) { return hentries<T, Offset>(&buckets_[hash_32(key, Bits)]); }
    hentries<const T, Offset> bucket(std::uint32_t key) const
    {
        return hentries<const T, Offset>(&buckets_[hash_32(key, Bits)]);
    }

    T *find(std::uint32_t key)
    {
        for (T *entry : bucket(key))
            if (KeyOf(entry) == key)
                return entry;
        return nullptr;
    }
    const T *find(std::uint32_t key) const
    {
        for (const T *entry : bucket(key))
            if (KeyOf(entry) == key)
                return entry;
        return nullptr;
    }

    // The newest entry of a key is found first.
    void add(T *entry) { hlist_add_head(link(entry), &buckets_[hash_32(KeyOf(entry), Bits)]); }

    // Leaves the entry on no bucket, so a second delete does nothing.
    static void del(T *entry) { hlist_del_init(link(entry)); }

    // Forgets every entry at once, for a table whose entries are all being
    // freed; their links are not touched.
    void clear()
    {
        for (auto &head : buckets_)
            head.first = nullptr;
    }

private:
    static hlist_node *link(T *entry)
    {
        return reinterpret_cast<hlist_node *>(reinterpret_cast<char *>(entry) + Offset);
    }

    // No initialiser: a static index is zero-filled, so empty, without a
    // constructor the kernel would never run.
    hlist_head buckets_[1u << Bits];
};

} // namespace kernel_list

// static HASH_INDEX(node_t, hnode, 8, node_key) s_index;
#define HASH_INDEX(type, member, bits, key_of) kernel_list::hash_index<type, offsetof(type, member), bits, key_of>
