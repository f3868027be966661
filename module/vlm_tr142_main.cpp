// Module start and stop, the agent netlink channel, the proc files and the
// control device.
#include "vlm_tr142_module.h"

#include "kernel/uaccess.h"

// ---- module-wide state; zero before start, and zeroed again by start ----
vlm_tr142_control_t g_vlm_tr142_ctrl;
vlm_tr142_veipinfo_list_t g_vlm_tr142_veipinfo;
vlm_tr142_connection_list_t g_vlm_tr142_connection_list;
vlm_tr142_waninfo_list_t g_vlm_tr142_waninfo;
vlm_tr142_l2info_list_t g_vlm_tr142_l2info;
vlm_tr142_mc_bcinfo_list_t g_vlm_tr142_mc_bcinfo;
vlm_tr142_qos_queues_t g_vlm_tr142_qosinfo;
struct mutex update_waninfo_lock;
struct mutex g_vlm_tr142_l2info_lock;
struct mutex g_vlm_tr142_mc_bcinfo_lock;
struct sock *vlm_tr142_nl_sk;
std::int32_t vlm_tr142_nl_pid;
omci_dmm_cb_t omci_cb;

// Handles of the proc directory and its files; null when not created.
static struct proc_dir_entry *procfs;
static struct proc_dir_entry *options;
static struct proc_dir_entry *wan_info;
static struct proc_dir_entry *resend_status;

// The control device. The flags record which steps of its creation took
// effect, so that stop undoes exactly those.
static dev_t vlm_tr142_dev;
static struct class_ *vlm_tr142_class;
static struct device *vlm_tr142_device;
static struct cdev vlm_tr142_cdev;
static bool vlm_tr142_region_reserved;
static bool vlm_tr142_cdev_bound;

#define VLM_TR142_PROC_MODE 0644

// ======================================================================
// Agent netlink channel
// ======================================================================

void vlm_tr142_nl_build_msg(vlm_tr142_msg_header_T *msg, vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data)
{
    // Every byte the agent reads, padding included, is defined.
    __builtin_memset(msg, 0, sizeof(*msg));
    msg->vlm_tr142_nlmsg_cmd = cmd;
    const std::size_t size = vlm_tr142_nlmsg_record_size(cmd);
    if (msg_data != nullptr && size != 0)
        __builtin_memcpy(reinterpret_cast<unsigned char *>(msg) + offsetof(vlm_tr142_msg_header_T, flow_id_ctrl_info),
                         msg_data, size);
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
    ds->filterMask =
        static_cast<omci_dm_filter_mask_t>(ds->filterMask & ~(OMCI_DM_FILTER_OUTER_PRI_BIT | OMCI_DM_FILTER_INNER_PRI_BIT));
    ds->outerTagPri = 0;
    ds->innerTagPri = 0;
}

// One delivery attempt: a fresh buffer holding the record, sent without
// blocking. Sets *no_skb when no buffer could be had.
static int vlm_tr142_nl_unicast_once(struct sock *sk, std::int32_t pid, const vlm_tr142_msg_header_T *msg,
                                     bool *no_skb)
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
    // The 381st payload byte and the alignment padding are zero.
    unsigned char *payload = static_cast<unsigned char *>(nlmsg_data(nlh));
    __builtin_memset(payload, 0, NLMSG_ALIGN(VLM_TR142_NL_PAYLOAD_LEN));
    __builtin_memcpy(payload, msg, sizeof(*msg));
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
    TR142_LOG_AS(caller, TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR,
                 "send msg to pid(%d), res=%d, counter_check=%d\n", pid, res, static_cast<int>(counter_check));
    if (res == 0) {
        atomic_inc_field(g_vlm_tr142_ctrl.resend_success);
        atomic_raise_field(g_vlm_tr142_ctrl.resend_max, counter_check);
        atomic_inc_field(g_vlm_tr142_ctrl.send_success);
    } else {
        atomic_inc_field(g_vlm_tr142_ctrl.send_fail);
        atomic_raise_field(g_vlm_tr142_ctrl.resend_max, counter_check);
    }
}

int vlm_tr142_nl_send_msg(vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data)
{
    // Stop clears the socket before releasing it; one read decides.
    struct sock *sk = READ_ONCE(vlm_tr142_nl_sk);
    const std::int32_t pid = READ_ONCE(vlm_tr142_nl_pid);
    if (sk == nullptr || pid == 0) {
        TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid\n");
        return -1;
    }
    if (cmd == VLM_TR142_NLMSG_CMD_NONE) {
        TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Unknown vlm_tr142_nlmsg_cmd %d\n", static_cast<int>(cmd));
        return -1;
    }
    TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "cmd = %d\n", static_cast<int>(cmd));

    auto *msg = static_cast<vlm_tr142_msg_header_T *>(kzalloc(sizeof(vlm_tr142_msg_header_T), GFP_KERNEL));
    if (msg == nullptr) {
        atomic_inc_field(g_vlm_tr142_ctrl.no_mem);
        return -1;
    }
    vlm_tr142_nl_build_msg(msg, cmd, msg_data);
    if (msg_data != nullptr && READ_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit) == 1)
        vlm_tr142_nl_strip_ds_pbit(msg);

    // The attempt limit is read once, so one message sees one limit.
    const std::uint32_t loop_max = READ_ONCE(g_vlm_tr142_ctrl.resend_loop_max);
    std::uint32_t counter_check = 0;
    int res = -EAGAIN;
    while (counter_check < loop_max) {
        TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "msg_size = %d\n", TR142_MSG_RECORD_SIZE);
        bool no_skb = false;
        res = vlm_tr142_nl_unicast_once(sk, pid, msg, &no_skb);
        if (no_skb) {
            TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Failed to allocate new skb\n");
            atomic_inc_field(g_vlm_tr142_ctrl.no_skb);
            kfree(msg);
            return -1;
        }
        if (res == 0)
            break;
        TR142_LOG(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Failed to send msg to pid(%d), res=%d\n", pid, res);
        if (res != -EAGAIN)
            break;
        counter_check++;
    }
    if (counter_check >= loop_max)
        res = -EAGAIN;

    vlm_tr142_nl_account(__func__, pid, res, counter_check);
    kfree(msg);
    return res;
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
    // Senders read the handle without a lock: mark the socket absent first,
    // so a send racing with stop fails its first check.
    struct sock *sk = READ_ONCE(vlm_tr142_nl_sk);
    WRITE_ONCE(vlm_tr142_nl_sk, static_cast<struct sock *>(nullptr));
    if (sk != nullptr)
        netlink_kernel_release(sk);
}

// ======================================================================
// Proc files
// ======================================================================

#define VLM_TR142_PROC_TEXT_MAX 255
#define VLM_TR142_WANINFO_TEXT_MAX 64

// One word of a write: the bytes from `text` up to `len`. When the word is
// followed by a separator, that separator has been overwritten with a zero,
// so the word can be printed.
struct vlm_tr142_word {
    char *text;
    std::size_t len;
};

// Splits a text at every single space. Two spaces in a row give an empty
// word; tabs and line ends belong to the word they touch. The text ends at
// `end` or at the first zero byte, and nothing past `end` is ever read.
struct vlm_tr142_words {
    char *pos;
    char *end;
    bool done;
};

static vlm_tr142_words vlm_tr142_words_of(char *text, std::size_t len)
{
    return vlm_tr142_words{text, text + len, false};
}

static bool vlm_tr142_next_word(vlm_tr142_words *w, vlm_tr142_word *out)
{
    if (w->done)
        return false;
    char *start = w->pos;
    while (w->pos < w->end && *w->pos != ' ' && *w->pos != '\0')
        w->pos++;
    out->text = start;
    out->len = static_cast<std::size_t>(w->pos - start);
    if (w->pos < w->end && *w->pos == ' ') {
        *w->pos = '\0';
        w->pos++;
    } else {
        w->done = true;
    }
    return true;
}

static int vlm_tr142_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// The number at the start of a word: an optional '-', then digits in `base`
// (10, or 0 for automatic: 0x hexadecimal, leading 0 octal, else decimal).
// The rest of the word is ignored; no number reads as 0. The result is the
// value taken as unsigned (a negative value wraps), so ranges reject it.
static std::uint64_t vlm_tr142_parse_number(const vlm_tr142_word &word, unsigned base)
{
    std::size_t i = 0;
    const bool negative = word.len > 0 && word.text[0] == '-';
    if (negative)
        i = 1;
    if (base == 0) {
        if (i < word.len && word.text[i] == '0') {
            const bool hex = i + 2 < word.len && (word.text[i + 1] == 'x' || word.text[i + 1] == 'X') &&
                             vlm_tr142_digit_value(word.text[i + 2]) < 16;
            base = hex ? 16 : 8;
            if (hex)
                i += 2;
        } else {
            base = 10;
        }
    }
    std::uint64_t value = 0;
    for (; i < word.len; i++) {
        const int digit = vlm_tr142_digit_value(word.text[i]);
        if (digit >= static_cast<int>(base))
            break;
        value = value * base + static_cast<unsigned>(digit);
    }
    return negative ? (~value + 1) : value;
}

static char vlm_tr142_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the word is `key`, ignoring case.
static bool vlm_tr142_word_is(const vlm_tr142_word &word, const char *key)
{
    std::size_t i = 0;
    for (; i < word.len; i++) {
        if (key[i] == '\0' || vlm_tr142_lower(word.text[i]) != vlm_tr142_lower(key[i]))
            return false;
    }
    return key[i] == '\0';
}

// Common start of the "options" and "resend_status" writes: the user's text,
// at most 255 bytes, zero-terminated in `text`. False when nothing is to be done.
static bool vlm_tr142_proc_copy_text(char (&text)[VLM_TR142_PROC_TEXT_MAX + 1], const char __user *buf,
                                     std::size_t count, std::size_t *len)
{
    if (buf == nullptr)
        return false;
    const std::size_t n = count < VLM_TR142_PROC_TEXT_MAX ? count : VLM_TR142_PROC_TEXT_MAX;
    if (copy_from_user(text, buf, n) != 0)
        return false;
    text[n] = '\0';
    *len = n;
    return true;
}

static void vlm_tr142_log_invalid_value(const char *key, const vlm_tr142_word &value)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Invalid %s value \"%s\".\n", key, value.text);
}

static void vlm_tr142_log_invalid_option(const vlm_tr142_word &word)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Invalid option \"%s\".\n", word.text);
}

// ---- "options" ----

static bool vlm_tr142_low_bits_set(std::uint64_t v, std::uint64_t mask)
{
    return (v & mask) != 0;
}

static bool vlm_tr142_opt_valid_log_module(std::uint64_t v) { return vlm_tr142_low_bits_set(v, 0x1f); }
static bool vlm_tr142_opt_valid_log_level(std::uint64_t v) { return v <= TR142_LOG_LEVEL_DEBUG; }
static bool vlm_tr142_opt_valid_device_type(std::uint64_t v) { return v <= 9; }
static bool vlm_tr142_opt_valid_flag(std::uint64_t v) { return v <= 1; }
static bool vlm_tr142_opt_valid_rule_type(std::uint64_t v) { return vlm_tr142_low_bits_set(v, TR142_RULE_TYPE_ALL); }
static bool vlm_tr142_opt_valid_queue_num(std::uint64_t v) { return v <= VLM_TR142_QUEUE_NUM_MAX; }

static void vlm_tr142_opt_set_log_module(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, static_cast<std::uint32_t>(v));
}

static void vlm_tr142_opt_set_log_level(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, static_cast<std::uint32_t>(v));
}

static void vlm_tr142_opt_set_device_type(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.device_type, static_cast<std::uint8_t>(v));
    // Device type 1 has no switch classification for unmatched VEIP flows.
    if (v == 1) {
        const std::uint8_t type = READ_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip);
        WRITE_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip,
                   static_cast<std::uint8_t>(type & ~TR142_RULE_TYPE_CF));
    }
}

static void vlm_tr142_opt_set_tr247(std::uint64_t v)
{
    const auto enable = static_cast<unsigned char>(v);
    // Stored first: the pass below reads the new value.
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, enable);
    mutex_lock(&update_waninfo_lock);
    vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(enable);
    mutex_unlock(&update_waninfo_lock);
}

static void vlm_tr142_opt_set_tr247_rule_type(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_queue_num(std::uint64_t v)
{
    const auto num = static_cast<std::uint8_t>(v);
    vlm_tr142_qos_queues_t copy;
    bool differs;
    {
        mutex_guard guard(&update_waninfo_lock);
        differs = g_vlm_tr142_qosinfo.qos_omci_QueueNum != num;
        copy = g_vlm_tr142_qosinfo;
    }
    // The update takes the lock itself.
    if (differs) {
        copy.qos_omci_QueueNum = num;
        vlm_tr142_qos_queue_info_update(&copy);
    }
}

static void vlm_tr142_opt_set_rule_type_pptp(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_specific_rule(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_ds_ignore_pbit(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit, static_cast<std::uint8_t>(v));
}

struct vlm_tr142_option_key {
    const char *key;
    unsigned base;
    bool (*valid)(std::uint64_t value);
    void (*apply)(std::uint64_t value);
};

static const vlm_tr142_option_key vlm_tr142_option_keys[] = {
    {"log_module", 0, vlm_tr142_opt_valid_log_module, vlm_tr142_opt_set_log_module},
    {"log_level", 10, vlm_tr142_opt_valid_log_level, vlm_tr142_opt_set_log_level},
    {"device_type", 10, vlm_tr142_opt_valid_device_type, vlm_tr142_opt_set_device_type},
    {"tr247_set_rule_for_unmatched_veip", 10, vlm_tr142_opt_valid_flag, vlm_tr142_opt_set_tr247},
    {"tr247_rule_type_for_unmatched_veip", 0, vlm_tr142_opt_valid_rule_type, vlm_tr142_opt_set_tr247_rule_type},
    {"qos_omci_QueueNum", 10, vlm_tr142_opt_valid_queue_num, vlm_tr142_opt_set_queue_num},
    {"rule_type_for_pptp", 0, vlm_tr142_opt_valid_rule_type, vlm_tr142_opt_set_rule_type_pptp},
    {"specific_rule_for_unmatched_veip", 10, vlm_tr142_opt_valid_flag, vlm_tr142_opt_set_specific_rule},
    {"ds_ignore_pbit", 0, vlm_tr142_opt_valid_flag, vlm_tr142_opt_set_ds_ignore_pbit},
};

static const vlm_tr142_option_key *vlm_tr142_option_key_of(const vlm_tr142_word &word)
{
    for (const auto &k : vlm_tr142_option_keys)
        if (vlm_tr142_word_is(word, k.key))
            return &k;
    return nullptr;
}

static ssize_t proc_options_write(struct file *, const char __user *buf, std::size_t count, loff_t *)
{
    char text[VLM_TR142_PROC_TEXT_MAX + 1] = {};
    std::size_t len = 0;
    if (!vlm_tr142_proc_copy_text(text, buf, count, &len))
        return static_cast<ssize_t>(count);

    vlm_tr142_words words = vlm_tr142_words_of(text, len);
    vlm_tr142_word word;
    while (vlm_tr142_next_word(&words, &word)) {
        const vlm_tr142_option_key *key = vlm_tr142_option_key_of(word);
        if (key == nullptr) {
            vlm_tr142_log_invalid_option(word);
            continue;
        }
        vlm_tr142_word value;
        if (!vlm_tr142_next_word(&words, &value))
            return -EFAULT;
        const std::uint64_t v = vlm_tr142_parse_number(value, key->base);
        if (key->valid(v))
            key->apply(v);
        else
            vlm_tr142_log_invalid_value(key->key, value);
    }
    return static_cast<ssize_t>(count);
}

// ---- "wan_info" ----

static ssize_t proc_waninfo_write(struct file *, const char __user *buf, std::size_t count, loff_t *)
{
    if (buf == nullptr)
        return static_cast<ssize_t>(count);
    char text[VLM_TR142_WANINFO_TEXT_MAX] = {};
    if (!check_copy_size(text, sizeof text, count))
        return static_cast<ssize_t>(count);
    if (copy_from_user(text, buf, count) != 0)
        return static_cast<ssize_t>(count);

    // A full buffer has no terminator: the words are bounded by the count.
    vlm_tr142_words words = vlm_tr142_words_of(text, count);
    std::uint64_t v[8];
    for (auto &value : v) {
        vlm_tr142_word word;
        if (!vlm_tr142_next_word(&words, &word))
            return -EFAULT;
        value = vlm_tr142_parse_number(word, 0);
    }
    vlm_tr142_waninfo_update(static_cast<unsigned int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                             static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]),
                             static_cast<unsigned char>(v[6]), static_cast<int>(v[7]));
    return static_cast<ssize_t>(count);
}

// ---- "resend_status" ----

static void vlm_tr142_resend_counters_reset(void)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.send_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_fail, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_max, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_mem, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_skb, 0);
}

#define VLM_TR142_RESEND_LOOP_MIN 1
#define VLM_TR142_RESEND_LOOP_MAX 100

static ssize_t proc_resendst_write(struct file *, const char __user *buf, std::size_t count, loff_t *)
{
    char text[VLM_TR142_PROC_TEXT_MAX + 1] = {};
    std::size_t len = 0;
    if (!vlm_tr142_proc_copy_text(text, buf, count, &len))
        return static_cast<ssize_t>(count);

    vlm_tr142_words words = vlm_tr142_words_of(text, len);
    vlm_tr142_word word;
    while (vlm_tr142_next_word(&words, &word)) {
        if (vlm_tr142_word_is(word, "resend_loop_max")) {
            vlm_tr142_word value;
            if (!vlm_tr142_next_word(&words, &value))
                return -EFAULT;
            const std::uint64_t v = vlm_tr142_parse_number(value, 10);
            if (v >= VLM_TR142_RESEND_LOOP_MIN && v <= VLM_TR142_RESEND_LOOP_MAX)
                WRITE_ONCE(g_vlm_tr142_ctrl.resend_loop_max, static_cast<std::uint32_t>(v));
            else
                printk("Invalid max value, should between 1~100 \"%s\".\n", value.text);
        } else if (vlm_tr142_word_is(word, "resend_reset")) {
            vlm_tr142_resend_counters_reset();
            printk("[%s:%d] reset value\n", __func__, __LINE__);
        } else {
            vlm_tr142_log_invalid_option(word);
        }
    }
    return static_cast<ssize_t>(count);
}

// ---- reads: the dumps go to the kernel log, the file stays empty ----

static int proc_options_read(struct seq_file *, void *)
{
    vlm_tr142_control_options_dump();
    return 0;
}

static int proc_resendst_read(struct seq_file *, void *)
{
    vlm_tr142_resend_status_dump();
    return 0;
}

static int proc_waninfo_read(struct seq_file *, void *)
{
    printk("\n***** OMCI VEIP WAN info *****\n");
    vlm_tr142_veip_info_dump();
    printk("\n***** OMCI L2 Bridge info *****\n");
    vlm_tr142_l2_info_dump();
    printk("\n***** Down Stream MC/BC info *****\n");
    vlm_tr142_mc_bc_info_dump();
    printk("\n***** QoS info *****\n");
    vlm_tr142_qos_info_dump();
    printk("\n***** User WAN info *****\n");
    vlm_tr142_waninfo_dump();
    printk("\n***** Connection info *****\n");
    vlm_tr142_connection_list_dump();
    return 0;
}

static int proc_options_open(struct inode *, struct file *file)
{
    return single_open(file, proc_options_read, nullptr);
}

static int proc_waninfo_open(struct inode *, struct file *file)
{
    return single_open(file, proc_waninfo_read, nullptr);
}

static int proc_resendst_open(struct inode *, struct file *file)
{
    return single_open(file, proc_resendst_read, nullptr);
}

static const struct proc_ops options_fops = {
    .proc_open = proc_options_open,
    .proc_read = seq_read,
    .proc_write = proc_options_write,
    .proc_lseek = seq_lseek,
    .proc_release = single_release,
};

static const struct proc_ops waninfo_fops = {
    .proc_open = proc_waninfo_open,
    .proc_read = seq_read,
    .proc_write = proc_waninfo_write,
    .proc_lseek = seq_lseek,
    .proc_release = single_release,
};

static const struct proc_ops resendst_fops = {
    .proc_open = proc_resendst_open,
    .proc_read = seq_read,
    .proc_write = proc_resendst_write,
    .proc_lseek = seq_lseek,
    .proc_release = single_release,
};

struct vlm_tr142_proc_file {
    const char *name;
    const struct proc_ops *fops;
    struct proc_dir_entry **handle;
};

// In creation order; a failure leaves the later ones uncreated.
static const vlm_tr142_proc_file vlm_tr142_proc_files[] = {
    {"options", &options_fops, &options},
    {"wan_info", &waninfo_fops, &wan_info},
    {"resend_status", &resendst_fops, &resend_status},
};

void vlm_tr142_init_procfs(void)
{
    procfs = proc_mkdir(VLM_TR142_DEV_NAME, nullptr);
    if (procfs == nullptr) {
        TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Register /proc/%s failed\n", VLM_TR142_DEV_NAME);
        return;
    }
    for (const auto &f : vlm_tr142_proc_files) {
        *f.handle = proc_create(f.name, VLM_TR142_PROC_MODE, procfs, f.fops);
        if (*f.handle == nullptr) {
            TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Register /proc/%s/%s failed\n",
                          VLM_TR142_DEV_NAME, f.name);
            return;
        }
    }
}

static void vlm_tr142_exit_procfs(void)
{
    for (const auto &f : vlm_tr142_proc_files) {
        if (*f.handle != nullptr) {
            remove_proc_entry(f.name, procfs);
            *f.handle = nullptr;
        }
    }
    if (procfs != nullptr) {
        remove_proc_entry(VLM_TR142_DEV_NAME, nullptr);
        procfs = nullptr;
    }
}

// ======================================================================
// Control device
// ======================================================================

static void vlm_tr142_ioctl_unused(unsigned int cmd, const char *name)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Unused tr142 ioctl cmd %u(%s)\n", cmd, name);
}

static void vlm_tr142_ioctl_get(unsigned int cmd, const char *name)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Get tr142 ioctl cmd %u(%s)\n", cmd, name);
}

static void __user *vlm_tr142_user_ptr(unsigned long arg)
{
    return reinterpret_cast<void __user *>(arg);
}

static long vlm_tr142_ioctl_set_qos_queues(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_SET_QOS_QUEUES");
    vlm_tr142_qos_queues_t queues = {};
    if (copy_from_user(&queues, vlm_tr142_user_ptr(arg), sizeof queues) != 0)
        return -EFAULT;
    // A queue count beyond the table would make the QoS code read past its
    // end. Such a record is refused as a whole, not clamped: silently using
    // a different number of queues than the user asked for would be worse.
    if (queues.qos_user_QueueNum > VLM_TR142_QUEUE_NUM_MAX || queues.qos_omci_QueueNum > VLM_TR142_QUEUE_NUM_MAX)
        return -EINVAL;
    vlm_tr142_qos_queue_info_update(&queues);
    return 0;
}

static long vlm_tr142_ioctl_get_mcast_rule_num(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_GET_MCAST_RULE_NUM");
    const std::uint32_t count = vlm_tr142_mc_bc_rule_count();
    copy_to_user(vlm_tr142_user_ptr(arg), &count, sizeof count);
    return 0;
}

static long vlm_tr142_ioctl_get_mcast_rule_info(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_GET_MCAST_RULE_INFO");
    const std::size_t count = vlm_tr142_mc_bc_rule_count();
    if (count == 0)
        return 0;
    // Allocated before the list lock is taken: the allocation may sleep.
    auto *records = static_cast<omci_dm_ds_bc_mc_info_t *>(kzalloc(count * sizeof(omci_dm_ds_bc_mc_info_t), GFP_KERNEL));
    if (records == nullptr)
        return -1;
    std::size_t n = 0;
    mutex_lock(&g_vlm_tr142_mc_bcinfo_lock);
    for (auto *node : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        if (n == count)
            break;
        records[n++] = node->mc_bc_info;
    }
    mutex_unlock(&g_vlm_tr142_mc_bcinfo_lock);
    copy_to_user(vlm_tr142_user_ptr(arg), records, count * sizeof(omci_dm_ds_bc_mc_info_t));
    kfree(records);
    return 0;
}

static long vlm_tr142_ioctl_get_wanif_flowq(unsigned long arg)
{
    struct wanif_flowq flowq = {};
    const unsigned long missing = copy_from_user(&flowq, vlm_tr142_user_ptr(arg), sizeof flowq);
    if (missing != 0)
        __builtin_memset(reinterpret_cast<unsigned char *>(&flowq) + sizeof flowq - missing, 0, missing);

    bool found = false;
    {
        mutex_guard guard(&update_waninfo_lock);
        const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get_by_ifIndex(flowq.wanIfidx);
        if (conn != nullptr) {
            const std::uint32_t num =
                conn->valid_queue_num < VLM_TR142_FLOW_NUM_MAX ? conn->valid_queue_num : VLM_TR142_FLOW_NUM_MAX;
            for (std::uint32_t i = 0; i < num; i++)
                flowq.usflow[i] = static_cast<std::int32_t>(conn->flow_qos_config[i].flowId);
            found = true;
        }
    }
    if (found)
        copy_to_user(vlm_tr142_user_ptr(arg), &flowq, sizeof flowq);
    return 0;
}

long vlm_tr142_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
    switch (cmd) {
    // Command 0 is answered without handing back the QoS settings: user
    // space has never relied on reading them, and the agent reads nothing.
    case VLM_TR142_IOCTL_GET_QOS_QUEUES:
    case VLM_TR142_IOCTL_SET_RESERVED:
        return 0;
    case VLM_TR142_IOCTL_SET_QOS_QUEUES:
        return vlm_tr142_ioctl_set_qos_queues(cmd, arg);
    case VLM_TR142_IOCTL_SET_HTTP_SPEEDUP:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_HTTP_SPEEDUP");
        return 0;
    case VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER");
        return 0;
    case VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER");
        return 0;
    case VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH");
        return 0;
    case VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF");
        return 0;
    case VLM_TR142_IOCTL_GET_MCAST_RULE_NUM:
        return vlm_tr142_ioctl_get_mcast_rule_num(cmd, arg);
    case VLM_TR142_IOCTL_GET_MCAST_RULE_INFO:
        return vlm_tr142_ioctl_get_mcast_rule_info(cmd, arg);
    case VLM_TR142_IOCTL_GET_WANIF_FLOWQ:
        return vlm_tr142_ioctl_get_wanif_flowq(arg);
    default:
        TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Unknown tr142 ioctl cmd %u\n", cmd);
        return -ENOTTY;
    }
}

static const struct file_operations vlm_tr142_fops = {
    .unlocked_ioctl = vlm_tr142_ioctl,
};

void vlm_tr142_init_ioctl(void)
{
    const int err = alloc_chrdev_region(&vlm_tr142_dev, 0, 1, VLM_TR142_DEV_NAME);
    if (err < 0) {
        TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "alloc_chrdev_region() failed. err = %d\n", err);
        return;
    }
    vlm_tr142_region_reserved = true;

    vlm_tr142_class = class_create(VLM_TR142_DEV_NAME);
    if (vlm_tr142_class == nullptr)
        goto release_region;

    vlm_tr142_device = device_create(vlm_tr142_class, nullptr, vlm_tr142_dev, nullptr, "%s", VLM_TR142_DEV_NAME);
    if (vlm_tr142_device == nullptr)
        goto destroy_class;

    cdev_init(&vlm_tr142_cdev, &vlm_tr142_fops);
    if (cdev_add(&vlm_tr142_cdev, vlm_tr142_dev, 1) < 0)
        goto destroy_device;
    vlm_tr142_cdev_bound = true;
    return;

destroy_device:
    device_destroy(vlm_tr142_class, vlm_tr142_dev);
    vlm_tr142_device = nullptr;
destroy_class:
    class_destroy(vlm_tr142_class);
    vlm_tr142_class = nullptr;
release_region:
    unregister_chrdev_region(vlm_tr142_dev, 1);
    vlm_tr142_region_reserved = false;
}

static void vlm_tr142_exit_ioctl(void)
{
    if (vlm_tr142_cdev_bound) {
        cdev_del(&vlm_tr142_cdev);
        vlm_tr142_cdev_bound = false;
    }
    if (vlm_tr142_device != nullptr) {
        device_destroy(vlm_tr142_class, vlm_tr142_dev);
        vlm_tr142_device = nullptr;
    }
    if (vlm_tr142_class != nullptr) {
        class_destroy(vlm_tr142_class);
        vlm_tr142_class = nullptr;
    }
    if (vlm_tr142_region_reserved) {
        unregister_chrdev_region(vlm_tr142_dev, 1);
        vlm_tr142_region_reserved = false;
    }
}

// ======================================================================
// Start and stop
// ======================================================================

void vlm_tr142_init_control_option(void)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, TR142_LOG_MOD_ALL);
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_INFO);
    WRITE_ONCE(g_vlm_tr142_ctrl.device_type, 2);
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, TR142_RULE_TYPE_SMUX);
    WRITE_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_fail, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_success, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_max, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_loop_max, 3);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_skb, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_mem, 0);
    WRITE_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit, 0);
}

static void vlm_tr142_clear_control_block(void)
{
    __builtin_memset(&g_vlm_tr142_ctrl, 0, sizeof g_vlm_tr142_ctrl);
}

// A start after a stop in the same image must behave as a fresh load, with
// nothing of the earlier run left in the statics.
static void vlm_tr142_forget_previous_run(void)
{
    vlm_tr142_clear_control_block();
    WRITE_ONCE(vlm_tr142_nl_sk, static_cast<struct sock *>(nullptr));
    WRITE_ONCE(vlm_tr142_nl_pid, 0);
    __builtin_memset(&omci_cb, 0, sizeof omci_cb);
    procfs = nullptr;
    options = nullptr;
    wan_info = nullptr;
    resend_status = nullptr;
    vlm_tr142_dev = 0;
    vlm_tr142_class = nullptr;
    vlm_tr142_device = nullptr;
    __builtin_memset(&vlm_tr142_cdev, 0, sizeof vlm_tr142_cdev);
    vlm_tr142_region_reserved = false;
    vlm_tr142_cdev_bound = false;
}

template <typename Node>
static void vlm_tr142_head_init(Node *head)
{
    __builtin_memset(static_cast<void *>(head), 0, sizeof(*head));
    INIT_LIST_HEAD(&head->list);
}

static void vlm_tr142_fill_callbacks(void)
{
    omci_cb.omci_dm_veip_info_set = vlm_tr142_veip_info_set;
    omci_cb.omci_dm_veip_info_del = vlm_tr142_veip_info_del;
    omci_cb.omci_dm_l2_info_set = vlm_tr142_l2_info_set;
    omci_cb.omci_dm_l2_info_del = vlm_tr142_l2_info_del;
    omci_cb.omci_dm_ds_mc_bc_info_set = vlm_tr142_mc_bc_info_set;
    omci_cb.omci_dm_ds_mc_bc_info_del = vlm_tr142_mc_bc_info_del;
    omci_cb.omci_dm_qos_dscp2pbit_set = vlm_tr142_qos_dscp2pbit_set;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_add = vlm_tr142_vlanGroupMacLimit_add;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_set = vlm_tr142_vlanGroupMacLimit_set;
    omci_cb.omci_dm_l2_vlanGroupMacLimit_del = vlm_tr142_vlanGroupMacLimit_del;
}

int vlm_tr142_module_init(void)
{
    vlm_tr142_forget_previous_run();

    // Without a socket every later message fails the sender's first check.
    vlm_tr142_nl_init();

    // Everything logged until the defaults below sees this all-zero block.
    vlm_tr142_clear_control_block();

    vlm_tr142_head_init(&g_vlm_tr142_veipinfo);
    vlm_tr142_head_init(&g_vlm_tr142_connection_list);
    vlm_tr142_head_init(&g_vlm_tr142_waninfo);
    vlm_tr142_head_init(&g_vlm_tr142_l2info);
    vlm_tr142_head_init(&g_vlm_tr142_mc_bcinfo);
    __builtin_memset(&g_vlm_tr142_qosinfo, 0, sizeof g_vlm_tr142_qosinfo);

    mutex_init(&update_waninfo_lock);
    mutex_init(&g_vlm_tr142_l2info_lock);
    mutex_init(&g_vlm_tr142_mc_bcinfo_lock);

    vlm_tr142_fill_callbacks();
    omci_dmm_cb_register(&omci_cb);

    vlm_tr142_init_procfs();
    vlm_tr142_init_ioctl();
    vlm_tr142_init_control_option();

    printk("Velmora TR-142 Module initialized.\n");
    return 0;
}

void vlm_tr142_module_exit(void)
{
    vlm_tr142_nl_exit();
    vlm_tr142_exit_ioctl();
    vlm_tr142_exit_procfs();
    omci_dmm_cb_unregister();

    vlm_tr142_veip_info_free();
    vlm_tr142_l2_info_free();
    vlm_tr142_mc_bc_info_free();
    vlm_tr142_waninfo_free();
    vlm_tr142_connection_list_free();

    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Velmora TR-142 Module unregistered.\n");
}
