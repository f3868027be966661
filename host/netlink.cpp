// An in-process netlink network: the module's kernel socket and agent
// sockets with port ids, bounded receive queues and a closed state.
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
};

namespace {

constexpr int kModuleProtocol = 17;
// The target's own numbers, from its C library's headers: a unicast to a port
// without a socket is -146 on MIPS, -111 on x86.
constexpr int kEAGAIN = -EAGAIN;
constexpr int kEINVAL = -EINVAL;
constexpr int kECONNREFUSED = -ECONNREFUSED;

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

struct Agent {
    bool open = false;
    std::size_t capacity = host::agent::kDefaultCapacity; // datagrams
    unsigned full_attempts = 0;
    std::deque<std::vector<std::uint8_t>> queue;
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

// The result a unicast to port gets, with the datagram queued when it is delivered.
int deliver_locked(struct sock *sk, const sk_buff *skb, int port)
{
    if (!sk || sk != g_module_sock)
        return kEINVAL;
    auto it = g_agents.find(port);
    if (it == g_agents.end() || !it->second.open)
        return kECONNREFUSED;
    Agent &a = it->second;
    if (a.full_attempts > 0) {
        a.full_attempts--;
        return kEAGAIN;
    }
    if (a.queue.size() >= a.capacity)
        return kEAGAIN;
    a.queue.emplace_back(skb->data, skb->data + skb->len);
    return static_cast<int>(skb->len);
}

} // namespace

struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg)
{
    if (host::detail::should_fail("netlink-create"))
        return nullptr;
    // Only the module's protocol exists in this network, and only once.
    if (net != &init_net || unit != kModuleProtocol || !cfg)
        return nullptr;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    if (g_module_sock)
        return nullptr;
    g_module_sock = new sock{cfg->input};
    return g_module_sock;
}

void netlink_kernel_release(struct sock *sk)
{
    if (!sk)
        return;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    if (sk == g_module_sock)
        g_module_sock = nullptr;
    delete sk;
}

struct sk_buff *alloc_skb(unsigned int size, gfp_t)
{
    if (host::detail::should_fail("skb"))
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
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    host::Event e;
    e.kind = host::EventKind::Netlink;
    e.port = port;
    e.result = deliver_locked(sk, skb, port);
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

void open(int port, std::size_t capacity)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    Agent &a = g_agents[port];
    if (a.open)
        return;
    a.open = true;
    a.capacity = capacity;
    a.queue.clear();
}

void close(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return;
    it->second.open = false;
    it->second.queue.clear();
}

bool is_open(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    return it != g_agents.end() && it->second.open;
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

void full(int port, unsigned attempts)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_agents[port].full_attempts = attempts;
}

std::vector<std::vector<std::uint8_t>> received(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return {};
    return {it->second.queue.begin(), it->second.queue.end()};
}

std::vector<std::vector<std::uint8_t>> drain(int port)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_agents.find(port);
    if (it == g_agents.end())
        return {};
    std::vector<std::vector<std::uint8_t>> out(it->second.queue.begin(), it->second.queue.end());
    it->second.queue.clear();
    return out;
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
