// The two ways a run is written: the readable trace and JSON lines. Both
// print the same event values (events.h) and nothing else.
#pragma once

#include <memory>
#include <ostream>

#include "events.h"

namespace tr142sim {

class Printer {
public:
    virtual ~Printer() = default;
    virtual void print(const ev::Located &e) = 0;
};

// show_file: echoed commands carry their file name (several files in one run).
std::unique_ptr<Printer> text_printer(std::ostream &out, bool show_file);
std::unique_ptr<Printer> json_printer(std::ostream &out);

// The readable lines of one event, as the text printer writes them.
std::vector<std::string> text_lines(const ev::Located &e, bool show_file);
// The JSON object of one event, as the JSON printer writes it.
std::string json_line(const ev::Located &e);

} // namespace tr142sim
