/*
 * Reads records until one yields text, dropping the prefix before it and the lines after it.
 */
#include "kmsg.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tr142sim {

bool kmsg_next(int fd, std::string *text, bool *lost)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        if (n < 0) {
            // EAGAIN, which marks the end of the log, also returns here; only EPIPE, for
            // overwritten records, leads to another read.
            if (errno != EPIPE)
                return false;
            if (lost)
                *lost = true;
            continue;
        }
        buf[n] = '\0';
        const char *semi = std::strchr(buf, ';');
        if (semi == nullptr)
            continue;
        // "6,7,99,-;eth0 up\n KEY=V" gives "eth0 up"; without a newline, the text runs to the
        // terminator set above.
        text->assign(semi + 1, std::strcspn(semi + 1, "\n"));
        return true;
    }
}

} // namespace tr142sim
