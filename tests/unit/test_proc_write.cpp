// Writes to the three proc files: the word splitter, number parsing, every
// key of "options" and "resend_status", the "wan_info" line, and the
// handling of absent, unreadable and over-long user buffers.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Signed on purpose: the parameterized tests choose between this count and a negative result such
// as -14 in one expression, and both must share a type.
long len(const std::string &s)
{
    return static_cast<long>(s.size());
}

// Copies of the seven list node fields the tests compare, in the order the expected tables are
// written. The second word of a "wan_info" line, the action, has no member here: "5 1 100 0 1 200
// 0 0" becomes {5, 100, 0, 1, 200, 0, 0}.
struct WanEntry {
    unsigned ifIndex;
    int vid, pri, type, mvid;
    unsigned omci_configured;
    int omci_if_id;
    // Memberwise equality lets a test compare the table as one vector, so an extra, missing or
    // reordered entry fails as well as a wrong value.
    bool operator==(const WanEntry &) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it in failure messages;
// without it a mismatch would be printed as raw bytes.
std::ostream &operator<<(std::ostream &os, const WanEntry &w)
{
    return os << "{if " << w.ifIndex << " vid " << w.vid << " pri " << w.pri << " type " << w.type << " mvid " << w.mvid
              << " cfg " << w.omci_configured << " id " << w.omci_if_id << "}";
}

// The user WAN table, read as the module's own dumps read it.
std::vector<WanEntry> wan_table()
{
    std::vector<WanEntry> out;
    // Held for the whole walk, because the nodes belong to the module's list. The entries are
    // copied out, so the result stays valid after the unlock. Nothing between lock and unlock may
    // return early, since no guard object would release the mutex.
    mutex_lock(&update_waninfo_lock);
    for (auto *w : list_entries(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list))
        out.push_back({w->ifIndex, w->vid, w->pri, w->type, w->mvid, w->omci_configured, w->omci_if_id});
    mutex_unlock(&update_waninfo_lock);
    return out;
}

// Shared by the tests of the three files. Its logs() works on the events since the last mark(), so
// a test calls mark() after its setup writes and just before the write it checks.
class ProcWrite : public ModuleTest {
protected:
    std::vector<std::string> logs() const { return tr142_test::logs_of(events()); }
};

// ---- "options" ----

using Field = std::function<unsigned()>;

// A getter rather than a value: the rows are built before the test body runs, and the field has to
// be read after the write. The conversion to unsigned gives fields of different widths one type
// for the comparison.
const Field kLogModule = [] { return unsigned(g_vlm_tr142_ctrl.log_module); };
const Field kLogLevel = [] { return unsigned(g_vlm_tr142_ctrl.log_level); };
const Field kDeviceType = [] { return unsigned(g_vlm_tr142_ctrl.device_type); };
const Field kTr247Set = [] { return unsigned(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip); };
const Field kTr247Type = [] { return unsigned(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip); };
const Field kPptpType = [] { return unsigned(g_vlm_tr142_ctrl.rule_type_for_pptp); };
const Field kSpecific = [] { return unsigned(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip); };
const Field kDsIgnore = [] { return unsigned(g_vlm_tr142_ctrl.ds_ignore_pbit); };
// The queue number is part of the stored QoS record and not of the control block, so this getter
// goes through stored_qos().
const Field kOmciQueues = [] { return unsigned(tr142_test::stored_qos().qos_omci_QueueNum); };

// One write together with what it must leave behind. The pairs in "after" let a row check several
// fields, and "log" is compared as a complete list, so an empty one demands that nothing was
// logged.
struct OptionRow {
    const char *name;
    // A std::string and not a C string, because one row carries a zero byte inside its text.
    std::string text;
    // Zero is free to act as the marker because no row here has an empty text, so no real count is
    // 0.
    long result; // 0: the count
    std::vector<std::pair<Field, unsigned>> after;
    std::vector<std::string> log;
};

class ProcOptions : public ProcWrite, public ::testing::WithParamInterface<OptionRow> {};

TEST_P(ProcOptions, WriteHasItsEffect)
{
    const OptionRow &row = GetParam();
    mark();
    // A refused value or an unknown word still consumes the full count. In this table -14 appears
    // just where a known key is the last word and has no value word after it.
    EXPECT_EQ(proc_write("options", row.text), row.result == 0 ? len(row.text) : row.result);
    // This is checked for failing writes too: "ds_ignore_pbit 1 log_level" returns -14, yet the
    // first pair has already been stored and stays.
    for (const auto &[field, value] : row.after)
        EXPECT_EQ(field(), value);
    EXPECT_EQ(logs(), row.log);
}

// The line logged for a known key with a refused value. The value is quoted as it was written, not
// as it was parsed: "log_level 010" reports "010", although it is read as 10.
std::string invalid(const std::string &key, const std::string &value)
{
    return "Invalid " + key + " value \"" + value + "\".\n";
}

// The line logged for a word that is no key. The word is quoted unchanged, including a tab or line
// end inside it, and an empty word gives a pair of quotes with nothing between them.
std::string invalid_option(const std::string &word)
{
    return "Invalid option \"" + word + "\".\n";
}

// A refused value leaves the default: log_module 31, log_level 3, device_type 2, rule type 1. The
// log_module rows agree with a test of the low five bits: 0x21 is 33 and 33 & 31 is 1, so it is
// taken and stored whole, while 32 & 31 is 0 and is refused. Rule type 0x103 keeps its low byte,
// 3. The row with the zero byte passes its length, 11 + 1 + 11 = 23, because a string built from
// the bare literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProcOptions,
    ::testing::Values(
        OptionRow{"log_module_hex", "log_module 0x21", 0, {{kLogModule, 0x21}}, {}},
        OptionRow{"log_module_hex_upper_case", "log_module 0x1F", 0, {{kLogModule, 0x1F}}, {}},
        OptionRow{"log_module_hex_upper_case_letter", "log_module 0xC", 0, {{kLogModule, 12}}, {}},
        OptionRow{"log_module_octal", "log_module 012", 0, {{kLogModule, 10}}, {}},
        OptionRow{"log_module_decimal", "log_module 16", 0, {{kLogModule, 16}}, {}},
        OptionRow{"log_module_zero", "log_module 0", 0, {{kLogModule, 31}}, {invalid("log_module", "0")}},
        OptionRow{"log_module_32", "log_module 32", 0, {{kLogModule, 31}}, {invalid("log_module", "32")}},
        OptionRow{"log_module_word", "log_module abc", 0, {{kLogModule, 31}}, {invalid("log_module", "abc")}},
        OptionRow{"log_level_4", "log_level 4", 0, {{kLogLevel, 4}}, {}},
        OptionRow{"log_level_0", "log_level 0", 0, {{kLogLevel, 0}}, {}},
        OptionRow{"log_level_5", "log_level 5", 0, {{kLogLevel, 3}}, {invalid("log_level", "5")}},
        OptionRow{"log_level_negative", "log_level -1", 0, {{kLogLevel, 3}}, {invalid("log_level", "-1")}},
        // Base 10: the leading zero does not make it octal, and 010 is 10.
        OptionRow{"log_level_base10", "log_level 010", 0, {{kLogLevel, 3}}, {invalid("log_level", "010")}},
        OptionRow{"log_level_rest_ignored", "log_level 2xyz", 0, {{kLogLevel, 2}}, {}},
        OptionRow{"log_level_line_end", "log_level 1\n", 0, {{kLogLevel, 1}}, {}},
        // The text ends at its first zero byte: what follows is not read.
        OptionRow{"ends_at_zero_byte", std::string("log_level 1\0log_level 4", 23), 0, {{kLogLevel, 1}}, {}},
        OptionRow{"key_in_capitals", "LOG_LEVEL 4", 0, {{kLogLevel, 4}}, {}},
        OptionRow{"key_mixed_case", "Ds_Ignore_PBIT 1", 0, {{kDsIgnore, 1}}, {}},
        OptionRow{"device_type_9", "device_type 9", 0, {{kDeviceType, 9}, {kTr247Type, 1}}, {}},
        OptionRow{"device_type_10", "device_type 10", 0, {{kDeviceType, 2}}, {invalid("device_type", "10")}},
        OptionRow{"tr247_rule_type_2", "tr247_rule_type_for_unmatched_veip 0x2", 0, {{kTr247Type, 2}}, {}},
        OptionRow{"tr247_rule_type_low_byte", "tr247_rule_type_for_unmatched_veip 0x103", 0, {{kTr247Type, 3}}, {}},
        OptionRow{"tr247_rule_type_4",
                  "tr247_rule_type_for_unmatched_veip 4",
                  0,
                  {{kTr247Type, 1}},
                  {invalid("tr247_rule_type_for_unmatched_veip", "4")}},
        OptionRow{"tr247_set_2",
                  "tr247_set_rule_for_unmatched_veip 2",
                  0,
                  {{kTr247Set, 0}},
                  {invalid("tr247_set_rule_for_unmatched_veip", "2")}},
        OptionRow{"pptp_3", "rule_type_for_pptp 3", 0, {{kPptpType, 3}}, {}},
        OptionRow{"pptp_hex", "rule_type_for_pptp 0x2", 0, {{kPptpType, 2}}, {}},
        OptionRow{"pptp_0", "rule_type_for_pptp 0", 0, {{kPptpType, 0}}, {invalid("rule_type_for_pptp", "0")}},
        OptionRow{"specific_1", "specific_rule_for_unmatched_veip 1", 0, {{kSpecific, 1}}, {}},
        OptionRow{"specific_2",
                  "specific_rule_for_unmatched_veip 2",
                  0,
                  {{kSpecific, 0}},
                  {invalid("specific_rule_for_unmatched_veip", "2")}},
        OptionRow{"ds_ignore_hex", "ds_ignore_pbit 0x1", 0, {{kDsIgnore, 1}}, {}},
        OptionRow{"ds_ignore_2", "ds_ignore_pbit 2", 0, {{kDsIgnore, 0}}, {invalid("ds_ignore_pbit", "2")}},
        OptionRow{"queue_num_9", "qos_omci_QueueNum 9", 0, {{kOmciQueues, 0}}, {invalid("qos_omci_QueueNum", "9")}},
        OptionRow{"unknown_key", "foo 1", 0, {}, {invalid_option("foo"), invalid_option("1")}},
        OptionRow{"key_is_whole_word",
                  "log_levels 4",
                  0,
                  {{kLogLevel, 3}},
                  {invalid_option("log_levels"), invalid_option("4")}},
        // Two spaces give an empty value word, which reads as 0.
        OptionRow{"empty_value_word", "ds_ignore_pbit  1", 0, {{kDsIgnore, 0}}, {invalid_option("1")}},
        OptionRow{"trailing_space", "log_level 4 ", 0, {{kLogLevel, 4}}, {invalid_option("")}},
        OptionRow{"tab_belongs_to_word", "log_level\t4", 0, {{kLogLevel, 3}}, {invalid_option("log_level\t4")}},
        OptionRow{"key_alone", "log_level", -14, {{kLogLevel, 3}}, {}},
        OptionRow{"key_alone_line_end", "log_level\n", 0, {{kLogLevel, 3}}, {invalid_option("log_level\n")}},
        OptionRow{"pair_then_lone_key", "ds_ignore_pbit 1 log_level", -14, {{kDsIgnore, 1}, {kLogLevel, 3}}, {}},
        OptionRow{"several_pairs",
                  "log_level 4 device_type 7 ds_ignore_pbit 1",
                  0,
                  {{kLogLevel, 4}, {kDeviceType, 7}, {kDsIgnore, 1}},
                  {}}),
    [](const ::testing::TestParamInfo<OptionRow> &p) { return std::string(p.param.name); });

TEST_F(ProcWrite, DeviceTypeOneClearsTheSwitchRuleKind)
{
    // The rule type is raised to 3 first. Its default is already 1, so without this step the
    // change made by device_type 1 could not be seen.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "3"), 0);
    ASSERT_EQ(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, 3);
    // Two pairs in one write: 11 bytes, a space and 13 bytes make 25. The second pair changes the
    // rule type from 3 to 1 without naming it.
    EXPECT_EQ(proc_write("options", "log_level 4 device_type 1"), 25);
    EXPECT_EQ(g_vlm_tr142_ctrl.log_level, 4u);
    EXPECT_EQ(g_vlm_tr142_ctrl.device_type, 1);
    EXPECT_EQ(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip, 1);
}

TEST_F(ProcWrite, InvalidValueLinesFollowTheLoggingRule)
{
    // Level 0 silences both kinds of message. The 9 written next is refused, so the level is still
    // 0 when the unknown word follows.
    ASSERT_GT(option("log_level", "0"), 0);
    mark();
    // The count comes back as usual, so with logging off the writer gets no sign that the value
    // was refused.
    EXPECT_GT(option("log_level", "9"), 0);
    EXPECT_GT(proc_write("options", "nonsense"), 0);
    EXPECT_TRUE(logs().empty());
}

TEST_F(ProcWrite, OnlyTheFirst255BytesAreRead)
{
    // A 250-byte unknown word, then a pair that the limit cuts in its key.
    const std::string text = std::string(250, 'x') + " log_level 2";
    mark();
    // The result is the full 262 bytes, not the 255 that were read, so the caller does not try to
    // send the rest again.
    EXPECT_EQ(proc_write("options", text), len(text));
    EXPECT_EQ(g_vlm_tr142_ctrl.log_level, 3u);
    // 250 letters and the space leave room for four more bytes, so the second word arrives as
    // "log_". It is reported as unknown, and the "2" behind the limit never reaches log_level.
    EXPECT_EQ(logs(), (std::vector<std::string>{invalid_option(std::string(250, 'x')), invalid_option("log_")}));
}

TEST_F(ProcWrite, EmptyWriteIsOneEmptyWord)
{
    mark();
    // Here 0 is the real count of an empty write. The splitter still yields one word for it, as it
    // does for the empty rest after a trailing space.
    EXPECT_EQ(proc_write("options", ""), 0);
    EXPECT_EQ(logs(), std::vector<std::string>{invalid_option("")});
}

TEST_F(ProcWrite, QueueNumberGoesThroughTheQosUpdateWithTheStoredRecord)
{
    // Give the stored configuration some content first, through the device.
    vlm_tr142_qos_queues_t q{};
    // The record needs values other than zero. Otherwise the comparison below could not tell an
    // update based on the stored record from one that started with a blank record.
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 2;
    q.qos_omci_QueueNum = 2;
    q.queue[0] = {1, STRICT_PRIORITY, 7, 1, 1000, 500};
    q.queue[1] = {1, WFQ_WRR_PRIORITY, 3, 4, 2000, 100};
    ASSERT_EQ(host::chardev::ioctl("vlm_tr142", VLM_TR142_IOCTL_SET_QOS_QUEUES, &q), 0);
    ASSERT_EQ(tr142_test::stored_qos().qos_omci_QueueNum, 2);

    // 17 bytes of key, a space and one digit make 19. The new number is above the user's queue
    // number 2, and it must be stored as given, without being limited to it.
    EXPECT_EQ(option("qos_omci_QueueNum", "4"), 19);
    // The expectation is the record sent through the device with one number replaced; the rest
    // must survive the option write.
    vlm_tr142_qos_queues_t expected = q;
    expected.qos_omci_QueueNum = 4;
    EXPECT_EQ(tr142_test::stored_qos().qos_Enable, expected.qos_Enable);
    EXPECT_EQ(tr142_test::stored_qos().qos_user_QueueNum, expected.qos_user_QueueNum);
    EXPECT_EQ(tr142_test::stored_qos().qos_omci_QueueNum, 4);
    // Two is the user's queue number, so these are the queues filled above. An option write that
    // passed on a record holding just the new number would lose their priorities, weights and
    // rates.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(tr142_test::stored_qos().queue[i].priority, expected.queue[i].priority) << i;
        EXPECT_EQ(tr142_test::stored_qos().queue[i].weight, expected.queue[i].weight) << i;
        EXPECT_EQ(tr142_test::stored_qos().queue[i].pir, expected.queue[i].pir) << i;
        EXPECT_EQ(tr142_test::stored_qos().queue[i].type, expected.queue[i].type) << i;
    }
}

TEST_F(ProcWrite, Tr247OptionIsStoredBeforeItsPassRuns)
{
    // Switch rules for unmatched flows, a transparent WAN and one VEIP flow
    // that no WAN takes.
    ASSERT_GT(option("tr247_rule_type_for_unmatched_veip", "2"), 0);
    // The WAN line has -1 for VID, priority and multicast VID, and the flow below filters on VID
    // 500.
    ASSERT_GT(wan(3, 1, -1, -1, OMCI_MODE_BRIDGE), 0);
    omci_dm_veip_info_t v{};
    v.connectionId = 0x40;
    // One direction keeps the expected result at one rule.
    v.direction = OMCI_RULE_DIR_ONLY_US;
    v.flowId = 12;
    v.usFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    v.usFilterRule.innerTagVid = 500;
    ASSERT_EQ(host::omci::veip_set(&v), 0);
    // The starting point: with the option still off, setting the flow installs no rule. A rule
    // found later must therefore come from the option write, since the flow is not set a second
    // time.
    ASSERT_TRUE(host::sw::rules_of(0x40).empty());

    EXPECT_GT(option("tr247_set_rule_for_unmatched_veip", "1"), 0);
    EXPECT_EQ(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, 1);
    // The pass ran (it added the flow's rule) and saw the option on: with it
    // off the rule's filter would have been rewritten to untagged frames.
    const auto rules = host::sw::rules_of(0x40);
    ASSERT_EQ(rules.size(), 1u);
    // The rule still carries the flow's own VID filter. This is what shows the order: the new
    // option value was in place before the pass read it.
    EXPECT_EQ(rules[0].filterRule.innerTagVid, 500u);

    // The way back: switching the option off takes away the rule that switching it on had added,
    // while the flow itself is still set.
    EXPECT_GT(option("tr247_set_rule_for_unmatched_veip", "0"), 0);
    EXPECT_EQ(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip, 0);
    EXPECT_TRUE(host::sw::rules_of(0x40).empty());
}

// ---- "wan_info" ----

TEST_F(ProcWrite, WanLineAddsUpdatesAndDeletes)
{
    // The second word selects the action: 1 adds, 2 updates and 0 deletes. Twelve digits and
    // signs-free separators aside, the result is simply the length of the line the helper writes,
    // 19 bytes here.
    EXPECT_EQ(wan(5, 1, 100, 0, 1, 200, 0, 0), 19);
    EXPECT_EQ(wan_table(), (std::vector<WanEntry>{{5, 100, 0, 1, 200, 0, 0}}));
    // The same interface number with action 2 replaces the values in place; a second entry for
    // interface 5 would fail the comparison.
    EXPECT_EQ(wan(5, 2, 101, 3, 1, 200, 1, 7), 19);
    EXPECT_EQ(wan_table(), (std::vector<WanEntry>{{5, 101, 3, 1, 200, 1, 7}}));
    // A delete needs just the interface number to match: the other words are 0 here although the
    // entry holds 101, 3, 1, 200, 1 and 7.
    EXPECT_EQ(wan(5, 0, 0, 0, 0, 0, 0, 0), 15);
    EXPECT_TRUE(wan_table().empty());
}

// One "wan_info" line and the complete table expected after it. Each case starts with an empty
// table, so an empty list means that the line added nothing.
struct WanRow {
    const char *name;
    std::string text;
    // The marker does not clash with the row whose text is empty, as that row expects -14 and not
    // a count of 0.
    long result; // 0: the count
    std::vector<WanEntry> table;
};

class ProcWanInfo : public ProcWrite, public ::testing::WithParamInterface<WanRow> {};

TEST_P(ProcWanInfo, Line)
{
    const WanRow &row = GetParam();
    // Guards the rows themselves. A longer text is refused on another path that still returns the
    // full count, which a row expecting an empty table could mistake for its own case.
    ASSERT_LE(row.text.size(), 64u);
    EXPECT_EQ(proc_write("wan_info", row.text), row.result == 0 ? len(row.text) : row.result);
    EXPECT_EQ(wan_table(), row.table);
}

// The text of a row as exactly 64 bytes: the line, then its last word
// padded with letters that the number parser ignores.
std::string full_64(const std::string &line)
{
    // A 19-byte line gets 45 letters, so its last word "3" becomes "3zzz..." and still reads as 3.
    // The line must not be longer than 64 bytes, or the unsigned subtraction wraps around to a
    // huge length.
    return line + std::string(64 - line.size(), 'z');
}

// Numbers take their base from the prefix, so 0x64 is 100 and 010 is 8, unlike log_level in
// "options". The configured flag keeps its low byte: 0x101 becomes 1. At least eight words are
// needed, and a line end or padding letters after the seventh word belong to that word and do not
// start an eighth.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcWanInfo,
    ::testing::Values(WanRow{"eight_words", "5 1 100 0 1 200 0 0", 0, {{5, 100, 0, 1, 200, 0, 0}}},
                      WanRow{"line_end", "5 1 100 0 1 200 0 9\n", 0, {{5, 100, 0, 1, 200, 0, 9}}},
                      WanRow{"automatic_base", "0x6 1 0x64 07 1 010 0 0", 0, {{6, 100, 7, 1, 8, 0, 0}}},
                      WanRow{"negative_values", "7 1 -1 -1 2 -1 0 -1", 0, {{7, -1, -1, 2, -1, 0, -1}}},
                      WanRow{"configured_low_byte", "5 1 100 0 1 200 0x101 0", 0, {{5, 100, 0, 1, 200, 1, 0}}},
                      WanRow{"ninth_word_ignored", "5 1 100 0 1 200 0 0 99", 0, {{5, 100, 0, 1, 200, 0, 0}}},
                      WanRow{"seven_words", "5 1 100 0 1 200 0", -14, {}},
                      WanRow{"seven_words_line_end", "5 1 100 0 1 200 0\n", -14, {}}, WanRow{"empty", "", -14, {}},
                      // A trailing space is an eighth, empty word, which reads as 0.
                      WanRow{"seven_words_trailing_space", "5 1 100 0 1 200 0 ", 0, {{5, 100, 0, 1, 200, 0, 0}}},
                      // No terminator inside the 64-byte buffer; ASan watches its end.
                      WanRow{"full_64_bytes", full_64("5 1 100 0 1 200 0 3"), 0, {{5, 100, 0, 1, 200, 0, 3}}},
                      WanRow{"full_64_bytes_seven_words", full_64("5 1 100 0 1 200 0"), -14, {}}),
    [](const ::testing::TestParamInfo<WanRow> &p) { return std::string(p.param.name); });

TEST_F(ProcWrite, WanLineLongerThan64BytesIsRefusedWithTheCopyWarning)
{
    // 18 bytes of words and 47 zeros. The last word would read as 0 and complete a valid line, so
    // its length is the sole reason for the table to stay empty.
    const std::string text = "5 1 100 0 1 200 0 " + std::string(47, '0'); // 65 bytes
    ASSERT_EQ(text.size(), 65u);
    mark();
    // The refusal is not passed to the writer: the result is the full count, and the log line is
    // the sign of it.
    EXPECT_EQ(proc_write("wan_info", text), 65);
    EXPECT_TRUE(wan_table().empty());
    // The message names the buffer size first and the size of the write second.
    EXPECT_EQ(logs(), std::vector<std::string>{"Buffer overflow detected (64 < 65)!\n"});
}

// ---- buffers that cannot be read ----

struct BufferRow {
    const char *name;
    // Used twice: as the name below vlm_tr142/ and to choose the text in effective_text().
    const char *file;
};

// Covers four ways in which the user's bytes fail to arrive, for each of the three files. They
// share one outcome: the count is returned, no state changes and no line is logged.
class ProcBadBuffer : public ProcWrite, public ::testing::WithParamInterface<BufferRow> {
protected:
    // A write of the given file that, if it were read, would change something.
    static std::string effective_text(const std::string &file)
    {
        // The values must differ from the defaults that expect_unchanged() looks for: level 1
        // against 3, and limit 9 against 3. With equal values a write that took effect would go
        // unnoticed.
        if (file == "options")
            return "log_level 1";
        if (file == "resend_status")
            return "resend_loop_max 9";
        // Whatever is not matched above gets the WAN line, so a further file needs its own branch
        // before it is added to the rows.
        return "5 1 100 0 1 200 0 0";
    }
    // Looks at the state behind all three files, whichever one was written. The log check relies
    // on the caller having used mark() after its setup.
    void expect_unchanged()
    {
        EXPECT_EQ(g_vlm_tr142_ctrl.log_level, 3u);
        EXPECT_EQ(g_vlm_tr142_ctrl.resend_loop_max, 3u);
        EXPECT_TRUE(wan_table().empty());
        EXPECT_TRUE(logs().empty());
    }
};

TEST_P(ProcBadBuffer, AbsentBufferReturnsTheCount)
{
    const std::string path = std::string("vlm_tr142/") + GetParam().file;
    mark();
    // There is no text behind the null pointer, so 19 is merely a claimed length that has to come
    // back unchanged.
    EXPECT_EQ(host::proc::write_null(path, 19), 19);
    expect_unchanged();
}

TEST_P(ProcBadBuffer, UnreadableBufferReturnsTheCount)
{
    const std::string path = std::string("vlm_tr142/") + GetParam().file;
    mark();
    // The pointer is not null this time, so a null check alone would not be enough to pass; the
    // copy itself has to fail quietly.
    EXPECT_EQ(host::proc::write_badaddr(path, 19), 19);
    expect_unchanged();
}

TEST_P(ProcBadBuffer, FailedCopyReturnsTheCount)
{
    const std::string text = effective_text(GetParam().file);
    // The text is valid and would change something, so unchanged state afterwards can be put down
    // to the failed copy.
    host::fail("copy-from-user");
    mark();
    EXPECT_EQ(proc_write(GetParam().file, text), len(text));
    expect_unchanged();
}

TEST_P(ProcBadBuffer, ShortCopyDoesNothing)
{
    const std::string text = effective_text(GetParam().file);
    // An incomplete copy has to be treated like a failed one. If the part that arrived were
    // parsed, a cut word could be taken for an option or logged as unknown.
    host::user::short_copy(3);
    mark();
    EXPECT_EQ(proc_write(GetParam().file, text), len(text));
    expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Files, ProcBadBuffer,
                         ::testing::Values(BufferRow{"options", "options"}, BufferRow{"wan_info", "wan_info"},
                                           BufferRow{"resend_status", "resend_status"}),
                         [](const ::testing::TestParamInfo<BufferRow> &p) { return std::string(p.param.name); });

// ---- "resend_status" ----

void dirty_counters()
{
    // Six different values, none of them zero, so a reset that misses a counter cannot pass
    // counters_zero(). The attempt limit is left alone because it is no counter.
    WRITE_ONCE(g_vlm_tr142_ctrl.send_success, 5);
    WRITE_ONCE(g_vlm_tr142_ctrl.send_fail, 4);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_success, 3);
    WRITE_ONCE(g_vlm_tr142_ctrl.resend_max, 2);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_mem, 1);
    WRITE_ONCE(g_vlm_tr142_ctrl.no_skb, 6);
}

// True needs all six at zero. After dirty_counters() a false result therefore says that at least
// one counter kept its value, not that none was cleared.
bool counters_zero()
{
    const vlm_tr142_control_t &c = g_vlm_tr142_ctrl;
    return c.send_success == 0 && c.send_fail == 0 && c.resend_success == 0 && c.resend_max == 0 && c.no_mem == 0 &&
           c.no_skb == 0;
}

// Matches the reset line by its shape, because the digits between the fixed head and tail are not
// known to the test.
bool is_reset_line(const std::string &l)
{
    const std::string head = "[proc_resendst_write:";
    const std::string tail = "] reset value\n";
    // The size test comes first: it demands at least one character between head and tail, and it
    // keeps the subtractions here and below from wrapping around. Searching backwards from
    // position 0 can match at the start alone, so it is a prefix test.
    if (l.size() <= head.size() + tail.size() || l.rfind(head, 0) != 0 ||
        l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // For example, "[proc_resendst_write:12] reset value" with its line end leaves "12".
    const std::string number = l.substr(head.size(), l.size() - head.size() - tail.size());
    // An empty string would pass this test too, which is why the size check above excludes it.
    return number.find_first_not_of("0123456789") == std::string::npos;
}

struct ResendRow {
    const char *name;
    std::string text;
    long result; // 0: the count
    // The limit after the write, which is the default 3 wherever the value was refused or not
    // given.
    unsigned loop_max;
    bool reset;
    std::vector<std::string> log; // "RESET" stands for the reset line
};

class ProcResend : public ProcWrite, public ::testing::WithParamInterface<ResendRow> {};

TEST_P(ProcResend, Write)
{
    const ResendRow &row = GetParam();
    // Messages of this file that are unconditional must appear even with
    // logging off.
    ASSERT_GT(option("log_level", "0"), 0);
    // The counters are filled for the rows without a reset as well, since those must show that the
    // write did not clear them.
    dirty_counters();
    mark();
    EXPECT_EQ(proc_write("resend_status", row.text), row.result == 0 ? len(row.text) : row.result);
    EXPECT_EQ(g_vlm_tr142_ctrl.resend_loop_max, row.loop_max);
    EXPECT_EQ(counters_zero(), row.reset);
    const auto got = logs();
    // An assertion that stops the test, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), row.log.size());
    for (std::size_t i = 0; i < got.size(); i++) {
        if (row.log[i] == "RESET")
            EXPECT_TRUE(is_reset_line(got[i])) << got[i];
        else
            EXPECT_EQ(got[i], row.log[i]);
    }
}

// This message is expected even at log level 0, unlike the lines from invalid() and
// invalid_option().
std::string invalid_max(const std::string &value)
{
    return "Invalid max value, should between 1~100 \"" + value + "\".\n";
}

// Both ends of the range 1 to 100 are taken, and 0 and 101 are refused. Words act in order: a
// limit of 9 stays stored although the lone key after it makes the write return -14. The rows with
// a line end or a trailing space expect no line for the unknown word, because the test runs at log
// level 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProcResend,
    ::testing::Values(ResendRow{"loop_max_100", "resend_loop_max 100", 0, 100, false, {}},
                      ResendRow{"loop_max_1", "resend_loop_max 1", 0, 1, false, {}},
                      ResendRow{"loop_max_0", "resend_loop_max 0", 0, 3, false, {invalid_max("0")}},
                      ResendRow{"loop_max_101", "resend_loop_max 101", 0, 3, false, {invalid_max("101")}},
                      ResendRow{"loop_max_negative", "resend_loop_max -5", 0, 3, false, {invalid_max("-5")}},
                      ResendRow{"loop_max_alone", "resend_loop_max", -14, 3, false, {}},
                      ResendRow{"reset", "resend_reset", 0, 3, true, {"RESET"}},
                      ResendRow{"reset_capitals", "RESEND_RESET", 0, 3, true, {"RESET"}},
                      // The line end belongs to the word: not the key.
                      ResendRow{"reset_line_end", "resend_reset\n", 0, 3, false, {}},
                      // A space ends the key; the empty word after it is unknown.
                      ResendRow{"reset_space", "resend_reset ", 0, 3, true, {"RESET"}},
                      ResendRow{"reset_then_loop_max", "resend_reset resend_loop_max 50", 0, 50, true, {"RESET"}},
                      ResendRow{"loop_max_then_lone_key", "resend_loop_max 9 resend_loop_max", -14, 9, false, {}}),
    [](const ::testing::TestParamInfo<ResendRow> &p) { return std::string(p.param.name); });

TEST_F(ProcWrite, UnknownResendWordFollowsTheLoggingRule)
{
    mark();
    // Twelve letters and the line end make 13. At the default level the unknown word is reported,
    // with its line end inside the quotes.
    EXPECT_EQ(proc_write("resend_status", "resend_reset\n"), 13);
    EXPECT_EQ(logs(), std::vector<std::string>{invalid_option("resend_reset\n")});
    ASSERT_GT(option("log_level", "0"), 0);
    mark();
    EXPECT_EQ(proc_write("resend_status", "bogus"), 5);
    EXPECT_TRUE(logs().empty());
}

TEST_F(ProcWrite, ResetKeepsTheAttemptLimit)
{
    // 42 is not the default, so a reset that put the limit back to 3 would be caught.
    ASSERT_GT(proc_write("resend_status", "resend_loop_max 42"), 0);
    dirty_counters();
    EXPECT_GT(proc_write("resend_status", "resend_reset"), 0);
    EXPECT_TRUE(counters_zero());
    EXPECT_EQ(g_vlm_tr142_ctrl.resend_loop_max, 42u);
}

// ---- reads ----

TEST_F(ProcWrite, ReadsReturnAnEmptyFile)
{
    for (const char *f : {"options", "wan_info", "resend_status"}) {
        // A result of 0 with no text is an immediate end of file, so reading tools finish at once.
        const auto r = host::proc::read(std::string("vlm_tr142/") + f);
        EXPECT_EQ(r.ret, 0) << f;
        EXPECT_EQ(r.text, "") << f;
    }
}

// ---- options given at load (the module parameters) ----
// The same rule as a write of "options", without its log line (the loader
// writes its own); an unknown key changes nothing.
struct LoadOptionRow {
    const char *name;
    const char *key;
    // 64 bits wide, so that a row can hold a number that does not fit the option's own field.
    std::uint64_t value;
    bool taken;
    Field field;
    // The field's value after the call: the given one if it was taken, otherwise the default.
    unsigned after;
};

class LoadOptions : public ProcWrite, public ::testing::WithParamInterface<LoadOptionRow> {};

TEST_P(LoadOptions, TakenByTheOptionsRule)
{
    const LoadOptionRow &row = GetParam();
    mark();
    EXPECT_EQ(vlm_tr142_option_load(row.key, row.value), row.taken);
    EXPECT_EQ(row.field(), row.after);
    // Stays empty for refused values too, although the default log level would report the same
    // value if it were written to "options".
    EXPECT_EQ(logs(), std::vector<std::string>{});
}

// The huge value 0x100000004 has 4 in its low 32 bits, a valid level. It must be refused, so the
// range has to be checked before the number is narrowed. The limits for log_level and log_module
// match those of the text form, and "log_levels" shows that a key must match as a whole.
INSTANTIATE_TEST_SUITE_P(Keys, LoadOptions,
                         ::testing::Values(LoadOptionRow{"log_level_4", "log_level", 4, true, kLogLevel, 4},
                                           LoadOptionRow{"log_level_0", "log_level", 0, true, kLogLevel, 0},
                                           LoadOptionRow{"log_level_9", "log_level", 9, false, kLogLevel, 3},
                                           LoadOptionRow{"log_level_huge", "log_level", 0x100000004ull, false,
                                                         kLogLevel, 3},
                                           LoadOptionRow{"log_module_4", "log_module", 4, true, kLogModule, 4},
                                           LoadOptionRow{"log_module_0", "log_module", 0, false, kLogModule, 31},
                                           LoadOptionRow{"log_module_32", "log_module", 32, false, kLogModule, 31},
                                           LoadOptionRow{"unknown_key", "log_levels", 4, false, kLogLevel, 3}),
                         [](const ::testing::TestParamInfo<LoadOptionRow> &p) { return std::string(p.param.name); });

} // namespace
