// The proc files under /proc/vlm_tr142: "options", "wan_info" and
// "resend_status", with the word splitter and number reader their writes use.
#include "vlm_tr142_module.h"

#include "kernel/uaccess.h"

// Handles of the proc directory and its files; null when not created.
static struct proc_dir_entry *procfs;
static struct proc_dir_entry *options;
static struct proc_dir_entry *wan_info;
static struct proc_dir_entry *resend_status;

// Everyone may read the files; only the owner, root, may write them.
#define VLM_TR142_PROC_MODE 0644

// Longest text used from an "options" or "resend_status" write; their buffers hold one byte more
// for the closing zero.
#define VLM_TR142_PROC_TEXT_MAX 255
// Size of the whole "wan_info" buffer, with no extra byte for a closing zero.
#define VLM_TR142_WANINFO_TEXT_MAX 64

// One word of a write: the bytes from `text` up to `len`. When the word is
// followed by a separator, that separator has been overwritten with a zero,
// so the word can be printed.
struct vlm_tr142_word {
    char *text;
    // The length decides where the word ends; a zero after it is certain only when a separator
    // followed or the buffer was terminated.
    std::size_t len;
};

// Splits a text at every single space. Two spaces in a row give an empty
// word; tabs and line ends belong to the word they touch. The text ends at
// `end` or at the first zero byte, and nothing past `end` is ever read.
struct vlm_tr142_words {
    char *pos;
    char *end;
    // Kept apart from `pos == end` because a text ending in a space still owes one empty word: "a
    // " gives "a", then "", and only then is the text done.
    bool done;
};

// The words point into `text` and the splitter writes zeros there, so the buffer must be writable
// and outlive them. An empty text still gives one empty word.
static vlm_tr142_words vlm_tr142_words_of(char *text, std::size_t len)
{
    return vlm_tr142_words{text, text + len, false};
}

[[gnu::always_inline]] static inline bool vlm_tr142_next_word(vlm_tr142_words *w, vlm_tr142_word *out)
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
    // Larger than any base in use, so a character that is no digit ends the number.
    return 99;
}

// The number at the start of a word: an optional '-', then digits in `base`
// (10, or 0 for automatic: 0x hexadecimal, leading 0 octal, else decimal).
// The rest of the word is ignored; no number reads as 0. The result is the
// value taken as unsigned (a negative value wraps), so ranges reject it.
[[gnu::always_inline]] static inline std::uint64_t vlm_tr142_parse_number(const vlm_tr142_word &word, unsigned base)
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
    // The key must end where the word ends, so "log" does not match "log_level"; a longer word
    // such as "log_levels" has already failed in the loop. A line end touching the word is part of
    // it and prevents a match too.
    return key[i] == '\0';
}

// Common start of the "options" and "resend_status" writes: the user's text,
// at most 255 bytes, zero-terminated in `text`. False when nothing is to be done.
static bool vlm_tr142_proc_copy_text(char (&text)[VLM_TR142_PROC_TEXT_MAX + 1], const char __user *buf,
                                     std::size_t count, std::size_t *len)
{
    // On false the callers still return the full count, so the writer sees the write as accepted
    // and does not repeat it.
    if (buf == nullptr)
        return false;
    // Longer input is cut here, and the callers report the full count all the same, so the bytes
    // past 255 are dropped and do not arrive as a second write.
    const std::size_t n = count < VLM_TR142_PROC_TEXT_MAX ? count : VLM_TR142_PROC_TEXT_MAX;
    if (copy_from_user(text, buf, n) != 0)
        return false;
    text[n] = '\0';
    *len = n;
    return true;
}

// Prints up to the first zero byte, so the word must come from a terminated buffer, as
// vlm_tr142_proc_copy_text leaves it.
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

static bool vlm_tr142_opt_valid_log_module(std::uint64_t v)
{
    // One bit among the low five is enough; higher bits do not matter. 0x21 passes and 0x20 does
    // not, and the setter stores the value with its higher bits.
    return vlm_tr142_low_bits_set(v, 0x1f);
}
static bool vlm_tr142_opt_valid_log_level(std::uint64_t v)
{
    return v <= TR142_LOG_LEVEL_DEBUG;
}
static bool vlm_tr142_opt_valid_device_type(std::uint64_t v)
{
    return v <= 9;
}
static bool vlm_tr142_opt_valid_flag(std::uint64_t v)
{
    return v <= 1;
}
static bool vlm_tr142_opt_valid_rule_type(std::uint64_t v)
{
    return vlm_tr142_low_bits_set(v, TR142_RULE_TYPE_ALL);
}
static bool vlm_tr142_opt_valid_queue_num(std::uint64_t v)
{
    return v <= VLM_TR142_QUEUE_NUM_MAX;
}

static void vlm_tr142_opt_set_log_module(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_module, static_cast<std::uint32_t>(v));
}

static void vlm_tr142_opt_set_log_level(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.log_level, static_cast<std::uint32_t>(v));
}

// The options below are read by the VEIP and WAN operations, which hold
// update_waninfo_lock from their first test to their last change: each is
// stored, and its pass run, under that lock, so that no operation sees the
// new value with tables made for the old one.

static void vlm_tr142_opt_set_device_type(std::uint64_t v)
{
    mutex_guard guard(&update_waninfo_lock);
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
    mutex_guard guard(&update_waninfo_lock);
    // Stored first: the pass below reads the new value.
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, enable);
    vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(enable);
}

static void vlm_tr142_opt_set_tr247_rule_type(std::uint64_t v)
{
    mutex_guard guard(&update_waninfo_lock);
    WRITE_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_queue_num(std::uint64_t v)
{
    const auto num = static_cast<std::uint8_t>(v);
    // One critical section from the read to the update: a queue
    // configuration stored by the control device in between is kept.
    mutex_guard guard(&update_waninfo_lock);
    if (g_vlm_tr142_qosinfo.qos_omci_QueueNum == num)
        return;
    vlm_tr142_qos_queues_t copy = g_vlm_tr142_qosinfo;
    copy.qos_omci_QueueNum = num;
    vlm_tr142_qos_queue_info_update_locked(&copy);
}

static void vlm_tr142_opt_set_rule_type_pptp(std::uint64_t v)
{
    mutex_guard guard(&update_waninfo_lock);
    WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_specific_rule(std::uint64_t v)
{
    mutex_guard guard(&update_waninfo_lock);
    WRITE_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip, static_cast<std::uint8_t>(v));
}

static void vlm_tr142_opt_set_ds_ignore_pbit(std::uint64_t v)
{
    WRITE_ONCE(g_vlm_tr142_ctrl.ds_ignore_pbit, static_cast<std::uint8_t>(v));
}

// One option of the "options" file. `valid` sees the full 64-bit number before `apply` narrows it:
// 256 would become 0 as a byte, but a flag check refuses it first.
struct vlm_tr142_option_key {
    const char *key;
    unsigned base;
    bool (*valid)(std::uint64_t value);
    void (*apply)(std::uint64_t value);
};

// A new option needs a row here with its check and setter. Names must hold no space, since the
// splitter cuts there. Base 0 rows also take hexadecimal, so a mask can be written as 0x1f.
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

// Takes pairs of name and value, applied one by one from the left. Nothing is undone when a later
// pair is bad.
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
        // Only the unknown word is skipped, so its value is tried as a name next: "foo 1 log_level
        // 2" logs "foo" and "1" as invalid, then sets the level.
        if (key == nullptr) {
            vlm_tr142_log_invalid_option(word);
            continue;
        }
        vlm_tr142_word value;
        // A name as the very last word fails the write, though pairs before it stay applied. With
        // a space behind the name the value is an empty word instead and reads as 0.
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

// An option set when the module is loaded, checked by the same rule as a
// write of "options" but without its log line: the loader says what it refused.
bool vlm_tr142_option_load(const char *key, std::uint64_t value)
{
    for (const auto &k : vlm_tr142_option_keys) {
        if (__builtin_strcmp(k.key, key) != 0)
            continue;
        if (!k.valid(value))
            return false;
        k.apply(value);
        return true;
    }
    return false;
}

// ---- "wan_info" ----

static ssize_t proc_waninfo_write(struct file *, const char __user *buf, std::size_t count, loff_t *)
{
    if (buf == nullptr)
        return static_cast<ssize_t>(count);
    char text[VLM_TR142_WANINFO_TEXT_MAX] = {};
    // A count that the check refuses drops the write whole; it is not cut to fit as in the other
    // two files.
    if (!check_copy_size(text, sizeof text, count))
        return static_cast<ssize_t>(count);
    if (copy_from_user(text, buf, count) != 0)
        return static_cast<ssize_t>(count);

    // A full buffer has no terminator: the words are bounded by the count.
    vlm_tr142_words words = vlm_tr142_words_of(text, count);
    // All eight numbers are read before the update is called, so a short write changes nothing.
    // Each single space separates, so "1  2" gives 1, 0 and 2 and shifts the later fields; words
    // after the eighth are ignored.
    std::uint64_t v[8];
    for (auto &value : v) {
        vlm_tr142_word word;
        if (!vlm_tr142_next_word(&words, &word))
            return -EFAULT;
        value = vlm_tr142_parse_number(word, 0);
    }
    // Narrowing to int brings negative input back: "-1" was wrapped to the largest 64-bit value
    // and becomes -1 again.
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

// With a limit of 0 the send loop would never run, and each message would end in -EAGAIN without
// one attempt.
#define VLM_TR142_RESEND_LOOP_MIN 1
// The sender retries without a pause, so this also bounds how long one message can keep its caller
// busy on a full queue.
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
            // Compared before narrowing, so a wrapped negative is refused. A message being sent
            // keeps the limit it has already read; the new one applies from the next message.
            if (v >= VLM_TR142_RESEND_LOOP_MIN && v <= VLM_TR142_RESEND_LOOP_MAX)
                WRITE_ONCE(g_vlm_tr142_ctrl.resend_loop_max, static_cast<std::uint32_t>(v));
            else
                printk("Invalid max value, should between 1~100 \"%s\".\n", value.text);
        } else if (vlm_tr142_word_is(word, "resend_reset")) {
            // Takes no value, so the word that follows is read as a name again.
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

// Each section is dumped by its own call with no lock held across them here, so a change in
// between may show only in the later sections.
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

// What single_open allocates is freed by single_release, so the two must stay paired in the tables
// below.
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
    // Address of the static handle, through which the creating and removing loops store and clear
    // it.
    struct proc_dir_entry **handle;
};

// In creation order; a failure leaves the later ones uncreated.
static const vlm_tr142_proc_file vlm_tr142_proc_files[] = {
    {"options", &options_fops, &options},
    {"wan_info", &waninfo_fops, &wan_info},
    {"resend_status", &resendst_fops, &resend_status},
};

// Clears the handles without removing the entries. vlm_tr142_exit_procfs finds nothing to remove
// afterwards, so this must not run while created entries still have to be taken down.
void vlm_tr142_procfs_forget(void)
{
    procfs = nullptr;
    options = nullptr;
    wan_info = nullptr;
    resend_status = nullptr;
}

// Failures are only logged, as there is no result to return. The handles record how far creation
// came, which is what vlm_tr142_exit_procfs goes by.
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
            TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Register /proc/%s/%s failed\n", VLM_TR142_DEV_NAME,
                          f.name);
            // The directory and the files made so far stay usable until vlm_tr142_exit_procfs
            // removes them.
            return;
        }
    }
}

void vlm_tr142_exit_procfs(void)
{
    // Files go before their directory, as `procfs` is the parent they are looked up in. Null
    // handles are skipped, so this works after a partial creation and does nothing when called
    // again.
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
