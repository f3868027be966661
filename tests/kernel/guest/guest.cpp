#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "guest.h"
#include "kmsg.h"
#include "tm_commands.h"

namespace guest {

namespace {
int g_checks = 0;
int g_failures = 0;
} // namespace

bool check(bool ok, const std::string &name, const std::string &detail)
{
    ++g_checks;
    if (ok) {
        std::printf("ok - %s\n", name.c_str());
    } else {
        ++g_failures;
        std::printf("not ok - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
    return ok;
}

int failures()
{
    return g_failures;
}

int checks()
{
    return g_checks;
}

std::string strf(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string hex(const std::uint8_t *p, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string hex(const std::vector<std::uint8_t> &v)
{
    return hex(v.data(), v.size());
}

// ---- kernel log ----
bool Kmsg::open()
{
    fd_ = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
}

std::vector<std::string> Kmsg::take()
{
    std::vector<std::string> out;
    if (fd_ < 0)
        return out;
    std::string text;
    while (tr142sim::kmsg_next(fd_, &text)) {
        out.push_back(text);
        all_.push_back(text);
    }
    return out;
}

Kmsg &kmsg()
{
    static Kmsg k;
    return k;
}

bool contains(const std::vector<std::string> &lines, const std::string &text)
{
    return count_of(lines, text) > 0;
}

bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &l : lines)
        if (l == text)
            return true;
    return false;
}

std::size_t count_of(const std::vector<std::string> &lines, const std::string &text)
{
    std::size_t n = 0;
    for (const auto &l : lines)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

// ---- modules ----
int load_module(const std::string &path, const std::string &params)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const long r = syscall(SYS_finit_module, fd, params.c_str(), 0);
    const int err = r < 0 ? -errno : 0;
    ::close(fd);
    return err;
}

int unload_module(const std::string &name)
{
    const long r = syscall(SYS_delete_module, name.c_str(), O_NONBLOCK);
    return r < 0 ? -errno : 0;
}

static bool module_line(const std::string &name, char *line, std::size_t size)
{
    FILE *f = std::fopen("/proc/modules", "r");
    if (f == nullptr)
        return false;
    bool found = false;
    while (std::fgets(line, static_cast<int>(size), f) != nullptr) {
        const std::size_t n = name.size();
        if (std::strncmp(line, name.c_str(), n) == 0 && line[n] == ' ') {
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found;
}

bool module_loaded(const std::string &name)
{
    char line[512];
    return module_line(name, line, sizeof line);
}

ModuleRange module_range(const std::string &name)
{
    ModuleRange r;
    char line[512];
    if (!module_line(name, line, sizeof line))
        return r;
    // "NAME SIZE REFS DEPS STATE ADDRESS"
    char mod[128], deps[256], state[32];
    unsigned long long size = 0, base = 0;
    int refs = 0;
    if (std::sscanf(line, "%127s %llu %d %255s %31s %llx", mod, &size, &refs, deps, state, &base) == 6) {
        r.base = base;
        r.size = size;
    }
    return r;
}

// ---- files ----
long write_file(const std::string &path, const void *data, std::size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const ssize_t r = ::write(fd, data, n);
    const long res = r < 0 ? -errno : r;
    ::close(fd);
    return res;
}

long write_file(const std::string &path, const std::string &text)
{
    return write_file(path, text.data(), text.size());
}

ReadResult read_file(const std::string &path)
{
    ReadResult out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.ret = -errno;
        return out;
    }
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        out.ret = r < 0 ? -errno : r;
        if (r <= 0)
            break;
        out.text.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return out;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

unsigned mode_of(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---- the module's control device ----
long vlm_ioctl_addr(unsigned int cmd, unsigned long arg)
{
    const int fd = ::open("/dev/" VLM_TR142_DEV_NAME, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int r = ::ioctl(fd, cmd, arg);
    const long res = r < 0 ? -errno : r;
    ::close(fd);
    return res;
}

long vlm_ioctl(unsigned int cmd, void *arg)
{
    return vlm_ioctl_addr(cmd, reinterpret_cast<unsigned long>(arg));
}

// ---- agents ----
bool Agent::open(std::uint32_t port, int rcvbuf)
{
    close();
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, VLM_TR142_NETLINK_PROTOCOL);
    if (fd_ < 0)
        return false;
    if (rcvbuf > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_pid = port;
    socklen_t len = sizeof local;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &len) < 0) {
        close();
        return false;
    }
    port_ = local.nl_pid;
    return true;
}

bool Agent::hello()
{
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(0);
    h.nlmsg_type = NLMSG_NOOP;
    h.nlmsg_seq = 1;
    h.nlmsg_pid = port_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd_, &h, h.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(h.nlmsg_len);
}

void Agent::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

std::vector<std::vector<std::uint8_t>> Agent::drain(bool *overflowed)
{
    std::vector<std::vector<std::uint8_t>> out;
    if (overflowed)
        *overflowed = false;
    std::uint8_t buf[8192];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == ENOBUFS) {
                if (overflowed)
                    *overflowed = true;
                continue;
            }
            break;
        }
        out.emplace_back(buf, buf + n);
    }
    return out;
}

// ---- the test module ----
long tm_ioctl(unsigned long cmd, void *arg)
{
    const int fd = ::open(TR142_TM_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int r = ::ioctl(fd, cmd, arg);
    const long res = r < 0 ? -errno : r;
    ::close(fd);
    return res;
}

SlotResult tm_slot(unsigned int slot, const void *record, std::size_t len, std::int64_t a0, std::int64_t a1,
                   std::int64_t a2)
{
    tr142_tm_slot_call sc{};
    sc.slot = slot;
    sc.args[0] = a0;
    sc.args[1] = a1;
    sc.args[2] = a2;
    if (record != nullptr && len <= sizeof sc.record) {
        std::memcpy(sc.record, record, len);
        sc.record_len = static_cast<std::uint32_t>(len);
    } else {
        sc.null_record = 1;
    }
    SlotResult r;
    r.err = tm_ioctl(tr142sim::tm_cmd::slot_call, &sc);
    r.called = sc.called != 0;
    r.result = sc.result;
    r.vlan_group_id = sc.vlan_group_id;
    return r;
}

std::vector<tr142_tm_call> tm_calls()
{
    std::vector<tr142_tm_call> out;
    std::vector<tr142_tm_call> buf(64);
    for (;;) {
        tr142_tm_read_calls rc{};
        rc.max = static_cast<std::uint32_t>(buf.size());
        rc.calls = reinterpret_cast<std::uintptr_t>(buf.data());
        if (tm_ioctl(tr142sim::tm_cmd::read_calls, &rc) != 0 || rc.count == 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + rc.count);
    }
    return out;
}

tr142_tm_status tm_status()
{
    tr142_tm_status st{};
    tm_ioctl(tr142sim::tm_cmd::status, &st);
    return st;
}

// The records the test module copies are the platform's.
static_assert(offsetof(vx_switch_devInfo_t, cpuPort) == 576);
static_assert(offsetof(vx_cls_rule_t, index) == 0 && offsetof(omci_dm_flow_config_t, flowId) == 0);
static_assert(TR142_TM_MAX_FLOWS * sizeof(omci_dm_flow_config_t) <= TR142_TM_MAX_RECORD);

} // namespace guest
