// Making a trace easier to read without changing what it says: short notes
// where a value has a meaning, a filter by kind of line, and folding of the
// send loop's log lines into the message they belong to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform_types.h"

namespace tr142sim {

// ------------------------------------------------------------ annotations --
// Sub-flow id -> the OMCI flow it was expanded from (Backend::omci_flows()).
using ExpansionMap = std::map<std::uint32_t, std::uint32_t>;
ExpansionMap expansion_map(const std::vector<plat::omci::Flow> &flows);

// Notes on one datagram: "no QoS queue" for a single flow with queue 255,
// "expanded sub-flows of N" for flow ids the manager made, "no WAN entry"
// for an all-zero interface record (whose type would read as PPPOE).
std::vector<std::string> datagram_notes(const std::vector<std::uint8_t> &datagram, const ExpansionMap &expansions);
// A note on one log line: "matched: TR-247 on" for a match line while the
// option decides every match.
std::optional<std::string> log_note(const std::string &text, bool tr247_on);
// A note on a command's result: "bytes taken" for what a proc write returns.
std::optional<std::string> result_note(const std::string &command_text, std::optional<std::int64_t> value);
// "  # note; note" to put after a line, or "" without notes.
std::string note_suffix(const std::vector<std::string> &notes);

// ------------------------------------------------------------- --only ----
enum class LineKind { Netlink, Switch, Omci, Log, Result };
struct OnlyFilter {
    std::set<LineKind> kinds; // empty: everything
    bool shows(LineKind k) const { return kinds.empty() || kinds.count(k) != 0; }
    bool shows(plat::EventKind k) const;
};
// "netlink,switch,omci,log,result" (any subset, any order); nullopt and a
// message for an unknown word.
std::optional<OnlyFilter> parse_only(const std::string &list, std::string *error);

// ----------------------------------------------------------- --compact ---
// The events with the send loop's "cmd = N" and "msg_size = 380" lines
// folded into the netlink attempt they announce (dropped where the attempt
// follows and agrees), and log calls without a line end joined with the log
// calls that complete their line.
std::vector<plat::Event> compact_events(const std::vector<plat::Event> &events);

} // namespace tr142sim
