// tr142sim: runs scenario files against the module on the hosted platform.
//   tr142sim [OPTION...] [FILE|DIR...]      tr142sim help [TOPIC]
// Standard input is read when no file is given, or for "-". One file runs
// alone; several files or a folder run as a suite, each file its own case
// (--session: all of them as one run, in order).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend_host.h"
#include "help.h"
#include "interactive.h"
#include "json.h"
#include "msc.h"
#include "pcap.h"
#include "reflect.h"
#include "runner.h"
#include "scenario.h"
#include "suite.h"

namespace {

// An empty pcap, msc or junit means the option was not given. `jobs` is optional because giving -j
// at all, even "-j 1", counts as asking for cases; a suite without it runs with 1.
struct Options {
    tr142sim::RunOptions run;
    bool echo_log = false;
    bool interactive = false;
    std::string pcap;
    std::string msc;
    bool summary = false;
    bool each = false;    // every file its own case, even one
    bool session = false; // every file in one run, in order
    std::optional<unsigned> jobs;
    std::string junit;
    bool tap = false;
    std::vector<std::string> files;
};

// The value of an option given as "--opt VALUE" or "--opt=VALUE" ("-jN" too).
bool option_value(int argc, char **argv, int &i, const std::string &name, std::string &value)
{
    const std::string a = argv[i];
    if (a == name) {
        // The name is the last argument, so there is no value to take; the caller prints the
        // message.
        if (i + 1 >= argc)
            return false;
        // Moves the caller's loop index past the value, so that it is not read again as a file or
        // an option.
        value = argv[++i];
        return true;
    }
    // The argument must have passed is_option first. A long name has a "=" to skip and a
    // two-character name has none: "--jobs=8" is cut at 7 and "-j8" at 2, and both give "8".
    value = a.substr(name.size() + (name.size() > 2 ? 1 : 0));
    return true;
}

// A long name matches whole or with "=", so "--jobsx" is not "--jobs". A two-character name
// matches as a prefix, which lets "-j8" through with its value attached.
bool is_option(const std::string &a, const std::string &name)
{
    return a == name || (name.size() > 2 ? a.rfind(name + "=", 0) == 0 : a.rfind(name, 0) == 0);
}

// The chart as mscgen text, and drawn next to it when mscgen is there.
bool write_chart(const tr142sim::MscWriter &msc, const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    out << msc.text();
    // Closing before the test flushes the buffer, so a write that fails only then still shows in
    // the stream's state.
    out.close();
    if (!out) {
        std::cerr << "tr142sim: cannot write chart '" << path << "': " << std::strerror(errno) << '\n';
        return false;
    }
    // "run.msc" is drawn to "run.svg", while "run.txt" becomes "run.txt.svg". A path of just
    // ".msc" has no stem to keep and becomes ".msc.svg".
    const std::string svg =
        (path.size() > 4 && path.compare(path.size() - 4, 4, ".msc") == 0 ? path.substr(0, path.size() - 4) : path) +
        ".svg";
    // The text is the result that counts: a missing mscgen is passed over silently and a failed
    // drawing is only reported, and both still return true.
    if (tr142sim::have_program("mscgen") && !tr142sim::msc_to_svg(path, svg))
        std::cerr << "tr142sim: mscgen could not draw '" << path << "'\n";
    return true;
}

} // namespace

// The exit status is 2 for a bad command line or a scenario that does not parse in a single run, 1
// for a file that cannot be read or written or for failures in the run, and 0 otherwise. Help
// topics, interactive sessions and suites return the status of the function that handles them.
int main(int argc, char **argv)
{
    Options o;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            // "help" is a command only as the first argument, which also keeps argv + 2 within the
            // array. A file of that name can be given as "./help" or after "--".
            if (!only_files && i == 1 && a == "help")
                return tr142sim::print_help(std::cout, std::vector<std::string>(argv + 2, argv + argc));
            o.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--json") {
            o.run.json = true;
        } else if (a == "--echo-log") {
            o.echo_log = true;
        } else if (a == "--strict") {
            o.run.strict = true;
        } else if (a == "--interactive" || a == "-i") {
            o.interactive = true;
        } else if (a == "--pcap" || a.rfind("--pcap=", 0) == 0) {
            if (a == "--pcap") {
                if (i + 1 >= argc) {
                    std::cerr << "tr142sim: --pcap needs a FILE\n";
                    return 2;
                }
                o.pcap = argv[++i];
            } else {
                o.pcap = a.substr(7);
            }
        } else if (a == "--compact") {
            o.run.compact = true;
        } else if (a == "--annotate") {
            o.run.annotate = true;
        } else if (a == "--summary") {
            o.summary = true;
        } else if (a == "--only" || a.rfind("--only=", 0) == 0 || a == "--msc" || a.rfind("--msc=", 0) == 0) {
            // The two options share this branch because both take one value in the same two forms;
            // this flag picks the name, the message and the place where the value goes.
            const bool only = a.rfind("--only", 0) == 0;
            const std::string name = only ? "--only" : "--msc";
            std::string value;
            if (a == name) {
                if (i + 1 >= argc) {
                    std::cerr << "tr142sim: " << name << (only ? " needs KINDS\n" : " needs a FILE\n");
                    return 2;
                }
                value = argv[++i];
            } else {
                value = a.substr(name.size() + 1);
            }
            if (!only) {
                o.msc = value;
            } else {
                std::string why;
                const auto f = tr142sim::parse_only(value, &why);
                if (!f) {
                    std::cerr << "tr142sim: --only: " << why << '\n';
                    return 2;
                }
                o.run.only = *f;
            }
        } else if (a == "--each") {
            o.each = true;
        } else if (a == "--session") {
            o.session = true;
        } else if (a == "--tap") {
            o.tap = true;
        } else if (is_option(a, "--junit")) {
            // "--junit=" is refused like a missing value, since an empty name would later read as
            // no report wanted.
            if (!option_value(argc, argv, i, "--junit", o.junit) || o.junit.empty()) {
                std::cerr << "tr142sim: --junit needs a FILE\n";
                return 2;
            }
        } else if (is_option(a, "-j") || is_option(a, "--jobs")) {
            std::string v;
            // The name passed here must be the form that matched, because option_value cuts the
            // attached value by the name's length.
            const bool ok = option_value(argc, argv, i, a.rfind("--jobs", 0) == 0 ? "--jobs" : "-j", v);
            const auto n = ok ? tr142sim::parse_number(v) : std::nullopt;
            // The range is tested on the parsed number, before the cast to unsigned could change
            // it.
            if (!n || *n < 1 || *n > 1024) {
                std::cerr << "tr142sim: -j needs a number of cases at once (1 to 1024)\n";
                return 2;
            }
            o.jobs = static_cast<unsigned>(*n);
        } else if (a == "--help" || a == "-h") {
            tr142sim::print_usage(std::cout);
            return 0;
        } else if (a == "--version" || a == "-V") {
            tr142sim::print_version(std::cout);
            return 0;
        } else {
            std::cerr << "tr142sim: unknown option '" << a << "'" << tr142sim::option_hint(a)
                      << " (tr142sim --help lists them)\n";
            return 2;
        }
    }

    // Declared ahead of the runners, which get the raw pointer, so the writer outlives them. It
    // stays null without --pcap.
    std::unique_ptr<tr142sim::PcapWriter> pcap;
    if (!o.pcap.empty()) {
        pcap = std::make_unique<tr142sim::PcapWriter>(o.pcap);
        if (!pcap->ok()) {
            std::cerr << "tr142sim: cannot write capture '" << o.pcap << "': " << std::strerror(errno) << '\n';
            return 1;
        }
    }

    // A terminal on standard input with no file named: a session line by line.
    if (o.files.empty() && (o.interactive || isatty(STDIN_FILENO)))
        o.interactive = true;
    if (o.files.empty())
        o.files.push_back("-");

    tr142sim::Backend &backend = tr142sim::hosted_backend();
    if (o.interactive) {
        // The "-" filled in above passes, and so does one given by hand; a real file name does
        // not.
        if (o.files.size() != 1 || o.files[0] != "-") {
            std::cerr << "tr142sim: --interactive reads standard input; no FILE\n";
            return 2;
        }
        backend.reset(o.echo_log);
        tr142sim::Runner runner(std::cout, o.run, backend, &std::cerr);
        runner.capture_to(pcap.get());
        return tr142sim::run_interactive(runner, std::cin, isatty(STDIN_FILENO) != 0, o.run.json);
    }

    // Folders stand for the scenario files below them.
    bool folder = false;
    // `named` holds the files after folders are expanded, and `folder` is handed to suite_wanted
    // together with their number.
    std::vector<std::string> named;
    if (!tr142sim::expand_scenario_args(o.files, named, &folder, std::cerr))
        return 1;
    // These options report on or schedule separate cases, so each one asks for a suite, and
    // --session contradicts them.
    const bool suite_options = o.jobs || !o.junit.empty() || o.tap;
    if (o.session && (o.each || suite_options)) {
        std::cerr << "tr142sim: --session runs the files as one run; --each, -j, --junit and --tap need cases\n";
        return 2;
    }
    const bool suite = !o.session && tr142sim::suite_wanted(o.each || suite_options, folder, named.size());
    // A capture or chart holds one run, while a suite has a run for each case. With --session the
    // files share a run, so both options are allowed there.
    if (suite && (!o.pcap.empty() || !o.msc.empty())) {
        std::cerr << "tr142sim: " << (o.pcap.empty() ? "--msc" : "--pcap")
                  << " writes one file for one run; name one FILE, or use --session\n";
        return 2;
    }

    // Read everything first: a file that cannot be read runs nothing.
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto &f : named) {
        std::string text, why;
        if (!tr142sim::read_scenario_file(f, text, why)) {
            std::cerr << "tr142sim: cannot read scenario file '" << f << "': " << why << '\n';
            return 1;
        }
        inputs.emplace_back(f == "-" ? "<stdin>" : f, std::move(text));
    }

    if (suite) {
        const auto cases = tr142sim::parse_cases(inputs, o.run.json, std::cout, std::cerr);
        tr142sim::SuiteOptions so;
        so.run = o.run;
        so.summary = o.summary;
        so.echo_log = o.echo_log;
        so.jobs = o.jobs.value_or(1);
        so.junit = o.junit;
        so.tap = o.tap;
        return tr142sim::run_suite(cases, so, backend, std::cout, std::cerr);
    }

    // Parse everything: a syntax error anywhere runs nothing.
    std::vector<tr142sim::Command> commands;
    if (!tr142sim::parse_inputs(inputs, o.run.json, commands, std::cout, std::cerr))
        return 2;

    backend.reset(o.echo_log);
    // This has to be set before the runner is built from o.run. With one input a line number is
    // enough; with two or more it needs the file name as well.
    o.run.show_file = inputs.size() > 1;
    tr142sim::Runner runner(std::cout, o.run, backend, &std::cerr);
    runner.capture_to(pcap.get());
    tr142sim::MscWriter msc;
    if (!o.msc.empty())
        runner.chart_to(&msc);
    runner.run(commands);
    if (o.summary)
        runner.summary();
    // A chart that cannot be written makes the exit status 1 even when the run itself had no
    // failures.
    if (!o.msc.empty() && !write_chart(msc, o.msc))
        return 1;
    // A module that the input leaves loaded stays loaded until the process ends.
    return runner.failures() ? 1 : 0;
}
