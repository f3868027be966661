// The agent netlink channel: the kernel socket, the one registered agent,
// and delivery of records to it with bounded retries on a full queue.
#include "vlm_tr142_module.h"

// The kernel socket, null while there is none, and the agent's port id, 0
// until an agent has registered.
struct sock *vlm_tr142_nl_sk;
std::int32_t vlm_tr142_nl_pid;

// The command's record after the command word, into a record that is zero
// already; with the sizes known here the copies are inline.
template <vlm_tr142_nlmsg_cmd_t Cmd, class Record>
static void vlm_tr142_nl_put_record(vlm_tr142_msg_header_T *msg, const void *msg_data)
{
    static_assert(sizeof(Record) == vlm_tr142_nlmsg_record_size(Cmd));
    constexpr std::size_t kOffset = offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info);
    __builtin_memcpy(reinterpret_cast<unsigned char *>(msg) + kOffset, msg_data, sizeof(Record));
}

// A command outside the six carries no record: its union stays zero.
static void vlm_tr142_nl_copy_record(vlm_tr142_msg_header_T *msg, const void *msg_data)
{
    switch (msg->vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_FLOW_ID, vlm_tr142_nlmsg_flow_id_ctrl_t>(msg, msg_data);
        break;
    case VLM_TR142_NLMSG_CMD_MCAST:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_MCAST, vlm_tr142_nlmsg_mcast_ctrl_t>(msg, msg_data);
        break;
    case VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE, vlm_tr142_nlmsg_uni_port_type_ctrl_t>(msg, msg_data);
        break;
    case VLM_TR142_NLMSG_CMD_L2:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_L2, vlm_tr142_nlmsg_l2_ctrl_t>(msg, msg_data);
        break;
    case VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, vlm_tr142_nlmsg_interface_carrier_ctrl_t>(
            msg, msg_data);
        break;
    case VLM_TR142_NLMSG_CMD_DSCP2PBIT:
        vlm_tr142_nl_put_record<VLM_TR142_NLMSG_CMD_DSCP2PBIT, vlm_tr142_nlmsg_dscp2pbit_ctrl_t>(msg, msg_data);
        break;
    default:
        break;
    }
}

void vlm_tr142_nl_build_msg(vlm_tr142_msg_header_T *msg, vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data)
{
    // Every byte the agent reads, padding included, is defined.
    __builtin_memset(msg, 0, sizeof(*msg));
    msg->vlm_tr142_nlmsg_cmd = cmd;
    if (msg_data != nullptr)
        vlm_tr142_nl_copy_record(msg, msg_data);
}

// The VLAN rule inside a built record, for the commands that carry one.
static vlm_tr142_vlan_rule_t *vlm_tr142_nl_vlan_rule_of(vlm_tr142_msg_header_T *msg)
{
    switch (msg->vlm_tr142_nlmsg_cmd) {
    case VLM_TR142_NLMSG_CMD_FLOW_ID:
        return &msg->flow_id_ctrl_info.vlan_rule;
    case VLM_TR142_NLMSG_CMD_MCAST:
        return &msg->mcast_ctrl_info.vlan_rule;
    case VLM_TR142_NLMSG_CMD_L2:
        return &msg->l2_ctrl_info.vlan_rule;
    default:
        return nullptr;
    }
}

// With ds_ignore_pbit on, the agent must not match downstream P-bits.
static void vlm_tr142_nl_strip_ds_pbit(vlm_tr142_msg_header_T *msg)
{
    vlm_tr142_vlan_rule_t *rule = vlm_tr142_nl_vlan_rule_of(msg);
    if (rule == nullptr)
        return;
    if (!vlm_tr142_dir_has_ds(rule->direction))
        return;
    omci_dm_filter_rule_t *ds = &rule->dsFilterRule;
    ds->filterMask = static_cast<omci_dm_filter_mask_t>(ds->filterMask &
                                                        ~(OMCI_DM_FILTER_OUTER_PRI_BIT | OMCI_DM_FILTER_INNER_PRI_BIT));
    ds->outerTagPri = 0;
    ds->innerTagPri = 0;
}

// One delivery attempt: a fresh buffer holding the record, sent without
// blocking. Sets *no_skb when no buffer could be had.
static int vlm_tr142_nl_unicast_once(struct sock *sk, std::int32_t pid, const vlm_tr142_msg_header_T *msg, bool *no_skb)
{
    struct sk_buff *skb = alloc_skb(VLM_TR142_NL_DATAGRAM_LEN, GFP_ATOMIC);
    if (skb == nullptr) {
        *no_skb = true;
        return -1;
    }
    struct nlmsghdr *nlh = nlmsg_put(skb, 0, 1, NLMSG_DONE, VLM_TR142_NL_PAYLOAD_LEN, 0);
    if (nlh == nullptr) {
        // A 400-byte buffer always holds the message; treat a refusal as
        // a buffer we could not use.
        kfree_skb(skb);
        *no_skb = true;
        return -1;
    }
    // The record, then the 381st payload byte and the alignment padding,
    // zero.
    unsigned char *payload = static_cast<unsigned char *>(nlmsg_data(nlh));
    __builtin_memcpy(payload, msg, sizeof(*msg));
    __builtin_memset(payload + sizeof(*msg), 0, NLMSG_ALIGN(VLM_TR142_NL_PAYLOAD_LEN) - sizeof(*msg));
    const int res = netlink_unicast(sk, skb, static_cast<u32>(pid), MSG_DONTWAIT);
    return res >= 0 ? 0 : res;
}

// Counts the outcome of one message after `counter_check` full-queue attempts.
static void vlm_tr142_nl_account(const char *caller, std::int32_t pid, int res, std::uint32_t counter_check)
{
    if (counter_check == 0) {
        if (res == 0)
            atomic_inc_field(g_vlm_tr142_ctrl.send_success);
        return;
    }
    TR142_LOG_AS(caller, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "send msg to pid(%d), res=%d, counter_check=%d\n",
                 pid, res, static_cast<int>(counter_check));
    if (res == 0) {
        atomic_inc_field(g_vlm_tr142_ctrl.resend_success);
        atomic_raise_field(g_vlm_tr142_ctrl.resend_max, counter_check);
        atomic_inc_field(g_vlm_tr142_ctrl.send_success);
    } else {
        atomic_inc_field(g_vlm_tr142_ctrl.send_fail);
        atomic_raise_field(g_vlm_tr142_ctrl.resend_max, counter_check);
    }
}

// Every line of a send is logged in the name of the send, whichever of its
// steps writes it.
static constexpr const char *kSendOp = "vlm_tr142_nl_send_msg";

// The socket and the agent's port id that the message in flight goes to,
// read once when it began: the send lock keeps them its own until it ends.
static struct {
    struct sock *sk;
    std::int32_t pid;
} s_in_flight GUARDED_BY(vlm_tr142_nl_send_lock);

vlm_tr142_msg_header_T *vlm_tr142_nl_msg_begin(vlm_tr142_nlmsg_cmd_t cmd)
{
    // Held to the last use of the socket: see vlm_tr142_nl_exit.
    mutex_lock(&vlm_tr142_nl_send_lock);
    // Stop clears the socket before releasing it; one read decides.
    s_in_flight.sk = READ_ONCE(vlm_tr142_nl_sk);
    s_in_flight.pid = READ_ONCE(vlm_tr142_nl_pid);
    if (s_in_flight.sk == nullptr || s_in_flight.pid == 0) {
        TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR,
                     "Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid\n");
        return nullptr;
    }
    if (cmd == VLM_TR142_NLMSG_CMD_NONE) {
        TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Unknown vlm_tr142_nlmsg_cmd %d\n",
                     static_cast<int>(cmd));
        return nullptr;
    }
    TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "cmd = %d\n", static_cast<int>(cmd));

    // Every byte the agent reads, padding included, is defined: all zero
    // from the allocator, but the command word.
    auto *msg = kzalloc_obj<vlm_tr142_msg_header_T>(GFP_KERNEL);
    if (msg == nullptr) {
        atomic_inc_field(g_vlm_tr142_ctrl.no_mem);
        return nullptr;
    }
    msg->vlm_tr142_nlmsg_cmd = cmd;
    return msg;
}

// The attempts of one message and their accounting.
static int vlm_tr142_nl_deliver(const vlm_tr142_msg_header_T *msg) REQUIRES(vlm_tr142_nl_send_lock)
{
    struct sock *sk = s_in_flight.sk;
    const std::int32_t pid = s_in_flight.pid;
    // The attempt limit is read once, so one message sees one limit.
    const std::uint32_t loop_max = READ_ONCE(g_vlm_tr142_ctrl.resend_loop_max);
    std::uint32_t counter_check = 0;
    int res = -EAGAIN;
    while (counter_check < loop_max) {
        TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "msg_size = %d\n", TR142_MSG_RECORD_SIZE);
        bool no_skb = false;
        res = vlm_tr142_nl_unicast_once(sk, pid, msg, &no_skb);
        if (no_skb) {
            TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Failed to allocate new skb\n");
            atomic_inc_field(g_vlm_tr142_ctrl.no_skb);
            return -1;
        }
        if (res == 0)
            break;
        TR142_LOG_AS(kSendOp, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Failed to send msg to pid(%d), res=%d\n", pid,
                     res);
        if (res != -EAGAIN)
            break;
        counter_check++;
    }
    if (counter_check >= loop_max)
        res = -EAGAIN;

    vlm_tr142_nl_account(kSendOp, pid, res, counter_check);
    return res;
}

int vlm_tr142_nl_msg_end(vlm_tr142_msg_header_T *msg)
{
    int res = -1;
    if (msg != nullptr) {
        // A command sent without a record has direction 0, upstream only,
        // which the rewrite leaves as it is.
        if (READ_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit) == 1)
            vlm_tr142_nl_strip_ds_pbit(msg);
        res = vlm_tr142_nl_deliver(msg);
        kfree(msg);
    }
    mutex_unlock(&vlm_tr142_nl_send_lock);
    return res;
}

int vlm_tr142_nl_send_msg(vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data)
{
    vlm_tr142_msg_header_T *msg = vlm_tr142_nl_msg_begin(cmd);
    if (msg != nullptr && msg_data != nullptr)
        vlm_tr142_nl_copy_record(msg, msg_data);
    return vlm_tr142_nl_msg_end(msg);
}

void vlm_tr142_nl_recv_msg(struct sk_buff *skb)
{
    if (!netlink_capable(skb, CAP_NET_ADMIN))
        return;
    // Only the header is read; a message too short to hold one tells us nothing.
    if (skb->len < NLMSG_HDRLEN)
        return;
    const struct nlmsghdr *nlh = nlmsg_hdr(skb);
    WRITE_ONCE(vlm_tr142_nl_pid, static_cast<std::int32_t>(nlh->nlmsg_pid));
    TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "vlm_tr142_nl_pid = %d\n", READ_ONCE(vlm_tr142_nl_pid));
}

int vlm_tr142_nl_init(void)
{
    struct netlink_kernel_cfg cfg = {};
    cfg.groups = 1;
    cfg.input = vlm_tr142_nl_recv_msg;
    WRITE_ONCE(vlm_tr142_nl_sk, netlink_kernel_create(&init_net, VLM_TR142_NETLINK_PROTOCOL, &cfg));
    TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Initial TR142 raw socket\n");
    if (READ_ONCE(vlm_tr142_nl_sk) != nullptr)
        return 0;
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Create TR142 raw socket fail!\n");
    return -1;
}

void vlm_tr142_nl_exit(void)
{
    // Mark the socket absent first, so that every send from here on fails
    // its first check.
    struct sock *sk = READ_ONCE(vlm_tr142_nl_sk);
    WRITE_ONCE(vlm_tr142_nl_sk, static_cast<struct sock *>(nullptr));
    // A sender that read the handle before the store above holds the send
    // lock until it is done with the socket; one that takes the lock after
    // this point sees the store (the lock orders the two). Taking the lock
    // once therefore waits out every sender that can still use the socket.
    mutex_lock(&vlm_tr142_nl_send_lock);
    mutex_unlock(&vlm_tr142_nl_send_lock);
    if (sk != nullptr)
        netlink_kernel_release(sk);
}
