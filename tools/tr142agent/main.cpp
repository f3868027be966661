// tr142agent: a minimal agent for the vlm_tr142 kernel module. It opens a
// netlink socket of the module's protocol, registers with the module (any
// message does; the module keeps the sender's port id), then prints every
// datagram it receives, decoded as tr142sim decodes them. On a real ONU it
// shows what the module tells the router side; in tests it is the agent.
//
//   tr142agent [--count N] [--seconds S] [--rcvbuf BYTES] [--quiet] [--show]
//     --count N      stop after N datagrams (default: never)
//     --seconds S    stop after S seconds (default: never)
//     --rcvbuf BYTES receive buffer size asked of the kernel
//     --quiet        print only the registration line and a count at the end
//     --show         at the end, the module's state as tr142sim shows it
//                    (bindings, this agent's view, where the two differ),
//                    from the module's debugfs files and the datagrams this
//                    agent received; needs debugfs mounted, nothing else
//
// The registering process needs the network-administration capability; a
// socket opened without it is ignored by the module.
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_view.h"
#include "bindings.h"
#include "decode.h"
#include "tables_text.h"
#include "vlm_tr142.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char *const kUsage = "usage: tr142agent [--count N] [--seconds S] [--rcvbuf BYTES] [--quiet] [--show]\n";

// A usage error: standard error, exit status 2.
[[noreturn]] void usage()
{
    std::fputs(kUsage, stderr);
    std::exit(2);
}

// --help: standard output, exit status 0.
[[noreturn]] void help()
{
    std::fputs(kUsage, stdout);
    std::fputs("Registers with the vlm_tr142 module over netlink and prints every datagram it sends, decoded.\n"
               "  --count N      stop after N datagrams (default: never)\n"
               "  --seconds S    stop after S seconds (default: never)\n"
               "  --rcvbuf BYTES receive buffer size asked of the kernel\n"
               "  --quiet        print only the registration line and a count at the end\n"
               "  --show         at the end, the module's state from its debugfs files (bindings, agent view)\n"
               "  --help         this help\n"
               "Needs the network-administration capability. Exit status: 0 when it stopped as asked,\n"
               "1 when the socket could not be opened or read, 2 for a usage error. See tr142agent(1).\n",
               stdout);
    std::exit(0);
}

long number_arg(int argc, char **argv, int *i)
{
    if (*i + 1 >= argc)
        usage();
    char *end = nullptr;
    const long v = std::strtol(argv[++*i], &end, 0);
    if (end == argv[*i] || *end != '\0' || v < 0)
        usage();
    return v;
}

// What `show bindings`, `show agent-view` and `show divergence` say, here
// from the module's debugfs files and what this agent at `port` received.
// The switch's rules and DSCP table are not known without the test module.
int show_state(const tr142sim::AgentView &view, int port)
{
    bool unreadable = false;
    std::vector<std::string> problems;
    const tr142sim::TableSnapshot tables =
        tr142sim::tables_from_files(tr142sim::directory_reader(tr142sim::kModuleDebugfsDir, &unreadable), &problems);
    for (const auto &p : problems)
        std::printf("tr142agent: %s\n", p.c_str());
    if (unreadable) {
        std::printf("tr142agent: no state: the module's debugfs files (%s) cannot be read\n",
                    tr142sim::kModuleDebugfsDir);
        return 1;
    }
    const tr142sim::CarrierMap carrier = view.carrier(port);
    for (const auto &line : tr142sim::bindings_lines(tr142sim::compute_bindings(tables, {}), &carrier))
        std::printf("%s\n", line.c_str());
    for (const auto &line : tr142sim::agent_view_lines(view))
        std::printf("%s\n", line.c_str());
    const auto differences = tr142sim::divergence_lines(view, port, tables, std::nullopt);
    std::printf("divergence from agent %d: %zu difference(s)%s\n", port, differences.size(),
                tables.nl_pid == port ? "" : " (the module sends to another port)");
    for (const auto &line : differences)
        std::printf("  %s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    long count = -1;
    long seconds = -1;
    long rcvbuf = 0;
    bool quiet = false;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count")
            count = number_arg(argc, argv, &i);
        else if (a == "--seconds")
            seconds = number_arg(argc, argv, &i);
        else if (a == "--rcvbuf")
            rcvbuf = number_arg(argc, argv, &i);
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--help" || a == "-h")
            help();
        else if (a == "--show")
            show = true;
        else
            usage();
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, VLM_TR142_NETLINK_PROTOCOL);
    if (fd < 0) {
        std::fprintf(stderr, "tr142agent: netlink protocol %d: %s (is vlm_tr142 loaded?)\n", VLM_TR142_NETLINK_PROTOCOL,
                     std::strerror(errno));
        return 1;
    }
    if (rcvbuf > 0) {
        const int size = static_cast<int>(rcvbuf);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    socklen_t len = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) < 0) {
        std::fprintf(stderr, "tr142agent: bind: %s\n", std::strerror(errno));
        return 1;
    }

    // The hello: a bare header carrying our port id, to the kernel (port 0).
    nlmsghdr hello{};
    hello.nlmsg_len = NLMSG_LENGTH(0);
    hello.nlmsg_type = NLMSG_NOOP;
    hello.nlmsg_seq = 1;
    hello.nlmsg_pid = local.nl_pid;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &hello, hello.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        std::fprintf(stderr, "tr142agent: register: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("tr142agent: registered as port %u\n", local.nl_pid);

    const double deadline = seconds >= 0 ? now_seconds() + static_cast<double>(seconds) : 0;
    long received = 0;
    tr142sim::AgentView view;
    std::vector<std::uint8_t> buf(65536);
    while (!g_stop && (count < 0 || received < count)) {
        int wait_ms = -1;
        if (seconds >= 0) {
            const double left = deadline - now_seconds();
            if (left <= 0)
                break;
            wait_ms = static_cast<int>(left * 1000) + 1;
        }
        pollfd p{fd, POLLIN, 0};
        const int pr = poll(&p, 1, wait_ms);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            continue;
        const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            // The kernel tells a reader once that its queue overflowed.
            if (errno == ENOBUFS) {
                std::printf("tr142agent: receive queue overflowed, datagrams were lost\n");
                continue;
            }
            std::fprintf(stderr, "tr142agent: recv: %s\n", std::strerror(errno));
            return 1;
        }
        ++received;
        const std::vector<std::uint8_t> datagram(buf.begin(), buf.begin() + n);
        if (show) {
            tr142sim::plat::Event e;
            e.kind = tr142sim::plat::EventKind::Netlink;
            e.port = static_cast<int>(local.nl_pid);
            e.result = static_cast<int>(n);
            e.bytes = datagram;
            view.apply(e);
        }
        if (quiet)
            continue;
        for (const auto &line : tr142sim::datagram_lines(datagram))
            std::printf("%s\n", line.c_str());
    }
    std::printf("tr142agent: %ld datagrams\n", received);
    // The state is read while still registered, so the module's port is ours.
    const int r = show ? show_state(view, static_cast<int>(local.nl_pid)) : 0;
    close(fd);
    return r;
}
