// The runner's help, built from the parser's own tables: commands, the
// field paths of every record type, enumeration members, fault points,
// switch operations and the command-line options.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tr142sim {

void print_usage(std::ostream &out);
void print_version(std::ostream &out);
// "; did you mean '--json'?" for a mistyped option, or empty.
std::string option_hint(const std::string &option);
// `tr142sim help [TOPIC...]`; returns the exit status (2 for an unknown topic).
int print_help(std::ostream &out, const std::vector<std::string> &topic);

// What may follow `line` (the text before the cursor) at its last word:
// command words, field paths ("usFilterRule.innerTagVid="), enumeration
// members after "FIELD=". Each candidate is a whole word.
std::vector<std::string> completions(const std::string &line);

} // namespace tr142sim
