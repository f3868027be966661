// The scenario language: one command per line. A file can be parsed whole
// before any of it runs (so that a typo on the last line does not leave a
// half-run module), or line by line for an interactive session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "omci_dm_sd.h"

namespace tr142sim {

struct Word {
    std::string text;
    bool quoted = false; // some part of it was written in double quotes
};

struct ParseError {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

// Splits one line into words: blanks separate words, '#' outside quotes
// starts a comment, double quotes take the escapes \n \t \r \\ \" \0 \xHH.
// Throws ParseError (file and line left empty) on an unterminated quote or a
// bad escape. `content` receives the line without its comment, trimmed.
std::vector<Word> split_words(const std::string &line, std::string *content = nullptr);

// One struct per command; each holds exactly what its command needs.
namespace cmd {

struct Load {};
struct Unload {};
struct AgentRegister {
    int port = 0;
    bool unprivileged = false;
    bool live = false; // reads every datagram as it arrives
    int rcvbuf = 0;    // receive buffer asked for, in bytes (0: the kernel's default)
};
struct AgentFull {
    unsigned count = 0;
    int port = 0;
};
struct AgentClose {
    int port = 0;
};

enum class ProcMode { Text, Null, BadAddr };
struct ProcWrite {
    std::string file; // under /proc/vlm_tr142/
    ProcMode mode = ProcMode::Text;
    std::string data;           // Text and BadAddr (its length is the count)
    std::size_t null_count = 0; // Null
};
struct ProcRead {
    std::string file;
};

struct Ioctl {
    unsigned int value = 0;
    std::string name; // as written
    bool bad_address = false;
    std::vector<std::uint8_t> arg; // the argument the caller passes
    std::size_t out_size = 0;      // bytes of the argument that the caller owns
};

enum class Table { Veip, L2, McBc };
struct OmciSet {
    Table table = Table::Veip;
    std::optional<std::vector<std::uint8_t>> record; // nullopt: a null record
};
struct OmciDel {
    Table table = Table::Veip;
    unsigned int connectionId = 0;
};
struct OmciDscp2pbit {
    std::optional<omci_dm_qos_dscp2pbit_t> table; // nullopt: a null table
};
struct MaclimitAdd {
    unsigned int portId = 0;
    int limiter = 0;
};
struct MaclimitSet {
    int vlanGroupId = 0;
    int vid = 0;
    int limiter = 0;
};
struct MaclimitDel {
    int vlanGroupId = 0;
    int vid = 0;
};
struct OmciQos {
    omci_dm_flow_config_t config{};
};

struct SwitchCpuPort {
    int port = 0;
};
struct SwitchFail {
    std::string op; // without "vx_"
    int result = 0;
    unsigned count = 0;
};
struct SwitchClear {};

struct Fail {
    std::string point;
    unsigned after = 0;
    unsigned times = 1;
};
struct FailClear {};

enum class ShowTarget { Switch, Agent, Omci, Platform, Bindings, AgentView, Divergence };
struct Show {
    ShowTarget target = ShowTarget::Switch;
    // show bindings: as text, as a Graphviz graph, or drawn into an SVG file.
    enum class Format { Text, Dot, Svg };
    Format format = Format::Text;
    std::string file; // Svg; Dot: written there instead of into the trace
};

// A check of what the last command (other than an expect) did, or of the
// module's state after it.
struct Expect {
    enum class What {
        Result,     // `expect result N`, `expect result none`
        Reason,     // `expect reason WORDS`: the operation could not be called, for that reason
        Called,     // `expect called`: the operation was called (no reason)
        Netlink,    // `expect netlink [to PORT] [KIND] [TERM...]`
        Switch,     // `expect switch [OP] [TERM...]`
        Omci,       // `expect omci [OP] [TERM...]`
        Log,        // `expect log TEXT`: a log call whose text contains TEXT
        Read,       // `expect read TEXT`: what a proc read returned, exactly
        Binding,    // `expect [no] binding WAN CONNECTION [HOW]`: a tie in the bindings
        Divergence, // `expect divergence none|N`: differences between the agent's view and the tables
    };
    // One word after the kind or operation.
    struct Term {
        enum class Kind {
            Word,   // a word of the readable form ("on", "US", "flows=[10]")
            Field,  // NAME=VALUE aimed at one field of the record
            Action, // add, delete, del, update: the message's action field
        };
        Kind kind = Kind::Word;
        std::string text;        // as written
        std::string name;        // Field: the path as written
        std::string value;       // Field: the value as written
        std::int64_t number = 0; // Action: the action's value
    };
    What what = What::Result;
    bool negated = false;              // `expect no ...`
    std::optional<std::int64_t> value; // Result (nullopt: none); Divergence (nullopt: none)
    std::optional<int> port;           // Netlink
    std::string name;                  // message kind, operation, reason, log or read text; Binding: how
    std::vector<std::string> words;    // the terms as written
    std::vector<Term> terms;
    std::uint32_t wan = 0;        // Binding: the WAN's ifIndex
    std::uint32_t connection = 0; // Binding: the connection id
};

} // namespace cmd

using Action = std::variant<cmd::Load, cmd::Unload, cmd::AgentRegister, cmd::AgentFull, cmd::AgentClose, cmd::ProcWrite,
                            cmd::ProcRead, cmd::Ioctl, cmd::OmciSet, cmd::OmciDel, cmd::OmciDscp2pbit, cmd::MaclimitAdd,
                            cmd::MaclimitSet, cmd::MaclimitDel, cmd::OmciQos, cmd::SwitchCpuPort, cmd::SwitchFail,
                            cmd::SwitchClear, cmd::Fail, cmd::FailClear, cmd::Show, cmd::Expect>;

struct Command {
    std::string file;
    int line = 0;
    std::string text; // the line as written, without comment
    Action action;
};

// Parses a whole input. Every error is collected; when the result has errors
// nothing of the input may be run. Warnings (a field given twice, a filter
// value without its mask bit, ...) do not stop anything.
struct ParseResult {
    std::vector<Command> commands;
    std::vector<ParseError> errors;
    std::vector<ParseError> warnings;
};
ParseResult parse_scenario(const std::string &input, const std::string &file);
// Parses one line (number `line` of `file`) into `result`.
void parse_line(const std::string &text, const std::string &file, int line, ParseResult &result);

// Command names of the control device, without the VLM_TR142_IOCTL_ prefix.
struct IoctlName {
    const char *name;
    unsigned int value;
};
const std::vector<IoctlName> &ioctl_names();
const char *ioctl_name_of(unsigned int value); // null when not a named command

// The keys of the proc file "options" (compared without regard to case).
const std::vector<std::string> &proc_option_keys();

// The parser's own table of commands, for help and completion.
struct CommandHelp {
    const char *words;  // "omci veip-set"
    const char *args;   // "FIELD=VALUE... | null"
    const char *help;   // one line
    const char *record; // the record type whose fields it takes, or null
};
const std::vector<CommandHelp> &command_table();

// Every form of `expect`, with what makes it hold and an example.
struct ExpectForm {
    const char *form;
    const char *holds;
    const char *example;
};
const std::vector<ExpectForm> &expect_forms();

// Spare records behind the caller's GET_MCAST_RULE_INFO buffer, so that a
// module writing more than the caller asked for is seen, not a crash.
constexpr std::size_t kMcastSpareRecords = 1024;

} // namespace tr142sim
