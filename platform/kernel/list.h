// Intrusive circular doubly linked list, with type-safe walks.
#pragma once

#include "types.h"

struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

static inline void INIT_LIST_HEAD(struct list_head *list)
{
    list->next = list;
    list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
    return head->next == head;
}

static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
    struct list_head *prev = head->prev;
    entry->next = head;
    entry->prev = prev;
    prev->next = entry;
    head->prev = entry;
}

static inline void list_del(struct list_head *entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = nullptr;
    entry->prev = nullptr;
}

// Singly headed list for hash buckets, as the kernel's hlist: a zero-filled
// head is an empty list, a zero-filled node is on none.
struct hlist_node {
    struct hlist_node *next;
    struct hlist_node **pprev;
};

struct hlist_head {
    struct hlist_node *first;
};

static inline void INIT_HLIST_NODE(struct hlist_node *node)
{
    node->next = nullptr;
    node->pprev = nullptr;
}

static inline bool hlist_unhashed(const struct hlist_node *node)
{
    return node->pprev == nullptr;
}

static inline void hlist_add_head(struct hlist_node *node, struct hlist_head *head)
{
    struct hlist_node *first = head->first;
    node->next = first;
    if (first)
        first->pprev = &node->next;
    head->first = node;
    node->pprev = &head->first;
}

// Unlinks the node (if it is on a list) and leaves it on none.
static inline void hlist_del_init(struct hlist_node *node)
{
    if (hlist_unhashed(node))
        return;
    struct hlist_node *next = node->next;
    *node->pprev = next;
    if (next)
        next->pprev = node->pprev;
    INIT_HLIST_NODE(node);
}

// Bucket of a 32-bit key in a table of 1 << bits heads (the kernel's
// hash_32: multiplicative, no division).
static inline unsigned int hash_32(std::uint32_t key, unsigned int bits)
{
    return static_cast<unsigned int>((key * 0x61C88647u) >> (32 - bits));
}

namespace kernel_list {

// The list head or node type that matches T's constness, so that a walk over
// a const container hands out const entries without a cast.
template <typename T, typename Link>
struct link_of {
    using type = Link;
};
template <typename T, typename Link>
struct link_of<const T, Link> {
    using type = const Link;
};

template <typename T, std::size_t Offset, typename Link>
T *container_of_link(Link *link)
{
    using byte = typename link_of<T, char>::type;
    return reinterpret_cast<T *>(reinterpret_cast<byte *>(link) - Offset);
}

template <typename T, std::size_t Offset>
T *entry_of(typename link_of<T, list_head>::type *link)
{
    return container_of_link<T, Offset>(link);
}

// Walk over the entries of a list from head to tail.
template <typename T, std::size_t Offset>
class entries {
    using head_t = typename link_of<T, list_head>::type;

public:
    explicit entries(head_t *head) : head_(head) {}

    class iterator {
    public:
        explicit iterator(head_t *pos) : pos_(pos) {}
        T *operator*() const { return entry_of<T, Offset>(pos_); }
        iterator &operator++()
        {
            pos_ = pos_->next;
            return *this;
        }
        bool operator!=(const iterator &other) const { return pos_ != other.pos_; }

    private:
        head_t *pos_;
    };

    iterator begin() const { return iterator(head_->next); }
    iterator end() const { return iterator(head_); }

private:
    head_t *head_;
};

// Walk that tolerates removal (and freeing) of the current entry: the next
// link is read before the body runs.
template <typename T, std::size_t Offset>
class entries_safe {
public:
    explicit entries_safe(list_head *head) : head_(head) {}

    class iterator {
    public:
        iterator(list_head *pos, list_head *head) : pos_(pos), next_(pos == head ? pos : pos->next) {}
        T *operator*() const { return entry_of<T, Offset>(pos_); }
        iterator &operator++()
        {
            pos_ = next_;
            next_ = pos_->next;
            return *this;
        }
        bool operator!=(const iterator &other) const { return pos_ != other.pos_; }

    private:
        list_head *pos_;
        list_head *next_;
    };

    iterator begin() const { return iterator(head_->next, head_); }
    iterator end() const { return iterator(head_, head_); }

private:
    list_head *head_;
};

// Walk over the entries of one hash bucket; removal-safe, because an index
// is where entries are most often unlinked while found.
template <typename T, std::size_t Offset>
class hentries {
    using node_t = typename link_of<T, hlist_node>::type;
    using head_t = typename link_of<T, hlist_head>::type;

public:
    explicit hentries(head_t *head) : head_(head) {}

    class iterator {
    public:
        explicit iterator(node_t *pos) : pos_(pos), next_(pos ? pos->next : nullptr) {}
        T *operator*() const { return container_of_link<T, Offset>(pos_); }
        iterator &operator++()
        {
            pos_ = next_;
            next_ = pos_ ? pos_->next : nullptr;
            return *this;
        }
        bool operator!=(const iterator &other) const { return pos_ != other.pos_; }

    private:
        node_t *pos_;
        node_t *next_;
    };

    iterator begin() const { return iterator(head_->first); }
    iterator end() const { return iterator(nullptr); }

private:
    head_t *head_;
};

template <typename T, std::size_t Offset>
entries<T, Offset> make_entries(list_head *head)
{
    return entries<T, Offset>(head);
}
template <typename T, std::size_t Offset>
entries<const T, Offset> make_entries(const list_head *head)
{
    return entries<const T, Offset>(head);
}
template <typename T, std::size_t Offset>
hentries<T, Offset> make_hentries(hlist_head *head)
{
    return hentries<T, Offset>(head);
}
template <typename T, std::size_t Offset>
hentries<const T, Offset> make_hentries(const hlist_head *head)
{
    return hentries<const T, Offset>(head);
}

} // namespace kernel_list

// for (auto *node : hlist_entries(&bucket, node_t, hnode)) { ... }
// A const bucket gives const nodes; the body may unlink the current node.
#define hlist_entries(head, type, member) (kernel_list::make_hentries<type, offsetof(type, member)>(head))
// for (auto *node : list_entries(&head.list, node_t, list)) { ... }
// A const head gives const entries.
#define list_entries(head, type, member) (kernel_list::make_entries<type, offsetof(type, member)>(head))
// Same, but the body may unlink and free the current node.
#define list_entries_safe(head, type, member) (kernel_list::entries_safe<type, offsetof(type, member)>(head))
#define list_entry(link, type, member) (kernel_list::entry_of<type, offsetof(type, member)>(link))
#define hlist_entry(link, type, member) (kernel_list::container_of_link<type, offsetof(type, member)>(link))
