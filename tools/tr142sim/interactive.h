// A session line by line: each line runs as soon as it arrives; a line that
// does not parse is reported and skipped.
#pragma once

#include <istream>

#include "runner.h"

namespace tr142sim {

// terminal: standard input is a terminal (prompt, line editing and
// completion when built with readline). Returns the exit status.
int run_interactive(Runner &runner, std::istream &in, bool terminal, bool json);

} // namespace tr142sim
