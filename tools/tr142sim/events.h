// What a scenario run reports, as values: every command, every event of the
// module's trace, every `show`, every result and expectation. One printer
// writes them as the readable trace, another as JSON lines; both read only
// these values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "omci_dm_sd.h"
#include "platform_types.h"
#include "scenario.h"
#include "vx_switch.h"

namespace tr142sim::ev {

struct CommandEcho {
    std::string text;
};
struct Log {
    std::string text; // exact, line end included
};
struct Netlink {
    int port = 0;
    int result = 0;
    std::vector<std::uint8_t> bytes; // the whole datagram
};
// A call into the switch driver or the OMCI manager.
struct Call {
    bool to_switch = false;
    std::string op;
    int result = 0;
    std::vector<plat::Scalar> scalars;
    std::vector<plat::Record> records;
};
struct Note {
    std::string text;
};

struct ShowSwitch {
    std::vector<vx_cls_rule_t> rules;
    std::optional<vx_qos_dscp2Pbit_t> dscp;
    std::vector<plat::sw::MacGroup> groups;
};
struct ShowAgent {
    int port = 0;
    bool open = false;
    std::vector<std::vector<std::uint8_t>> datagrams;
    bool live = false; // open: how it reads, and its receive buffer in bytes
    int rcvbuf = 0;
};
struct ShowOmci {
    bool registered = false;
    std::vector<std::pair<std::string, bool>> slots;
    std::vector<plat::omci::Flow> flows;
};
struct ShowPlatform {
    bool netlink_socket = false;
    struct Proc {
        std::string path;
        bool exists = false;
        unsigned mode = 0;
    };
    std::vector<Proc> procs;
    bool chardev_region = false, chardev_class = false, chardev_node = false, cdev = false;
    bool omci_registered = false;
    std::size_t live_allocations = 0;
};

// A view worked out by the runner (bindings, the agent's view, divergence),
// as the lines it is read in; `what` names it.
struct ShowLines {
    std::string what;
    std::vector<std::string> lines;
};
// A short explanation of the value on the line before (--annotate).
struct Annotation {
    std::string text;
};

struct Result {
    std::optional<std::int64_t> value; // null when the operation has no result
    std::string reason;                // why it could not be called ("no such file", ...)
    std::optional<std::string> read_text;
    std::optional<int> vlanGroupId;
    // ioctl: the command and its argument before and after the call (no
    // `out` for an unreadable address); the MC/BC records a
    // GET_MCAST_RULE_INFO wrote, up to the last one not all zero.
    std::optional<unsigned int> ioctl;
    std::vector<std::uint8_t> in;
    std::optional<std::vector<std::uint8_t>> out;
    std::vector<omci_dm_ds_bc_mc_info_t> mcast_records;
};

// The run cannot be trusted from here on: the backend lost some of the
// module's events during a command.
struct Error {
    std::string message;
};

// A checked expectation, or a --strict refusal of an outcome.
struct Check {
    bool ok = true;
    bool strict = false; // the --strict rule, not an expect line
    std::string expected;
    std::string happened;
};

using Event = std::variant<CommandEcho, Log, Netlink, Call, Note, ShowSwitch, ShowAgent, ShowOmci, ShowPlatform,
                           ShowLines, Annotation, Result, Check, Error>;

// Every event knows the scenario line it belongs to.
struct Located {
    std::string file;
    int line = 0;
    Event event;
};

} // namespace tr142sim::ev
