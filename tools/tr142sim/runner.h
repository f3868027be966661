// Runs parsed scenario commands against the module through the hosted
// platform's harness, the way the real platform would drive it, and prints
// what happened: a readable trace or one JSON object per line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "scenario.h"

namespace tr142sim {

struct RunOptions {
    bool json = false;
    bool show_file = false; // prefix echoed commands with their file name
};

class Runner {
public:
    Runner(std::ostream &out, RunOptions options);
    // Runs every command in order. The module stays loaded afterwards when
    // the input leaves it loaded.
    void run(const std::vector<Command> &commands);
    bool loaded() const { return loaded_; }

    // What one command produced besides the trace events.
    struct Outcome {
        std::optional<std::int64_t> value;            // null when the operation has no result
        std::string error;                            // why there is no result ("no such file", ...)
        std::string suffix;                           // text after the result ("vlanGroupId=3")
        std::optional<std::vector<std::uint8_t>> out; // ioctl argument after the call
        std::optional<std::string> read_text;         // what a proc read returned
        std::vector<std::string> after;               // text lines after the result line
        std::vector<std::string> lines;               // text lines before the result (show, notes)
        std::vector<std::string> json;                // JSON objects before the result
        std::vector<std::pair<std::string, std::int64_t>> json_scalars; // extra keys of the result
    };

private:
    void run_one(const Command &c);
    Outcome execute(const Command &c);
    Outcome load();
    Outcome unload();
    Outcome agent(const Command &c);
    Outcome proc(const Command &c);
    Outcome ioctl(const Command &c);
    Outcome omci(const Command &c);
    Outcome show(const Command &c);
    void note(Outcome &o, const std::string &text);

    void print_event(const host::Event &e);
    void print_outcome(const Outcome &o);

    std::ostream &out_;
    RunOptions options_;
    bool loaded_ = false;
    std::set<int> ports_{host::agent::kDefaultPort};
};

} // namespace tr142sim
