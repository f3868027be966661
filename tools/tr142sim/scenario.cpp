/*
 * Turns scenario text into a list of typed commands and does not run them. Each line is split into
 * words, its first word or two pick an entry in one table of commands, and that entry's parse
 * function draws the remaining words from a LineParser and returns an Action. Parse functions give
 * up by throwing an error without a position; parse_line catches it, adds file and line and lets
 * the next line be read, so one bad line does not hide later ones. Warnings gather in a separate
 * vector and do not keep a command from being accepted. The same table supplies both the command
 * syntax and the help text.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "fields.h"
#include "platform_types.h"
#include "reflect.h"
#include "vlm_tr142.h"

namespace tr142sim {

namespace {

// A problem on the current line; the caller adds file and line.
struct LineError {
    std::string message;
};

// Gives the digit's value, or -1 for any other character, so callers test for a negative result
// before they combine two digits. 'f' gives 'f' - 'a' + 10 = 15.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '\r' counts as blank, so a line that ends in CR LF splits into the same words as one that ends
// in LF alone.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::vector<Word> split_words(const std::string &line, std::string *content)
{
    std::vector<Word> words;
    std::size_t i = 0;
    std::size_t content_end = 0;
    const std::size_t n = line.size();
    bool comment = false;
    while (i < n && !comment) {
        while (i < n && is_blank(line[i]))
            ++i;
        // Stops before a Word is made, so neither trailing blanks nor a comment produce an empty
        // word.
        if (i >= n || line[i] == '#')
            break;
        Word w;
        while (i < n && !is_blank(line[i])) {
            const char c = line[i];
            if (c == '#') {
                // Only ends the word here. The text gathered so far is still pushed below, and the
                // flag then stops the outer loop.
                comment = true;
                break;
            }
            if (c != '"') {
                w.text += c;
                ++i;
                continue;
            }
            // Marks the whole word even if only part of it was in quotes. The parsers use the flag
            // to tell text from keywords, so "null" in quotes is not the keyword null.
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    w.text += q;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so it is
                // reported as an unterminated string instead of reading past the end.
                if (i >= n)
                    break;
                const char e = line[i++];
                switch (e) {
                case 'n':
                    w.text += '\n';
                    break;
                case 't':
                    w.text += '\t';
                    break;
                case 'r':
                    w.text += '\r';
                    break;
                case '\\':
                    w.text += '\\';
                    break;
                case '"':
                    w.text += '"';
                    break;
                case '0':
                    w.text += '\0';
                    break;
                case 'x': {
                    // Both positions are checked against the line's length before they are read.
                    // Exactly two digits are taken: \x41 gives 4 * 16 + 1 = 65, and in \x414 the
                    // last 4 is an ordinary character.
                    const int h = i < n ? hex_digit(line[i]) : -1;
                    const int l = i + 1 < n ? hex_digit(line[i + 1]) : -1;
                    if (h < 0 || l < 0)
                        throw ParseError{"", 0, "bad escape '\\x': two hexadecimal digits expected"};
                    w.text += static_cast<char>(h * 16 + l);
                    i += 2;
                    break;
                }
                default:
                    throw ParseError{"", 0, std::string("unknown escape '\\") + e + "' in quoted string"};
                }
            }
            if (!closed)
                throw ParseError{"", 0, "unterminated quoted string"};
        }
        // Moves forward with each finished word, so blanks and a comment after the last word stay
        // out of content.
        content_end = i;
        words.push_back(std::move(w));
    }
    // The content keeps the line as written, quotes and escapes included. For two blanks, load, a
    // blank and a comment, start is 2 and content_end is 6, which leaves the four characters of
    // load. With no words content_end is still 0 and the result is empty.
    if (content) {
        std::size_t start = 0;
        while (start < content_end && is_blank(line[start]))
            ++start;
        *content = line.substr(start, content_end - start);
    }
    return words;
}

// The names are the macros without VLM_TR142_IOCTL_, compared exactly and with case. parse_ioctl
// uses the table for lookup, for the list in its error message and for the spelling hint, so a new
// entry reaches all three.
const std::vector<IoctlName> &ioctl_names()
{
    static const std::vector<IoctlName> names = {
        {"GET_QOS_QUEUES", VLM_TR142_IOCTL_GET_QOS_QUEUES},
        {"SET_QOS_QUEUES", VLM_TR142_IOCTL_SET_QOS_QUEUES},
        {"SET_HTTP_SPEEDUP", VLM_TR142_IOCTL_SET_HTTP_SPEEDUP},
        {"SET_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER},
        {"DEL_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER},
        {"SET_DSIABLE_HWNAT_PATCH", VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH},
        {"SET_RESERVED", VLM_TR142_IOCTL_SET_RESERVED},
        {"SET_DOT1P_VALUE_BYCF", VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF},
        {"GET_MCAST_RULE_NUM", VLM_TR142_IOCTL_GET_MCAST_RULE_NUM},
        {"GET_MCAST_RULE_INFO", VLM_TR142_IOCTL_GET_MCAST_RULE_INFO},
        {"GET_WANIF_FLOWQ", VLM_TR142_IOCTL_GET_WANIF_FLOWQ},
    };
    return names;
}

// Returns null for a value that is not in the table, which can happen because the ioctl command
// also accepts bare numbers. Callers need to test for it.
const char *ioctl_name_of(unsigned int value)
{
    for (const auto &n : ioctl_names())
        if (n.value == value)
            return n.name;
    return nullptr;
}

namespace {

// A cursor over the words of one line. The words are owned here and do not change after
// construction, so the references that peek and next return stay valid while the cursor moves on.
// The warnings vector belongs to the caller and has to outlive the parser.
class LineParser {
public:
    LineParser(std::vector<Word> words, std::vector<std::string> &warnings)
        : words_(std::move(words)), warnings_(warnings)
    {
    }

    bool done() const { return pos_ >= words_.size(); }
    std::size_t left() const { return words_.size() - pos_; }
    // Has no bounds check, unlike next, so it may be called only while done() is false.
    const Word &peek() const { return words_[pos_]; }
    // The argument is the noun for the error message: with no word left, next("port") throws
    // "missing port".
    const Word &next(const char *what)
    {
        if (done())
            throw LineError{std::string("missing ") + what};
        return words_[pos_++];
    }
    // Consumes the word only when it matches, so alternatives can be tried one after another. A
    // quoted word does not match, which lets a scenario pass a keyword's spelling as plain text.
    bool accept(const char *keyword)
    {
        if (!done() && !words_[pos_].quoted && words_[pos_].text == keyword) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::int64_t number(const char *what)
    {
        const Word &w = next(what);
        auto n = parse_number(w.text);
        if (!n)
            throw LineError{"bad number '" + w.text + "' for " + what};
        return *n;
    }
    // Both limits are included. The value is still 64 bits wide here, so callers check the range
    // first and narrow with a cast afterwards; casting first would wrap 4294967296 to 0 and let it
    // pass.
    std::int64_t number_in(const char *what, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t v = number(what);
        if (v < lo || v > hi)
            throw LineError{std::string(what) + " " + std::to_string(v) + " out of range (" + std::to_string(lo) +
                            " to " + std::to_string(hi) + ")"};
        return v;
    }
    // Takes all remaining words, after which done() is true and no end() is needed. The quoted
    // flags are lost, so code that works on the result cannot tell a quoted word from a bare one.
    std::vector<std::string> rest()
    {
        std::vector<std::string> out;
        while (!done())
            out.push_back(words_[pos_++].text);
        return out;
    }
    // Called by parse functions that take a fixed number of words, so that a surplus word is an
    // error and is not silently dropped.
    void end()
    {
        if (!done())
            throw LineError{"unexpected '" + words_[pos_].text + "'"};
    }
    void warn(const std::string &w) { warnings_.push_back(w); }
    std::vector<std::string> &warnings() { return warnings_; }

private:
    std::vector<Word> words_;
    std::size_t pos_ = 0;
    std::vector<std::string> &warnings_;
};

// The limits of int and unsigned int, held in 64 bits so that comparing them with a parsed number
// involves no sign conversion.
constexpr std::int64_t kIntMin = -2147483648LL;
constexpr std::int64_t kIntMax = 2147483647LL;
constexpr std::int64_t kUintMax = 4294967295LL;
// The highest IEEE 802.1p priority.
constexpr std::int64_t kMaxPbit = 7;

// Builds the raw bytes of a record from FIELD=VALUE words. The buffer starts zeroed, so fields
// that are not named stay 0. T gives the size and type gives the layout, and nothing here checks
// that they belong together, so the caller has to pass a matching pair.
template <typename T>
std::vector<std::uint8_t> record_from(const TypeDesc &type, const std::vector<std::string> &assignments, LineParser &p)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<std::uint8_t> bytes(sizeof(T), 0);
    try {
        set_fields(type, bytes.data(), assignments, &p.warnings());
    } catch (const FieldError &e) {
        // Translated because parse_line catches only ParseError and LineError; a FieldError would
        // escape it and end the parse of the whole scenario.
        throw LineError{e.message};
    }
    return bytes;
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The vector has to hold at least sizeof(T) bytes, as the result of record_from<T> does.
template <typename T>
T value_from(const std::vector<std::uint8_t> &bytes)
{
    T v{};
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

// The words of `agent register` after its port.
bool is_agent_option(const Word &w)
{
    return !w.quoted && (w.text == "unprivileged" || w.text == "live" || w.text.rfind("rcvbuf=", 0) == 0);
}

// Lets the port be left out even when options follow: "agent register live" keeps the default
// port, "agent register 7 live" takes 7. Any other word here has to be a number. The whole int
// range is accepted, negative ports included, so callers with narrower needs check the result
// themselves.
int port_arg(LineParser &p)
{
    if (p.done() || is_agent_option(p.peek()))
        return plat::agent::kDefaultPort;
    return static_cast<int>(p.number_in("port", kIntMin, kIntMax));
}

// ---- one parse function per command ----

Action parse_load(LineParser &p)
{
    p.end();
    return cmd::Load{};
}

Action parse_unload(LineParser &p)
{
    p.end();
    return cmd::Unload{};
}

// Options may come in any order, each at most once. No end() is needed because the loop runs until
// the words are used up and rejects whatever is not an option.
Action parse_agent_register(LineParser &p)
{
    cmd::AgentRegister c;
    c.port = port_arg(p);
    std::vector<std::string> seen;
    while (!p.done()) {
        const Word &w = p.next("agent option");
        if (!is_agent_option(w))
            throw LineError{"unexpected '" + w.text + "' (unprivileged, live, rcvbuf=BYTES)"};
        // For a word without '=', find returns npos and substr takes the whole word; rcvbuf=4096
        // gives rcvbuf. Comparing names and not whole words makes rcvbuf=1 rcvbuf=2 a repeat
        // although the values differ.
        const std::string name = w.text.substr(0, w.text.find('='));
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            throw LineError{name + " given twice"};
        seen.push_back(name);
        if (name == "unprivileged")
            c.unprivileged = true;
        else if (name == "live")
            c.live = true;
        else {
            // Only rcvbuf=... can get here, since is_agent_option has already turned away
            // everything but the three known forms. The value begins after the name and the '=',
            // at position 7.
            const std::string value = w.text.substr(name.size() + 1);
            const auto n = parse_number(value);
            if (!n || *n < 1 || *n > kIntMax)
                throw LineError{"bad receive buffer '" + value + "' (1 to " + std::to_string(kIntMax) + " bytes)"};
            c.rcvbuf = static_cast<int>(*n);
        }
    }
    return c;
}

// A count of 0 is accepted. Port 0 is refused only after end(), so a surplus word is reported
// first.
Action parse_agent_full(LineParser &p)
{
    cmd::AgentFull c;
    c.count = static_cast<unsigned>(p.number_in("attempt count", 0, kUintMax));
    c.port = port_arg(p);
    p.end();
    if (c.port == 0)
        throw LineError{"port 0 is the module's own socket, not an agent's (agent full N PORT)"};
    return c;
}

Action parse_agent_close(LineParser &p)
{
    cmd::AgentClose c;
    c.port = port_arg(p);
    p.end();
    return c;
}

} // namespace

// Parsing uses this list only for warnings and spelling hints. A key missing from it causes a
// misleading warning, but the write is still accepted and its text is passed on unchanged.
const std::vector<std::string> &proc_option_keys()
{
    static const std::vector<std::string> keys = {"log_module",
                                                  "log_level",
                                                  "device_type",
                                                  "tr247_set_rule_for_unmatched_veip",
                                                  "tr247_rule_type_for_unmatched_veip",
                                                  "qos_omci_QueueNum",
                                                  "rule_type_for_pptp",
                                                  "specific_rule_for_unmatched_veip",
                                                  "ds_ignore_pbit"};
    return keys;
}

namespace {

const std::vector<std::string> &proc_files()
{
    static const std::vector<std::string> files = {"options", "wan_info", "resend_status"};
    return files;
}

// Accepts only the listed file names, with or without quotes, so the parse functions that call it
// can compare the result with a plain string.
std::string proc_file(LineParser &p)
{
    const Word &f = p.next("proc file name");
    const auto &files = proc_files();
    if (std::find(files.begin(), files.end(), f.text) == files.end())
        throw LineError{"unknown proc file '" + f.text + "' (" + joined(files) + ")" + did_you_mean(f.text, files)};
    return f.text;
}

Action parse_proc_read(LineParser &p)
{
    cmd::ProcRead c;
    c.file = proc_file(p);
    p.end();
    return c;
}

// The words of an options write alternate key and value; a key the module
// does not know it answers with "Invalid option", which may be the point of
// the scenario, so it is only a warning here.
void check_option_keys(LineParser &p, const std::string &text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    // Splits at every single space and keeps empty pieces, so two spaces in a row shift the
    // positions that follow. "log_level", two spaces and "3" give log_level, an empty piece and 3;
    // the 3 then sits at index 2 and is checked as a key.
    while (true) {
        const std::size_t sp = text.find(' ', start);
        words.push_back(text.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos)
            break;
        start = sp + 1;
    }
    const auto &keys = proc_option_keys();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    auto lower = [](std::string s) {
        for (auto &ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    // Steps by two because the keys sit at the even positions. Empty pieces are skipped, and case
    // is ignored on both sides of the comparison.
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const std::string &w = words[i];
        if (w.empty() ||
            std::any_of(keys.begin(), keys.end(), [&](const std::string &k) { return lower(k) == lower(w); }))
            continue;
        p.warn("'" + w + "' is no option key; the module answers \"Invalid option\"" + did_you_mean(w, keys) +
               " (keys: " + joined(keys) + ")");
    }
}

// null and badaddr are keywords only without quotes, so a scenario can write the text null by
// quoting it. The text has to be one word: unquoted text with a blank in it is refused with a hint
// to quote it, because joining the words again would lose the exact spacing.
Action parse_proc_write(LineParser &p)
{
    cmd::ProcWrite c;
    c.file = proc_file(p);
    if (p.accept("null")) {
        c.mode = cmd::ProcMode::Null;
        // Without a count there is one null write. The upper limit is 1 << 20, that is 1048576,
        // and 0 is allowed.
        c.null_count = p.done() ? 1 : static_cast<std::size_t>(p.number_in("count", 0, 1 << 20));
    } else if (p.accept("badaddr")) {
        c.mode = cmd::ProcMode::BadAddr;
        c.data = p.next("TEXT").text;
    } else {
        c.data = p.next("TEXT").text;
    }
    if (!p.done())
        throw LineError{"unexpected '" + p.peek().text + "': proc write takes one TEXT word; quote it"};
    if (c.file == "options" && c.mode == cmd::ProcMode::Text)
        check_option_keys(p, c.data);
    return c;
}

// The word has to begin with the four characters hex=, which the caller has checked. hex=0aff
// gives the bytes 10 and 255; hex= alone gives an empty vector, not an error.
std::vector<std::uint8_t> hex_bytes(const std::string &word)
{
    const std::string h = word.substr(4);
    if (h.size() % 2)
        throw LineError{"hex= needs an even number of hexadecimal digits"};
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        const int hi = hex_digit(h[i]);
        const int lo = hex_digit(h[i + 1]);
        if (hi < 0 || lo < 0)
            throw LineError{"bad hexadecimal digit in '" + word + "'"};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::vector<std::string> ioctl_command_names()
{
    std::vector<std::string> names;
    for (const auto &in : ioctl_names())
        names.push_back(in.name);
    return names;
}

// The command may be a name from the table or any number from 0 to 4294967295. A number skips the
// table, so a scenario can send a command the table does not know. The choice of argument below
// goes by value, so a known command written as a number takes the same fields as its name.
Action parse_ioctl(LineParser &p)
{
    cmd::Ioctl c;
    const Word &w = p.next("ioctl command");
    if (auto n = parse_number(w.text)) {
        if (*n < 0 || *n > kUintMax)
            throw LineError{"ioctl command " + w.text + " out of range"};
        c.value = static_cast<unsigned int>(*n);
    } else {
        const auto &names = ioctl_names();
        const auto it =
            std::find_if(names.begin(), names.end(), [&](const IoctlName &in) { return w.text == in.name; });
        if (it == names.end())
            throw LineError{"unknown ioctl command '" + w.text + "' (" + joined(ioctl_command_names()) + ")" +
                            did_you_mean(w.text, ioctl_command_names())};
        c.value = it->value;
    }
    c.name = w.text;

    // The argument: raw bytes, an unreadable address, or the command's record.
    std::vector<std::string> args;
    // Optional, so that hex= without digits, which means an argument of zero bytes, stays distinct
    // from no hex= at all.
    std::optional<std::vector<std::uint8_t>> raw;
    // Sorts the words first and interprets them afterwards, so badaddr and hex= may stand anywhere
    // among the fields. If hex= is repeated, the last one counts.
    while (!p.done()) {
        const Word &a = p.next("argument");
        if (!a.quoted && a.text == "badaddr")
            c.bad_address = true;
        else if (a.text.rfind("hex=", 0) == 0)
            raw = hex_bytes(a.text);
        else
            args.push_back(a.text);
    }
    // Raw bytes replace the whole argument, its size included, and so return before the record is
    // built. badaddr may be combined with them, but a field next to hex= is refused since it would
    // have no effect.
    if (raw) {
        if (!args.empty())
            throw LineError{"hex= replaces the argument; '" + args[0] + "' is not used"};
        c.arg = *raw;
        c.out_size = c.arg.size();
        return c;
    }

    if (c.value == VLM_TR142_IOCTL_SET_QOS_QUEUES || c.value == VLM_TR142_IOCTL_GET_QOS_QUEUES) {
        c.arg = record_from<vlm_tr142_qos_queues_t>(kQosQueuesType, args, p);
    } else if (c.value == VLM_TR142_IOCTL_GET_WANIF_FLOWQ) {
        c.arg = record_from<wanif_flowq>(kWanifFlowqType, args, p);
    } else if (c.value == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO) {
        // This command takes one number, a count of records, and no fields. The argument is a
        // zeroed array of that many records: 64 by default, at most 4096, and with 0 an empty
        // buffer.
        std::int64_t count = 64;
        if (args.size() > 1)
            throw LineError{"unexpected '" + args[1] + "'"};
        if (!args.empty()) {
            auto n = parse_number(args[0]);
            if (!n)
                throw LineError{"bad number '" + args[0] + "' for record count"};
            if (*n < 0 || *n > 4096)
                throw LineError{"record count " + args[0] + " out of range (0 to 4096)"};
            count = *n;
        }
        c.arg.assign(static_cast<std::size_t>(count) * sizeof(omci_dm_ds_bc_mc_info_t), 0);
    } else {
        // Reached by the other named commands and by numbers that match none of the commands
        // above. There is no field description to apply here, so only badaddr and hex= make sense.
        if (!args.empty())
            throw LineError{"unexpected '" + args[0] + "': this command takes only badaddr or hex=BYTES"};
        // A zeroed argument of the size that the command value declares.
        c.arg.assign(VLM_TR142_IOC_SIZE(c.value), 0);
    }
    c.out_size = c.arg.size();
    return c;
}

// Matches only when null is the sole word left and is not quoted. With more words after it, null
// is left in place and treated like any other argument. The test of left() also protects the
// peek() calls.
bool null_word(LineParser &p)
{
    if (p.left() == 1 && !p.peek().quoted && p.peek().text == "null") {
        p.next("null");
        return true;
    }
    return false;
}

// The word null leaves the record unset, which is different from a record whose fields are all
// zero. T and type have to describe the same record, as for record_from.
template <typename T>
Action omci_set(LineParser &p, cmd::Table table, const TypeDesc &type)
{
    cmd::OmciSet c;
    c.table = table;
    if (!null_word(p))
        c.record = record_from<T>(type, p.rest(), p);
    return c;
}

Action parse_veip_set(LineParser &p)
{
    return omci_set<omci_dm_veip_info_t>(p, cmd::Table::Veip, kVeipInfoType);
}

Action parse_l2_set(LineParser &p)
{
    return omci_set<omci_dm_l2_info_t>(p, cmd::Table::L2, kL2InfoType);
}

Action parse_mcbc_set(LineParser &p)
{
    return omci_set<omci_dm_ds_bc_mc_info_t>(p, cmd::Table::McBc, kMcBcInfoType);
}

// The id may be written signed or unsigned, and the cast maps both onto 32 bits: -1 and 4294967295
// give the same connection id.
Action omci_del(LineParser &p, cmd::Table table)
{
    cmd::OmciDel c;
    c.table = table;
    c.connectionId = static_cast<unsigned int>(p.number_in("connection id", kIntMin, kUintMax));
    p.end();
    return c;
}

Action parse_veip_del(LineParser &p)
{
    return omci_del(p, cmd::Table::Veip);
}

Action parse_l2_del(LineParser &p)
{
    return omci_del(p, cmd::Table::L2);
}

Action parse_mcbc_del(LineParser &p)
{
    return omci_del(p, cmd::Table::McBc);
}

// The position of a value is its DSCP and missing ones at the end stay 0: "omci dscp2pbit 1 2"
// sets DSCP 0 to 1 and DSCP 1 to 2. With no words the table is present and all zero, whereas null
// leaves it absent.
Action parse_dscp2pbit(LineParser &p)
{
    cmd::OmciDscp2pbit c;
    if (null_word(p))
        return c;
    omci_dm_qos_dscp2pbit_t t{};
    std::size_t i = 0;
    while (!p.done()) {
        // Checked before the value is stored, so i cannot run past the array; the 65th value is
        // refused.
        if (i >= sizeof t.dscp)
            throw LineError{"more than 64 DSCP values"};
        const std::int64_t v = p.number_in("P-bit value", 0, 255);
        // Values from 8 to 255 fit the byte and are stored with a warning, so a scenario can send
        // a P-bit outside the 802.1p range. 256 is already refused by number_in.
        if (v > kMaxPbit)
            p.warn("P-bit " + std::to_string(v) + " for DSCP " + std::to_string(i) + " is above 7");
        t.dscp[i++] = static_cast<std::uint8_t>(v);
    }
    c.table = t;
    return c;
}

Action parse_maclimit_add(LineParser &p)
{
    cmd::MaclimitAdd c;
    c.portId = static_cast<unsigned int>(p.number_in("port id", 0, kUintMax));
    c.limiter = static_cast<int>(p.number_in("limiter", kIntMin, kIntMax));
    p.end();
    return c;
}

// Each number is read in its own statement because reading moves the cursor. As arguments of one
// function call they could be evaluated in another order and end up in the wrong fields.
Action parse_maclimit_set(LineParser &p)
{
    cmd::MaclimitSet c;
    c.vlanGroupId = static_cast<int>(p.number_in("vlan group id", kIntMin, kIntMax));
    c.vid = static_cast<int>(p.number_in("vid", kIntMin, kIntMax));
    c.limiter = static_cast<int>(p.number_in("limiter", kIntMin, kIntMax));
    p.end();
    return c;
}

Action parse_maclimit_del(LineParser &p)
{
    cmd::MaclimitDel c;
    c.vlanGroupId = static_cast<int>(p.number_in("vlan group id", kIntMin, kIntMax));
    c.vid = static_cast<int>(p.number_in("vid", kIntMin, kIntMax));
    p.end();
    return c;
}

// The flow id comes first on the line but is stored last, after the record has been copied into
// config. The copy overwrites the whole struct, so an id stored earlier would be lost, and this
// order also makes the leading id win over anything the fields set.
Action parse_qos(LineParser &p)
{
    cmd::OmciQos c;
    const auto flow = static_cast<std::uint32_t>(p.number_in("flow id", 0, kUintMax));
    c.config = value_from<omci_dm_flow_config_t>(record_from<omci_dm_flow_config_t>(kFlowConfigType, p.rest(), p));
    c.config.flowId = flow;
    return c;
}

Action parse_switch_cpuport(LineParser &p)
{
    cmd::SwitchCpuPort c;
    c.port = static_cast<int>(p.number_in("port", kIntMin, kIntMax));
    p.end();
    return c;
}

// Only operations the simulated switch lists are accepted, so a misspelt name fails at parse time.
Action parse_switch_fail(LineParser &p)
{
    cmd::SwitchFail c;
    const Word &op = p.next("switch operation");
    const auto &ops = plat::sw::operations();
    if (std::find(ops.begin(), ops.end(), op.text) == ops.end()) {
        // The general hint is replaced when removing vx_ gives an exact operation name, since that
        // is then certainly the word that was meant.
        std::string hint = did_you_mean(op.text, ops);
        if (op.text.rfind("vx_", 0) == 0 && std::find(ops.begin(), ops.end(), op.text.substr(3)) != ops.end())
            hint = "; did you mean '" + op.text.substr(3) + "'? (without vx_)";
        throw LineError{"unknown switch operation '" + op.text + "' (" + joined(ops) + ")" + hint};
    }
    c.op = op.text;
    c.result = static_cast<int>(p.number_in("result", kIntMin, kIntMax));
    // Leaving out the count means the same as forever. A count of 0 is accepted. The end() that
    // follows still refuses words after either form.
    if (p.accept("forever") || p.done())
        c.count = plat::kForever;
    else
        c.count = static_cast<unsigned>(p.number_in("count", 0, kUintMax));
    p.end();
    return c;
}

Action parse_switch_clear(LineParser &p)
{
    p.end();
    return cmd::SwitchClear{};
}

// The unquoted word clear is tested before the fault points are searched, so it takes precedence
// over them and allows no further words.
Action parse_fail(LineParser &p)
{
    const Word &point = p.next("fault point");
    if (!point.quoted && point.text == "clear") {
        p.end();
        return cmd::FailClear{};
    }
    cmd::Fail c;
    const auto &points = plat::fault_points();
    if (std::find(points.begin(), points.end(), point.text) == points.end())
        throw LineError{"unknown fault point '" + point.text + "' (" + joined(points) + ")" +
                        did_you_mean(point.text, points)};
    c.point = point.text;
    // after and times may come in either order, and if one is repeated the last value counts. The
    // loop ends only when no words are left, so no end() is needed.
    while (!p.done()) {
        if (p.accept("after")) {
            c.after = static_cast<unsigned>(p.number_in("after count", 0, kUintMax));
        } else if (p.accept("times")) {
            if (p.accept("forever"))
                c.times = plat::kForever;
            else
                c.times = static_cast<unsigned>(p.number_in("times count", 0, kUintMax));
        } else {
            throw LineError{"unexpected '" + p.peek().text + "' (after K, times N)"};
        }
    }
    // Only a warning: the command is still returned and runs.
    if (c.times == 0)
        p.warn("'times 0' injects no fault");
    return c;
}

// Shared by the show commands that take no arguments. The small functions below exist because the
// command table holds plain function pointers with a LineParser as their only parameter, which
// leaves no room for a target.
Action parse_show(LineParser &p, cmd::ShowTarget t)
{
    p.end();
    cmd::Show s;
    s.target = t;
    return s;
}

Action parse_show_switch(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::Switch);
}

Action parse_show_agent(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::Agent);
}

Action parse_show_omci(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::Omci);
}

Action parse_show_platform(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::Platform);
}

// show bindings [--dot [FILE] | --svg FILE]
Action parse_show_bindings(LineParser &p)
{
    cmd::Show s;
    s.target = cmd::ShowTarget::Bindings;
    // The file is optional after --dot and required after --svg, where next throws if it is
    // missing. The two formats exclude each other, since end() refuses a second option.
    if (p.accept("--dot")) {
        s.format = cmd::Show::Format::Dot;
        if (!p.done())
            s.file = p.next("FILE after --dot").text;
    } else if (p.accept("--svg")) {
        s.format = cmd::Show::Format::Svg;
        s.file = p.next("FILE after --svg").text;
    }
    p.end();
    return s;
}

Action parse_show_agent_view(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::AgentView);
}

Action parse_show_divergence(LineParser &p)
{
    return parse_show(p, cmd::ShowTarget::Divergence);
}

// The action words of a message (its `action` field) and their values.
std::optional<std::int64_t> action_word(const std::string &w)
{
    // The result is optional, so a word that is no action cannot be confused with an action whose
    // value happens to be 0. parse_expect also relies on this to tell an action word from a
    // message kind.
    if (w == "add")
        return TR142_ACTION_ADD;
    if (w == "delete" || w == "del")
        return TR142_ACTION_DELETE;
    if (w == "update")
        return TR142_ACTION_UPDATE;
    return std::nullopt;
}

// Whether NAME of a NAME=VALUE word is written as a field path.
bool path_like(const std::string &name)
{
    // An empty name is refused because all_of is true for an empty range, which would make =5 look
    // like a field. A word such as a-b=1 fails on the '-' and is kept as plain text.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '[' || c == ']';
    });
}

// A record an expectation's fields may be aimed at, with the prefixes its
// paths may be written with ("msg.flow_id_ctrl_info.", "rule.").
struct FieldScope {
    const TypeDesc *type;
    std::vector<std::string> prefixes;
};

// Removes at most one prefix, the first that fits: with msg.flow_id_ctrl_info. in the list,
// msg.flow_id_ctrl_info.flowId[0] becomes flowId[0]. The size has to be strictly greater, so a
// name that is only the prefix comes back unchanged and not empty.
std::string without_prefix(const std::string &name, const std::vector<std::string> &prefixes)
{
    for (const auto &p : prefixes)
        if (name.size() > p.size() && name.compare(0, p.size(), p) == 0)
            return name.substr(p.size());
    return name;
}

// Checks NAME=VALUE against the records it may be aimed at: an ambiguous
// name, an array without index or a value the field cannot hold is an
// error. True when at least one record has the field.
bool check_field(const std::string &name, const std::string &value, const std::vector<FieldScope> &scopes)
{
    bool found = false;
    // Each record is checked even after one has matched, so a value has to fit the field in every
    // record that has it. Without a message kind, a value that is too large for one of the kinds
    // is an error although another could hold it.
    for (const auto &sc : scopes) {
        const auto leaves = field_leaves(*sc.type);
        const std::string path = without_prefix(name, sc.prefixes);
        const auto hits = resolve_field(leaves, path);
        const bool array = names_an_array(leaves, path);
        if (hits.size() > 1 || (array && !hits.empty())) {
            // When the name is both an array and another field, ambiguous_field is given only the
            // other fields, so the array is added by hand. The insertion point depends on that
            // function's message having ": " in front of its list.
            std::string message = ambiguous_field(name, hits);
            if (array)
                message.insert(message.find(": ") + 2, path + "[i], ");
            throw LineError{message};
        }
        if (array)
            throw LineError{"field '" + name + "' is an array; name an element, e.g. '" + name + "[0]'"};
        if (hits.empty())
            continue;
        found = true;
        std::string why;
        // The words add, delete, del and update count as values of the action field, so they are
        // let through before the general value check.
        if (hits[0]->path == "action" && action_word(value))
            continue;
        // Used only as a test: the converted value is dropped, and the term keeps the value as it
        // was written.
        if (!field_value(*hits[0]->field, value, &why))
            throw LineError{"field '" + name + "': " + why};
    }
    return found;
}

// With an empty kind the records of every message are returned, so a field has to exist in only
// one of them. Each field can be written bare, after the member name, or after msg. and the member
// name.
std::vector<FieldScope> netlink_scopes(const std::string &kind)
{
    std::vector<FieldScope> out;
    for (const auto &m : message_records())
        if (kind.empty() || kind == m.kind)
            out.push_back({m.type, {std::string("msg.") + m.member + ".", std::string(m.member) + "."}});
    return out;
}

// Picks the records that a call's fields may belong to: rule. and table. for the switch, config.
// for the OMCI manager.
std::vector<FieldScope> call_scopes(bool to_switch)
{
    if (to_switch)
        return {{&kClsRuleType, {"rule."}}, {&kSwitchDscpType, {"table."}}};
    return {{&kFlowConfigType, {"config."}}};
}

// Sorts each word into an action, a field, or plain text, which is what a term remains when no
// kind is assigned. The original word is kept in text in each case. Action words are recognised
// only for netlink expectations; in a switch or omci expectation add is plain text.
std::vector<cmd::Expect::Term> parse_terms(const std::vector<std::string> &words, const std::vector<FieldScope> &scopes,
                                           bool netlink)
{
    using Term = cmd::Expect::Term;
    std::vector<Term> out;
    for (const auto &w : words) {
        Term t;
        t.text = w;
        const std::size_t eq = w.find('=');
        if (netlink && action_word(w)) {
            t.kind = Term::Kind::Action;
            t.number = *action_word(w);
        } else if (eq != std::string::npos && path_like(w.substr(0, eq))) {
            // Header names are checked against the netlink header alone and then skip the message
            // records. For the rest, check_field stands before !netlink in the condition on
            // purpose: it throws on a bad value, and with the order reversed a call's fields would
            // no longer be checked at all.
            t.name = w.substr(0, eq);
            t.value = w.substr(eq + 1);
            const bool header = netlink && t.name.rfind("nlmsghdr.", 0) == 0;
            if (header)
                check_field(t.name, t.value, {{&kNlmsghdrType, {"nlmsghdr."}}});
            // A name that no record has is a word of the readable form (flows=[10]);
            // for a call it may also be one of its arguments.
            if (header || check_field(t.name, t.value, scopes) || !netlink)
                t.kind = Term::Kind::Field;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The ways a connection is tied to a WAN, as `expect binding` names them.
const std::vector<std::string> &tie_words()
{
    static const std::vector<std::string> words = {"match", "wildcard", "specific", "transparent", "stale"};
    return words;
}

// expect [no] result|reason|called|netlink|switch|omci|log|read|binding|divergence ...
Action parse_expect(LineParser &p)
{
    using What = cmd::Expect::What;
    cmd::Expect e;
    // Has to be read before the subject. Whether no is allowed depends on that subject, so it is
    // checked further down, once the subject is known.
    e.negated = p.accept("no");
    const Word &w =
        p.next("what to expect (result, reason, called, netlink, switch, omci, log, read, binding, divergence)");
    static const std::vector<std::pair<std::string, What>> whats =
        {{"result", What::Result},   {"reason", What::Reason},
         {"called", What::Called},   {"netlink", What::Netlink},
         {"switch", What::Switch},   {"omci", What::Omci},
         {"log", What::Log},         {"read", What::Read},
         {"binding", What::Binding}, {"divergence", What::Divergence}};
    std::vector<std::string> names;
    for (const auto &[n, v] : whats)
        names.push_back(n);
    const auto it = std::find_if(whats.begin(), whats.end(), [&](const auto &x) { return x.first == w.text; });
    if (w.quoted || it == whats.end())
        throw LineError{"unknown expectation '" + w.text + "' (" + joined(names) + ")" + did_you_mean(w.text, names)};
    e.what = it->second;
    if (e.negated && e.what != What::Netlink && e.what != What::Switch && e.what != What::Omci && e.what != What::Log &&
        e.what != What::Binding)
        throw LineError{"'expect no " + w.text +
                        "' is not a check; 'no' goes with netlink, switch, omci, log and binding"};
    switch (e.what) {
    case What::Result:
        // An empty value stands for no result and is not the same as 0. Numbers are not limited to
        // a range here.
        if (p.accept("none"))
            e.value.reset();
        else
            e.value = p.number("result");
        p.end();
        break;
    case What::Reason:
        // The words are joined with single blanks, so "expect reason not loaded" needs no quotes
        // and extra blanks between the words do not matter. Without any words the name is left
        // alone.
        if (!p.done()) {
            std::string reason;
            for (const auto &r : p.rest())
                reason += (reason.empty() ? "" : " ") + r;
            e.name = reason;
        }
        break;
    case What::Called:
        p.end();
        break;
    case What::Netlink:
        if (p.accept("to"))
            e.port = static_cast<int>(p.number_in("port", kIntMin, kIntMax));
        // A bare word is taken as the message kind unless it is an action word, so "expect netlink
        // add" looks for an add of any kind. Any other bare word in this place has to be a known
        // kind; a plain text term therefore has to follow a kind or another term.
        if (!p.done() && p.peek().text.find('=') == std::string::npos && !action_word(p.peek().text)) {
            // The commands the module sends, without their family prefix (or with it).
            const std::string prefix = "VLM_TR142_NLMSG_CMD_";
            e.name = p.next("message kind").text;
            // Both spellings end up the same: VLM_TR142_NLMSG_CMD_FLOW_ID becomes FLOW_ID, which
            // is the form that message_record looks up and netlink_scopes compares.
            if (e.name.rfind(prefix, 0) == 0)
                e.name = e.name.substr(prefix.size());
            if (!message_record(e.name)) {
                std::vector<std::string> kinds;
                for (const auto &m : message_records())
                    kinds.push_back(m.kind);
                throw LineError{"unknown message kind '" + e.name + "' (" + joined(kinds) + ")" +
                                did_you_mean(e.name, kinds)};
            }
        }
        e.words = p.rest();
        // Comes after the kind is settled, because the kind decides which records the fields are
        // checked against.
        e.terms = parse_terms(e.words, netlink_scopes(e.name), true);
        break;
    case What::Switch:
    case What::Omci:
        // The first word without '=' is the operation. It is not compared with a list here, so a
        // plain text term such as US can be given only after an operation or a field.
        if (!p.done() && p.peek().text.find('=') == std::string::npos)
            e.name = p.next("operation").text;
        e.words = p.rest();
        e.terms = parse_terms(e.words, call_scopes(e.what == What::Switch), false);
        break;
    case What::Log:
    case What::Read:
        // Takes exactly one word, so text with blanks has to be quoted. Empty quotes count as a
        // word, which makes an expected empty read possible.
        e.name = p.next(e.what == What::Log ? "log text" : "read text").text;
        p.end();
        break;
    case What::Binding: {
        e.wan = static_cast<std::uint32_t>(p.number_in("WAN ifIndex", 0, kUintMax));
        e.connection = static_cast<std::uint32_t>(p.number_in("connection id", 0, kUintMax));
        if (!p.done()) {
            // The tie is checked for spelling before it is refused after no, so a misspelt word is
            // reported as unknown in both forms.
            const Word &how = p.next("how");
            const auto &ways = tie_words();
            if (how.quoted || std::find(ways.begin(), ways.end(), how.text) == ways.end())
                throw LineError{"unknown tie '" + how.text + "' (" + joined(ways) + ")" + did_you_mean(how.text, ways)};
            if (e.negated)
                throw LineError{"'expect no binding' takes only WAN and CONNECTION"};
            e.name = how.text;
        }
        p.end();
        break;
    }
    case What::Divergence:
        // As with result, none leaves the value empty; a number is limited to 0 and above because
        // it is a count.
        if (p.accept("none"))
            e.value.reset();
        else
            e.value = p.number_in("number of differences", 0, kIntMax);
        p.end();
        break;
    }
    return e;
}

// help.words is both the text shown in the help and the key that parse_command compares with the
// line, so editing it changes the syntax.
struct CommandEntry {
    CommandHelp help;
    Action (*parse)(LineParser &);
};

// An entry of one word takes every line that begins with it, so its word cannot also be the first
// of a two-word command: parse_command returns at the one-word entry and would not reach later
// entries. The table is built on first use and then shared.
const std::vector<CommandEntry> &commands()
{
    static const std::vector<CommandEntry> table = {
        {{"load", "", "module start (vlm_tr142_module_init)", nullptr}, parse_load},
        {{"unload", "", "module stop (vlm_tr142_module_exit)", nullptr}, parse_unload},
        {{"agent register", "[PORT] [unprivileged] [live] [rcvbuf=BYTES]",
          "the agent at PORT (default 100; 0: the kernel picks the id) sends the module one message; "
          "unprivileged: without network administration; live: reads every datagram as it arrives (as on a "
          "device), else it reads only at show agent; rcvbuf: its socket's receive buffer (SO_RCVBUF, doubled)",
          nullptr},
         parse_agent_register},
        {{"agent full", "N [PORT]",
          "the next N unicasts to the passive agent at PORT find its queue full (refused for a live agent)", nullptr},
         parse_agent_full},
        {{"agent close", "[PORT]", "closes the agent's socket (later unicasts fail with -111)", nullptr},
         parse_agent_close},
        {{"proc write", "FILE TEXT | FILE null [COUNT] | FILE badaddr TEXT",
          "one write to /proc/vlm_tr142/FILE (options, wan_info, resend_status)", nullptr},
         parse_proc_write},
        {{"proc read", "FILE", "open, read to the end, release", nullptr}, parse_proc_read},
        {{"ioctl", "CMD [FIELD=VALUE...] [badaddr] [hex=BYTES]",
          "one ioctl on the control device; CMD without VLM_TR142_IOCTL_ or a number", nullptr},
         parse_ioctl},
        {{"omci veip-set", "FIELD=VALUE... | null", "the VEIP set slot", "omci_dm_veip_info_t"}, parse_veip_set},
        {{"omci l2-set", "FIELD=VALUE... | null", "the L2 set slot", "omci_dm_l2_info_t"}, parse_l2_set},
        {{"omci mcbc-set", "FIELD=VALUE... | null", "the downstream MC/BC set slot", "omci_dm_ds_bc_mc_info_t"},
         parse_mcbc_set},
        {{"omci veip-del", "ID", "the VEIP delete slot", nullptr}, parse_veip_del},
        {{"omci l2-del", "ID", "the L2 delete slot", nullptr}, parse_l2_del},
        {{"omci mcbc-del", "ID", "the MC/BC delete slot", nullptr}, parse_mcbc_del},
        {{"omci dscp2pbit", "V0 ... V63 | null", "the DSCP-to-P-bit slot (missing values are 0)", nullptr},
         parse_dscp2pbit},
        {{"omci maclimit-add", "PORT LIMITER", "the VLAN-group MAC-limit add slot", nullptr}, parse_maclimit_add},
        {{"omci maclimit-set", "GROUP VID LIMITER", "the VLAN-group MAC-limit set slot", nullptr}, parse_maclimit_set},
        {{"omci maclimit-del", "GROUP VID", "the VLAN-group MAC-limit delete slot", nullptr}, parse_maclimit_del},
        {{"omci qos", "FLOWID FIELD=VALUE...", "the manager's current QoS of a flow", "omci_dm_flow_config_t"},
         parse_qos},
        {{"switch cpuport", "N", "the CPU port in the device information", nullptr}, parse_switch_cpuport},
        {{"switch fail", "OP RESULT [COUNT|forever]", "OP (without vx_) returns RESULT the next COUNT times", nullptr},
         parse_switch_fail},
        {{"switch clear", "", "every driver operation succeeds again", nullptr}, parse_switch_clear},
        {{"fail", "POINT [after K] [times N|forever] | clear", "fault injection", nullptr}, parse_fail},
        {{"show switch", "", "the switch's rules, DSCP table and MAC-limit groups", nullptr}, parse_show_switch},
        {{"show agent", "", "what each agent port received since the last look", nullptr}, parse_show_agent},
        {{"show omci", "", "the callback table's slots and the manager's flow table", nullptr}, parse_show_omci},
        {{"show platform", "", "what the module registered with the kernel services", nullptr}, parse_show_platform},
        {{"show bindings", "[--dot [FILE] | --svg FILE]",
          "which VEIP flows are tied to which WAN and how, unmatched flows and why, L2 and MC/BC flows, QoS", nullptr},
         parse_show_bindings},
        {{"show agent-view", "", "what each agent port has been told, from the datagrams it was given", nullptr},
         parse_show_agent_view},
        {{"show divergence", "", "where the agent's view differs from the module's tables, and lost messages", nullptr},
         parse_show_divergence},
        {{"expect",
          "result N|none, reason [TEXT], called, [no] netlink [to PORT] [KIND] [TERM...], [no] switch [OP] "
          "[TERM...], [no] omci [OP] [TERM...], [no] log TEXT, read TEXT, [no] binding WAN CONNECTION [HOW], "
          "divergence none|N",
          "checks what the last command did; a failed check makes the run exit 1", nullptr},
         parse_expect},
    };
    return table;
}

Action parse_command(LineParser &p)
{
    const Word &head = p.next("command");
    const auto &table = commands();
    // Collects each distinct first word once, so agent appears a single time for its three
    // commands. The list serves both the check and the spelling hint.
    std::vector<std::string> heads;
    for (const auto &e : table) {
        const std::string w = e.help.words;
        const std::string first = w.substr(0, w.find(' '));
        if (std::find(heads.begin(), heads.end(), first) == heads.end())
            heads.push_back(first);
    }
    if (head.quoted || std::find(heads.begin(), heads.end(), head.text) == heads.end())
        throw LineError{"unknown command '" + head.text + "'" + did_you_mean(head.text, heads) +
                        " (try 'tr142sim help')"};
    // A command of one word, or the second word chooses.
    std::vector<std::string> subs;
    // A one-word command is dispatched straight from this loop, with its arguments still unread.
    // Otherwise the loop leaves the possible second words in subs: for agent these are register,
    // full and close.
    for (const auto &e : table) {
        const std::string w = e.help.words;
        if (w == head.text)
            return e.parse(p);
        if (w.rfind(head.text + " ", 0) == 0)
            subs.push_back(w.substr(head.text.size() + 1));
    }
    const std::string what = head.text + " command";
    if (p.done())
        throw LineError{"missing " + what + " (" + joined(subs) + ")"};
    const Word &sub = p.next(what.c_str());
    // By now both words have been consumed, so the parse function starts at its first argument.
    for (const auto &e : table)
        if (e.help.words == head.text + " " + sub.text)
            return e.parse(p);
    const std::string kind = head.text == "show" ? "show target" : head.text + " command";
    throw LineError{"unknown " + kind + " '" + sub.text + "' (" + joined(subs) + ")" + did_you_mean(sub.text, subs)};
}

} // namespace

// Help text only: parse_expect does not read it, so a change to the syntax there has to be
// repeated here. Each entry holds a form, its meaning and an example line.
const std::vector<ExpectForm> &expect_forms()
{
    static const std::vector<ExpectForm> forms = {
        {"expect result N|none", "the operation was called and returned N / has no result", "expect result 0"},
        {"expect called", "the operation was called", "expect called"},
        {"expect reason [TEXT]", "the operation could not be called (for that reason)", "expect reason not loaded"},
        {"expect [no] netlink [to PORT] [KIND] [TERM...]",
         "a unicast attempt (to PORT) of that kind (FLOW_ID, MCAST, UNI_PORT_TYPE, L2, INTERFACE_CARRIER, DSCP2PBIT) "
         "that holds every TERM",
         "expect netlink FLOW_ID add connectionId=1 usFilterRule.innerTagVid=100 flowId[0]=10"},
        {"expect [no] switch [OP] [TERM...]", "a switch driver call (OP with or without vx_) that holds every TERM",
         "expect switch cls_rule_add index=100 filterRule.innerTagVid=400 US"},
        {"expect [no] omci [OP] [TERM...]", "an OMCI manager call (OP with or without omci_dmm_) that holds every TERM",
         "expect omci qos_flow_get flowId=10"},
        {"expect [no] log TEXT", "a kernel log call whose text contains TEXT", "expect log \"Add connectionId 1\""},
        {"expect read TEXT", "the proc read returned exactly TEXT", "expect read \"\""},
        {"expect binding WAN CONNECTION [match|wildcard|specific|transparent|stale]",
         "show bindings ties the connection to the WAN (that way; stale: its copied rule differs from the record)",
         "expect binding 5 1 match"},
        {"expect no binding WAN CONNECTION", "show bindings does not tie the connection to the WAN",
         "expect no binding 5 2"},
        {"expect divergence none|N", "show divergence finds no (N) difference(s)", "expect divergence none"},
    };
    return forms;
}

// Copies the help part out of the private table, so callers see the commands without the parse
// functions. The copy is made once and the returned reference stays valid until the program ends.
const std::vector<CommandHelp> &command_table()
{
    static const std::vector<CommandHelp> helps = [] {
        std::vector<CommandHelp> out;
        for (const auto &e : commands())
            out.push_back(e.help);
        return out;
    }();
    return helps;
}

// Adds at most one command and at most one error to the result, plus any number of warnings. An
// empty line or one with only a comment adds nothing. A command is stored only after its parse
// function has returned, so a half-filled one does not reach the list.
void parse_line(const std::string &text, const std::string &file, int line, ParseResult &result)
{
    Command c;
    c.file = file;
    c.line = line;
    std::vector<std::string> warnings;
    try {
        auto words = split_words(text, &c.text);
        if (words.empty())
            return;
        LineParser p(std::move(words), warnings);
        c.action = parse_command(p);
        result.commands.push_back(std::move(c));
    } catch (const ParseError &e) {
        // The thrown error carries no position, so only its message is kept and a new one is made
        // with the file and line.
        result.errors.push_back(ParseError{file, line, e.message});
    } catch (const LineError &e) {
        result.errors.push_back(ParseError{file, line, e.message});
    }
    // Runs after an error too, so warnings raised before a line failed are still reported. This is
    // why the vector is declared outside the try block.
    for (const auto &w : warnings)
        result.warnings.push_back(ParseError{file, line, "warning: " + w});
}

ParseResult parse_scenario(const std::string &input, const std::string &file)
{
    ParseResult result;
    std::istringstream in(input);
    std::string line;
    int number = 0;
    // Lines are counted from 1, and blank and comment lines count as well, so the numbers match
    // those in an editor. A last line without a newline is still read.
    while (std::getline(in, line))
        parse_line(line, file, ++number, result);
    return result;
}

} // namespace tr142sim
