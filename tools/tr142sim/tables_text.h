// The module's tables as its debugfs files tell them (docs/debugfs.md),
// turned into the runner's snapshot. Both backends read the same files: the
// hosted one through the hosted platform's debugfs, the kernel one from
// /sys/kernel/debug/vlm_tr142 in the guest or on a device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

namespace tr142sim {

// The files a snapshot reads, in the order it reads them.
const std::vector<std::string> &table_file_names();

// The text of one file (by its name in the directory), or nullopt when it
// cannot be read.
using TableFileReader = std::function<std::optional<std::string>(const std::string &name)>;

// Where the module's files are when debugfs is mounted where it usually is.
inline constexpr const char *kModuleDebugfsDir = "/sys/kernel/debug/vlm_tr142";

// A reader of the files in a directory; `unreadable` (when given) is set
// once a file cannot be opened or read.
TableFileReader directory_reader(const std::string &dir, bool *unreadable = nullptr);

// Reads every file and parses it. A file that cannot be read, or a line
// that does not parse, is told in `problems` (one line each) and left out.
TableSnapshot tables_from_files(const TableFileReader &read, std::vector<std::string> *problems);

// One file's text into `s` (the part of the snapshot that file holds).
void parse_table_file(const std::string &name, const std::string &text, TableSnapshot *s,
                      std::vector<std::string> *problems);

} // namespace tr142sim
