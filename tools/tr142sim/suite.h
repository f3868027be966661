// A folder of scenarios as a test suite: every file its own case, run on a
// fresh platform with a fresh module, its output kept apart and printed in
// name order, then a closing count, the failed expectations by FILE:LINE,
// and on request a JUnit file or TAP.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "backend.h"
#include "runner.h"
#include "scenario.h"

namespace tr142sim {

struct SuiteCase {
    std::string file; // as named on the command line or found under a folder
    std::vector<Command> commands;
    std::vector<ParseError> errors; // syntax errors: no case of the suite runs
};

struct SuiteOptions {
    RunOptions run;
    bool summary = false;
    bool echo_log = false;
    unsigned jobs = 1;   // cases at once (each in its own process)
    std::string junit;   // JUnit XML written here when not empty
    bool tap = false;    // TAP version 13 instead of the closing lines
    bool isolate = true; // each case in a child process (the hosted platform is one per process)
};

// What one case did.
struct CaseOutcome {
    std::string file;
    std::string out, err;               // what it printed
    std::vector<Runner::Failure> fails; // its failed expectations and --strict refusals
    std::string died;                   // when it ended otherwise ("killed by signal 11")
    double seconds = 0;
    bool passed() const { return fails.empty() && died.empty(); }
};

// A parse error or warning: FILE:LINE: message on err, and in JSON mode also
// as an object on out.
void report_diagnostic(const ParseError &e, bool json, const char *event, std::ostream &out, std::ostream &err);

// The whole of a scenario file ("-": standard input), or false with the
// reason in `why`.
bool read_scenario_file(const std::string &path, std::string &text, std::string &why);

// Every input (name, text) parsed into the commands of one run, errors and
// warnings reported; false when any input has an error.
bool parse_inputs(const std::vector<std::pair<std::string, std::string>> &inputs, bool json,
                  std::vector<Command> &commands, std::ostream &out, std::ostream &err);

// Every input (name, text) parsed into a case; warnings are reported here,
// errors stay with their case for run_suite.
std::vector<SuiteCase> parse_cases(const std::vector<std::pair<std::string, std::string>> &inputs, bool json,
                                   std::ostream &out, std::ostream &err);

// Whether these files run as a suite (each its own case) rather than as one run.
bool suite_wanted(bool each, bool folder, std::size_t files);

// Runs one case here: the backend reset, a runner of its own, the summary.
CaseOutcome run_case(const SuiteCase &c, const SuiteOptions &o, Backend &backend);

// Runs every case and prints the report to out (the cases' standard error to
// err); returns the exit status: 0 all passed, 1 any failed, 2 syntax errors
// (nothing ran).
int run_suite(const std::vector<SuiteCase> &cases, const SuiteOptions &o, Backend &backend, std::ostream &out,
              std::ostream &err);

// The scenario files a folder holds (every *.scn below it, in name order).
std::vector<std::string> scenario_files(const std::string &dir);

// The command line's FILE|DIR arguments as files, a folder standing for the
// scenario files below it; *folder says whether one was named. False (said on
// err) for a folder without any.
bool expand_scenario_args(const std::vector<std::string> &args, std::vector<std::string> &files, bool *folder,
                          std::ostream &err);

// The report parts, for a check of its own.
std::string junit_xml(const std::vector<CaseOutcome> &outcomes, const std::vector<SuiteCase> &cases);
std::string failure_line(const Runner::Failure &f);

} // namespace tr142sim
