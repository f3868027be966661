// Netlink kernel sockets and buffers.
#pragma once

#include "types.h"

struct net;
extern struct net init_net;

struct sock;

struct sk_buff {
    unsigned char *data;   // start of the netlink message
    unsigned int len;      // bytes in use
    unsigned int truesize; // bytes allocated
    void *platform;        // owned by the platform
};

struct nlmsghdr {
    u32 nlmsg_len;
    u16 nlmsg_type;
    u16 nlmsg_flags;
    u32 nlmsg_seq;
    u32 nlmsg_pid;
};
static_assert(sizeof(nlmsghdr) == 16, "netlink header is 16 bytes");

#define NLMSG_ALIGNTO 4u
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN ((unsigned int)NLMSG_ALIGN(sizeof(struct nlmsghdr)))
#define NLMSG_LENGTH(len) ((len) + NLMSG_HDRLEN)
#define NLMSG_SPACE(len) NLMSG_ALIGN(NLMSG_LENGTH(len))
#define NLMSG_DONE 0x3

#define MSG_DONTWAIT 0x40
#define CAP_NET_ADMIN 12

struct netlink_kernel_cfg {
    unsigned int groups;
    unsigned int flags;
    void (*input)(struct sk_buff *skb);
    struct mutex *cb_mutex;
    int (*bind)(struct net *net, int group);
    void (*unbind)(struct net *net, int group);
    bool (*compare)(struct net *net, struct sock *sk);
};

struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg);
void netlink_kernel_release(struct sock *sk);

struct sk_buff *alloc_skb(unsigned int size, gfp_t flags);
void kfree_skb(struct sk_buff *skb);

// Writes a header at the start of an empty buffer; payload follows it.
struct nlmsghdr *nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags);
static inline void *nlmsg_data(const struct nlmsghdr *nlh)
{
    return reinterpret_cast<unsigned char *>(const_cast<nlmsghdr *>(nlh)) + NLMSG_HDRLEN;
}
static inline struct nlmsghdr *nlmsg_hdr(const struct sk_buff *skb)
{
    return reinterpret_cast<struct nlmsghdr *>(skb->data);
}

// Consumes skb in every case. >= 0 queued, -EAGAIN queue full, other < 0 error.
int netlink_unicast(struct sock *sk, struct sk_buff *skb, u32 portid, int nonblock);

// Whether the sender of a received buffer holds the capability.
bool netlink_capable(const struct sk_buff *skb, int cap);
