// tr142sim: runs scenario files against the module on the hosted platform.
//   tr142sim [--json] [--echo-log] [FILE...]
// Standard input is read when no file is given, or for "-".
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "runner.h"
#include "scenario.h"

namespace {

void usage(std::ostream &os)
{
    os << "usage: tr142sim [--json] [--echo-log] [FILE...]\n"
          "Runs the scenario files in order (standard input when none is given, or for \"-\").\n";
}

} // namespace

int main(int argc, char **argv)
{
    tr142sim::RunOptions options;
    bool echo_log = false;
    std::vector<std::string> files;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!only_files && a == "--json") {
            options.json = true;
        } else if (!only_files && a == "--echo-log") {
            echo_log = true;
        } else if (!only_files && (a == "--help" || a == "-h")) {
            usage(std::cout);
            return 0;
        } else if (!only_files && a == "--") {
            only_files = true;
        } else if (!only_files && a.size() > 1 && a[0] == '-') {
            std::cerr << "tr142sim: unknown option '" << a << "'\n";
            usage(std::cerr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty())
        files.push_back("-");

    // Read everything first: a missing file runs nothing.
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto &f : files) {
        std::ostringstream text;
        if (f == "-") {
            text << std::cin.rdbuf();
            inputs.emplace_back("<stdin>", text.str());
            continue;
        }
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::cerr << "tr142sim: cannot open scenario file '" << f << "'\n";
            return 1;
        }
        text << in.rdbuf();
        inputs.emplace_back(f, text.str());
    }

    // Parse everything: a syntax error anywhere runs nothing.
    std::vector<tr142sim::Command> commands;
    bool bad = false;
    for (const auto &[name, text] : inputs) {
        auto parsed = tr142sim::parse_scenario(text, name);
        for (const auto &e : parsed.errors) {
            std::cerr << e.text() << '\n';
            bad = true;
        }
        std::move(parsed.commands.begin(), parsed.commands.end(), std::back_inserter(commands));
    }
    if (bad)
        return 2;

    host::reset();
    host::set_echo_log(echo_log);
    options.show_file = inputs.size() > 1;
    tr142sim::Runner runner(std::cout, options);
    runner.run(commands);
    // A module that the input leaves loaded stays loaded until the process ends.
    return 0;
}
