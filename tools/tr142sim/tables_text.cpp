/*
 * Turns the text form of the module's tables into a TableSnapshot. tables_from_files fetches each
 * named file through a reader function, and parse_table_file hands its lines one by one to the
 * parser for that table. Each parser reads its fields through a LineReader, which remembers the
 * first problem, and stores the record only if the whole line was good. A bad line or an
 * unreadable file therefore adds a message to the problems list while the rest is still read.
 */
#include "tables_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace tr142sim {

namespace {

// One line: space-separated key=value fields.
using Fields = std::map<std::string, std::string>;

// The first equals sign splits a word, so a value may contain more of them. Words without one are
// ignored, and if a key is repeated the last value wins.
Fields fields_of(const std::string &line)
{
    Fields f;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos)
            f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return f;
}

// Reads the fields of one line, remembering the first that is missing or bad.
class LineReader {
public:
    LineReader(const std::string &file, int number, const std::string &line)
        : where_(file + " line " + std::to_string(number)), fields_(fields_of(line))
    {
    }

    // Returns 0 after noting the problem when the field is missing or bad, so a caller can read
    // all its fields in a row and must ask ok() before using them.
    long long number(const char *key, long long min, long long max)
    {
        const std::string *v = get(key);
        if (v == nullptr)
            return 0;
        // strtoll reports overflow only through errno and does not clear it on success, so an old
        // value would make a good number look bad.
        errno = 0;
        char *end = nullptr;
        // Base 0 takes the base from the prefix: 0x10 is 16, 010 is 8 and 10 is 10.
        const long long n = std::strtoll(v->c_str(), &end, 0);
        // An empty value needs its own test, as strtoll would give 0 with the end pointer on the
        // terminator, just like a good number.
        if (v->empty() || *end != '\0' || errno != 0 || n < min || n > max) {
            fail(std::string(key) + " is not a number in its range: " + *v);
            return 0;
        }
        return n;
    }
    // The limits are checked on the wide type before narrowing, so for u8 a value of 256 is
    // refused instead of becoming 0.
    std::uint32_t u32(const char *key) { return static_cast<std::uint32_t>(number(key, 0, 0xffffffffLL)); }
    std::int32_t i32(const char *key) { return static_cast<std::int32_t>(number(key, -0x80000000LL, 0x7fffffffLL)); }
    std::uint8_t u8(const char *key) { return static_cast<std::uint8_t>(number(key, 0, 0xff)); }

    // Reads decimal numbers separated by commas: 3,7 gives two entries. A lone dash stands for an
    // empty list, which differs from a missing field, since that is a problem.
    std::vector<std::uint32_t> list(const char *key)
    {
        std::vector<std::uint32_t> out;
        const std::string *v = get(key);
        if (v == nullptr || *v == "-")
            return out;
        std::istringstream in(*v);
        std::string item;
        while (std::getline(in, item, ',')) {
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(item.c_str(), &end, 10);
            // An empty item, as in 3,,7, is refused. So is -1, which strtoull wraps to the largest
            // 64-bit value, far above the limit.
            if (item.empty() || *end != '\0' || errno != 0 || n > 0xffffffffULL) {
                fail(std::string(key) + " is not a list of numbers: " + *v);
                return {};
            }
            out.push_back(static_cast<std::uint32_t>(n));
        }
        return out;
    }

    // The record's bytes, in the module's byte order, into `to`.
    void record(const char *key, void *to, std::size_t size)
    {
        const std::string *v = get(key);
        if (v == nullptr)
            return;
        // Two digits make a byte, so the length must be exactly twice the size. This also keeps
        // the loop below within both the text and the target.
        if (v->size() != 2 * size) {
            fail(std::string(key) + " holds " + std::to_string(v->size() / 2) + " bytes, not " + std::to_string(size));
            return;
        }
        auto *bytes = static_cast<unsigned char *>(to);
        for (std::size_t i = 0; i < size; ++i) {
            const int hi = digit((*v)[2 * i]), lo = digit((*v)[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                fail(std::string(key) + " is not hexadecimal");
                // Bytes before the bad digit have already been written, so the target must be a
                // local that is thrown away when ok() is false.
                return;
            }
            // The digits a and f give 10 << 4 | 15, which is 175 or 0xaf.
            bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
    }

    // Whether every field read was there and good; otherwise tells why.
    bool ok(std::vector<std::string> *problems) const
    {
        // A line gives at most one message however many of its fields are bad. The list may be
        // null, and then only the result tells.
        if (error_.empty())
            return true;
        if (problems)
            problems->push_back(where_ + ": " + error_);
        return false;
    }

private:
    static int digit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        // Upper-case digits are not accepted and make the record fail.
        return -1;
    }
    const std::string *get(const char *key)
    {
        auto it = fields_.find(key);
        if (it == fields_.end()) {
            fail(std::string("no ") + key);
            return nullptr;
        }
        return &it->second;
    }
    void fail(const std::string &why)
    {
        // Later problems are dropped, so the message names the first field that went wrong in
        // reading order.
        if (error_.empty())
            error_ = why;
    }

    std::string where_;
    Fields fields_;
    std::string error_;
};

// Fills a local entry and appends it only when the line was good, so a bad line leaves the
// snapshot as it was. The parsers below keep the same rule.
void parse_wan(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    SnapWan w;
    w.ifIndex = r.u32("ifIndex");
    w.vid = r.i32("vid");
    w.pri = r.i32("pri");
    w.type = r.i32("type");
    w.mvid = r.i32("mvid");
    w.isRuleCfg = r.u8("isRuleCfg");
    if (r.ok(problems))
        s->wans.push_back(w);
}

void parse_veip(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    SnapVeip v;
    v.is_match_waninfo = r.u8("is_match_waninfo");
    v.isRuleCfg = r.u8("isRuleCfg");
    // The size is that of the structure in this build, so a record of any other length is refused
    // rather than cut or padded.
    r.record("record", &v.info, sizeof v.info);
    if (r.ok(problems))
        s->veips.push_back(v);
}

void parse_connection(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    SnapConnection c;
    c.connectionId = r.u32("connectionId");
    c.specific_rule = r.u8("specific_rule");
    c.valid_queue_num = r.u32("valid_queue_num");
    c.flowIds = r.list("flowIds");
    c.ifIndexes = r.list("ifIndexes");
    r.record("vlan_rule", &c.vlan_rule, sizeof c.vlan_rule);
    if (r.ok(problems))
        s->connections.push_back(std::move(c));
}

void parse_l2(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    omci_dm_l2_info_t l{};
    r.record("record", &l, sizeof l);
    if (r.ok(problems))
        s->l2.push_back(l);
}

void parse_mcbc(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    omci_dm_ds_bc_mc_info_t m{};
    r.record("record", &m, sizeof m);
    if (r.ok(problems))
        s->mcbc.push_back(m);
}

// The first line tells the QoS record's head, each following one a queue.
void parse_qos(LineReader &r, int index, TableSnapshot *s, std::vector<std::string> *problems)
{
    vlm_tr142_qos_queues_t &q = s->qos;
    if (index == 0) {
        // The head is read into locals first, so that it is taken over as a whole or not at all.
        const std::uint8_t enable = r.u8("qos_Enable"), user = r.u8("qos_user_QueueNum"),
                           omci = r.u8("qos_omci_QueueNum");
        const int in_use = r.i32("queues_in_use");
        if (!r.ok(problems))
            return;
        q.qos_Enable = enable;
        q.qos_user_QueueNum = user;
        q.qos_omci_QueueNum = omci;
        s->queues_in_use = in_use;
        return;
    }
    // The slot comes from the line's own queue field, not from its position, so the order of the
    // queue lines does not matter. The range keeps the index inside the array; a bad number yields
    // 0, but ok() below then prevents the store.
    const auto i = static_cast<std::size_t>(r.number("queue", 0, VLM_TR142_QUEUE_NUM_MAX - 1));
    vlm_tr142_qos_queue_conf_t c{};
    c.enable = r.u8("enable");
    c.type = static_cast<vlm_qos_queue_type_t>(r.i32("type"));
    c.priority = r.u32("priority");
    c.weight = r.u32("weight");
    c.pir = r.u32("pir");
    c.cir = r.u32("cir");
    if (r.ok(problems))
        q.queue[i] = c;
}

void parse_options(LineReader &r, TableSnapshot *s, std::vector<std::string> *problems)
{
    SnapOptions o;
    o.device_type = r.u8("device_type");
    o.tr247 = r.u8("tr247_set_rule_for_unmatched_veip");
    o.tr247_rule_type = r.u8("tr247_rule_type_for_unmatched_veip");
    o.rule_type_for_pptp = r.u8("rule_type_for_pptp");
    o.specific_rule = r.u8("specific_rule_for_unmatched_veip");
    const std::int32_t pid = r.i32("nl_pid");
    if (!r.ok(problems))
        return;
    // There is one set of options, so a later good line replaces it as a whole instead of adding
    // an entry.
    s->options = o;
    s->nl_pid = pid;
}

} // namespace

// The engine's three tables from one file: each line is one of a table's
// own lines with "table=NAME " before it.
static void parse_engine(const std::string &text, TableSnapshot *s, std::vector<std::string> *problems)
{
    static const char *const tables[] = {"wan", "veip", "connections"};
    std::map<std::string, std::string> texts;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        const std::size_t space = line.find(' ');
        // For "table=wan vid=5" the space is at 9, so three characters from position 6 give wan.
        // With no space the count becomes huge and substr takes the rest of the line.
        const std::string table = line.compare(0, 6, "table=") == 0 ? line.substr(6, space - 6) : "";
        if (table != tables[0] && table != tables[1] && table != tables[2]) {
            if (problems)
                problems->push_back("engine line " + std::to_string(number) + ": no table of the engine: " + table);
            continue;
        }
        // Gathers each table's lines without the prefix. Problems found in them later are numbered
        // within that table's own lines, not by the line of the engine file.
        texts[table] += (space == std::string::npos ? std::string() : line.substr(space + 1)) + "\n";
    }
    // The names passed here are never "engine", so the call back into parse_table_file goes only
    // one level deep. A table without lines gives an empty text and adds nothing.
    for (const char *t : tables)
        parse_table_file(t, texts[t], s, problems);
}

// "counters" is not read: the state views have no use for it.
const std::vector<std::string> &table_file_names()
{
    // "engine" is not listed either: parse_table_file accepts that name, but tables_from_files
    // reads its three tables from their own files.
    static const std::vector<std::string> names = {"options", "wan", "veip", "connections", "l2", "mcbc", "qos"};
    return names;
}

// Adds to what the snapshot already holds rather than clearing it. A name that matches no table
// stores nothing and reports no problem.
void parse_table_file(const std::string &name, const std::string &text, TableSnapshot *s,
                      std::vector<std::string> *problems)
{
    if (name == "engine") {
        parse_engine(text, s, problems);
        return;
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    int record = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        LineReader r(name, number, line);
        if (name == "wan")
            parse_wan(r, s, problems);
        else if (name == "veip")
            parse_veip(r, s, problems);
        else if (name == "connections")
            parse_connection(r, s, problems);
        else if (name == "l2")
            parse_l2(r, s, problems);
        else if (name == "mcbc")
            parse_mcbc(r, s, problems);
        else if (name == "qos")
            parse_qos(r, record, s, problems);
        else if (name == "options")
            parse_options(r, s, problems);
        // Counts lines that hold a record, good or bad, while number also counts blank ones. After
        // a bad head line in qos, the next line is thus still read as a queue.
        ++record;
    }
}

// The returned function keeps its own copy of the directory but only the pointer to the flag,
// which must outlive it. The flag is only ever set to true, so the caller has to start it at
// false.
TableFileReader directory_reader(const std::string &dir, bool *unreadable)
{
    return [dir, unreadable](const std::string &name) -> std::optional<std::string> {
        const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        std::string text;
        bool ok = fd >= 0;
        char chunk[4096];
        while (ok) {
            // One read may return only part of the file, so reading goes on until 0 marks the end.
            // A negative result discards what was read so far, and the caller gets no text instead
            // of half a table.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            if (unreadable)
                *unreadable = true;
            return std::nullopt;
        }
        return text;
    };
}

// A file that cannot be read leaves its part of the snapshot at the defaults, and the others are
// still read. The list of problems may be null, in which case the caller cannot tell an empty
// table from an unread one here.
TableSnapshot tables_from_files(const TableFileReader &read, std::vector<std::string> *problems)
{
    TableSnapshot s;
    for (const std::string &name : table_file_names()) {
        const std::optional<std::string> text = read(name);
        if (!text) {
            if (problems)
                problems->push_back("the module's debugfs file " + name + " cannot be read");
            continue;
        }
        parse_table_file(name, *text, &s, problems);
    }
    return s;
}

} // namespace tr142sim
