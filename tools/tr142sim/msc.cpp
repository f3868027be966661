/*
 * Builds an mscgen chart from a run and can have the mscgen program draw it. For each command the
 * runner is expected to call command(), then event() for what the module did, then result().
 * command() stores the calling lane and whether the call reaches the module, and result() uses
 * both to send the answer back. Arcs pile up as finished text lines, which text() wraps with the
 * lane declarations.
 */
#include "msc.h"

#include <cstdlib>

#include "decode.h"

namespace tr142sim {

namespace {

// These ids must match the entities that MscWriter::text() declares. The return after the switch
// serves a value outside the enum.
const char *lane_id(Lane l)
{
    switch (l) {
    case Lane::Omci:
        return "omci";
    case Lane::Module:
        return "mod";
    case Lane::Agent:
        return "agent";
    case Lane::Switch:
        return "sw";
    case Lane::User:
        return "user";
    }
    return "user";
}

std::string first_word(const std::string &text)
{
    const auto b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    const auto e = text.find_first_of(" \t", b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// For "omci  qos 5" the search goes on after "omci" and gives "qos". Blank text or a single word
// gives an empty string.
std::string second_word(const std::string &text)
{
    const auto first = first_word(text);
    const auto at = text.find(first);
    return first_word(text.substr(at + first.size()));
}

// A single-quoted word for the shell.
std::string shell_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

Lane command_lane(const std::string &text)
{
    const std::string w = first_word(text);
    if (w == "omci")
        return Lane::Omci;
    if (w == "agent")
        return Lane::Agent;
    if (w == "switch")
        return Lane::Switch;
    return Lane::User;
}

std::string msc_label(const std::string &text, std::size_t max)
{
    // Cutting comes before escaping, so an escape pair is never split, though the escaped label
    // may exceed `max`. With 80, a text of 100 characters keeps 77 plus "...". `max` must be at
    // least 3.
    std::string t = text.size() > max ? text.substr(0, max - 3) + "..." : text;
    std::string out;
    for (char c : t) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void MscWriter::command(const std::string &text)
{
    caller_ = command_lane(text);
    const std::string w = first_word(text);
    const std::string w2 = second_word(text);
    // Only the agent's register reaches the module; close and full are the
    // agent's own doings, switch and fault settings set up the simulation.
    const bool to_module = !(w == "show" || w == "fail" || w == "switch" || (w == "agent" && w2 != "register") ||
                             (w == "omci" && w2 == "qos"));
    // Kept for result(): a command drawn as a note gets no answer arrow.
    answer_ = to_module;
    const char *from = lane_id(caller_);
    if (to_module)
        lines_.push_back(std::string(from) + " => mod [label=\"" + msc_label(text) + "\"];");
    else
        lines_.push_back(std::string(from) + " note " + from + " [label=\"" + msc_label(text) + "\"];");
}

void MscWriter::event(const plat::Event &e)
{
    switch (e.kind) {
    case plat::EventKind::Log:
        if (log_lines_) {
            // log_text wants somewhere to report the line end; the chart has no use for it.
            bool nl = false;
            lines_.push_back("mod note mod [label=\"" + msc_label(log_text(e.text, &nl)) + "\"];");
        }
        break;
    case plat::EventKind::Netlink: {
        // The first line is the datagram's summary; the decoded lines after it would not fit on an
        // arrow.
        const std::string summary = datagram_lines(e.bytes)[0];
        const std::string label = summary + " = " + std::to_string(e.result);
        // A negative result is drawn as a lost message ("-x") in red, anything else as a normal
        // arrow.
        lines_.push_back(std::string("mod ") + (e.result >= 0 ? "->" : "-x") + " agent [label=\"" + msc_label(label) +
                         "\"" + (e.result >= 0 ? "" : ", linecolour=\"red\", textcolour=\"red\"") + "];");
        break;
    }
    case plat::EventKind::Switch:
    case plat::EventKind::Omci: {
        std::string args;
        for (const auto &s : e.scalars)
            args += (args.empty() ? "" : ", ") + s.name + "=" + std::to_string(s.value);
        const std::string label = e.op + "(" + args + ") = " + std::to_string(e.result);
        lines_.push_back(std::string("mod -> ") + (e.kind == plat::EventKind::Switch ? "sw" : "omci") + " [label=\"" +
                         msc_label(label) + "\"];");
        break;
    }
    }
}

void MscWriter::result(const std::string &text)
{
    if (answer_)
        lines_.push_back(std::string("mod >> ") + lane_id(caller_) + " [label=\"" + msc_label(text) + "\"];");
}

std::string MscWriter::text() const
{
    std::string out = "msc {\n"
                      "  hscale=\"2\", arcgradient=\"4\";\n"
                      "  omci [label=\"OMCI manager\"], mod [label=\"module\"], agent [label=\"agent\"],\n"
                      "  sw [label=\"switch\"], user [label=\"user space\"];\n";
    for (const auto &l : lines_)
        out += "  " + l + "\n";
    return out + "}\n";
}

bool have_program(const std::string &name)
{
    // The shell looks the name up and exits with 0 when it is found; quoting keeps the name a
    // single word.
    return std::system(("command -v " + shell_quote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

bool msc_to_svg(const std::string &msc_file, const std::string &svg_file)
{
    if (!have_program("mscgen"))
        return false;
    // Only standard output is dropped, so mscgen's own error messages still reach the user.
    const std::string cmd = "mscgen -T svg -o " + shell_quote(svg_file) + " " + shell_quote(msc_file) + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

} // namespace tr142sim
