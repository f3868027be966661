// Records of the kernel log as /dev/kmsg gives them: one read() is one
// record, "PRIO,SEQ,USEC,FLAGS;TEXT\n" followed by optional " KEY=VALUE"
// lines. Shared by the kernel backend and the guest programs.
#pragma once

#include <string>

namespace tr142sim {

// The text of the next record of a /dev/kmsg descriptor opened with
// O_NONBLOCK; false once no record is left. When records were overwritten
// before they could be read, *lost (if given) is set and reading goes on
// from the oldest record kept.
bool kmsg_next(int fd, std::string *text, bool *lost = nullptr);

} // namespace tr142sim
