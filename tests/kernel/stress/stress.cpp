// A stress of every entry point of vlm_tr142 in a debug kernel with several
// CPUs: worker threads act as the OMCI manager (callbacks through the test
// module), the router's user space (proc files, the control device, with
// bad addresses too), the agent (sockets that register, receive, let their
// buffers fill and close) and a reader of the module's tables, all at once.
// A monitor reads the kernel log while they run: any report of the kernel's
// checkers (BUG, KASAN, KCSAN, lockdep, hung task, WARNING) fails the run.
// At the end everything is torn down; the tables must be empty, the wan_info
// dump and the number of live allocations as at the start, no switch rule
// left in force. kmemleak is the guest plan's to scan afterwards. The
// tables, as the module's debugfs files tell them, must keep the rules of
// tests/support/table_rules.h: at the end of every mode, and in the focused
// mode after every operation of its checking thread.
//
//   tr142_stress MODE SEED SECONDS DIR [console]
// MODE: "mix" (8 workers over every entry point), "reload" (the mix and one
// more thread unloading and loading the module, and four more wan_info
// writers whose sends meet the unloads: refusals while it is away are
// expected), "focused" (the options the engine's passes read toggled
// against VEIP flows no WAN matches, with the transparent WAN coming and
// going and an agent taking the flows). DIR holds vlm_tr142.ko; the test module
// is loaded, vlm_tr142 is not. "console" leaves the kernel's messages on the
// console (they are kept off it otherwise). Every failure line carries the seed.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "guest_sys.h"
#include "kernel_reports.h"
#include "records.h"
#include "stress_sys.h"
#include "table_rules.h"
#include "tables_text.h"
#include "tr142_fault_points.h"
#include "vlm_tr142.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProtocol = 17;
// How often, and how long at most, an allocation sleeps, per mode. A
// sender that found the agent socket must still be asleep when stop's
// release has passed an RCU grace period, for KASAN to see its use; the
// options race needs many short windows rather than a few long ones.
struct Jitter {
    unsigned one_in, max_us;
};
constexpr Jitter kReloadJitter{8, 50000};
constexpr Jitter kFocusedJitter{4, 1000};
unsigned g_seed;
std::string g_dir;
std::atomic<int> g_failures{0};
std::mutex g_print_lock;

// One line of the stress's own, whole, whichever thread says it; a failure
// names the seed that reproduces it.
void vsay(bool failure, const char *fmt, va_list ap)
{
    std::lock_guard<std::mutex> lock(g_print_lock);
    if (failure)
        std::printf("stress: FAIL (seed %u): ", g_seed);
    else
        std::fputs("stress: ", stdout);
    std::vprintf(fmt, ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[gnu::format(printf, 1, 2)]] void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(true, fmt, ap);
    va_end(ap);
    ++g_failures;
}

[[gnu::format(printf, 1, 2)]] void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(false, fmt, ap);
    va_end(ap);
}

const auto &kReports = tr142_guest::kKernelReports;

// KCSAN reports of the kernel's own that these runs meet, told by the
// functions their header names ("data-race in A / B", or "in A+0x../0x.."
// when KCSAN saw only one side): the printk ring buffer's lockless readers
// and writers with several CPUs logging at once (the formatter writing a
// record into the ring buffer's data space counts as the ring buffer's), and
// the module loader's address lookup against a module's init. None is an
// access to the module's code or data; such a report is named and counted,
// not failed.
const char *const kRingBuffer[] = {
    // kernel/printk/printk_ringbuffer.c
    "desc_read",
    "prb_reserve",
    "data_push_tail",
    "desc_push_tail",
    "desc_reserve",
    "data_alloc",
    "prb_commit",
    "prb_final_commit",
    "_prb_read_valid",
    "prb_read_valid",
    "desc_read_finalized_seq",
    "get_data",
    "copy_data"};
const char *const kFormatter[] = {
    // lib/vsprintf.c, writing into the record the ring buffer handed out
    "vsnprintf", "vscnprintf", "string_nocheck", "string", "number", "widen_string", "pointer", "format_decode"};
const char *const kLoader[][2] = {{"__module_address", "do_init_module"}};

std::string racer_name(const std::string &racer)
{
    return racer.substr(0, racer.find('+'));
}

template <std::size_t N>
bool one_of(const std::string &name, const char *const (&names)[N])
{
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

bool kernel_own_race(const char *line)
{
    static const char kHeader[] = "BUG: KCSAN: data-race in ";
    const char *p = std::strstr(line, kHeader);
    if (p == nullptr)
        return false;
    const std::string racers = p + std::strlen(kHeader);
    const std::size_t slash = racers.find(" / ");
    if (slash == std::string::npos)
        return one_of(racer_name(racers), kRingBuffer);
    const std::string a = racer_name(racers.substr(0, slash)), b = racer_name(racers.substr(slash + 3));
    if (one_of(a, kRingBuffer) && (one_of(b, kRingBuffer) || one_of(b, kFormatter)))
        return true;
    if (one_of(b, kRingBuffer) && one_of(a, kFormatter))
        return true;
    for (const auto &l : kLoader)
        if ((a == l[0] && b == l[1]) || (a == l[1] && b == l[0]))
            return true;
    return false;
}

std::string module_path()
{
    return g_dir + "/vlm_tr142.ko";
}

long write_proc(const char *file, const std::string &text)
{
    const std::string path = std::string("/proc/vlm_tr142/") + file;
    return file_write(path.c_str(), text.data(), text.size());
}

class Worker {
public:
    Worker(const char *name, unsigned seed) : name_(name), rng_(seed) {}
    virtual ~Worker() = default;
    virtual void setup() {}
    virtual void step() = 0;
    virtual void finish() {}
    const char *name() const { return name_; }
    // What the last step did, for a failure message.
    virtual std::string last_operation() const { return name_; }
    unsigned long operations = 0;

protected:
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    template <typename T, std::size_t N>
    T pick(const T (&values)[N])
    {
        return values[pick(static_cast<unsigned>(N))];
    }

private:
    const char *name_;
    std::minstd_rand rng_;
};

// A worker that reaches the module through the test module's device.
class SlotWorker : public Worker {
public:
    using Worker::Worker;
    void setup() override { fd_ = sx_tm_open(); }
    void finish() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

protected:
    // The callback's result; the test module says when no table is registered.
    template <typename Record>
    void call(unsigned slot, const Record *r, long long a0 = 0, long long a1 = 0, long long a2 = 0)
    {
        int called = 0, result = 0;
        sx_tm_slot(fd_, slot, r, r ? sizeof *r : 0, a0, a1, a2, &called, &result);
    }
    void del(unsigned slot, unsigned id) { call<char>(slot, nullptr, id); }
    int fd_ = -1;
};

const unsigned kVids[] = {100, 200, 300, 400};

omci_dm_filter_rule_t filter(unsigned vid, bool tagged)
{
    return tagged ? tr142_test::tagged_filter(vid) : tr142_test::untagged_filter();
}

class VeipWorker : public SlotWorker {
public:
    VeipWorker(const char *name, unsigned seed, unsigned first, unsigned count, unsigned base_vid)
        : SlotWorker(name, seed), first_(first), count_(count), base_vid_(base_vid)
    {
    }
    void step() override
    {
        const unsigned cid = first_ + pick(count_);
        if (pick(3u) == 0) {
            last_ = "VEIP delete " + std::to_string(cid);
            del(SLOT_VEIP_DEL, cid);
            return;
        }
        last_ = "VEIP set " + std::to_string(cid);
        omci_dm_veip_info_t r{};
        r.connectionId = cid;
        r.direction = static_cast<omci_rule_dir_t>(pick(3u));
        r.flowId = 10 * cid;
        const unsigned vid = base_vid_ == 0 ? kVids[cid % 4] : base_vid_ + 10 * cid;
        r.usFilterRule = filter(vid, cid % 5 != 0);
        r.dsFilterRule = filter(vid, true);
        call(SLOT_VEIP_SET, &r);
    }
    std::string last_operation() const override { return last_; }
    unsigned first_, count_, base_vid_;
    std::string last_;
};

class BridgeWorker : public SlotWorker {
public:
    using SlotWorker::SlotWorker;
    void step() override
    {
        switch (pick(7u)) {
        case 0: {
            omci_dm_l2_info_t r{};
            r.connectionId = 30 + pick(3u);
            r.direction = static_cast<omci_rule_dir_t>(pick(3u));
            r.flowId = r.connectionId;
            r.ingressPortMask = 0x3;
            r.usFilterRule = filter(pick(kVids), true);
            r.dsFilterRule = r.usFilterRule;
            call(SLOT_L2_SET, &r);
            break;
        }
        case 1:
            del(SLOT_L2_DEL, 30 + pick(3u));
            break;
        case 2: {
            omci_dm_ds_bc_mc_info_t r{};
            r.connectionId = 40 + pick(3u);
            r.isMcRule = pick(2u);
            r.filterRule = filter(pick(kVids), true);
            call(SLOT_MC_BC_SET, &r);
            break;
        }
        case 3:
            del(SLOT_MC_BC_DEL, 40 + pick(3u));
            break;
        case 4: {
            omci_dm_qos_dscp2pbit_t t{};
            for (unsigned i = 0; i < sizeof(t.dscp); ++i)
                t.dscp[i] = static_cast<std::uint8_t>(pick(8u));
            call(SLOT_DSCP2PBIT_SET, &t);
            break;
        }
        case 5:
            call<char>(SLOT_PON_WAN_SET, nullptr);
            break;
        default: {
            // A group comes and goes in one step: none is left at the end.
            const unsigned port = 1 + pick(3u), vid = pick(kVids);
            call<char>(SLOT_MACLIMIT_ADD, nullptr, port, 8);
            call<char>(SLOT_MACLIMIT_SET, nullptr, port, vid, 4);
            call<char>(SLOT_MACLIMIT_DEL, nullptr, port, vid);
        }
        }
    }
};

// The WAN lines; every interface keeps its own values.
class WanWorker : public Worker {
public:
    using Worker::Worker;
    static std::string line(unsigned ifIndex, unsigned state)
    {
        static const int vids[] = {-1, 100, 200, 300};
        const int vid = ifIndex == 9 ? -1 : vids[ifIndex % 4];
        const int type = ifIndex == 9 ? 2 : static_cast<int>(ifIndex % 3);
        return std::to_string(ifIndex) + " " + std::to_string(state) + " " + std::to_string(vid) + " -1 " +
               std::to_string(type) + " 0 0 0";
    }
    void step() override { write_proc("wan_info", line(5 + pick(5u), pick(3u))); }
};

// The transparent WAN (9) and one tagged WAN (6) come and go: the unmatched
// flows' passes meet both.
class FocusedWanWorker : public Worker {
public:
    using Worker::Worker;
    void step() override { write_proc("wan_info", WanWorker::line(pick(2u) ? 9 : 6, pick(3u))); }
};

// One agent that stays registered and reads what it is sent, so that the
// flows the TR-247 pass gives to the transparent WAN count as carried (a
// flow id no agent took is not).
class ListeningAgentWorker : public Worker {
public:
    using Worker::Worker;
    void setup() override
    {
        fd_ = sx_agent_open(kProtocol, 1 << 20);
        if (fd_ >= 0)
            sx_agent_register(fd_);
    }
    void step() override
    {
        if (fd_ >= 0)
            sx_agent_receive(fd_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void finish() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd_ = -1;
};

class OptionWorker : public Worker {
public:
    OptionWorker(const char *name, unsigned seed, bool engine_only) : Worker(name, seed), engine_only_(engine_only) {}
    void step() override
    {
        static const char *const engine[] = {
            "tr247_set_rule_for_unmatched_veip 1",
            "tr247_set_rule_for_unmatched_veip 0",
            "tr247_set_rule_for_unmatched_veip 1",
            "tr247_set_rule_for_unmatched_veip 0",
            "specific_rule_for_unmatched_veip 1",
            "specific_rule_for_unmatched_veip 0",
            "rule_type_for_pptp 3",
            "rule_type_for_pptp 1",
            "device_type 0",
            "device_type 1",
            "device_type 2",
            "qos_omci_QueueNum 2",
            "qos_omci_QueueNum 0",
        };
        static const char *const others[] = {
            "tr247_rule_type_for_unmatched_veip 3",
            "tr247_rule_type_for_unmatched_veip 1",
            "ds_ignore_pbit 1",
            "ds_ignore_pbit 0",
            "log_level 1",
            "log_level 3 log_module 0x1f",
            "bogus 1",
        };
        if (engine_only_ || pick(2u) == 0) {
            write_proc("options", pick(engine));
            return;
        }
        if (pick(6u) == 0) {
            write_proc("resend_status", pick(2u) ? "resend_reset" : "resend_loop_max 3");
            return;
        }
        write_proc("options", pick(others));
    }
    bool engine_only_;
};

// The control device, with good and bad arguments.
class IoctlWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        const int fd = dev_open("/dev/vlm_tr142");
        if (fd < 0)
            return;
        static const unsigned long cmds[] = {
            VLM_TR142_IOCTL_GET_QOS_QUEUES,       VLM_TR142_IOCTL_SET_QOS_QUEUES,
            VLM_TR142_IOCTL_SET_HTTP_SPEEDUP,     VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER,
            VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER, VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH,
            VLM_TR142_IOCTL_SET_RESERVED,         VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF,
            VLM_TR142_IOCTL_GET_MCAST_RULE_NUM,   VLM_TR142_IOCTL_GET_MCAST_RULE_INFO,
            VLM_TR142_IOCTL_GET_WANIF_FLOWQ,
        };
        // No address, an unmapped low one, the kernel's top page, a misaligned one.
        static const unsigned long bad[] = {0, 8, ~0ul - 4095, 0x1001};
        const unsigned long cmd = pick(cmds);
        switch (pick(4u)) {
        case 0:
            dev_ioctl(fd, cmd, pick(bad));
            break;
        case 1:
            dev_ioctl(fd, cmd + 0x100, reinterpret_cast<unsigned long>(buf_)); // not a command
            break;
        default:
            if (cmd == VLM_TR142_IOCTL_SET_QOS_QUEUES) {
                vlm_tr142_qos_queues_t q{};
                const unsigned n = pick(5u);
                q.qos_Enable = n > 0;
                q.qos_user_QueueNum = static_cast<std::uint8_t>(n);
                for (unsigned i = 0; i < n; ++i) {
                    q.queue[i].enable = 1;
                    q.queue[i].type = i == 0 ? STRICT_PRIORITY : WFQ_WRR_PRIORITY;
                    q.queue[i].weight = 10 * (1 + pick(10u));
                }
                dev_ioctl(fd, cmd, reinterpret_cast<unsigned long>(&q));
            } else {
                std::memset(buf_, static_cast<int>(pick(3u)), sizeof buf_);
                dev_ioctl(fd, cmd, reinterpret_cast<unsigned long>(buf_));
            }
        }
        close(fd);
    }
    alignas(16) unsigned char buf_[8192];
};

class ReaderWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        static const char *const files[] = {"/proc/vlm_tr142/options", "/proc/vlm_tr142/resend_status",
                                            "/proc/vlm_tr142/options", "/proc/vlm_tr142/wan_info"};
        file_read(pick(files), buf_, sizeof buf_);
    }
    char buf_[16384];
};

// Agents: open, register, receive or let the buffer fill, close. An open
// agent socket holds the module: unloads fail while one is open.
class AgentWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        switch (pick(5u)) {
        case 0:
            if (fds_.size() < 2) {
                const int fd = sx_agent_open(kProtocol, pick(2u) ? 1024 : 0);
                if (fd >= 0)
                    fds_.push_back(fd);
            }
            break;
        case 1:
            if (!fds_.empty())
                sx_agent_register(fds_[pick(static_cast<unsigned>(fds_.size()))]);
            break;
        case 2:
            if (!fds_.empty())
                sx_agent_receive(fds_[pick(static_cast<unsigned>(fds_.size()))]);
            break;
        default:
            if (!fds_.empty()) {
                const unsigned i = pick(static_cast<unsigned>(fds_.size()));
                close(fds_[i]);
                fds_.erase(fds_.begin() + i);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    void finish() override
    {
        for (int fd : fds_)
            close(fd);
        fds_.clear();
    }
    std::vector<int> fds_;
};

// The module's tables, as its debugfs files tell them, and the test
// module's own records of the calls (read, so they do not pile up).
class TableWorker : public SlotWorker {
public:
    using SlotWorker::SlotWorker;
    void step() override
    {
        static const char *const files[] = {"wan", "veip", "connections", "l2", "mcbc", "qos", "counters", "options"};
        const std::string path = std::string(tr142sim::kModuleDebugfsDir) + "/" + pick(files);
        file_read(path.c_str(), buf_.data(), buf_.size());
        if (pick(4u) == 0)
            sx_tm_drain(fd_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<char> buf_ = std::vector<char>(1 << 18);
};

// Unloads and loads the module while the others run. Before each unload an
// agent registers and goes (its port stays the module's address): every
// wan_info write in flight at the unload then reaches the socket's send.
class ReloadWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        const int agent = sx_agent_open(kProtocol, 0);
        if (agent >= 0) {
            sx_agent_register(agent);
            close(agent);
        }
        // An open agent socket holds the module: try again at once for a
        // while, to meet a moment when the agents' thread has none open.
        int u = module_unload("vlm_tr142");
        for (int i = 0; i < 20 && (u == -EWOULDBLOCK || u == -EBUSY || u == -EAGAIN); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            u = module_unload("vlm_tr142");
        }
        if (u == 0) {
            unloads++;
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(20u)));
            const int l = module_load(module_path().c_str());
            if (l != 0)
                fail("load after an unload: %d", l);
            else
                loads++;
        } else if (u != -EWOULDBLOCK && u != -EBUSY && u != -EAGAIN) {
            fail("unload: %d", u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + pick(30u)));
    }
    unsigned long loads = 0, unloads = 0;
};

// ---- the table rules, from the module's debugfs files ----

// The rules that tie the VEIP, connection and WAN tables together need the
// three at one moment: the files "wan", "veip" and "connections", each made
// under update_waninfo_lock but one after the other, may show two. The
// file "engine" holds the three made under one hold of the lock; the L2
// and MC/BC rules each look at one table, one file.
const char *const kFiles[] = {"engine", "l2", "mcbc"};

struct TableRead {
    bool read = false; // every file could be read
    tr142sim::TableSnapshot tables;
    std::vector<std::string> problems;
};

TableRead read_tables()
{
    TableRead r;
    bool unreadable = false;
    const auto reader = tr142sim::directory_reader(tr142sim::kModuleDebugfsDir, &unreadable);
    for (const char *f : kFiles) {
        const auto text = reader(f);
        if (text)
            tr142sim::parse_table_file(f, *text, &r.tables, &r.problems);
    }
    r.read = !unreadable;
    return r;
}

// The engine's tables in one line each, as far as the rules look at them.
std::string describe(const tr142sim::TableSnapshot &s)
{
    std::string out;
    for (const auto &w : s.wans)
        out += "  WAN " + std::to_string(w.ifIndex) + " vid " + std::to_string(w.vid) + " pri " +
               std::to_string(w.pri) + " type " + std::to_string(w.type) + " isRuleCfg " + std::to_string(w.isRuleCfg) +
               "\n";
    for (const auto &v : s.veips)
        out += "  VEIP " + std::to_string(v.info.connectionId) + " is_match_waninfo " +
               std::to_string(v.is_match_waninfo) + " isRuleCfg " + std::to_string(v.isRuleCfg) + "\n";
    for (const auto &c : s.connections) {
        out += "  connection " + std::to_string(c.connectionId) + " specific_rule " + std::to_string(c.specific_rule) +
               " valid_queue_num " + std::to_string(c.valid_queue_num) + " ifIndexes";
        for (auto i : c.ifIndexes)
            out += " " + std::to_string(i);
        out += "\n";
    }
    return out;
}

std::vector<std::string> violations_of(const TableRead &r)
{
    std::vector<std::string> out = r.problems;
    for (auto &v : tr142_test::engine_violations(r.tables, {true}))
        out.push_back(std::move(v));
    for (auto &v : tr142_test::list_violations(r.tables))
        out.push_back(std::move(v));
    return out;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines)
        out += "  " + l + "\n";
    return out;
}

class TableChecker {
public:
    // One check while the others run; `after` names the checking thread's
    // last operation.
    void check_moving(const std::string &after)
    {
        ++checks;
        const TableRead r = read_tables();
        if (!r.read) {
            fail("after %s: the module's debugfs files cannot be read", after.c_str());
            return;
        }
        for (const auto &v : r.tables.veips)
            if (v.is_match_waninfo == 0 && v.isRuleCfg != 0) {
                ++carrying;
                break;
            }
        const auto found = violations_of(r);
        if (!found.empty() && ++failed_checks == 1)
            fail("table rules broken after %s:\n%stables:\n%s", after.c_str(), joined(found).c_str(),
                 describe(r.tables).c_str());
    }
    // The check at a quiet moment: nothing else changes the tables.
    void check_quiet(const char *when)
    {
        const TableRead r = read_tables();
        if (!r.read)
            fail("%s: the module's debugfs files cannot be read", when);
        else if (const auto found = violations_of(r); !found.empty())
            fail("%s: table rules broken:\n%stables:\n%s", when, joined(found).c_str(), describe(r.tables).c_str());
    }
    // carrying: checks that found a flow carried by the transparent WAN
    unsigned long checks = 0, failed_checks = 0, carrying = 0;
};

// The focused mode's reader: reads the engine's tables again and again and
// checks each read by the rules, so that a state that lasts only from one
// operation to the next is met too.
class CheckingReaderWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        checker.check_moving("a table read");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TableChecker checker;
};

// What the tables and the platform hold at a quiet moment.
struct Quiet {
    std::string dump;
    long long live = -1;
    unsigned rules = 0, registered = 0;
    unsigned counts[6] = {};
};

std::string take_dump()
{
    char buf[65536];
    kmsg_mark();
    file_read("/proc/vlm_tr142/wan_info", buf, sizeof buf);
    std::string out;
    while (const char *line = kmsg_take())
        out += std::string(line) + "\n";
    return out;
}

Quiet quiet_state(int tm)
{
    Quiet q;
    // Another part of the kernel may log inside the dump: two reads agree.
    q.dump = take_dump();
    for (int i = 0; i < 3; i++) {
        const std::string next = take_dump();
        if (next == q.dump)
            break;
        q.dump = next;
    }
    sx_tm_live(tm, &q.live);
    sx_tm_status(tm, &q.registered, &q.rules);
    const TableRead r = read_tables();
    if (!r.read) {
        q.counts[0] = 9999;
        return q;
    }
    const tr142sim::TableSnapshot &t = r.tables;
    q.counts[0] = static_cast<unsigned>(t.wans.size());
    q.counts[1] = static_cast<unsigned>(t.veips.size());
    q.counts[2] = static_cast<unsigned>(t.connections.size());
    for (const auto &c : t.connections)
        q.counts[3] += static_cast<unsigned>(c.ifIndexes.size());
    q.counts[4] = static_cast<unsigned>(t.l2.size());
    q.counts[5] = static_cast<unsigned>(t.mcbc.size());
    return q;
}

// Everything the workers can have made, undone.
void teardown(int tm)
{
    for (unsigned id = 1; id <= 16; ++id) {
        int called, result;
        sx_tm_slot(tm, SLOT_VEIP_DEL, nullptr, 0, id, 0, 0, &called, &result);
    }
    for (unsigned id = 30; id <= 32; ++id) {
        int called, result;
        sx_tm_slot(tm, SLOT_L2_DEL, nullptr, 0, id, 0, 0, &called, &result);
    }
    for (unsigned id = 40; id <= 42; ++id) {
        int called, result;
        sx_tm_slot(tm, SLOT_MC_BC_DEL, nullptr, 0, id, 0, 0, &called, &result);
    }
    for (unsigned ifIndex = 5; ifIndex <= 9; ++ifIndex)
        write_proc("wan_info", WanWorker::line(ifIndex, 0));
    write_proc("options", "tr247_set_rule_for_unmatched_veip 0 specific_rule_for_unmatched_veip 0 device_type 2 "
                          "qos_omci_QueueNum 0 ds_ignore_pbit 0 log_level 3 log_module 0x1f");
    const int dev = dev_open("/dev/vlm_tr142");
    if (dev >= 0) {
        vlm_tr142_qos_queues_t none{};
        dev_ioctl(dev, VLM_TR142_IOCTL_SET_QOS_QUEUES, reinterpret_cast<unsigned long>(&none));
        close(dev);
    }
    sx_tm_drain(tm);
}

int usage()
{
    std::fprintf(stderr, "usage: tr142_stress mix|reload|focused SEED SECONDS DIR [console]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return usage();
    const std::string mode = argv[1];
    if (mode != "mix" && mode != "reload" && mode != "focused")
        return usage();
    g_seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
    const double seconds = std::atof(argv[3]);
    g_dir = argv[4];
    say("mode %s, seed %u, %.0f s, %u CPUs", mode.c_str(), g_seed, seconds,
        static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));

    if (kmsg_open() != 0) {
        fail("no /dev/kmsg");
        return 1;
    }
    const int loaded = module_load(module_path().c_str());
    if (loaded != 0) {
        fail("load: %d", loaded);
        return 1;
    }
    const int tm = sx_tm_open();
    if (tm < 0) {
        fail("test module device: %d", tm);
        return 1;
    }
    // A sleep where the module may not sleep would be a bug of the test's
    // own making, so the test module must refuse it.
    for (const unsigned point :
         {unsigned{TR142_FAULT_SKB}, unsigned{TR142_FAULT_KMALLOC_ATOMIC}, unsigned{TR142_FAULT_POINTS}}) {
        const int refused = sx_tm_jitter(tm, point, 1, 1);
        if (refused != -EINVAL) {
            fail("jitter at fault point %u: %d, expected %d", point, refused, -EINVAL);
            return 1;
        }
    }
    // Sleeps at the module's sleeping allocations: a sender then sits
    // between its check of the agent socket and its use of it while stop
    // releases the socket, and an options write between storing a value
    // and taking the engine's lock, often enough for the stress to meet a
    // race there within its seconds. The mix keeps its pace for KCSAN.
    if (mode != "mix") {
        const Jitter j = mode == "reload" ? kReloadJitter : kFocusedJitter;
        const int jittered = sx_tm_jitter(tm, TR142_FAULT_KMALLOC, j.one_in, j.max_us);
        if (jittered != 0) {
            fail("jitter: %d", jittered);
            return 1;
        }
        say("allocations sleep one time in %u, up to %u us", j.one_in, j.max_us);
    }
    // The module's log lines still reach the log the monitor reads; the
    // console would be far too slow for them, unless asked for: its slowness
    // widens the windows between a sender's steps, as a device's console does.
    const bool console = argc == 6 && std::string(argv[5]) == "console";
    if (!console)
        console_quiet(1);
    const Quiet start = quiet_state(tm);

    std::vector<std::unique_ptr<Worker>> workers;
    ReloadWorker *reload = nullptr;
    // In the focused mode the first worker checks the tables after each of
    // its operations.
    TableChecker checker;
    Worker *checking = nullptr;
    CheckingReaderWorker *reader = nullptr;
    std::minstd_rand seeds(g_seed);
    if (mode == "focused") {
        // The transparent WAN is there from the start, so that unmatched
        // flows have somewhere to go when TR-247 is on.
        write_proc("wan_info", WanWorker::line(9, 1));
        workers.push_back(std::make_unique<VeipWorker>("OMCI VEIP, unmatched 11-13, checking", seeds(), 11, 3, 700));
        checking = workers.back().get();
        workers.push_back(std::make_unique<VeipWorker>("OMCI VEIP, unmatched 14-16", seeds(), 14, 3, 700));
        workers.push_back(std::make_unique<OptionWorker>("proc options the engine reads", seeds(), true));
        workers.push_back(std::make_unique<OptionWorker>("proc options the engine reads", seeds(), true));
        workers.push_back(std::make_unique<FocusedWanWorker>("proc wan_info, transparent WAN", seeds()));
        workers.push_back(std::make_unique<ListeningAgentWorker>("agent, registered and reading", seeds()));
        auto r = std::make_unique<CheckingReaderWorker>("table reads, checked", seeds());
        reader = r.get();
        workers.push_back(std::move(r));
    } else {
        workers.push_back(std::make_unique<VeipWorker>("OMCI VEIP", seeds(), 1, 6, 0));
        workers.push_back(std::make_unique<BridgeWorker>("OMCI L2, MC/BC, DSCP, MAC limits, PON", seeds()));
        workers.push_back(std::make_unique<WanWorker>("proc wan_info", seeds()));
        workers.push_back(std::make_unique<OptionWorker>("proc options, resend_status", seeds(), false));
        workers.push_back(std::make_unique<IoctlWorker>("ioctls", seeds()));
        workers.push_back(std::make_unique<ReaderWorker>("proc reads", seeds()));
        workers.push_back(std::make_unique<AgentWorker>("agent sockets", seeds()));
        workers.push_back(std::make_unique<TableWorker>("table reads", seeds()));
        if (mode == "reload") {
            // More senders while the module goes.
            for (int i = 0; i < 4; ++i)
                workers.push_back(std::make_unique<WanWorker>("proc wan_info, sending at unloads", seeds()));
            auto r = std::make_unique<ReloadWorker>("module unload and load", seeds());
            reload = r.get();
            workers.push_back(std::move(r));
        }
    }

    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<bool> stop_monitor{false};
    std::atomic<unsigned long> log_lines{0};
    std::atomic<unsigned long> kernel_own{0};
    std::thread monitor([&] {
        kmsg_mark();
        while (!stop_monitor.load()) {
            bool any = false;
            while (const char *line = kmsg_take()) {
                any = true;
                ++log_lines;
                if (kernel_own_race(line)) {
                    ++kernel_own;
                    // Named without the report's own header, which the log judge would take for a report.
                    say("KCSAN, the kernel's own, not the module's: %s", std::strstr(line, "data-race in "));
                    continue;
                }
                for (const char *r : kReports)
                    if (std::strstr(line, r)) {
                        fail("kernel log: %s", line);
                        break;
                    }
            }
            if (!any)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> threads;
    for (auto &w : workers)
        threads.emplace_back([&, worker = w.get()] {
            worker->setup();
            while (Clock::now() < deadline) {
                worker->step();
                worker->operations++;
                if (worker == checking)
                    checker.check_moving(worker->last_operation());
            }
            worker->finish();
        });
    for (auto &t : threads)
        t.join();
    // The last reports of the run, then the monitor stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop_monitor.store(true);
    monitor.join();

    unsigned long total = 0;
    for (const auto &w : workers) {
        say("%-40s %lu operations", w->name(), w->operations);
        total += w->operations;
        if (w->operations == 0)
            fail("worker \"%s\" made no operation", w->name());
    }
    if (reload != nullptr) {
        say("module unloaded %lu and loaded %lu times", reload->unloads, reload->loads);
        if (reload->loads == 0)
            fail("the module was never reloaded");
    }
    say("%zu workers, %lu operations in %.0f s (%.0f per second), %lu kernel log lines, %lu report(s) of the "
        "kernel's own",
        workers.size(), total, seconds, total / seconds, log_lines.load(), kernel_own.load());

    if (checking != nullptr)
        say("table rules checked %lu times after the checking thread's operations: %lu broken, %lu with flows "
            "carried by the transparent WAN",
            checker.checks, checker.failed_checks, checker.carrying);
    if (reader != nullptr)
        say("table rules checked %lu times by the reader: %lu broken, %lu with flows carried by the transparent WAN",
            reader->checker.checks, reader->checker.failed_checks, reader->checker.carrying);
    checker.check_quiet("at the end of the run");
    teardown(tm);
    checker.check_quiet("after teardown");
    const Quiet end = quiet_state(tm);
    for (unsigned i = 0; i < 6; ++i)
        if (end.counts[i] != 0) {
            static const char *const names[] = {"WAN", "VEIP", "connection", "tie", "L2", "MC/BC"};
            fail("after teardown the %s table holds %u entries", names[i], end.counts[i]);
        }
    if (end.dump != start.dump)
        fail("after teardown the wan_info dump differs from the start:\n--- start\n%s--- end\n%s", start.dump.c_str(),
             end.dump.c_str());
    if (end.live != start.live)
        fail("live allocations: %lld at the start, %lld after teardown", start.live, end.live);
    // A module stop leaves its switch rules in force (the switch keeps
    // forwarding while the module is away), and the module loaded after it
    // knows nothing of them: with reloads, only the count is told.
    if (end.rules != 0 && reload != nullptr)
        say("%u switch rules in force after teardown, left by module stops", end.rules);
    else if (end.rules != 0)
        fail("%u switch rules left in force", end.rules);
    if (end.registered != 1)
        fail("the callback table is not registered after the run");

    if (!console)
        console_quiet(0);
    close(tm);
    const int u = module_unload("vlm_tr142");
    if (u != 0)
        fail("final unload: %d", u);
    const bool passed = g_failures.load() == 0;
    if (!passed)
        say("FAILED, %d failure(s); reproduce with: tr142_stress %s %u %s DIR", g_failures.load(), mode.c_str(), g_seed,
            argv[3]);
    // The line the CI summary reads.
    say("result: %s seed %u: %lu operations in %.0f s: %s", mode.c_str(), g_seed, total, seconds,
        passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
