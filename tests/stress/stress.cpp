// Several threads drive the module at once, as the OMCI manager, user space
// and the agent would: VEIP, L2 and MC/BC callbacks, the DSCP table and MAC
// limits, WAN lines and option writes, ioctls, proc reads (the dumps) and
// agent re-registrations. Under ThreadSanitizer there must be no data race
// and no lock-order inversion; a watchdog aborts if the workers do not
// finish in time (a deadlock); afterwards the tables must be consistent and
// the stop must free every allocation.
//
// TR142_STRESS_SECONDS sets how long the workers run (5 by default);
// TR142_STRESS_SERIAL=1 runs their operations from one thread instead.
// Every WAN keeps its values and every VEIP id its match, so the strict
// table checks apply (no connection outlives its VEIP flow or its WAN).
//
// The first argument picks the mix: "mix" (the default, everything above),
// "focused" (the options the engine's passes read toggled against VEIP
// flows that no WAN matches, so that the TR-247 and specific-rule passes
// run, with the tables checked after every operation), or "stop" (senders
// on the agent channel while its socket is released and created again, as
// a module stop and start do).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "invariants.h"
#include "vlm_tr142_module.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAgent = host::agent::kDefaultPort;
constexpr int kSecondAgent = kAgent + 1;

class Worker {
public:
    Worker(const char *name, unsigned seed) : name_(name), rng_(seed) {}
    virtual ~Worker() = default;
    virtual void step() = 0;
    const char *name() const { return name_; }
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

omci_dm_filter_rule_t filter(unsigned vid, bool tagged)
{
    omci_dm_filter_rule_t f{};
    f.filterMask =
        tagged ? static_cast<omci_dm_filter_mask_t>(OMCI_DM_FILTER_INNER_TAGIf_BIT | OMCI_DM_FILTER_INNER_VID_BIT)
               : OMCI_DM_FILTER_INNER_TAGIf_BIT;
    f.innerTagIf = tagged ? 1 : 0;
    f.innerTagVid = vid;
    return f;
}

const unsigned kVids[] = {100, 200, 300, 400};

// The OMCI manager's VEIP flows.
class VeipWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        const unsigned cid = 1 + pick(6u);
        if (pick(3u) == 0) {
            host::omci::veip_del(cid);
            return;
        }
        omci_dm_veip_info_t r{};
        // One id is the wildcard flow that every WAN takes.
        r.connectionId = cid == 6 ? TR142_VEIP_WILDCARD_CONNECTION_ID : cid;
        r.direction = static_cast<omci_rule_dir_t>(pick(3u));
        r.flowId = 10 * cid;
        r.usFilterRule = filter(kVids[cid % 4], cid != 5);
        r.dsFilterRule = filter(kVids[cid % 4], true);
        host::omci::veip_set(&r);
    }
};

// The OMCI manager's L2 and MC/BC flows, DSCP table and MAC limits.
class BridgeWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        switch (pick(6u)) {
        case 0: {
            omci_dm_l2_info_t r{};
            r.connectionId = 30 + pick(3u);
            r.direction = static_cast<omci_rule_dir_t>(pick(3u));
            r.flowId = r.connectionId;
            r.usFilterRule = filter(pick(kVids), true);
            r.dsFilterRule = r.usFilterRule;
            host::omci::l2_set(&r);
            break;
        }
        case 1:
            host::omci::l2_del(30 + pick(3u));
            break;
        case 2: {
            omci_dm_ds_bc_mc_info_t r{};
            r.connectionId = 40 + pick(3u);
            r.isMcRule = pick(2u);
            r.filterRule = filter(pick(kVids), true);
            host::omci::mcbc_set(&r);
            break;
        }
        case 3:
            host::omci::mcbc_del(40 + pick(3u));
            break;
        case 4: {
            omci_dm_qos_dscp2pbit_t t{};
            for (unsigned i = 0; i < sizeof(t.dscp); ++i)
                t.dscp[i] = static_cast<std::uint8_t>(pick(8u));
            host::omci::dscp2pbit_set(&t);
            break;
        }
        default: {
            int group = 0;
            host::omci::maclimit_add(pick(4u), 8, &group);
            host::omci::maclimit_set(group, pick(kVids), 4);
            host::omci::maclimit_del(group, pick(kVids));
        }
        }
    }
};

// User space's WAN interfaces.
class WanWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        static const int vids[] = {-1, 100, 200, 300};
        const unsigned ifIndex = 5 + pick(5u);
        // Each interface keeps its own values, so that an update never
        // strands a connection on values its flow no longer matches.
        const int vid = ifIndex == 9 ? -1 : vids[ifIndex % 4];
        const int type = ifIndex == 9 ? OMCI_MODE_BRIDGE : static_cast<int>(ifIndex % 3);
        const std::string line = std::to_string(ifIndex) + " " + std::to_string(pick(3u)) + " " + std::to_string(vid) +
                                 " -1 " + std::to_string(type) + " " + std::to_string(pick(300u)) + " 0 0";
        host::proc::write("vlm_tr142/wan_info", line);
    }
};

// User space's option and resend writes, among them the options that
// change the VEIP match (TR-247, device_type 1) while flows come and go:
// they are stored without update_waninfo_lock, so a WAN or VEIP delete that
// holds the lock may see the match change between two of its tests and must
// still untie every pair it holds.
class OptionWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        static const char *const match_writes[] = {
            "tr247_set_rule_for_unmatched_veip 1",
            "tr247_set_rule_for_unmatched_veip 0",
            "device_type 0",
            "device_type 2",
            "device_type 1",
        };
        static const char *const writes[] = {
            "tr247_rule_type_for_unmatched_veip 3",
            "tr247_rule_type_for_unmatched_veip 1",
            "specific_rule_for_unmatched_veip 1",
            "specific_rule_for_unmatched_veip 0",
            "rule_type_for_pptp 3",
            "rule_type_for_pptp 1",
            "qos_omci_QueueNum 2",
            "qos_omci_QueueNum 0",
            "ds_ignore_pbit 1",
            "ds_ignore_pbit 0",
            "log_level 1",
            "log_level 3 log_module 0x1f",
        };
        if (pick(8u) == 0) {
            host::proc::write("vlm_tr142/resend_status", pick(2u) ? "resend_reset" : "resend_loop_max 3");
            return;
        }
        if (pick(4u) == 0) {
            host::proc::write("vlm_tr142/options", pick(match_writes));
            return;
        }
        host::proc::write("vlm_tr142/options", pick(writes));
    }
};

// User space's control device.
class IoctlWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        switch (pick(4u)) {
        case 0: {
            vlm_tr142_qos_queues_t q{};
            const unsigned n = pick(5u);
            q.qos_Enable = n > 0;
            q.qos_user_QueueNum = static_cast<std::uint8_t>(n);
            for (unsigned i = 0; i < n; ++i) {
                q.queue[i].enable = 1;
                q.queue[i].type = i == 0 ? STRICT_PRIORITY : WFQ_WRR_PRIORITY;
                q.queue[i].weight = 10 * (1 + pick(10u));
            }
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_SET_QOS_QUEUES, &q);
            break;
        }
        case 1: {
            std::uint32_t count = 0;
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &count);
            break;
        }
        case 2: {
            // Larger than every MC/BC record the other threads can create.
            std::vector<omci_dm_ds_bc_mc_info_t> records(8);
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, records.data());
            break;
        }
        default: {
            wanif_flowq q{};
            q.wanIfidx = 5 + pick(5u);
            host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q);
        }
        }
    }
};

// User space reading the dumps, and the agent coming and going.
class ReaderWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        static const char *const files[] = {"vlm_tr142/options", "vlm_tr142/wan_info", "vlm_tr142/resend_status"};
        switch (pick(4u)) {
        case 0:
            host::agent::send(pick(2u) ? kAgent : kSecondAgent, true);
            break;
        case 1:
            // Keep the agents' queues and the trace from growing without end.
            host::agent::drain(kAgent);
            host::agent::drain(kSecondAgent);
            host::trace_clear();
            break;
        default:
            host::proc::read(pick(files));
        }
    }
};

// ---- the focused mix ----

// Checks the tables after every operation of its owner. The checker takes
// the module's locks, so any state it sees lies between two operations and
// must be consistent.
class CheckedWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        operate();
        checks++;
        auto found = tr142_test::table_violations({true});
        if (found.empty())
            return;
        failed_checks++;
        if (violations.empty()) {
            violations.push_back(std::string("after ") + last_);
            violations.insert(violations.end(), found.begin(), found.end());
            for (const auto &node : tr142_test::table_contents())
                violations.push_back("(tables hold " + node + ")");
        }
    }
    unsigned long checks = 0;
    unsigned long failed_checks = 0;
    std::vector<std::string> violations;

protected:
    virtual void operate() = 0;
    void did(const std::string &what) { last_ = what; }

private:
    std::string last_;
};

// VEIP flows whose VLANs no WAN carries (one untagged), so that each set
// and delete goes through the unmatched-flow passes.
class UnmatchedVeipWorker : public CheckedWorker {
public:
    UnmatchedVeipWorker(const char *name, unsigned seed, unsigned first_id)
        : CheckedWorker(name, seed), first_id_(first_id)
    {
    }

protected:
    void operate() override
    {
        const unsigned cid = first_id_ + pick(3u);
        if (pick(3u) == 0) {
            did("VEIP " + std::to_string(cid) + " delete");
            host::omci::veip_del(cid);
            return;
        }
        omci_dm_veip_info_t r{};
        r.connectionId = cid;
        r.direction = static_cast<omci_rule_dir_t>(pick(3u));
        r.flowId = 10 * cid;
        const bool tagged = cid % 3 != 0;
        r.usFilterRule = filter(700 + 10 * cid, tagged);
        r.dsFilterRule = filter(700 + 10 * cid, true);
        did("VEIP " + std::to_string(cid) + " set, direction " + std::to_string(r.direction));
        host::omci::veip_set(&r);
    }

private:
    unsigned first_id_;
};

// The options the engine's passes read, toggled. The TR-247 rule type is
// left out: changing it while unmatched flows are carried leaves the
// transparent WAN marked after their deletes even from one thread (a fault
// of sequence, not of concurrency, which this mix is not about).
class EngineOptionWorker : public CheckedWorker {
public:
    using CheckedWorker::CheckedWorker;

protected:
    void operate() override
    {
        static const char *const writes[] = {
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
        const char *w = pick(writes);
        did(std::string("options \"") + w + "\"");
        host::proc::write("vlm_tr142/options", w);
    }
};

// The transparent WAN and one routed WAN, rewritten with their own values.
class FocusedWanWorker : public CheckedWorker {
public:
    using CheckedWorker::CheckedWorker;

protected:
    void operate() override
    {
        const bool transparent = pick(2u) == 0;
        const std::string line = transparent ? "9 " + std::to_string(pick(3u)) + " -1 -1 2 0 0 0"
                                             : "6 " + std::to_string(pick(3u)) + " 200 -1 0 0 0 0";
        did("wan_info \"" + line + "\"");
        host::proc::write("vlm_tr142/wan_info", line);
    }
};

// ---- the stop mix ----

// A sender on the agent channel, as every table change is.
class SenderWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        vlm_tr142_nlmsg_interface_carrier_ctrl_t rec{};
        rec.action = pick(2u);
        vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec);
    }
};

// Releases the module's socket and creates it again, as stop and start do.
class SocketCycleWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        vlm_tr142_nl_exit();
        std::this_thread::yield();
        vlm_tr142_nl_init();
        host::agent::send(kAgent, true);
        host::agent::drain(kAgent);
        host::trace_clear();
    }
};

// Checks the tables while the others change them: the checker takes the
// module's locks, so it sees only states between two operations.
class CheckerWorker : public Worker {
public:
    using Worker::Worker;
    void step() override
    {
        auto found = tr142_test::table_violations({true});
        if (!found.empty() && violations.empty()) {
            violations = std::move(found);
            for (const auto &node : tr142_test::table_contents())
                violations.push_back("(tables hold " + node + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> violations;
};

double seconds_from_environment()
{
    const char *s = std::getenv("TR142_STRESS_SECONDS");
    const double v = s ? std::atof(s) : 5.0;
    return v > 0 ? v : 5.0;
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "tr142 stress: FAILED: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "mix";
    if (mode != "mix" && mode != "focused" && mode != "stop")
        return fail("unknown mode \"" + mode + "\" (mix, focused or stop)");
    const double seconds = seconds_from_environment();
    const char *serial_env = std::getenv("TR142_STRESS_SERIAL");
    const bool serial = serial_env != nullptr && std::string(serial_env) == "1";
    host::reset();
    if (vlm_tr142_module_init() != 0)
        return fail("module start returned non-zero");
    host::agent::open(kAgent);
    host::agent::open(kSecondAgent);
    host::agent::send(kAgent, true);

    std::vector<std::unique_ptr<Worker>> workers;
    CheckerWorker *checker = nullptr;
    std::vector<CheckedWorker *> checked;
    if (mode == "mix") {
        workers.push_back(std::make_unique<VeipWorker>("OMCI VEIP", 1));
        workers.push_back(std::make_unique<BridgeWorker>("OMCI L2, MC/BC, DSCP, MAC limits", 2));
        workers.push_back(std::make_unique<WanWorker>("proc wan_info", 3));
        workers.push_back(std::make_unique<OptionWorker>("proc options, resend_status", 4));
        workers.push_back(std::make_unique<IoctlWorker>("ioctls", 5));
        workers.push_back(std::make_unique<ReaderWorker>("proc reads, agent", 6));
        auto checker_owner = std::make_unique<CheckerWorker>("table checks", 7);
        checker = checker_owner.get();
        workers.push_back(std::move(checker_owner));
    } else if (mode == "focused") {
        // The transparent WAN exists from the start, so that unmatched
        // flows have somewhere to go when TR-247 is on.
        host::proc::write("vlm_tr142/wan_info", "9 1 -1 -1 2 0 0 0");
        std::vector<std::unique_ptr<CheckedWorker>> owners;
        owners.push_back(std::make_unique<UnmatchedVeipWorker>("OMCI VEIP, unmatched flows 11-13", 11, 11));
        owners.push_back(std::make_unique<UnmatchedVeipWorker>("OMCI VEIP, unmatched flows 14-16", 12, 14));
        owners.push_back(std::make_unique<EngineOptionWorker>("proc options the engine reads", 13));
        owners.push_back(std::make_unique<EngineOptionWorker>("proc options the engine reads", 14));
        owners.push_back(std::make_unique<UnmatchedVeipWorker>("OMCI VEIP, unmatched flows 17-19", 16, 17));
        owners.push_back(std::make_unique<FocusedWanWorker>("proc wan_info, transparent WAN", 15));
        for (auto &o : owners) {
            checked.push_back(o.get());
            workers.push_back(std::move(o));
        }
    } else {
        for (unsigned i = 0; i < 4; ++i)
            workers.push_back(std::make_unique<SenderWorker>("agent channel sends", 21 + i));
        workers.push_back(std::make_unique<SocketCycleWorker>("socket release and create", 25));
    }

    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<bool> go{false};
    std::mutex done_lock;
    std::condition_variable done_cv;
    unsigned done = 0;

    // A worker stuck past the deadline by this much is taken as a deadlock.
    const auto grace = std::chrono::seconds(60);
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(done_lock);
        if (!done_cv.wait_until(lock, deadline + grace, [&] { return done == workers.size(); })) {
            std::fprintf(stderr,
                         "tr142 stress: FAILED: %u of %zu workers still running %lld s after the deadline "
                         "(deadlock?)\n",
                         static_cast<unsigned>(workers.size() - done), workers.size(),
                         static_cast<long long>(grace.count()));
            std::abort();
        }
    });

    std::vector<std::thread> threads;
    if (serial) {
        // The same operations from one thread, in a random order: a fault
        // that shows here is one of sequence, not a race.
        threads.emplace_back([&] {
            std::minstd_rand rng(99);
            while (Clock::now() < deadline) {
                Worker *worker = workers[rng() % workers.size()].get();
                worker->step();
                worker->operations++;
            }
            std::lock_guard<std::mutex> lock(done_lock);
            done = static_cast<unsigned>(workers.size());
            done_cv.notify_all();
        });
    } else {
        for (auto &w : workers)
            threads.emplace_back([&, worker = w.get()] {
                while (!go.load())
                    std::this_thread::yield();
                while (Clock::now() < deadline) {
                    worker->step();
                    worker->operations++;
                }
                std::lock_guard<std::mutex> lock(done_lock);
                done++;
                done_cv.notify_all();
            });
    }
    go.store(true);
    for (auto &t : threads)
        t.join();
    watchdog.join();

    unsigned long total = 0;
    for (const auto &w : workers) {
        std::printf("tr142 stress: %-36s %lu operations\n", w->name(), w->operations);
        total += w->operations;
    }
    std::printf("tr142 stress: mode %s, %zu threads, %lu operations in %.1f s\n", mode.c_str(), workers.size(), total,
                seconds);

    if (checker != nullptr && !checker->violations.empty())
        return fail("tables inconsistent during the run:\n" + tr142_test::describe_violations(checker->violations));
    unsigned long checks = 0;
    unsigned long failed_checks = 0;
    const CheckedWorker *first_failed = nullptr;
    for (const auto *c : checked) {
        checks += c->checks;
        failed_checks += c->failed_checks;
        if (first_failed == nullptr && !c->violations.empty())
            first_failed = c;
    }
    if (!checked.empty())
        std::printf("tr142 stress: %lu of %lu table checks after an operation failed\n", failed_checks, checks);
    if (first_failed != nullptr)
        return fail("tables inconsistent after an operation of \"" + std::string(first_failed->name()) + "\":\n" +
                    tr142_test::describe_violations(first_failed->violations));
    const auto violations = tr142_test::table_violations({true});
    if (!violations.empty())
        return fail("tables inconsistent after the run:\n" + tr142_test::describe_violations(violations));
    vlm_tr142_module_exit();
    if (host::slab_live() != 0)
        return fail(std::to_string(host::slab_live()) + " allocations left after the module stopped");
    for (const auto &w : workers)
        if (w->operations == 0)
            return fail(std::string("worker \"") + w->name() + "\" made no operation");
    std::printf("1 passed, 0 failed\n");
    return 0;
}
