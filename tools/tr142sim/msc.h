// A run as a message sequence chart (mscgen text): the OMCI manager, the
// module, the agent, the switch and user space as lanes; each command an
// arrow into the module, each netlink attempt, switch call and OMCI manager
// call an arrow out of it, each result an answer to the caller.
#pragma once

#include <string>
#include <vector>

#include "platform_types.h"

namespace tr142sim {

enum class Lane { Omci, Module, Agent, Switch, User };

// The lane a scenario command comes from, by its first word ("omci" is the
// OMCI manager, "agent" the agent, "switch" the switch, everything else user
// space).
Lane command_lane(const std::string &command_text);

class MscWriter {
public:
    // log_lines: kernel log lines as notes on the module's lane.
    explicit MscWriter(bool log_lines = false) : log_lines_(log_lines) {}
    // A command as written in the scenario. Commands that only set up the
    // simulation (switch results, faults) or look at it (show) are notes.
    void command(const std::string &text);
    void event(const plat::Event &e);
    // The command's result, "= 0" or "(no device)".
    void result(const std::string &text);
    // The whole chart.
    std::string text() const;

private:
    bool log_lines_;
    Lane caller_ = Lane::User;
    bool answer_ = false; // the last command called the module
    std::vector<std::string> lines_;
};

// Text as an mscgen label: quotes and backslashes escaped, cut to `max`
// characters with "..." so a chart stays readable.
std::string msc_label(const std::string &text, std::size_t max = 80);

// Renders an mscgen file to SVG with the mscgen program; false when the
// program is missing or fails.
bool msc_to_svg(const std::string &msc_file, const std::string &svg_file);
// Whether a program is on the PATH.
bool have_program(const std::string &name);

} // namespace tr142sim
