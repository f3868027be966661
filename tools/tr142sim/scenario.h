// The scenario language: one command per line, parsed in full before any of
// it runs, so that a typo on the last line does not leave a half-run module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

enum class Kind {
    Load,
    Unload,
    AgentRegister,
    AgentFull,
    AgentClose,
    ProcWrite,
    ProcRead,
    Ioctl,
    OmciVeipSet,
    OmciL2Set,
    OmciMcbcSet,
    OmciVeipDel,
    OmciL2Del,
    OmciMcbcDel,
    OmciDscp2pbit,
    OmciMaclimitAdd,
    OmciMaclimitSet,
    OmciMaclimitDel,
    OmciQos,
    SwitchCpuPort,
    SwitchFail,
    SwitchClear,
    Fail,
    FailClear,
    ShowSwitch,
    ShowAgent,
    ShowOmci,
    ShowPlatform,
};

enum class ProcMode { Text, Null, BadAddr };

enum class IoctlArg {
    Buffer,  // `record` is the argument, `out_size` bytes are shown after the call
    BadAddr, // an address that cannot be copied
};

struct Command {
    std::string file;
    int line = 0;
    std::string text; // the line as written, without comment
    Kind kind = Kind::Load;

    // Agent port, counts, ids and other numeric arguments, in command order.
    std::vector<std::int64_t> nums;
    // Proc file, fault point, switch operation, ioctl command name.
    std::string name;
    // Proc write text.
    std::string data;
    ProcMode proc_mode = ProcMode::Text;
    bool unprivileged = false;

    // Record argument (OMCI set, QoS of a flow, DSCP table, ioctl argument).
    std::vector<std::uint8_t> record;
    bool null_record = false;

    // ioctl
    unsigned int ioctl_cmd = 0;
    IoctlArg ioctl_arg = IoctlArg::Buffer;
    std::size_t out_size = 0; // bytes of the argument that the caller owns
};

// Parses a whole input. Every error is collected; when the result has errors
// nothing of the input may be run.
struct ParseResult {
    std::vector<Command> commands;
    std::vector<ParseError> errors;
};
ParseResult parse_scenario(const std::string &input, const std::string &file);

// Command names of the control device, without the VLM_TR142_IOCTL_ prefix.
struct IoctlName {
    const char *name;
    unsigned int value;
};
const std::vector<IoctlName> &ioctl_names();
const char *ioctl_name_of(unsigned int value); // null when not a named command

// Spare records behind the caller's GET_MCAST_RULE_INFO buffer, so that a
// module writing more than the caller asked for is seen, not a crash.
constexpr std::size_t kMcastSpareRecords = 1024;

} // namespace tr142sim
