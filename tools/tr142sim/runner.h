// Runs parsed scenario commands against the module through a backend (the
// hosted platform or a real kernel), the way the real platform would
// drive it, and reports what happened as events to a printer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "agent_view.h"
#include "backend.h"
#include "events.h"
#include "printer.h"
#include "readable.h"
#include "scenario.h"

namespace tr142sim {

class PcapWriter;

struct RunOptions {
    bool json = false;
    bool show_file = false; // prefix echoed commands with their file name
    bool strict = false;    // an operation that could not be called fails the run
    // How the trace is printed; what a command did (and what expect checks)
    // stays the same.
    OnlyFilter only{};     // --only: the kinds of lines printed
    bool compact = false;  // --compact: the send loop's lines folded, partial log lines joined
    bool annotate = false; // --annotate: short notes on values with a meaning
};

class MscWriter;

class Runner {
public:
    // diagnostics: where failed expectations are reported as FILE:LINE (may be null).
    Runner(std::ostream &out, RunOptions options, Backend &backend, std::ostream *diagnostics = nullptr);
    ~Runner();
    // Runs every command in order. The module stays loaded afterwards when
    // the input leaves it loaded.
    void run(const std::vector<Command> &commands);
    void run_one(const Command &c);
    bool loaded() const { return loaded_; }
    // Failed expectations and --strict refusals so far.
    int failures() const { return failures_; }
    struct Failure {
        std::string file;
        int line = 0;
        bool strict = false;
        std::string expected, happened;
    };
    const std::vector<Failure> &failure_list() const { return failure_list_; }
    // Every netlink attempt is also written to the capture.
    void capture_to(PcapWriter *pcap) { pcap_ = pcap; }
    // Every command, call, message and result also goes into the chart.
    void chart_to(MscWriter *msc) { msc_ = msc; }
    // The bindings, the agent's view and its divergence, as at the end of a run.
    void summary();
    // What the agent ports have been told so far.
    const AgentView &agent_view() const { return agent_view_; }

private:
    struct Context;
    void execute(const Command &c, Context &ctx);
    void register_agent(const cmd::AgentRegister &a, Context &ctx);
    void fill_agent(const cmd::AgentFull &a, Context &ctx);
    void check(const Command &c, const cmd::Expect &e);
    void check_state(const cmd::Expect &e, ev::Check &out);
    void emit(const Command &c, ev::Event e);
    void print_trace(const Command &c, const std::vector<plat::Event> &trace);
    std::vector<ev::ShowLines> state_view(const cmd::Show &s);

    std::unique_ptr<Printer> printer_;
    std::ostream &out_;
    RunOptions options_;
    Backend &backend_;
    std::ostream *diagnostics_;
    PcapWriter *pcap_ = nullptr;
    MscWriter *msc_ = nullptr;
    AgentView agent_view_;
    bool loaded_ = false;
    std::set<int> ports_{plat::agent::kDefaultPort};
    std::map<int, plat::agent::Socket> agents_; // how each open agent was opened
    std::vector<ev::Event> last_;               // what the last command other than an expect reported
    bool have_last_ = false;
    int failures_ = 0;
    std::vector<Failure> failure_list_;
};

} // namespace tr142sim
