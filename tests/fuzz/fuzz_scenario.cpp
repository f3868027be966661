// The scenario language as outside input: any bytes parsed as a scenario,
// every line completed as at a prompt. Nothing may crash; every command
// parsed from a line parses again from its own text into the same command,
// and every error and warning names a line of the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "help.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const auto parsed = tr142sim::parse_scenario(input, "f.scn");
    int lines = 0;
    for (char c : input)
        lines += c == '\n';
    lines += !input.empty() && input.back() != '\n';
    for (const auto *list : {&parsed.errors, &parsed.warnings})
        for (const auto &e : *list)
            if (e.line < 1 || e.line > lines || e.message.empty())
                tr142_fuzz::fail("a diagnostic without a line of the input: " + e.text());
    for (const auto &c : parsed.commands) {
        if (c.line < 1 || c.line > lines)
            tr142_fuzz::fail("a command from no line of the input: " + c.text);
        const auto again = tr142sim::parse_scenario(c.text + "\n", "f.scn");
        if (!again.errors.empty() || again.commands.size() != 1 || again.commands[0].action.index() != c.action.index())
            tr142_fuzz::fail("'" + c.text + "' does not parse again into the same command");
    }
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = input.find('\n', start);
        tr142sim::completions(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
