// The kernel backend (see backend_kernel.h). Every operation is the real
// system call; what the module did comes back in the order it happened:
// the kernel layer stamps each log line and each datagram (at the moment it
// is sent) into the test module's call record, beside the manager's and the
// switch driver's calls, and each stamped log line is then found on
// /dev/kmsg, where its text is taken from.
//
// The module's headers come in with the runner's (its records, the module's
// ioctl commands): their encoding macros are the target processor's. Every
// command this file sends to the real kernel is taken from tm_commands.cpp,
// which alone sees the C library's.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend_kernel.h"
#include "kmsg.h"
#include "tables_text.h"
#include "tm_commands.h"
#include "tr142_testmod_uapi.h"
#include "tr142k_test_hooks.h"

namespace tr142sim {

namespace {

// The module's names, as its sources give them.
const char *const kModuleName = "vlm_tr142";
const char *const kTestmodName = "tr142_testmod";
const char *const kDeviceNode = "/dev/vlm_tr142";
const char *const kClassDir = "/sys/class/vlm_tr142";
constexpr int kProtocol = 17;
// The agent's hello: a bare header, as the hosted agent sends it.
constexpr std::uint16_t kHelloType = 0x10;
// What fills an agent's receive buffer for `agent full`: not the module's,
// so never shown.
constexpr std::uint16_t kFillerType = 0x7e42;
// What a live agent without a size of its own asks for: 16 MiB once doubled,
// some 13,000 datagrams of the module's.
constexpr int kLiveRcvbufRequest = 8 << 20;

static_assert(TR142_TM_DSCP2PBIT_SIZE == sizeof(vx_qos_dscp2Pbit_t));

const std::map<std::string, unsigned> &fault_numbers()
{
    static const std::map<std::string, unsigned> m = {
        {"kmalloc", TR142K_FAULT_KMALLOC},
        {"kmalloc-atomic", TR142K_FAULT_KMALLOC_ATOMIC},
        {"skb", TR142K_FAULT_SKB},
        {"netlink-create", TR142K_FAULT_NETLINK_CREATE},
        {"proc-mkdir", TR142K_FAULT_PROC_MKDIR},
        {"proc-create:options", TR142K_FAULT_PROC_CREATE_OPTIONS},
        {"proc-create:wan_info", TR142K_FAULT_PROC_CREATE_WAN_INFO},
        {"proc-create:resend_status", TR142K_FAULT_PROC_CREATE_RESEND_STATUS},
        {"chrdev-region", TR142K_FAULT_CHRDEV_REGION},
        {"class-create", TR142K_FAULT_CLASS_CREATE},
        {"device-create", TR142K_FAULT_DEVICE_CREATE},
        {"cdev-add", TR142K_FAULT_CDEV_ADD},
        {"copy-from-user", TR142K_FAULT_COPY_FROM_USER},
        {"copy-to-user", TR142K_FAULT_COPY_TO_USER},
    };
    return m;
}

const std::map<std::string, unsigned> &switch_ops()
{
    static const std::map<std::string, unsigned> m = {
        {"cls_rule_add", TR142_TM_OP_CLS_RULE_ADD},
        {"cls_rule_delete", TR142_TM_OP_CLS_RULE_DELETE},
        {"switch_deviceInfo_get", TR142_TM_OP_DEVICEINFO_GET},
        {"qos_dscp2pbit_set", TR142_TM_OP_DSCP2PBIT_SET},
        {"misc_vlanGroupMacLimit_add", TR142_TM_OP_MACLIMIT_ADD},
        {"misc_vlanGroupMacLimit_set", TR142_TM_OP_MACLIMIT_SET},
        {"misc_vlanGroupMacLimit_del", TR142_TM_OP_MACLIMIT_DEL},
    };
    return m;
}

long syscall_result(long r)
{
    return r < 0 ? -errno : r;
}

// A record as /dev/kmsg shows it: one trailing line end dropped, control
// bytes, bytes above 0x7e and backslashes as \xNN.
std::string kmsg_form(const std::string &text)
{
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    std::string out;
    char esc[8];
    for (unsigned char c : t) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool path_exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The major number of a character device region, from /proc/devices.
int chardev_major(const std::string &name)
{
    std::ifstream in("/proc/devices");
    std::string line;
    bool chars = false;
    while (std::getline(in, line)) {
        if (line == "Character devices:") {
            chars = true;
            continue;
        }
        if (line == "Block devices:")
            chars = false;
        if (!chars)
            continue;
        std::istringstream s(line);
        int major = 0;
        std::string n;
        if (s >> major >> n && n == name)
            return major;
    }
    return -1;
}

class KernelBackend final : public Backend {
public:
    explicit KernelBackend(KernelModules modules) : modules_(std::move(modules)) {}
    ~KernelBackend() override
    {
        stop_drain_ = true;
        if (drainer_.joinable())
            drainer_.join();
        close_all_agents();
    }
    KernelBackend(const KernelBackend &) = delete;
    KernelBackend &operator=(const KernelBackend &) = delete;

    void reset(bool) override
    {
        events_.clear();
        base_ = 0;
        next_seq_ = 0;
        lost_ = 0;
        lost_what_.clear();
        close_all_agents();
        agents_.clear();
        if (module_loaded(kModuleName))
            syscall(SYS_delete_module, kModuleName, O_NONBLOCK);
        {
            // The drain thread stays away while the test module is replaced,
            // and nothing of the last run may be taken for this one's.
            std::lock_guard<std::mutex> lock(drain_mutex_);
            // The test module starts afresh too, as in a run of its own: its
            // control device closed, unloaded and loaded again.
            if (tm_fd_ >= 0) {
                ::close(tm_fd_);
                tm_fd_ = -1;
            }
            if (module_loaded(kTestmodName) && !module_loaded(kModuleName))
                syscall(SYS_delete_module, kTestmodName, O_NONBLOCK);
            if (!module_loaded(kTestmodName)) {
                const long r = load(modules_.testmod);
                if (r != 0)
                    problem_locked("the test module does not load: " + std::to_string(r));
            }
            tm_fd_ = ::open(TR142_TM_DEVICE, O_RDWR | O_CLOEXEC);
            if (tm_fd_ < 0)
                problem_locked(std::string("no test module control device: ") + std::strerror(errno));
            if (tm(tm_cmd::reset, nullptr) != 0)
                problem_locked("the test module does not reset");
            drained_.clear();
        }
        std::uint32_t on = 1;
        tm(tm_cmd::trace, &on);
        if (!drainer_.joinable() && tm_fd_ >= 0)
            drainer_ = std::thread([this] { drain_loop(); });
        if (kmsg_fd_ < 0)
            kmsg_fd_ = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Only what happens from now on.
        ::lseek(kmsg_fd_, 0, SEEK_END);
        kmsg_.clear();
        if (bad_page_ == nullptr) {
            void *p = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            bad_page_ = p == MAP_FAILED ? reinterpret_cast<void *>(16) : p;
        }
    }

    int module_init() override
    {
        const long r = load(modules_.module);
        if (r == 0)
            reopen_agents();
        return static_cast<int>(r);
    }

    void module_exit() override
    {
        // An open socket of the module's protocol holds the module; the
        // agents keep what they received and come back with the next load.
        for (auto &[port, a] : agents_) {
            if (a.fd < 0)
                continue;
            take_queue(a);
            close_socket(port, a);
            a.reopen = true;
        }
        const long r = syscall_result(syscall(SYS_delete_module, kModuleName, O_NONBLOCK));
        if (r != 0)
            problem("unload failed: " + std::to_string(r));
    }

    std::size_t trace_mark() override
    {
        // A live agent has read everything before the next command starts,
        // however late its reader was scheduled: within a command only its
        // receive buffer bounds how far the reader may lag.
        for (auto &[port, a] : agents_)
            if (a.how.live)
                take_queue(a);
        collect();
        return base_ + events_.size();
    }

    std::string records_lost() override
    {
        std::string what;
        what.swap(lost_what_);
        return what;
    }

    std::vector<plat::Event> trace_since(std::size_t mark) override
    {
        collect();
        std::vector<plat::Event> out;
        if (mark < base_)
            mark = base_;
        for (std::size_t i = mark - base_; i < events_.size(); ++i)
            out.push_back(events_[i]);
        base_ += events_.size();
        events_.clear();
        return out;
    }

    // ---- agents ----
    plat::agent::Open agent_open(int port, const plat::agent::Socket &how) override
    {
        Agent &a = agents_[port];
        if (a.fd >= 0 || a.reopen)
            return plat::agent::Open::AlreadyOpen;
        a.how = how;
        switch (open_socket(port, a)) {
        case Bind::Bound:
            break;
        case Bind::NoProtocol:
            a.reopen = true; // no socket of the protocol yet: as soon as there is one
            break;
        case Bind::InUse:
            return plat::agent::Open::InUse;
        }
        return plat::agent::Open::Opened;
    }

    int agent_rcvbuf(int port, const plat::agent::Socket &how) override
    {
        if (how.rcvbuf <= 0)
            return plat::agent::kDefaultRcvbuf;
        // What this kernel made of the request, once the socket is bound.
        const auto it = agents_.find(port);
        int rcvbuf = 0;
        socklen_t len = sizeof rcvbuf;
        if (it != agents_.end() && it->second.fd >= 0 &&
            ::getsockopt(it->second.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len) == 0)
            return rcvbuf;
        return how.rcvbuf * 2; // not bound yet: the kernel doubles the request
    }

    bool agent_send(int port, bool privileged) override
    {
        Agent &a = agents_[port];
        if (a.fd < 0 && !a.reopen)
            agent_open(port, a.how);
        if (a.fd < 0)
            return false;
        if (!privileged)
            return send_unprivileged(port);
        return send_hello(a.fd, port);
    }

    void agent_full(int port, unsigned count) override
    {
        // Only an open socket can be held full: none is opened for it.
        auto it = agents_.find(port);
        if (it == agents_.end() || it->second.fd < 0 || it->second.how.live) {
            problem("agent full: no passive agent socket at port " + std::to_string(port));
            return;
        }
        Agent &a = it->second;
        // A socket still held full holds only filler: let it go first. What
        // the module sent before stays the agent's; the buffer then holds
        // only filler, which the test module throws away once the module's
        // attempts are used up.
        tr142_tm_agent_full f{};
        f.fd = -1;
        f.portid = static_cast<std::uint32_t>(port);
        f.attempts = 0;
        tm(tm_cmd::agent_full, &f);
        take_queue(a);
        if (count == 0)
            return;
        int rcvbuf = 0;
        socklen_t len = sizeof rcvbuf;
        ::getsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
        if (!fill(a.fd, port)) {
            problem("agent full: the receive buffer of port " + std::to_string(port) + " does not fill");
            return;
        }
        f.fd = a.fd;
        f.attempts = count;
        f.rcvbuf = rcvbuf;
        if (tm(tm_cmd::agent_full, &f) != 0)
            problem("agent full: the test module does not take the socket");
    }

    void agent_close(int port) override
    {
        auto it = agents_.find(port);
        if (it == agents_.end())
            return;
        close_socket(port, it->second);
        it->second.reopen = false;
        it->second.pending.clear();
        it->second.how = {};
    }

    bool agent_is_open(int port) override
    {
        auto it = agents_.find(port);
        return it != agents_.end() && (it->second.fd >= 0 || it->second.reopen);
    }

    std::vector<std::vector<std::uint8_t>> agent_drain(int port) override
    {
        auto it = agents_.find(port);
        if (it == agents_.end())
            return {};
        Agent &a = it->second;
        std::lock_guard<std::mutex> lock(a.lock);
        take_queue_locked(a);
        auto out = std::move(a.pending);
        a.pending.clear();
        return out;
    }

    // ---- proc files ----
    std::optional<long> proc_write(const std::string &path, const std::string &text) override
    {
        return write_proc(path, text.data(), text.size());
    }
    std::optional<long> proc_write_null(const std::string &path, std::size_t count) override
    {
        return write_proc(path, nullptr, count);
    }
    std::optional<long> proc_write_badaddr(const std::string &path, std::size_t count) override
    {
        return write_proc(path, bad_page_, count);
    }

    std::optional<Read> proc_read(const std::string &path) override
    {
        const std::string full = "/proc/" + path;
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && !path_exists(full))
                return std::nullopt;
            return Read{-errno, ""};
        }
        Read out;
        char buf[4096];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            out.ret = syscall_result(r);
            if (r <= 0)
                break;
            out.text.append(buf, static_cast<std::size_t>(r));
        }
        ::close(fd);
        return out;
    }

    bool proc_exists(const std::string &path) override { return path_exists("/proc/" + path); }
    unsigned proc_mode(const std::string &path) override
    {
        struct stat st {};
        return ::stat(("/proc/" + path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    }

    // ---- the control device ----
    std::optional<long> ioctl(unsigned int cmd, const UserBuffer *arg) override
    {
        const int fd = ::open(kDeviceNode, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        void *p = arg ? static_cast<void *>(arg->data()) : bad_page_;
        const long r = syscall_result(::ioctl(fd, cmd, p));
        ::close(fd);
        return r;
    }

    // ---- the OMCI manager's calls of the callback slots ----
    std::optional<int> veip_set(omci_dm_veip_info_t *rec) override
    {
        return slot_record(TR142_TM_SLOT_VEIP_INFO_SET, rec, sizeof *rec);
    }
    std::optional<int> l2_set(omci_dm_l2_info_t *rec) override
    {
        return slot_record(TR142_TM_SLOT_L2_INFO_SET, rec, sizeof *rec);
    }
    std::optional<int> mcbc_set(omci_dm_ds_bc_mc_info_t *rec) override
    {
        return slot_record(TR142_TM_SLOT_MC_BC_INFO_SET, rec, sizeof *rec);
    }
    std::optional<int> veip_del(unsigned int id) override { return slot_args(TR142_TM_SLOT_VEIP_INFO_DEL, id); }
    std::optional<int> l2_del(unsigned int id) override { return slot_args(TR142_TM_SLOT_L2_INFO_DEL, id); }
    std::optional<int> mcbc_del(unsigned int id) override { return slot_args(TR142_TM_SLOT_MC_BC_INFO_DEL, id); }
    std::optional<int> dscp2pbit_set(omci_dm_qos_dscp2pbit_t *t) override
    {
        return slot_record(TR142_TM_SLOT_DSCP2PBIT_SET, t, sizeof *t);
    }
    std::optional<int> maclimit_add(unsigned int portId, int limiter, int *group) override
    {
        tr142_tm_slot_call sc{};
        sc.slot = TR142_TM_SLOT_MACLIMIT_ADD;
        sc.args[0] = portId;
        sc.args[1] = limiter;
        sc.args[2] = *group;
        const auto r = slot(sc);
        if (r)
            *group = sc.vlan_group_id;
        return r;
    }
    std::optional<int> maclimit_set(int group, int vid, int limiter) override
    {
        return slot_args(TR142_TM_SLOT_MACLIMIT_SET, group, vid, limiter);
    }
    std::optional<int> maclimit_del(int group, int vid) override
    {
        return slot_args(TR142_TM_SLOT_MACLIMIT_DEL, group, vid);
    }

    bool omci_registered() override { return status().registered != 0; }
    std::vector<std::pair<std::string, bool>> omci_slots() override
    {
        static const char *const names[TR142_TM_CALLBACK_SLOTS] = {
            "omci_dm_pon_wan_info_set",
            "omci_dm_pon_wan_info_del",
            "omci_dm_ds_mc_bc_info_set",
            "omci_dm_ds_mc_bc_info_del",
            "omci_dm_veip_info_set",
            "omci_dm_veip_info_del",
            "omci_dm_l2_info_set",
            "omci_dm_l2_info_del",
            "omci_dm_qos_dscp2pbit_set",
            "omci_dm_l2_vlanGroupMacLimit_add",
            "omci_dm_l2_vlanGroupMacLimit_set",
            "omci_dm_l2_vlanGroupMacLimit_del",
        };
        const tr142_tm_status st = status();
        if (!st.registered)
            return {};
        std::vector<std::pair<std::string, bool>> out;
        for (unsigned i = 0; i < TR142_TM_CALLBACK_SLOTS; ++i)
            out.emplace_back(names[i], (st.filled_slots >> i) & 1u);
        return out;
    }
    std::vector<plat::omci::Flow> omci_flows() override
    {
        std::vector<plat::omci::Flow> out;
        for (const auto &f : snapshot().flows) {
            plat::omci::Flow h;
            std::memcpy(&h.qos, f.qos, sizeof h.qos);
            h.expanded.assign(f.expanded, f.expanded + std::min<std::uint32_t>(f.nexpanded, TR142_TM_MAX_FLOWS));
            out.push_back(std::move(h));
        }
        // By flow id, as the manager lists them.
        std::sort(out.begin(), out.end(),
                  [](const plat::omci::Flow &a, const plat::omci::Flow &b) { return a.qos.flowId < b.qos.flowId; });
        return out;
    }
    void omci_set_flow_qos(const omci_dm_flow_config_t &config) override
    {
        tr142_tm_flow_qos q{};
        std::memcpy(q.config, &config, sizeof q.config);
        if (tm(tm_cmd::set_flow_qos, &q) != 0)
            problem("the test module does not take the flow's QoS");
    }

    // ---- the switch driver ----
    void switch_cpu_port(int port) override
    {
        std::int32_t p = port;
        if (tm(tm_cmd::set_cpu_port, &p) != 0)
            problem("the test module does not take the CPU port");
    }
    void switch_fail(const std::string &op, int result, unsigned count) override
    {
        auto it = switch_ops().find(op);
        if (it == switch_ops().end()) {
            problem("no such switch operation in the test module: " + op);
            return;
        }
        tr142_tm_result r{};
        r.op = it->second;
        r.result = result;
        r.count = count;
        if (tm(tm_cmd::set_result, &r) != 0)
            problem("the test module does not take the result of " + op);
    }
    void switch_clear() override { tm(tm_cmd::clear_results, nullptr); }
    std::vector<vx_cls_rule_t> switch_rules() override { return snapshot().rules; }
    std::optional<vx_qos_dscp2Pbit_t> switch_dscp_table() override { return snapshot().dscp; }
    std::vector<plat::sw::MacGroup> switch_mac_groups() override { return snapshot().groups; }

    // ---- fault injection ----
    void fail(const std::string &point, unsigned after, unsigned times) override
    {
        auto it = fault_numbers().find(point);
        if (it == fault_numbers().end()) {
            problem("no fault point '" + point + "' in the kernel layer");
            return;
        }
        tr142_tm_fault f{};
        f.point = it->second;
        f.after = after;
        f.times = times;
        if (tm(tm_cmd::set_fault, &f) != 0)
            problem("the test module does not take the fault " + point);
    }
    void fail_clear() override { tm(tm_cmd::clear_faults, nullptr); }

    // ---- what the module registered ----
    bool netlink_socket() override
    {
        // A kernel socket of the protocol: port id 0 in /proc/net/netlink.
        std::ifstream in("/proc/net/netlink");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string sk;
            int eth = -1;
            long pid = -1;
            if (s >> sk >> eth >> pid && eth == kProtocol && pid == 0)
                return true;
        }
        return false;
    }
    bool chardev_region() override { return chardev_major(kModuleName) >= 0; }
    bool chardev_class() override { return path_exists(kClassDir); }
    bool chardev_node() override { return path_exists(std::string(kClassDir) + "/" + kModuleName); }
    bool chardev_cdev() override
    {
        // A bound cdev is what an open of the region's first number finds.
        const int major = chardev_major(kModuleName);
        if (major < 0)
            return false;
        const char *node = "/tmp/tr142sim-cdev";
        ::unlink(node);
        if (::mknod(node, S_IFCHR | 0600, makedev(static_cast<unsigned>(major), 0)) != 0)
            return false;
        const int fd = ::open(node, O_RDWR | O_CLOEXEC);
        ::unlink(node);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    std::size_t live_allocations() override
    {
        const auto s = snapshot();
        return s.live < 0 ? 0 : static_cast<std::size_t>(s.live);
    }
    // The module's tables as its debugfs files tell them, as on any device.
    std::optional<TableSnapshot> tables() override
    {
        bool unreadable = false;
        std::vector<std::string> problems;
        TableSnapshot s = tables_from_files(directory_reader(kModuleDebugfsDir, &unreadable), &problems);
        for (const auto &what : problems)
            problem(what);
        if (unreadable)
            return std::nullopt;
        return s;
    }
    bool tr247_on() override
    {
        const auto t = tables();
        return t && t->options.tr247 == 1;
    }

private:
    struct Agent {
        int fd = -1;
        bool reopen = false; // open as soon as the module's protocol exists again
        plat::agent::Socket how;
        // A live agent's reader, and what wakes it to stop.
        std::thread reader;
        int stop_fd = -1;
        std::mutex lock;                                // the socket's reads and pending
        std::vector<std::vector<std::uint8_t>> pending; // received, not yet shown
    };
    enum class Bind { Bound, NoProtocol, InUse };

    struct Snapshot {
        std::vector<vx_cls_rule_t> rules;
        std::optional<vx_qos_dscp2Pbit_t> dscp;
        std::vector<plat::sw::MacGroup> groups;
        std::vector<tr142_tm_flow> flows;
        std::int64_t live = 0;
    };

    static long load(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -errno;
        const long r = syscall_result(syscall(SYS_finit_module, fd, "", 0));
        ::close(fd);
        return r;
    }

    static bool module_loaded(const std::string &name)
    {
        std::ifstream in("/proc/modules");
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, name.size() + 1, name + " ") == 0)
                return true;
        return false;
    }

    long tm(unsigned long cmd, void *arg)
    {
        if (tm_fd_ < 0)
            return -ENODEV;
        return syscall_result(::ioctl(tm_fd_, cmd, arg));
    }

    // Something the backend could not do: it shows in the trace where it
    // happened, so no comparison can pass over it.
    void problem(const std::string &what)
    {
        collect();
        problem_locked(what);
    }
    // The same where the record cannot be read first (the drain lock is held).
    void problem_locked(const std::string &what)
    {
        ++problems_;
        plat::Event e;
        e.kind = plat::EventKind::Log;
        e.text = "!kernel backend: " + what + "\n";
        events_.push_back(std::move(e));
    }

    tr142_tm_status status()
    {
        tr142_tm_status st{};
        if (tm(tm_cmd::status, &st) != 0)
            problem("the test module gives no status");
        return st;
    }

    Snapshot snapshot()
    {
        std::vector<std::uint8_t> rules(512 * TR142_TM_CLS_RULE_SIZE);
        std::vector<tr142_tm_group> groups(64);
        std::vector<tr142_tm_flow> flows(256);
        tr142_tm_snapshot s{};
        s.rules = reinterpret_cast<std::uintptr_t>(rules.data());
        s.max_rules = 512;
        s.groups = reinterpret_cast<std::uintptr_t>(groups.data());
        s.max_groups = static_cast<std::uint32_t>(groups.size());
        s.flows = reinterpret_cast<std::uintptr_t>(flows.data());
        s.max_flows = static_cast<std::uint32_t>(flows.size());
        Snapshot out;
        if (tm(tm_cmd::snapshot, &s) != 0) {
            problem("the test module gives no snapshot");
            return out;
        }
        for (std::uint32_t i = 0; i < std::min(s.nrules, s.max_rules); ++i) {
            vx_cls_rule_t r;
            std::memcpy(&r, rules.data() + i * TR142_TM_CLS_RULE_SIZE, sizeof r);
            out.rules.push_back(r);
        }
        if (s.dscp_set) {
            vx_qos_dscp2Pbit_t t;
            std::memcpy(&t, s.dscp, sizeof t);
            out.dscp = t;
        }
        for (std::uint32_t i = 0; i < std::min(s.ngroups, s.max_groups); ++i) {
            plat::sw::MacGroup g;
            g.id = groups[i].id;
            g.portId = groups[i].portId;
            g.limiter = groups[i].limiter;
            for (std::uint32_t v = 0; v < std::min<std::uint32_t>(groups[i].nvids, TR142_TM_MAX_GROUP_VIDS); ++v)
                g.vids.emplace_back(groups[i].vids[v][0], groups[i].vids[v][1]);
            out.groups.push_back(std::move(g));
        }
        out.flows.assign(flows.begin(), flows.begin() + std::min(s.nflows, s.max_flows));
        out.live = s.live_allocations;
        return out;
    }

    std::optional<int> slot(tr142_tm_slot_call &sc)
    {
        const long r = tm(tm_cmd::slot_call, &sc);
        if (r != 0) {
            problem("slot call refused by the test module: " + std::to_string(r));
            return std::nullopt;
        }
        if (!sc.called)
            return std::nullopt;
        return sc.result;
    }

    std::optional<int> slot_record(unsigned slot_no, const void *rec, std::size_t size)
    {
        tr142_tm_slot_call sc{};
        sc.slot = slot_no;
        if (rec == nullptr) {
            sc.null_record = 1;
        } else {
            std::memcpy(sc.record, rec, size);
            sc.record_len = static_cast<std::uint32_t>(size);
        }
        return slot(sc);
    }

    std::optional<int> slot_args(unsigned slot_no, std::int64_t a0, std::int64_t a1 = 0, std::int64_t a2 = 0)
    {
        tr142_tm_slot_call sc{};
        sc.slot = slot_no;
        sc.args[0] = a0;
        sc.args[1] = a1;
        sc.args[2] = a2;
        return slot(sc);
    }

    std::optional<long> write_proc(const std::string &path, const void *data, std::size_t count)
    {
        const std::string full = "/proc/" + path;
        const int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && !path_exists(full))
                return std::nullopt;
            return -errno;
        }
        const long r = syscall_result(::write(fd, data, count));
        ::close(fd);
        return r;
    }

    // ---- agent sockets ----
    // Port 0 is bound by the kernel's autobind, to this process's id.
    Bind open_socket(int port, Agent &a)
    {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kProtocol);
        if (fd < 0)
            return Bind::NoProtocol;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_pid = static_cast<std::uint32_t>(port);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EADDRINUSE)
                return Bind::InUse;
            problem("agent socket: cannot bind port " + std::to_string(port) + ": " + std::strerror(err));
            return Bind::NoProtocol;
        }
        // Root may set any size; the kernel doubles it as for SO_RCVBUF. A
        // live agent that asked for no size gets room enough that its
        // reader's scheduling never shows: the hosted one reads at delivery.
        const int request = a.how.rcvbuf > 0 ? a.how.rcvbuf : a.how.live ? kLiveRcvbufRequest : 0;
        if (request > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &request, sizeof request) != 0)
            problem("agent socket: SO_RCVBUFFORCE " + std::to_string(request) + ": " + std::strerror(errno));
        a.fd = fd;
        a.reopen = false;
        if (a.how.live)
            start_reader(a);
        return Bind::Bound;
    }

    // A live agent reads every datagram as soon as the kernel queues it.
    void start_reader(Agent &a)
    {
        a.stop_fd = ::eventfd(0, EFD_CLOEXEC);
        if (a.stop_fd < 0) {
            problem(std::string("live agent: no eventfd: ") + std::strerror(errno));
            return;
        }
        a.reader = std::thread([this, &a] {
            for (;;) {
                pollfd p[2] = {{a.fd, POLLIN, 0}, {a.stop_fd, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0 && errno != EINTR)
                    return;
                if (p[1].revents)
                    return;
                std::lock_guard<std::mutex> lock(a.lock);
                take_queue_locked(a);
            }
        });
    }

    void stop_reader(Agent &a)
    {
        if (!a.reader.joinable())
            return;
        const std::uint64_t one = 1;
        if (::write(a.stop_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            problem("live agent: cannot stop the reader");
        a.reader.join();
        ::close(a.stop_fd);
        a.stop_fd = -1;
    }

    void close_socket(int port, Agent &a)
    {
        if (a.fd < 0)
            return;
        stop_reader(a);
        tr142_tm_agent_full f{};
        f.fd = -1;
        f.portid = static_cast<std::uint32_t>(port);
        tm(tm_cmd::agent_full, &f);
        ::close(a.fd);
        a.fd = -1;
    }

    void close_all_agents()
    {
        for (auto &[port, a] : agents_)
            close_socket(port, a);
    }

    void reopen_agents()
    {
        for (auto &[port, a] : agents_)
            if (a.reopen && a.fd < 0 && open_socket(port, a) == Bind::InUse)
                problem("agent socket: port " + std::to_string(port) + " is in use");
    }

    void take_queue(Agent &a)
    {
        std::lock_guard<std::mutex> lock(a.lock);
        take_queue_locked(a);
    }

    // The module's datagrams queued at the socket, into the agent's list. A
    // socket held full by `agent full` holds only filler, which stays: the
    // module's next attempts must find it full.
    void take_queue_locked(Agent &a)
    {
        std::uint8_t buf[8192];
        while (a.fd >= 0) {
            nlmsghdr head{};
            const ssize_t peeked = ::recv(a.fd, &head, sizeof head, MSG_DONTWAIT | MSG_PEEK);
            if (peeked < 0) {
                if (errno == ENOBUFS || errno == EINTR)
                    continue;
                break;
            }
            if (peeked >= 6 && head.nlmsg_type == kFillerType)
                break;
            const ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == ENOBUFS || errno == EINTR)
                    continue;
                break;
            }
            a.pending.emplace_back(buf, buf + n);
        }
    }

    static bool send_hello(int fd, int port)
    {
        nlmsghdr h{};
        h.nlmsg_len = NLMSG_LENGTH(0);
        h.nlmsg_type = kHelloType;
        h.nlmsg_seq = 1;
        h.nlmsg_pid = static_cast<std::uint32_t>(port);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(fd, &h, h.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
               static_cast<ssize_t>(h.nlmsg_len);
    }

    // The same hello from a process that gave up the network-administration
    // capability before it opened its socket: the kernel judges a netlink
    // sender by the credentials its socket was opened with.
    bool send_unprivileged(int port)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (syscall(SYS_capget, &hdr, data) != 0)
                _exit(2);
            for (auto &d : data) {
                d.effective &= ~(1u << CAP_NET_ADMIN);
                d.permitted &= ~(1u << CAP_NET_ADMIN);
                d.inheritable &= ~(1u << CAP_NET_ADMIN);
            }
            if (syscall(SYS_capset, &hdr, data) != 0)
                _exit(3);
            const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kProtocol);
            if (fd < 0)
                _exit(4);
            _exit(send_hello(fd, port) ? 0 : 5);
        }
        int st = 0;
        if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            problem("the unprivileged agent could not send");
            return false;
        }
        return true;
    }

    // Fills the receive buffer of the socket at port with small datagrams
    // from another socket of the protocol, until the kernel refuses more.
    bool fill(int fd, int port)
    {
        const int small = 1; // the kernel rounds it up to its minimum
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // No overrun state: once emptied the queue takes datagrams again at once.
        const int on = 1;
        ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
        const int tx = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, kProtocol);
        if (tx < 0)
            return false;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        ::bind(tx, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_nl dst{};
        dst.nl_family = AF_NETLINK;
        dst.nl_pid = static_cast<std::uint32_t>(port);
        nlmsghdr h{};
        h.nlmsg_len = NLMSG_LENGTH(0);
        h.nlmsg_type = kFillerType;
        bool full = false;
        for (int i = 0; i < 4096 && !full; ++i) {
            const ssize_t r =
                ::sendto(tx, &h, h.nlmsg_len, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
            if (r < 0)
                full = errno == EAGAIN;
            if (r < 0 && !full)
                break;
        }
        ::close(tx);
        return full;
    }

    // ---- the trace ----
    // New kernel log records, in order.
    void read_kmsg()
    {
        std::string text;
        while (kmsg_next(kmsg_fd_, &text, &kmsg_lost_))
            kmsg_.push_back(text);
    }

    // The stamped log line, as found on the kernel log; records before it
    // (the kernel's own, the test module's) are not the module's.
    bool find_in_kmsg(const std::string &text)
    {
        const std::string want = kmsg_form(text);
        auto it = std::find(kmsg_.begin(), kmsg_.end(), want);
        if (it == kmsg_.end())
            return false;
        kmsg_.erase(kmsg_.begin(), it + 1);
        return true;
    }

    // A line without a line end stays open in the kernel's log (for a
    // continuation) until the next record begins, and readers see it only
    // then: the test module begins one. false when it could not.
    bool close_open_record()
    {
        if (tm(tm_cmd::log_mark, nullptr) != 0)
            return false;
        read_kmsg();
        return true;
    }

    // The test module keeps a few thousand calls, and one command (a large
    // QoS change, a dump) can make more: a thread takes them as they come,
    // so the record cannot fill within a command. The kernel log is read
    // after each command: the guest's log buffer holds the largest one.
    void drain_loop()
    {
        while (!stop_drain_) {
            {
                std::lock_guard<std::mutex> lock(drain_mutex_);
                drain_calls_locked();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void drain_calls_locked()
    {
        std::vector<tr142_tm_call> buf(256);
        for (;;) {
            tr142_tm_read_calls rc{};
            rc.max = static_cast<std::uint32_t>(buf.size());
            rc.calls = reinterpret_cast<std::uintptr_t>(buf.data());
            if (tm(tm_cmd::read_calls, &rc) != 0 || rc.count == 0)
                break;
            drained_.insert(drained_.end(), buf.begin(), buf.begin() + rc.count);
        }
    }

    // What was lost, for the runner to fail the command with.
    void lost(const std::string &what)
    {
        if (lost_what_.find(what) != std::string::npos)
            return;
        lost_what_ += (lost_what_.empty() ? "" : "; ") + what;
    }

    void collect()
    {
        if (tm_fd_ < 0)
            return;
        std::vector<tr142_tm_call> calls;
        {
            std::lock_guard<std::mutex> lock(drain_mutex_);
            drain_calls_locked();
            calls.swap(drained_);
        }
        if (calls.empty())
            return;
        const tr142_tm_status st = status_quiet();
        if (st.calls_lost != lost_) {
            lost(std::to_string(st.calls_lost - lost_) + " call(s) of the test module's record, overwritten unread");
            lost_ = st.calls_lost;
        }
        read_kmsg();
        if (kmsg_lost_) {
            kmsg_lost_ = false;
            lost("kernel log records, overwritten unread");
        }
        for (const auto &c : calls) {
            if (c.seq != next_seq_ && next_seq_ != 0 && c.seq != 1)
                lost("calls missing from the test module's record");
            next_seq_ = c.seq + 1;
            events_.push_back(event_of(c));
        }
    }

    tr142_tm_status status_quiet()
    {
        tr142_tm_status st{};
        tm(tm_cmd::status, &st);
        return st;
    }

    static plat::Event note_event(const std::string &what)
    {
        plat::Event e;
        e.kind = plat::EventKind::Log;
        e.text = "!kernel backend: " + what + "\n";
        return e;
    }

    plat::Event event_of(const tr142_tm_call &c)
    {
        plat::Event e;
        e.result = c.result;
        const std::vector<std::uint8_t> bytes(c.record, c.record + c.record_len);
        auto scalar = [&](const char *name, unsigned i) {
            if (i < c.nscalars)
                e.scalars.push_back({name, c.scalars[i]});
        };
        auto record = [&](const char *name) {
            if (c.record_len > 0)
                e.records.push_back({name, bytes});
        };
        auto omci = [&](const char *op) {
            e.kind = plat::EventKind::Omci;
            e.op = op;
        };
        auto sw = [&](const char *op) {
            e.kind = plat::EventKind::Switch;
            e.op = op;
        };
        switch (c.op) {
        case TR142_TM_OP_LOG: {
            e.kind = plat::EventKind::Log;
            e.text.assign(reinterpret_cast<const char *>(c.record), c.record_len);
            if (c.nscalars > 0 && c.scalars[0] != c.record_len)
                return note_event("a log line longer than the test module keeps");
            if (!find_in_kmsg(e.text) && !(close_open_record() && find_in_kmsg(e.text)))
                return note_event("not on the kernel log: " + kmsg_form(e.text));
            return e;
        }
        case TR142_TM_OP_NETLINK:
            e.kind = plat::EventKind::Netlink;
            e.port = c.nscalars > 0 ? static_cast<int>(c.scalars[0]) : 0;
            e.bytes = bytes;
            if (c.nscalars > 1 && c.scalars[1] != c.record_len)
                return note_event("a datagram longer than the test module keeps");
            return e;
        case TR142_TM_OP_CB_REGISTER:
            omci("omci_dmm_cb_register");
            return e;
        case TR142_TM_OP_CB_UNREGISTER:
            omci("omci_dmm_cb_unregister");
            return e;
        case TR142_TM_OP_QOS_FLOW_GET:
            omci("omci_dmm_qos_flow_get");
            scalar("flowId", 0);
            record("config");
            return e;
        case TR142_TM_OP_QOS_FLOW_SET:
            omci("omci_dmm_qos_flow_set");
            scalar("flowId", 0);
            record("config");
            return e;
        case TR142_TM_OP_QOS_FLOW_EXPAND:
            omci("omci_dmm_qos_flow_expand");
            scalar("flowId", 0);
            scalar("num", 1);
            record("configs");
            return e;
        case TR142_TM_OP_CLS_RULE_ADD:
            sw("vx_cls_rule_add");
            record("rule");
            return e;
        case TR142_TM_OP_CLS_RULE_DELETE:
            sw("vx_cls_rule_delete");
            scalar("index", 0);
            return e;
        case TR142_TM_OP_DEVICEINFO_GET:
            sw("vx_switch_deviceInfo_get");
            scalar("cpuPort", 0);
            return e;
        case TR142_TM_OP_DSCP2PBIT_SET:
            sw("vx_qos_dscp2pbit_set");
            record("table");
            return e;
        case TR142_TM_OP_MACLIMIT_ADD:
            sw("vx_misc_vlanGroupMacLimit_add");
            scalar("portId", 0);
            scalar("limiter", 1);
            scalar("vlanGroupId", 2);
            return e;
        case TR142_TM_OP_MACLIMIT_SET:
            sw("vx_misc_vlanGroupMacLimit_set");
            scalar("vlanGroupId", 0);
            scalar("vid", 1);
            scalar("limiter", 2);
            return e;
        case TR142_TM_OP_MACLIMIT_DEL:
            sw("vx_misc_vlanGroupMacLimit_del");
            scalar("vlanGroupId", 0);
            scalar("vid", 1);
            return e;
        }
        return note_event("an unknown call in the test module's record: " + std::to_string(c.op));
    }

    KernelModules modules_;
    int tm_fd_ = -1;
    int kmsg_fd_ = -1;
    void *bad_page_ = nullptr;
    std::map<int, Agent> agents_;
    std::deque<std::string> kmsg_;
    bool kmsg_lost_ = false;
    std::vector<plat::Event> events_;
    std::size_t base_ = 0;
    std::uint32_t lost_ = 0;
    std::uint32_t next_seq_ = 0;
    unsigned problems_ = 0;
    std::string lost_what_;
    // The calls the drain thread took from the test module, oldest first.
    std::mutex drain_mutex_;
    std::vector<tr142_tm_call> drained_;
    std::atomic<bool> stop_drain_{false};
    std::thread drainer_;

public:
    unsigned problems() const { return problems_; }
};

KernelBackend *g_backend = nullptr;

} // namespace

Backend &kernel_backend(const KernelModules &modules)
{
    static KernelBackend backend(modules);
    g_backend = &backend;
    return backend;
}

unsigned kernel_backend_problems()
{
    return g_backend ? g_backend->problems() : 0;
}

std::vector<ParseError> kernel_refusals(const std::vector<Command> &commands)
{
    // Commands the VFS answers before any driver sees them, by their value
    // on this kernel and on the target (the hosted platform's). Where the
    // two differ, the same number means something else here.
    struct Vfs {
        const char *name;
        unsigned long here;
        unsigned long target;
    };
    static const Vfs vfs[] = {
        {"FIOCLEX", vfs_cmd::fioclex, 0x6601},
        {"FIONCLEX", vfs_cmd::fionclex, 0x6602},
        {"FIONBIO", vfs_cmd::fionbio, 0x667e},
        {"FIOASYNC", vfs_cmd::fioasync, 0x667d},
        {"FIOQSIZE", vfs_cmd::fioqsize, 0x667f},
        {"FICLONE", vfs_cmd::ficlone, 0x80049409},
        {"FICLONERANGE", vfs_cmd::ficlonerange, 0x8020940d},
    };
    std::vector<ParseError> out;
    for (const auto &c : commands) {
        const auto *i = std::get_if<cmd::Ioctl>(&c.action);
        if (i == nullptr)
            continue;
        for (const auto &v : vfs) {
            if (v.here == v.target)
                continue;
            char value[16];
            std::snprintf(value, sizeof value, "%#x", i->value);
            if (i->value == v.here)
                out.push_back({c.file, c.line,
                               std::string("the kernel backend cannot run this: ") + value + " is " + v.name +
                                   " to this kernel, whose VFS answers it before the module (on the target it "
                                   "reaches the module)"});
            else if (i->value == v.target)
                out.push_back({c.file, c.line,
                               std::string("the kernel backend cannot run this: ") + value + " is " + v.name +
                                   " to the target's VFS, which answers it before the module; this kernel hands "
                                   "it to the module"});
        }
    }
    return out;
}

} // namespace tr142sim
