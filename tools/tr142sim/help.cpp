/*
 * Prints the runner's usage, version and topic help, and works out what may complete a half-typed
 * line. Commands, record fields and enumeration members are read from the parser's tables at each
 * call, while the command-line options and the longer explanations are written out here. A help
 * topic is joined into one string, looked up as a command first and then tried against the fixed
 * topics. Completion splits the line at blanks and uses the same command lookup to find the record
 * whose field paths it offers. No state is kept between calls.
 */
#include "help.h"

#include <algorithm>

#include "platform_types.h"
#include "reflect.h"
#include "scenario.h"

#ifndef TR142SIM_VERSION
// Used when the build defines no version. Whatever defines it must be a string literal, because
// print_version joins it to the literals beside it.
#define TR142SIM_VERSION "unknown"
#endif

namespace tr142sim {

namespace {

// arg is null for an option that takes no value, and print_usage tests for that. name and help are
// used without a test, so they must be set.
struct OptionHelp {
    const char *name;
    const char *arg;
    const char *help;
};

// print_usage prints the entries in this order, and option_hint picks its suggestions from the
// names. An entry only describes an option; adding one here does not make the option work.
const OptionHelp kOptions[] = {
    {"--json", nullptr, "one JSON object per event, records decoded field by field"},
    {"--strict", nullptr, "an operation that could not be called (not loaded, no device, ...) fails the run"},
    {"--pcap", "FILE", "write every netlink unicast to FILE as a LINKTYPE_NETLINK capture"},
    {"--only", "KINDS", "print only these kinds of lines: netlink,switch,omci,log,result (commands always)"},
    {"--compact", nullptr, "fold the send loop's cmd/msg_size log lines into their message; join partial log lines"},
    {"--annotate", nullptr, "short notes on values with a meaning (queue 255, sub-flows, bytes taken, TR-247 matches)"},
    {"--summary", nullptr, "at the end: the bindings, the agent's view and where it differs from the module"},
    {"--msc", "FILE", "write the run as an mscgen chart to FILE; with mscgen also drawn (x.msc gives x.svg)"},
    {"--each", nullptr, "every file its own case, even one (the default for several files or a folder)"},
    {"--session", nullptr, "run all the files as one run, in order (no cases, no closing count)"},
    {"-j", "N", "run N cases at once (each in its own process); output stays in name order"},
    {"--junit", "FILE", "write a JUnit XML report of the cases to FILE"},
    {"--tap", nullptr, "print TAP version 13 (the traces and closing lines as comments)"},
    {"--interactive", nullptr, "run each line as it arrives (the default when standard input is a terminal)"},
    {"--echo-log", nullptr, "copy every kernel log line to standard error as it is written"},
    {"--help", nullptr, "this help"},
    {"--version", nullptr, "the version"},
};

std::vector<std::string> option_names()
{
    std::vector<std::string> out;
    for (const auto &o : kOptions)
        out.push_back(o.name);
    return out;
}

// The switch has no default, so a compiler can warn when a new FieldKind lacks a case. The empty
// string after it answers for a value outside the enumerators.
const char *kind_name(const FieldDesc &f)
{
    switch (f.kind) {
    case FieldKind::Unsigned:
        return "unsigned";
    case FieldKind::Signed:
        return "signed";
    case FieldKind::Enum:
        return "enum";
    case FieldKind::Mask:
        return "mask";
    case FieldKind::Record:
        return "record";
    }
    return "";
}

// Appends one line per leaf field and descends into records, carrying the path so far in prefix. A
// record usFilterRule at the top is entered with the prefix "usFilterRule.", so its member
// innerTagVid comes out as "usFilterRule.innerTagVid". Callers start with an empty prefix, and
// lines already in out are kept.
void field_lines(const TypeDesc &type, const std::string &prefix, std::vector<std::string> &out)
{
    for (const auto &f : type.fields) {
        std::string p = prefix + f.name;
        // A count of 0 means the field is not an array and gets no range; a count of 8 gives
        // "[0..7]".
        if (f.count)
            p += "[0.." + std::to_string(f.count - 1) + "]";
        // A record gets no line of its own. An array of records is described once, with the range
        // inside the path of each member, not once per element.
        if (f.kind == FieldKind::Record) {
            field_lines(*f.sub, p + ".", out);
            continue;
        }
        std::string l = "  " + p + "  " + kind_name(f) + " " + std::to_string(f.size * 8) + "-bit";
        if (f.enums)
            l += std::string(" (") + f.enums->type + ")";
        out.push_back(l);
    }
}

// The leaf field a path names, or null.
const FieldDesc *field_at(const TypeDesc &type, const std::string &path)
{
    // Each round takes one path component. For "usFilterRule.innerTagVid" the first ends at 12 on
    // the dot and must be a record; the second starts at 13 and ends at 24, the path's length, so
    // its descriptor is the answer.
    const TypeDesc *t = &type;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = pos;
        while (end < path.size() && path[end] != '.' && path[end] != '[')
            ++end;
        const FieldDesc *f = t->find(path.substr(pos, end - pos));
        if (!f)
            return nullptr;
        // The text in brackets is skipped, since all elements of an array share one descriptor. An
        // opening bracket that is never closed makes the path invalid.
        if (end < path.size() && path[end] == '[') {
            end = path.find(']', end);
            if (end == std::string::npos)
                return nullptr;
            ++end;
        }
        // A leaf must end the path and a record must be followed by a dot, so both "ifIndex.x" and
        // a path that stops at a record give null.
        if (f->kind != FieldKind::Record)
            return end == path.size() ? f : nullptr;
        if (end >= path.size() || path[end] != '.')
            return nullptr;
        t = f->sub;
        // The dot was found inside the path, so pos is at most path.size() and the next substr
        // cannot throw. A trailing dot leaves an empty name to look up.
        pos = end + 1;
    }
}

// Exact names are tried over the whole table before any short form, so a short form can never hide
// a command. When several commands share the words after their first blank, the earliest in the
// table wins. The result points into command_table().
const CommandHelp *command_named(const std::string &words)
{
    for (const auto &c : command_table())
        if (words == c.words)
            return &c;
    // "veip-set" for "omci veip-set"
    for (const auto &c : command_table()) {
        const std::string w = c.words;
        const auto sp = w.find(' ');
        if (sp != std::string::npos && w.substr(sp + 1) == words)
            return &c;
    }
    return nullptr;
}

void print_enum(std::ostream &out, const EnumDesc &e)
{
    out << e.type << ":\n";
    for (const auto &m : e.entries)
        out << "  " << m.name << " = " << m.value << '\n';
}

// The kinds of agent a scenario can have.
const char *const kAgentKinds =
    "agent kinds:\n"
    "  passive (the default)  reads its socket only at show agent: unread datagrams fill the\n"
    "                         receive buffer (212992 bytes, 1280 charged per 400-byte datagram: 166),\n"
    "                         then unicasts get -11 and the module retries; agent full holds it full\n"
    "  live                   reads every datagram as it arrives, as the agent of a device does:\n"
    "                         its queue never fills (agent full is refused)\n"
    "  rcvbuf=BYTES           either kind with its own receive buffer: the kernel doubles the\n"
    "                         request, at least 2304 bytes; the first datagram fits an empty queue\n"
    "  port 0                 the kernel binds the socket to the process's id (1 in the guest)\n";

// Prints the usage line, then at most one block of details. The record test comes first, so a
// command that has a record never reaches the branches chosen by name.
void print_command(std::ostream &out, const CommandHelp &c)
{
    // args must be an empty string, not null, for a command without arguments: its first character
    // is read to decide on the blank.
    out << "usage: " << c.words << (*c.args ? " " : "") << c.args << "\n  " << c.help << '\n';
    // The branches compare the command's full words from the table, not what the user typed, so a
    // command found by its short form still gets its details.
    const std::string w = c.words;
    if (c.record) {
        out << "fields of " << c.record << " (PATH=VALUE; a number or a member name; masks take NAME|NAME):\n";
        std::vector<std::string> lines;
        // The result of record_type is dereferenced at once, so a record named in the command
        // table must be one that record_type knows.
        field_lines(*record_type(c.record), "", lines);
        for (const auto &l : lines)
            out << l << '\n';
    } else if (w == "ioctl") {
        out << "commands:";
        for (const auto &n : ioctl_names())
            out << ' ' << n.name;
        out << "\nSET_QOS_QUEUES/GET_QOS_QUEUES take fields of vlm_tr142_qos_queues_t, GET_WANIF_FLOWQ of "
               "wanif_flowq ('tr142sim help fields TYPE')\n";
    } else if (w == "expect") {
        out << "forms (each checks the last command other than an expect; binding and divergence the state now):\n";
        for (const auto &f : expect_forms())
            out << "  " << f.form << "\n      " << f.holds << "\n      e.g. " << f.example << '\n';
        out << "TERMs: PATH=VALUE aims at one field of the record, by its path as the decoder prints it\n"
               "  (vlan_rule.usFilterRule.innerTagVid=100) or any tail of it that names one field only\n"
               "  (usFilterRule.innerTagVid=100; a whole path is never ambiguous: ifIndex=5); array elements by\n"
               "  index (flowId[1]=11); enumerations by member name, its last part or number (direction=BOTH);\n"
               "  a call's arguments by name (index=100), its records' fields also as rule.PATH or config.PATH.\n"
               "  add, delete, del, update: the message's action. Any other word is a word of the readable form\n"
               "  (on, US, flows=[10]). A name that matches several fields is refused before the run.\n";
    } else if (w == "agent register" || w == "agent full") {
        out << kAgentKinds;
    } else if (w == "fail") {
        out << "fault points: " << joined(plat::fault_points()) << '\n';
    } else if (w == "switch fail") {
        out << "operations: " << joined(plat::sw::operations()) << '\n';
    } else if (w == "proc write" || w == "proc read") {
        out << "files: options, wan_info, resend_status\n";
        if (w == "proc write")
            out << "option keys (\"KEY VALUE KEY VALUE ...\"): " << joined(proc_option_keys()) << '\n';
    }
}

std::vector<std::string> command_words()
{
    std::vector<std::string> out;
    for (const auto &c : command_table())
        out.push_back(c.words);
    return out;
}

} // namespace

void print_usage(std::ostream &out)
{
    out << "usage: tr142sim [OPTION...] [FILE|DIR...]\n"
           "       tr142sim help [COMMAND | fields TYPE | enum [TYPE] | records | options | faults | switch-ops]\n"
           "Runs one scenario file (standard input when none is given, or for \"-\"). Several files, or every\n"
           "*.scn under a DIR in name order, run as a suite: each file its own case on a fresh platform and\n"
           "module, its output after a line \"=== FILE\", then \"N passed, M failed\" and FILE:LINE of each failure.\n"
           "Exit status: 0 when every line ran (and every expect held), 1 when an expect or --strict failed, a\n"
           "file cannot be read or the backend lost events, 2 for a usage error or a syntax error in any\n"
           "file (nothing runs).\n\n"
           "Options:\n";
    for (const auto &o : kOptions) {
        std::string name = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        // Aligns the help texts at 18 characters after the indent: "--json" has 6 and gets 12
        // blanks. A name of 18 or more gets a single blank, and testing the length first keeps the
        // unsigned subtraction from wrapping.
        out << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << o.help << '\n';
    }
    out << "\nCommands (tr142sim help COMMAND for one of them):\n";
    for (const auto &c : command_table())
        out << "  " << c.words << (*c.args ? " " : "") << c.args << '\n';
    out << '\n' << kAgentKinds;
}

void print_version(std::ostream &out)
{
    out << "tr142sim " TR142SIM_VERSION "\n"
           "Scenario runner for the vlm_tr142 module on its hosted platform.\n";
}

std::string option_hint(const std::string &option)
{
    return did_you_mean(option, option_names());
}

// Topics are tried in a fixed order: the agent group, commands, then the special words. A special
// word that was also a command's name or short form would therefore show the command.
int print_help(std::ostream &out, const std::vector<std::string> &topic)
{
    std::string t;
    for (const auto &w : topic)
        t += (t.empty() ? "" : " ") + w;
    // The reads of topic[0] further down rely on this return: an empty topic list always ends
    // here.
    if (t.empty()) {
        print_usage(out);
        return 0;
    }
    // "agent" alone covers every command of the group. The blank in the prefix "agent " keeps out
    // a command whose first word merely begins with those letters.
    if (t == "agent") {
        for (const auto &c : command_table())
            if (std::string(c.words).rfind("agent ", 0) == 0)
                out << "usage: " << c.words << (*c.args ? " " : "") << c.args << "\n  " << c.help << '\n';
        out << kAgentKinds;
        return 0;
    }
    if (const CommandHelp *c = command_named(t)) {
        print_command(out, *c);
        return 0;
    }
    // "fields" with no type, or with more than one, matches nothing here and ends at the closing
    // message with status 2.
    if (topic[0] == "fields" && topic.size() == 2) {
        const TypeDesc *type = record_type(topic[1]);
        if (!type) {
            // The names are collected once and used twice, for the suggestion and for the full
            // list after it.
            std::vector<std::string> names;
            for (const auto *r : record_types())
                names.push_back(r->name);
            out << "unknown record type '" << topic[1] << "'" << did_you_mean(topic[1], names) << " (" << joined(names)
                << ")\n";
            return 2;
        }
        out << type->name << " (" << type->size << " bytes):\n";
        std::vector<std::string> lines;
        field_lines(*type, "", lines);
        for (const auto &l : lines)
            out << l << '\n';
        return 0;
    }
    if (topic[0] == "records" && topic.size() == 1) {
        for (const auto *r : record_types())
            out << r->name << " (" << r->size << " bytes)\n";
        return 0;
    }
    if (topic[0] == "enum" || topic[0] == "enums") {
        if (topic.size() == 1) {
            for (const auto *e : enum_types())
                print_enum(out, *e);
            return 0;
        }
        if (const EnumDesc *e = enum_type(topic[1]); e && topic.size() == 2) {
            print_enum(out, *e);
            return 0;
        }
        std::vector<std::string> names;
        for (const auto *e : enum_types())
            names.push_back(e->type);
        out << "unknown enumeration '" << topic[1] << "'" << did_you_mean(topic[1], names) << " (" << joined(names)
            << ")\n";
        return 2;
    }
    // This topic and the two after it compare the whole joined text, so any extra word sends them
    // to the closing message.
    if (t == "options") {
        out << joined(proc_option_keys()) << '\n';
        return 0;
    }
    if (t == "faults") {
        out << joined(plat::fault_points()) << '\n';
        return 0;
    }
    if (t == "switch-ops") {
        out << joined(plat::sw::operations()) << '\n';
        return 0;
    }
    out << "no help for '" << t << "'" << did_you_mean(t, command_words())
        << " (commands, fields TYPE, enum [TYPE], records, options, faults, switch-ops)\n";
    return 2;
}

// Works in stages: command words first, then ioctl names, then field paths, then enumeration
// members. Each candidate replaces the whole last word, so it repeats what is already typed there.
std::vector<std::string> completions(const std::string &line)
{
    // For "omci veip-set usF" the word to complete is "usF" and the text before it is "omci
    // veip-set". After a trailing blank the word is empty, and every candidate begins with an
    // empty word.
    const std::size_t cut = line.find_last_of(' ');
    const std::string word = cut == std::string::npos ? line : line.substr(cut + 1);
    const std::string before = cut == std::string::npos ? "" : line.substr(0, cut);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < before.size();) {
        const std::size_t j = before.find(' ', i);
        const std::string w = before.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // Empty pieces come from repeated blanks. Dropping them keeps the positions in words
        // right, which the tests on words[0] and words[1] depend on.
        if (!w.empty())
            words.push_back(w);
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    std::vector<std::string> candidates;
    auto starts = [&](const std::string &c) { return c.rfind(word, 0) == 0; };
    if (words.size() < 2) {
        // The command's first or second word.
        const std::string head = words.empty() ? "" : words[0];
        for (const auto &c : command_table()) {
            const std::string w = c.words;
            const auto sp = w.find(' ');
            std::string cand;
            // For a one-word command sp is npos, and substr(0, npos) yields the whole name.
            if (words.empty())
                cand = w.substr(0, sp);
            else if (sp != std::string::npos && w.substr(0, sp) == head)
                cand = w.substr(sp + 1);
            // Commands that share a first word would offer it once each without the search for
            // duplicates.
            if (!cand.empty() && starts(cand) &&
                std::find(candidates.begin(), candidates.end(), cand) == candidates.end())
                candidates.push_back(cand);
        }
        // A one-word command such as ioctl has no second word to offer, so with its name typed the
        // code goes on to the argument stages.
        if (!candidates.empty() || words.empty())
            return candidates;
    }
    // Field paths of the command's record, and members after "FIELD=".
    const TypeDesc *type = nullptr;
    // The lookup joins the first two words, so this finds records only for two-word commands. type
    // stays null for a command without a record.
    if (words.size() >= 2)
        if (const CommandHelp *c = command_named(words[0] + " " + words[1]); c && c->record)
            type = record_type(c->record);
    // For ioctl the record depends on the request named in the second word, not on the command's
    // table entry.
    if (!words.empty() && words[0] == "ioctl" && words.size() >= 2) {
        if (words[1] == "SET_QOS_QUEUES" || words[1] == "GET_QOS_QUEUES")
            type = &kQosQueuesType;
        else if (words[1] == "GET_WANIF_FLOWQ")
            type = &kWanifFlowqType;
    }
    if (!words.empty() && words[0] == "ioctl" && words.size() == 1) {
        for (const auto &n : ioctl_names())
            if (starts(n.name))
                candidates.push_back(n.name);
        return candidates;
    }
    if (!type)
        return candidates;
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
        for (auto p : field_paths(*type)) {
            // Help shows an array as a range, which is not a word one can type. Element 0 is
            // offered instead, so "flowId[0..7]" becomes "flowId[0]=".
            const auto range = p.find("[0..");
            if (range != std::string::npos)
                p = p.substr(0, range) + "[0]" + p.substr(p.find(']', range) + 1);
            p += "=";
            if (starts(p))
                candidates.push_back(p);
        }
        return candidates;
    }
    // The text left of "=" must resolve to a leaf field that has an enumeration; otherwise the
    // list stays empty. "FIELD=" is put back before each member because starts compares with the
    // whole typed word.
    const FieldDesc *f = field_at(*type, word.substr(0, eq));
    if (f && f->enums)
        for (const auto &m : f->enums->entries) {
            const std::string c = word.substr(0, eq + 1) + m.name;
            if (starts(c))
                candidates.push_back(c);
        }
    return candidates;
}

} // namespace tr142sim
