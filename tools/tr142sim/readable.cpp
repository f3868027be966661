/*
 * Works on the events of a run without changing them: it derives notes from datagrams, log lines
 * and command results, decides by kind which lines are shown, and builds a shortened copy of an
 * event list. The notes on flow ids need the map from expansion_map() first, since the parent flow
 * of a sub-flow is looked up there and not in the datagram. note_suffix() then turns a list of
 * notes into the text put after a line.
 */
#include "readable.h"

#include <cstring>

#include "decode.h"
#include "vlm_tr142.h"

namespace tr142sim {

namespace {

const char *const kSendPrefix = "[vlm_tr142_nl_send_msg] ";

std::string first_words(const std::string &text, int n)
{
    // Runs of blanks and tabs shrink to one space, so "proc   write x" gives "proc write" for n =
    // 2; a text with fewer words gives what it has.
    std::string out;
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        const auto b = text.find_first_not_of(" \t", pos);
        if (b == std::string::npos)
            break;
        const auto e = text.find_first_of(" \t", b);
        out += (out.empty() ? "" : " ") + text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (e == std::string::npos)
            break;
        pos = e;
    }
    return out;
}

int netlink_command(const plat::Event &e)
{
    // A datagram that cannot be read as a message gives -1 in place of a command.
    vlm_tr142_msg_header_T m{};
    return datagram_message(e.bytes, &m) ? m.vlm_tr142_nlmsg_cmd : -1;
}

bool is_log(const plat::Event &e, const std::string &text)
{
    return e.kind == plat::EventKind::Log && e.text == text;
}

} // namespace

ExpansionMap expansion_map(const std::vector<plat::omci::Flow> &flows)
{
    ExpansionMap m;
    // Element 0 is passed over: with flowId 5 and expanded {5, 900, 901} the map gets 900 -> 5 and
    // 901 -> 5, but no entry for 5.
    for (const auto &f : flows)
        for (std::size_t i = 1; i < f.expanded.size(); ++i)
            m[f.expanded[i]] = f.qos.flowId;
    return m;
}

std::vector<std::string> datagram_notes(const std::vector<std::uint8_t> &datagram, const ExpansionMap &expansions)
{
    std::vector<std::string> notes;
    vlm_tr142_msg_header_T m{};
    if (!datagram_message(datagram, &m))
        return notes;
    if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_FLOW_ID) {
        const auto &f = m.flow_id_ctrl_info;
        // The count comes from the message itself, so it is cut to the array size before it bounds
        // the reads of flowId.
        const std::uint32_t n = f.valid_flow_num < VLM_TR142_FLOW_NUM_MAX ? f.valid_flow_num : VLM_TR142_FLOW_NUM_MAX;
        if (n == 1 && f.queueId[0] == 0xff)
            notes.push_back("queues=[255]: no QoS queue");
        // Group the sub-flows by the OMCI flow they came from.
        std::map<std::int64_t, std::string> subs; // parent (-1: unknown) -> ids
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto id = static_cast<std::uint32_t>(f.flowId[i]);
            auto it = expansions.find(id);
            // An id missing from the map still counts as a sub-flow when it is at or above
            // kFirstSubFlowId. It is filed under parent -1, which sorts before the real parents.
            if (it == expansions.end() && id < plat::omci::kFirstSubFlowId)
                continue;
            const std::int64_t parent = it == expansions.end() ? -1 : it->second;
            subs[parent] += (subs[parent].empty() ? "" : ",") + std::to_string(id);
        }
        for (const auto &[parent, ids] : subs)
            notes.push_back(ids + ": " +
                            (parent < 0 ? std::string("expanded sub-flow(s), now folded back")
                                        : "expanded sub-flow(s) of " + std::to_string(parent)));
        if (all_zero(&f.ifInfo, sizeof f.ifInfo))
            notes.push_back("ifInfo all zero: no WAN entry");
    } else if (m.vlm_tr142_nlmsg_cmd == VLM_TR142_NLMSG_CMD_MCAST) {
        const auto &mc = m.mcast_ctrl_info;
        if (mc.ifIndex != 0 && all_zero(&mc.ifInfo, sizeof mc.ifInfo))
            notes.push_back("ifInfo all zero: no WAN entry");
    }
    return notes;
}

std::optional<std::string> log_note(const std::string &text, bool tr247_on)
{
    if (tr247_on && text.find(") match (ifIndex ") != std::string::npos)
        return "matched: TR-247 on";
    return std::nullopt;
}

std::optional<std::string> result_note(const std::string &command_text, std::optional<std::int64_t> value)
{
    if (value && *value > 0 && first_words(command_text, 2) == "proc write")
        return "bytes taken";
    return std::nullopt;
}

std::string note_suffix(const std::vector<std::string> &notes)
{
    std::string s;
    for (const auto &n : notes)
        s += (s.empty() ? "  # " : "; ") + n;
    return s;
}

bool OnlyFilter::shows(plat::EventKind k) const
{
    switch (k) {
    case plat::EventKind::Log:
        return shows(LineKind::Log);
    case plat::EventKind::Netlink:
        return shows(LineKind::Netlink);
    case plat::EventKind::Switch:
        return shows(LineKind::Switch);
    case plat::EventKind::Omci:
        return shows(LineKind::Omci);
    }
    // A kind that the switch does not list is shown whatever the filter says.
    return true;
}

std::optional<OnlyFilter> parse_only(const std::string &list, std::string *error)
{
    OnlyFilter f;
    std::size_t pos = 0;
    // The <= lets an empty last word be seen: both "" and "netlink," reach the unknown-kind error
    // instead of being accepted.
    while (pos <= list.size()) {
        const auto comma = list.find(',', pos);
        const std::string w = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (w == "netlink")
            f.kinds.insert(LineKind::Netlink);
        else if (w == "switch")
            f.kinds.insert(LineKind::Switch);
        else if (w == "omci")
            f.kinds.insert(LineKind::Omci);
        else if (w == "log")
            f.kinds.insert(LineKind::Log);
        else if (w == "result")
            f.kinds.insert(LineKind::Result);
        else {
            if (error)
                *error = "unknown kind '" + w + "' (netlink, switch, omci, log, result)";
            return std::nullopt;
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return f;
}

std::vector<plat::Event> compact_events(const std::vector<plat::Event> &events)
{
    const std::string size_line =
        std::string(kSendPrefix) + "msg_size = " + std::to_string(sizeof(vlm_tr142_msg_header_T)) + "\n";
    std::vector<plat::Event> out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const plat::Event &e = events[i];
        if (e.kind == plat::EventKind::Log) {
            // "cmd = N", then "msg_size = 380", then the attempt with command N.
            const std::string cmd_prefix = std::string(kSendPrefix) + "cmd = ";
            // The line is dropped only if it agrees with the attempt two events later: "cmd = 2"
            // before a message with command 1 stays in the trace. The msg_size line is tested on
            // its own and goes even then.
            if (e.text.rfind(cmd_prefix, 0) == 0 && i + 2 < events.size() && is_log(events[i + 1], size_line) &&
                events[i + 2].kind == plat::EventKind::Netlink &&
                e.text == cmd_prefix + std::to_string(netlink_command(events[i + 2])) + "\n")
                continue;
            if (e.text == size_line && i + 1 < events.size() && events[i + 1].kind == plat::EventKind::Netlink)
                continue;
            // A call without a line end: its line goes on in the next calls.
            if (e.text.empty() || e.text.back() != '\n') {
                plat::Event joined = e;
                // Joining stops at a line end or at the first event that is not a log call, and a
                // line still unfinished there is put out as it is. The joined event keeps the
                // other fields of its first call, and ++i skips the calls taken in.
                while (i + 1 < events.size() && events[i + 1].kind == plat::EventKind::Log &&
                       (joined.text.empty() || joined.text.back() != '\n')) {
                    joined.text += events[i + 1].text;
                    ++i;
                }
                out.push_back(std::move(joined));
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

} // namespace tr142sim
