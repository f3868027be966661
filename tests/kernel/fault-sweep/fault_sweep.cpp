// Fault sweep in a debug kernel: for every entry point of the module (each
// proc write, each ioctl, each callback slot through the test module's
// control device, module load and unload), fail the 1st, 2nd, ... fault site
// (slab allocation or user copy) of the call until the call passes with no
// fault hit. After every run:
//   - the kernel log holds no report (KASAN, lockdep, atomic sleep, BUG,
//     WARNING, list corruption);
//   - undoing the operation without faults brings the module back to where it
//     was: the same tables (its debugfs files), the same switch rules in force at the test
//     module, the callback table still registered.
// What stays allocated after the last unload is kmemleak's to find (the
// guest's plan scans after this program).
//
//   tr142_fault_sweep DIR    (DIR holds tr142_testmod.ko and vlm_tr142.ko;
//                             the test module is loaded, vlm_tr142 is not)
// Exit status 0 when every run passed; one line per operation with its count.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "guest_sys.h"
#include "records.h"
#include "table_rules.h"
#include "tables_text.h"
#include "vlm_tr142.h"

namespace {

int g_failures;
std::string g_dir;

[[gnu::format(printf, 1, 2)]] void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("sweep: FAIL: ", stdout);
    std::vprintf(fmt, ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    va_end(ap);
    ++g_failures;
}

// Report headers of the kernel's checkers (lockdep by its headers, not by the
// word, which also shows up in backtrace frames).
const char *const kReports[] = {
    "BUG: ",
    "WARNING: ",
    "Oops",
    "Kernel panic",
    "general protection fault",
    "Unable to handle kernel",
    "UBSAN: ",
    "possible circular locking dependency",
    "possible recursive locking",
    "inconsistent lock state",
    "lock inversion dependency",
    "bad unlock balance",
    "suspicious RCU usage",
    "held lock freed",
    "list_add corruption",
    "list_del corruption",
    "Call Trace:",
};

// Checks the kernel log written since the last mark; returns its lines.
std::vector<std::string> log_clean(const std::string &what)
{
    std::vector<std::string> lines;
    while (const char *line = kmsg_take()) {
        lines.emplace_back(line);
        for (const char *r : kReports) {
            if (std::strstr(line, r)) {
                fail("%s: kernel log: %s", what.c_str(), line);
                break;
            }
        }
    }
    return lines;
}

std::string proc(const char *file)
{
    return std::string("/proc/vlm_tr142/") + file;
}

struct State {
    std::string tables;
    unsigned registered = 0;
    unsigned rules = 0;
    bool operator==(const State &) const = default;
};

// The module's tables as its debugfs files tell them (the counters and
// options aside: they count what was sent, or stay as set). Each file is
// written under its table's lock and passes no fault point, so reading it
// between the sweep's steps changes nothing.
State state()
{
    State s;
    for (const char *file : {"wan", "veip", "connections", "l2", "mcbc", "qos"}) {
        static char buf[1 << 20];
        const std::string path = std::string("/sys/kernel/debug/vlm_tr142/") + file;
        const long n = file_read(path.c_str(), buf, sizeof buf);
        s.tables += std::string("== ") + file + "\n";
        s.tables += n < 0 ? "error " + std::to_string(n) + "\n" : std::string(buf);
    }
    if (tm_status(&s.registered, &s.rules) != 0)
        s.registered = 99;
    tm_drain();
    return s;
}

// One entry point: setup and teardown run without faults, act is the call
// whose fault sites are swept. The teardown undoes setup and act whether or
// not act got through (a delete is repeated, a set is deleted).
struct Operation {
    std::string name;
    std::function<void()> setup;
    std::function<long()> act;
    std::function<void()> teardown;
};

long write_proc(const char *file, const std::string &text)
{
    return file_write(proc(file).c_str(), text.data(), text.size());
}

template <typename Record>
long slot(unsigned n, const Record *r, long long a0 = 0, long long a1 = 0, long long a2 = 0)
{
    const long long args[3] = {a0, a1, a2};
    int called = 0, result = 0;
    const int rc = tm_slot(n, r, r ? sizeof *r : 0, args, &called, &result);
    if (rc != 0)
        return rc;
    return called ? result : -1000;
}

long slot_del(unsigned n, unsigned connectionId)
{
    return slot<char>(n, nullptr, connectionId);
}

omci_dm_l2_info_t l2_record(unsigned id)
{
    omci_dm_l2_info_t r{};
    r.connectionId = id;
    r.direction = OMCI_RULE_DIR_BOTH;
    r.flowId = 20;
    r.ingressPortMask = 0x3;
    r.usPriority = 7;
    r.dsPriority = 5;
    r.briIdx = 2;
    r.usFilterRule.filterMask =
        static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT);
    r.usFilterRule.innerTagIf = 1;
    r.usFilterRule.innerTagVid = 100;
    r.dsFilterRule = r.usFilterRule;
    r.usOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_TAGGING;
    r.usOuterTagAct.assignedVid = 300;
    r.dsOuterTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
    return r;
}

omci_dm_ds_bc_mc_info_t mcbc_record(unsigned id, unsigned vid)
{
    omci_dm_ds_bc_mc_info_t r{};
    r.connectionId = id;
    r.isMcRule = 1;
    r.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    r.dsPriority = 6;
    r.filterRule.filterMask = static_cast<omci_dm_filter_mask_t>(
        OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT | OMCI_DM_FILTER_EGRESS_IF_ID_BIT);
    r.filterRule.flowId = 3000 + id;
    r.filterRule.innerTagIf = 1;
    r.filterRule.innerTagVid = vid;
    r.filterRule.egressIfId = 12;
    r.outerTagAct.tagAction = OMCI_PON_WAN_VLAN_TAGIF_REMOVE;
    return r;
}

// The user's queues; set once before the sweep, so that setting them again
// leaves the tables as they were.
vlm_tr142_qos_queues_t g_queues{};

std::vector<Operation> operations(int dev)
{
    static const omci_dm_veip_info_t veip = tr142_test::tagged_veip(1, 10, 100);
    static const omci_dm_l2_info_t l2 = l2_record(8);
    static const omci_dm_ds_bc_mc_info_t mcbc = mcbc_record(5, 100);
    static omci_dm_qos_dscp2pbit_t dscp{};
    static unsigned char buf[4096];
    const auto nothing = [] {};
    std::vector<Operation> ops = {
        {"wan_info write (add)", nothing, [] { return write_proc("wan_info", "7 1 300 0 1 0 0 0"); },
         [] { write_proc("wan_info", "7 0 300 0 1 0 0 0"); }},
        {"wan_info write (delete)", [] { write_proc("wan_info", "7 1 300 0 1 0 0 0"); },
         [] { return write_proc("wan_info", "7 0 300 0 1 0 0 0"); },
         [] { write_proc("wan_info", "7 0 300 0 1 0 0 0"); }},
        // A WAN that a connection holds goes: every pair is untied first,
        // whatever fails on the way.
        {"wan_info write (delete, held)", [] { slot(SLOT_VEIP_SET, &veip); },
         [] { return write_proc("wan_info", "5 0 100 0 1 0 0 0"); },
         [] {
             write_proc("wan_info", "5 1 100 0 1 0 0 0");
             slot_del(SLOT_VEIP_DEL, 1);
         }},
        {"options write", nothing, [] { return write_proc("options", "log_level 3"); },
         [] { write_proc("options", "log_level 3"); }},
        {"resend_status write", nothing, [] { return write_proc("resend_status", "resend_loop_max 3"); },
         [] { write_proc("resend_status", "resend_loop_max 3"); }},
        {"VEIP set", nothing, [] { return slot(SLOT_VEIP_SET, &veip); }, [] { slot_del(SLOT_VEIP_DEL, 1); }},
        {"VEIP delete", [] { slot(SLOT_VEIP_SET, &veip); }, [] { return slot_del(SLOT_VEIP_DEL, 1); },
         [] { slot_del(SLOT_VEIP_DEL, 1); }},
        {"L2 set", nothing, [] { return slot(SLOT_L2_SET, &l2); }, [] { slot_del(SLOT_L2_DEL, 8); }},
        {"L2 delete", [] { slot(SLOT_L2_SET, &l2); }, [] { return slot_del(SLOT_L2_DEL, 8); },
         [] { slot_del(SLOT_L2_DEL, 8); }},
        {"MC/BC set", nothing, [] { return slot(SLOT_MC_BC_SET, &mcbc); }, [] { slot_del(SLOT_MC_BC_DEL, 5); }},
        {"MC/BC delete", [] { slot(SLOT_MC_BC_SET, &mcbc); }, [] { return slot_del(SLOT_MC_BC_DEL, 5); },
         [] { slot_del(SLOT_MC_BC_DEL, 5); }},
        {"PON WAN set", nothing, [] { return slot<char>(SLOT_PON_WAN_SET, nullptr); }, nothing},
        {"PON WAN delete", nothing, [] { return slot_del(SLOT_PON_WAN_DEL, 1); }, nothing},
        {"DSCP to P-bit set", nothing, [] { return slot(SLOT_DSCP2PBIT_SET, &dscp); }, nothing},
        {"MAC limit add", nothing, [] { return slot<char>(SLOT_MACLIMIT_ADD, nullptr, 1, 8, 0); }, nothing},
        {"MAC limit set", nothing, [] { return slot<char>(SLOT_MACLIMIT_SET, nullptr, 1, 100, 8); }, nothing},
        {"MAC limit delete", nothing, [] { return slot<char>(SLOT_MACLIMIT_DEL, nullptr, 1, 100); }, nothing},
    };
    const struct {
        const char *name;
        unsigned long cmd;
        unsigned long arg;
    } ioctls[] = {
        {"GET_QOS_QUEUES", VLM_TR142_IOCTL_GET_QOS_QUEUES, reinterpret_cast<unsigned long>(buf)},
        {"SET_QOS_QUEUES", VLM_TR142_IOCTL_SET_QOS_QUEUES, reinterpret_cast<unsigned long>(&g_queues)},
        {"SET_HTTP_SPEEDUP", VLM_TR142_IOCTL_SET_HTTP_SPEEDUP, reinterpret_cast<unsigned long>(buf)},
        {"SET_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER, reinterpret_cast<unsigned long>(buf)},
        {"DEL_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER, reinterpret_cast<unsigned long>(buf)},
        {"SET_DSIABLE_HWNAT_PATCH", VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH, reinterpret_cast<unsigned long>(buf)},
        {"SET_RESERVED", VLM_TR142_IOCTL_SET_RESERVED, reinterpret_cast<unsigned long>(buf)},
        {"SET_DOT1P_VALUE_BYCF", VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF, reinterpret_cast<unsigned long>(buf)},
        {"GET_MCAST_RULE_NUM", VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, reinterpret_cast<unsigned long>(buf)},
        {"GET_MCAST_RULE_INFO", VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, reinterpret_cast<unsigned long>(buf)},
        {"GET_WANIF_FLOWQ", VLM_TR142_IOCTL_GET_WANIF_FLOWQ, reinterpret_cast<unsigned long>(buf)},
    };
    // A multicast rule in force gives the rule queries something to copy.
    const auto with_mcast = [] { slot(SLOT_MC_BC_SET, &mcbc); };
    const auto without_mcast = [] { slot_del(SLOT_MC_BC_DEL, 5); };
    for (const auto &io : ioctls) {
        const unsigned long cmd = io.cmd, arg = io.arg;
        ops.push_back({std::string("ioctl ") + io.name, with_mcast,
                       [dev, cmd, arg] {
                           std::memset(buf, 0, sizeof buf);
                           reinterpret_cast<wanif_flowq *>(buf)->wanIfidx = 5;
                           return dev_ioctl(dev, cmd, arg);
                       },
                       without_mcast});
    }
    return ops;
}

// Every WAN that a connection holds has its entry in the WAN table.
// The table rules (tests/support/table_rules.h) on the module's debugfs
// files; nothing to check while the module does not run: its files are
// gone. The sweep changes nothing between its reads, so the files show one
// moment.
void rules_check(const std::string &what)
{
    if (access(tr142sim::kModuleDebugfsDir, F_OK) != 0)
        return;
    bool unreadable = false;
    std::vector<std::string> problems;
    const tr142sim::TableSnapshot tables =
        tr142sim::tables_from_files(tr142sim::directory_reader(tr142sim::kModuleDebugfsDir, &unreadable), &problems);
    if (unreadable) {
        fail("%s: the module's tables cannot be read", what.c_str());
        return;
    }
    for (auto &v : tr142_test::engine_violations(tables))
        problems.push_back(std::move(v));
    for (auto &v : tr142_test::list_violations(tables))
        problems.push_back(std::move(v));
    for (const auto &p : problems)
        fail("%s: %s", what.c_str(), p.c_str());
}

// Sweeps one operation; the number of fault sites it has.
unsigned sweep(const Operation &op, State &before)
{
    for (unsigned nth = 1;; ++nth) {
        op.setup();
        kmsg_mark();
        failnth_next(nth);
        const long result = op.act();
        const bool injected = failnth_injected();
        const std::string what = op.name + " (site " + std::to_string(nth) + ", result " + std::to_string(result) + ")";
        // Right after the call, while what it made still stands.
        rules_check(what);
        op.teardown();
        log_clean(what);
        const State after = state();
        if (!(after == before)) {
            fail("%s: module not back where it was: rules %u -> %u, registered %u -> %u%s", what.c_str(), before.rules,
                 after.rules, before.registered, after.registered,
                 after.tables == before.tables ? "" : ", the tables differ");
            if (after.tables != before.tables)
                std::printf("sweep: tables before:\n%ssweep: tables after:\n%s", before.tables.c_str(),
                            after.tables.c_str());
            // The next operations are judged from here, so one finding shows once.
            before = after;
            return nth;
        }
        if (!injected)
            return nth - 1;
        if (nth > 5000) {
            fail("%s: more than 5000 fault sites", op.name.c_str());
            return nth;
        }
    }
}

// What kmemleak finds now (after the deferred frees and two scans), then
// forgotten. Under a load sweep the kernel itself leaks a class's name when
// class registration fails after the name was set (__class_register frees
// the class but not its name after a failed kset_register, in 6.1): that one
// is the kernel's and is counted, not failed.
void kmemleak_check(const char *what, bool kernel_class_name_leak_expected)
{
    static const char path[] = "/sys/kernel/debug/kmemleak";
    static char report[1 << 16];
    sleep(6);
    file_write(path, "scan", 4);
    file_write(path, "scan", 4);
    const long n = file_read(path, report, sizeof report);
    file_write(path, "clear", 5);
    if (n < 0) {
        std::printf("sweep: %s: no kmemleak in this kernel\n", what);
        return;
    }
    const std::string text(report, static_cast<std::size_t>(n));
    unsigned kernel_leaks = 0;
    for (std::size_t at = text.find("unreferenced object"); at != std::string::npos;) {
        const std::size_t next = text.find("unreferenced object", at + 1);
        const std::string one = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (kernel_class_name_leak_expected && one.find("__class_register") != std::string::npos &&
            one.find("kobject_set_name") != std::string::npos) {
            ++kernel_leaks;
        } else {
            fail("%s: kmemleak:\n%s", what, one.c_str());
        }
        at = next;
    }
    std::printf("sweep: %s: kmemleak: %u leak(s) of the kernel's own class registration\n", what, kernel_leaks);
}

std::string module_path(const char *name)
{
    return g_dir + "/" + name + ".ko";
}

// Module load. The loader makes thousands of allocations (one per
// relocation) before the module's init runs; those are the loader's, and a
// few of them come and go from one load to the next (id allocators growing),
// so counting from the front does not find init. The sweep counts from the
// back instead: from the last fault site of a load down, until the faults are
// the loader's again, told by the backtrace fault injection prints at verbose
// 2 (no backtrace comes from allocations that asked for no warnings, among
// them kmemleak's own object after every allocation).
enum class Where { kInit, kLoader, kUnknown };

struct LoadRun {
    bool injected;
    Where where;
    int result;
};

LoadRun load_once(unsigned nth)
{
    kmsg_mark();
    failnth_next(nth);
    const int r = module_load(module_path("vlm_tr142").c_str());
    const bool injected = failnth_injected();
    const std::string what = "load (site " + std::to_string(nth) + ", result " + std::to_string(r) + ")";
    bool dump = false, in_init = false;
    std::vector<std::string> lines;
    while (const char *line = kmsg_take())
        lines.emplace_back(line);
    for (const auto &line : lines) {
        if (line.find("FAULT_INJECTION: forcing a failure") != std::string::npos)
            dump = true;
        else if (line.find("do_one_initcall") != std::string::npos || line.find("do_init_module") != std::string::npos)
            in_init = true;
        else if (line.find("Call Trace:") == std::string::npos && line.find("Stack :") == std::string::npos) {
            for (const char *rep : kReports)
                if (line.find(rep) != std::string::npos)
                    fail("%s: kernel log: %s", what.c_str(), line.c_str());
        }
    }
    if (r == 0) {
        const int u = module_unload("vlm_tr142");
        if (u != 0)
            fail("%s: unload after it: %d", what.c_str(), u);
    }
    unsigned registered = 0, rules = 0;
    tm_status(&registered, &rules);
    if (registered || rules)
        fail("%s: the callback table or switch rules outlived the module", what.c_str());
    log_clean(what + ", unload");
    return {injected, !dump ? Where::kUnknown : in_init ? Where::kInit : Where::kLoader, r};
}

void sweep_load(unsigned *last_site, unsigned *runs, unsigned *in_init)
{
    // Backtraces go to the log only (the checks above read it); the console
    // would count them as reports.
    console_quiet(1);
    failnth_verbose(2);
    // The number of sites of a whole load: the first nth that injects nothing.
    unsigned lo = 1, hi = 1;
    while (load_once(hi).injected) {
        lo = hi + 1;
        hi *= 2;
    }
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (load_once(mid).injected)
            lo = mid + 1;
        else
            hi = mid;
    }
    *last_site = lo - 1;
    // Down from the last site, until eight faults in a row are the loader's.
    unsigned loader_in_a_row = 0;
    *runs = 0;
    *in_init = 0;
    for (unsigned nth = lo - 1; nth >= 1 && loader_in_a_row < 8; --nth) {
        const LoadRun run = load_once(nth);
        ++*runs;
        if (run.where == Where::kLoader)
            ++loader_in_a_row;
        else if (run.where == Where::kInit) {
            loader_in_a_row = 0;
            ++*in_init;
        }
    }
    failnth_verbose(0);
    console_quiet(0);
}

unsigned sweep_unload()
{
    for (unsigned nth = 1;; ++nth) {
        const int l = module_load(module_path("vlm_tr142").c_str());
        if (l != 0) {
            fail("unload sweep: load: %d", l);
            return nth;
        }
        kmsg_mark();
        failnth_next(nth);
        const int r = module_unload("vlm_tr142");
        const bool injected = failnth_injected();
        const std::string what = "unload (site " + std::to_string(nth) + ", result " + std::to_string(r) + ")";
        if (r != 0) {
            // A module that could not go keeps working; it must go next time.
            if (module_unload("vlm_tr142") != 0)
                fail("%s: cannot be unloaded afterwards", what.c_str());
        }
        log_clean(what);
        if (!injected)
            return nth - 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (failnth_setup() != 0 || kmsg_open() != 0 || tm_open() != 0) {
        std::perror("sweep: setup");
        return 2;
    }

    unsigned last = 0, load_runs = 0, in_init = 0;
    sweep_load(&last, &load_runs, &in_init);
    std::printf("sweep: load: %u sites in all; %u runs down from the last, %u of them faults inside init\n", last,
                load_runs, in_init);
    std::printf("sweep: unload: %u sites\n", sweep_unload());
    kmemleak_check("load and unload", true);

    if (module_load(module_path("vlm_tr142").c_str()) != 0) {
        fail("load");
        return 1;
    }
    const int agent = agent_open(VLM_TR142_NETLINK_PROTOCOL);
    const int dev = dev_open("/dev/" VLM_TR142_DEV_NAME);
    if (agent < 0 || dev < 0) {
        fail("agent %d, device %d", agent, dev);
        return 1;
    }
    // A WAN that the VEIP, L2 and MC/BC records match, so their calls go all the way.
    write_proc("wan_info", "5 1 100 0 1 0 0 0");
    g_queues.qos_user_QueueNum = 4;
    if (dev_ioctl(dev, VLM_TR142_IOCTL_SET_QOS_QUEUES, reinterpret_cast<unsigned long>(&g_queues)) != 0)
        fail("setting the user's queues");
    agent_drain(agent);
    kmsg_mark();
    State before = state();
    // The comparison means something only if the files can be read and
    // hold the WAN just made.
    if (before.tables.find("error ") != std::string::npos ||
        before.tables.find("ifIndex=5 vid=100 ") == std::string::npos)
        fail("the module's tables cannot be read from debugfs:\n%s", before.tables.c_str());
    unsigned total = 0;
    for (const Operation &op : operations(dev)) {
        const unsigned sites = sweep(op, before);
        agent_drain(agent);
        std::printf("sweep: %s: %u sites\n", op.name.c_str(), sites);
        total += sites + 1;
    }
    std::printf("sweep: %u runs of the entry points\n", total);
    write_proc("wan_info", "5 0 100 0 1 0 0 0");
    ::close(dev);
    ::close(agent);
    const int u = module_unload("vlm_tr142");
    if (u != 0)
        fail("unload at the end: %d", u);
    log_clean("end");
    std::printf("sweep: %s\n", g_failures ? "FAILED" : "passed");
    return g_failures ? 1 : 0;
}
