// Kernel log: every call is one Log event with the exact formatted text.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "kernel/printk.h"

namespace {

// Echo can also be asked for from the environment, handy when a test fails.
std::atomic<bool> g_echo{std::getenv("TR142_ECHO_LOG") != nullptr};

} // namespace

namespace host {

void set_echo_log(bool on)
{
    g_echo.store(on, std::memory_order_relaxed);
}

} // namespace host

int printk(const char *fmt, ...)
{
    char small[256];
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    std::string text;
    if (n < 0) {
        text = "<printk: bad format>";
    } else if (static_cast<std::size_t>(n) < sizeof(small)) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    if (g_echo.load(std::memory_order_relaxed))
        std::fprintf(stderr, "%s", text.c_str());
    host::Event e;
    e.kind = host::EventKind::Log;
    e.text = std::move(text);
    host::detail::record(std::move(e));
    return n;
}
