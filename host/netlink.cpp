// An in-process netlink network: the module's kernel socket and agent
// sockets with port ids (autobound for port 0), receive buffers limited in
// bytes as the kernel limits them, and a closed state.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "internal.h"
#include "kernel/netlink.h"
#include "kernel/slab.h"

struct net {
    int id;
};
struct net init_net = {0};

struct sock {
    void (*input)(struct sk_buff *skb);
    struct net *net;
};

namespace {

constexpr int kModuleProtocol = 17;
// The target's own numbers, from its C library's headers: a unicast to a port
// without a socket is -146 on MIPS, -111 on x86.
constexpr int kEAGAIN = -EAGAIN;
constexpr int kEINVAL = -EINVAL;
constexpr int kECONNREFUSED = -ECONNREFUSED;
constexpr int kIntMax = 2147483647;
// The 6.1 kernel's sizes that a buffer's charge is made of, per target (as
// measured in the guests): the cache line data are aligned to, the aligned
// shared info behind the data, and the aligned sk_buff.
#if defined(__mips__) && !defined(__LP64__)
constexpr std::size_t kCacheLine = 32;
constexpr std::size_t kSharedInfo = 256;
constexpr std::size_t kSkBuff = 192;
#else
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kSharedInfo = 320;
constexpr std::size_t kSkBuff = 256;
#endif
// The kernel's smallest receive buffer (SOCK_MIN_RCVBUF: 2048 and an sk_buff).
constexpr int kMinRcvbuf = 2048 + static_cast<int>(kSkBuff);

// What the platform keeps with every buffer: who sent it, when it came from an agent.
struct SkbPlatform {
    int sender_port = 0;
    bool sender_privileged = false;
};

struct SkbBlock {
    sk_buff skb;
    SkbPlatform platform;
    // data follows
};

// The receive side of an agent's socket, as the kernel keeps it: every
// queued datagram is charged its buffer's true size against the receive
// buffer, and a refused one marks the socket congested until a read empties
// the queue.
struct Agent {
    bool open = false;
    bool live = false; // reads every datagram as it arrives
    int portid = 0;    // the id the socket is bound to (autobound for port 0)
    int rcvbuf = host::agent::kDefaultRcvbuf;
    int rmem_alloc = 0;
    bool congested = false;
    bool no_enobufs = false; // NETLINK_NO_ENOBUFS: a socket once held full asks for no overrun state
    unsigned full_attempts = 0;
    std::deque<std::vector<std::uint8_t>> queue;  // still in the socket
    std::vector<std::vector<std::uint8_t>> taken; // read off the socket, not yet shown
};

struct sock *g_module_sock = nullptr;
std::map<int, Agent> g_agents;

sk_buff *new_skb(unsigned int size)
{
    auto *block = static_cast<SkbBlock *>(host::detail::alloc_counted(sizeof(SkbBlock) + size));
    if (!block)
        return nullptr;
    new (&block->platform) SkbPlatform();
    block->skb.data = reinterpret_cast<unsigned char *>(block + 1);
    // Unwritten bytes carry a pattern, so a datagram with uninitialised parts shows it.
    std::memset(block->skb.data, 0x5a, size);
    block->skb.len = 0;
    block->skb.truesize = size;
    block->skb.platform = &block->platform;
    return &block->skb;
}

SkbPlatform *platform_of(const sk_buff *skb)
{
    return static_cast<SkbPlatform *>(skb->platform);
}

// The agent whose socket is bound to portid, or null.
Agent *bound_to_locked(int portid)
{
    for (auto &[port, a] : g_agents)
        if (a.open && a.portid == portid)
            return &a;
    return nullptr;
}

// The kernel's receive-buffer check: a datagram is taken when the queue was
// empty or the charge stays within the buffer, and the socket is not
// congested; a refused one marks the socket congested (the kernel's
// overrun) unless the socket asked for no such state.
bool charge_locked(Agent &a, int truesize)
{
    const int rmem = a.rmem_alloc + truesize;
    if ((rmem == truesize || rmem <= a.rcvbuf) && !a.congested) {
        a.rmem_alloc = rmem;
        return true;
    }
    if (!a.no_enobufs)
        a.congested = true;
    return false;
}

// The result a unicast to port gets, with the datagram queued when it is delivered.
int deliver_locked(struct sock *sk, const struct net *net, const sk_buff *skb, int port)
{
    if (!sk || sk != g_module_sock || net != &init_net)
        return kEINVAL;
    Agent *found = bound_to_locked(port);
    if (!found)
        return kECONNREFUSED;
    Agent &a = *found;
    if (a.full_attempts > 0) {
        a.full_attempts--;
        return kEAGAIN;
    }
    std::vector<std::uint8_t> datagram(skb->data, skb->data + skb->len);
    if (a.live) {
        // Read as it arrives: the queue never holds it.
        a.taken.push_back(std::move(datagram));
        return static_cast<int>(skb->len);
    }
    if (!charge_locked(a, static_cast<int>(host::agent::skb_truesize(skb->truesize))))
        return kEAGAIN;
    a.queue.push_back(std::move(datagram));
    return static_cast<int>(skb->len);
}

// The agent reads its socket to the end: the queue is empty, so the kernel
// lifts the congestion.
std::vector<std::vector<std::uint8_t>> read_all_locked(Agent &a, bool keep)
{
    std::vector<std::vector<std::uint8_t>> out = a.taken;
    out.insert(out.end(), a.queue.begin(), a.queue.end());
    if (keep)
        return out;
    a.taken.clear();
    a.queue.clear();
    a.rmem_alloc = 0;
    a.congested = false;
    return out;
}

// The port id an autobind gives: the process's own id when it is free,
// else one of the negative ids the kernel picks from.
int autobind_locked()
{
    if (!bound_to_locked(host::agent::kAutobindPortId))
        return host::agent::kAutobindPortId;
    for (int id = -4097;; --id)
        if (!bound_to_locked(id))
            return id;
}

} // namespace

struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg)
{
    if (host::detail::should_fail(TR142_FAULT_NETLINK_CREATE))
        return nullptr;
    // Only the module's protocol exists in this network, and only once.
    if (net != &init_net || unit != kModuleProtocol || !cfg)
        return nullptr;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    if (g_module_sock)
        return nullptr;
    g_module_sock = new sock{cfg->input, net};
    return g_module_sock;
}

void netlink_kernel_release(struct sock *sk)
{
    if (!sk)
        return;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    if (sk == g_module_sock) {
        g_module_sock = nullptr;
        // An agent's socket holds the module of its protocol: it is closed
        // before the module goes (what it had queued is kept as read) and
        // opened afresh with the next module.
        for (auto &[port, a] : g_agents) {
            if (!a.open)
                continue;
            auto got = read_all_locked(a, false);
            a.taken = std::move(got);
            a.full_attempts = 0;
            a.no_enobufs = false;
        }
    }
    delete sk;
}

struct sk_buff *alloc_skb(unsigned int size, gfp_t)
{
    if (host::detail::should_fail(TR142_FAULT_SKB))
        return nullptr;
    return new_skb(size);
}

void kfree_skb(struct sk_buff *skb)
{
    if (!skb)
        return;
    host::detail::free_counted(reinterpret_cast<SkbBlock *>(skb));
}

struct nlmsghdr *nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
    if (!skb || payload < 0)
        return nullptr;
    const unsigned int space = NLMSG_SPACE(static_cast<unsigned int>(payload));
    if (skb->len != 0 || space > skb->truesize)
        return nullptr;
    auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
    nlh->nlmsg_len = NLMSG_LENGTH(static_cast<unsigned int>(payload));
    nlh->nlmsg_type = static_cast<u16>(type);
    nlh->nlmsg_flags = static_cast<u16>(flags);
    nlh->nlmsg_seq = seq;
    nlh->nlmsg_pid = portid;
    std::memset(skb->data + nlh->nlmsg_len, 0, space - nlh->nlmsg_len);
    skb->len = space;
    return nlh;
}

int netlink_unicast(struct sock *sk, struct sk_buff *skb, u32 portid, int)
{
    if (!skb)
        return kEINVAL;
    const int port = static_cast<int>(portid);
    // As in the kernel, the sending socket is read before any lock of the
    // network is taken (its namespace decides where the port is looked
    // up): a socket released under a sender shows here as a use after free.
    const struct net *net = sk != nullptr ? sk->net : nullptr;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e;
    e.kind = host::EventKind::Netlink;
    e.port = port;
    e.result = deliver_locked(sk, net, skb, port);
    e.bytes.assign(skb->data, skb->data + skb->len);
    const int result = e.result;
    // Traced in the same step as the delivery, so the trace order is the delivery order.
    host::detail::record_locked(std::move(e));
    // The buffer is consumed whatever happened to it.
    host::detail::free_counted(reinterpret_cast<SkbBlock *>(skb));
    return result;
}

bool netlink_capable(const struct sk_buff *skb, int cap)
{
    if (!skb || !skb->platform)
        return false;
    // An agent with the privilege runs as the administrator and holds every capability.
    return cap >= 0 && platform_of(skb)->sender_privileged;
}

namespace host {

bool module_socket_exists()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_module_sock != nullptr;
}

namespace agent {

std::size_t skb_truesize(unsigned int size)
{
    // A buffer's data and its shared info come from one kmalloc bucket; the
    // sk_buff itself is charged too.
    const std::size_t data = (size + kCacheLine - 1) / kCacheLine * kCacheLine + kSharedInfo;
    std::size_t bucket = 32;
    while (bucket < data)
        bucket *= 2;
    return bucket + kSkBuff;
}

int rcvbuf_for(int request)
{
    // SO_RCVBUF(FORCE): the request doubled, never below the kernel's minimum.
    const long long v = std::max(0, std::min(request, kIntMax / 2));
    return static_cast<int>(std::max<long long>(v * 2, kMinRcvbuf));
}

Open open(int port, const Socket &options)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    Agent &a = g_agents[port];
    if (a.open)
        return Open::AlreadyOpen;
    // Port 0 asks the kernel to choose (autobind); any other is taken as given.
    const int portid = port == 0 ? autobind_locked() : port;
    if (port != 0 && bound_to_locked(portid))
        return Open::InUse;
    a = Agent{};
    a.open = true;
    a.portid = portid;
    a.live = options.live;
    a.rcvbuf = options.rcvbuf > 0 ? rcvbuf_for(options.rcvbuf) : kDefaultRcvbuf;
    return Open::Opened;
}

void close(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return;
    it->second = Agent{};
}

bool is_open(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    return it != g_agents.end() && it->second.open;
}

bool is_live(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    return it != g_agents.end() && it->second.open && it->second.live;
}

int rcvbuf(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    return it != g_agents.end() && it->second.open ? it->second.rcvbuf : 0;
}

bool send(int port, bool privileged)
{
    open(port);
    void (*input)(struct sk_buff *) = nullptr;
    {
        std::lock_guard<std::mutex> lock(detail::host_mutex());
        if (!g_module_sock)
            return false;
        input = g_module_sock->input;
    }
    // The agent's hello: a bare header; the module reads only the sender's port id.
    sk_buff *skb = new_skb(NLMSG_SPACE(0));
    if (!skb)
        return false;
    nlmsg_put(skb, static_cast<u32>(port), 1, 0x10, 0, 0);
    platform_of(skb)->sender_port = port;
    platform_of(skb)->sender_privileged = privileged;
    if (input)
        input(skb);
    kfree_skb(skb);
    return true;
}

bool send_bytes(int port, const void *data, std::size_t len, bool privileged)
{
    open(port);
    void (*input)(struct sk_buff *) = nullptr;
    {
        std::lock_guard<std::mutex> lock(detail::host_mutex());
        if (!g_module_sock)
            return false;
        input = g_module_sock->input;
    }
    sk_buff *skb = new_skb(static_cast<unsigned int>(len));
    if (!skb)
        return false;
    if (len != 0)
        std::memcpy(skb->data, data, len);
    skb->len = static_cast<unsigned int>(len);
    platform_of(skb)->sender_port = port;
    platform_of(skb)->sender_privileged = privileged;
    if (input)
        input(skb);
    kfree_skb(skb);
    return true;
}

bool full(int port, unsigned attempts)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end() || !it->second.open || it->second.live)
        return false;
    Agent &a = it->second;
    // What the module sent so far stays the agent's: it is read first.
    auto got = read_all_locked(a, false);
    a.taken = std::move(got);
    a.full_attempts = attempts;
    if (attempts > 0)
        a.no_enobufs = true;
    return true;
}

std::vector<std::vector<std::uint8_t>> received(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return {};
    return read_all_locked(it->second, true);
}

std::vector<std::vector<std::uint8_t>> drain(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return {};
    return read_all_locked(it->second, false);
}

} // namespace agent

namespace detail {

// A socket the module failed to release stays allocated (its handle must not
// dangle), but the fresh platform has no module socket.
void reset_netlink()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_module_sock = nullptr;
    g_agents.clear();
}

} // namespace detail
} // namespace host
