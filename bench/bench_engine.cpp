// Cost of the connection engine's two roads against populated tables: a VEIP
// flow set and deleted again, and a WAN interface added and deleted again.
// Each benchmark reports the time of one set+delete (or add+delete) pair and
// the agent messages it caused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "records.h"
#include "vlm_tr142_module.h"

namespace {

constexpr int kAgentPort = host::agent::kDefaultPort;
constexpr int kFirstVid = 100;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_engine: %s\n", what);
        std::abort();
    }
}

// A loaded module with `wans` routed WANs (VLANs 100 up) and `veips` flows
// spread evenly over them, each flow matching exactly one WAN.
class Tables {
public:
    Tables(int veips, int wans) : veips_(veips), wans_(wans)
    {
        host::reset();
        check(vlm_tr142_module_init() == 0, "module start");
        // The engine, not the log, is measured.
        WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_OFF);
        host::agent::open(kAgentPort);
        check(host::agent::send(kAgentPort), "agent registration");
        for (int i = 0; i < wans; i++)
            check(vlm_tr142_waninfo_update(static_cast<unsigned>(i + 1), TR142_ACTION_ADD, kFirstVid + i, -1,
                                           OMCI_MODE_IPOE, 0, 0, 0) == 0,
                  "WAN add");
        for (int i = 0; i < veips; i++) {
            const auto cid = static_cast<unsigned>(i + 1);
            omci_dm_veip_info_t rec = tr142_test::veip_vid(cid, 1000 + cid, kFirstVid + i % wans);
            check(host::omci::veip_set(&rec) == 0, "VEIP set");
        }
        settle();
    }
    ~Tables()
    {
        vlm_tr142_module_exit();
        host::reset();
    }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;

    // Messages the agent received since the last call; also bounds the
    // trace, which keeps every event.
    std::size_t settle()
    {
        const std::size_t n = host::agent::drain(kAgentPort).size();
        host::trace_clear();
        return n;
    }
    int veips() const { return veips_; }
    int wans() const { return wans_; }

private:
    int veips_;
    int wans_;
};

void report(benchmark::State &state, const Tables &t, std::size_t messages)
{
    state.counters["msgs/op"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
    state.counters["veips"] = t.veips();
    state.counters["wans"] = t.wans();
}

// A new flow for the first WAN's VLAN, set and deleted again.
void BM_VeipSetDelete(benchmark::State &state)
{
    Tables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const unsigned id = static_cast<unsigned>(t.veips() + 1);
    std::size_t messages = 0;
    for (auto _ : state) {
        omci_dm_veip_info_t rec = tr142_test::veip_vid(id, 1000 + id, kFirstVid);
        host::omci::veip_set(&rec);
        host::omci::veip_del(id);
        state.PauseTiming();
        messages += t.settle();
        state.ResumeTiming();
    }
    report(state, t, messages);
}

// A second WAN for the first WAN's VLAN: it takes every flow of that VLAN
// while it exists.
void BM_WanAddDelete(benchmark::State &state)
{
    Tables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const unsigned ifIndex = static_cast<unsigned>(t.wans() + 1);
    std::size_t messages = 0;
    for (auto _ : state) {
        vlm_tr142_waninfo_update(ifIndex, TR142_ACTION_ADD, kFirstVid, -1, OMCI_MODE_IPOE, 0, 0, 0);
        vlm_tr142_waninfo_update(ifIndex, TR142_ACTION_DELETE, 0, 0, 0, 0, 0, 0);
        state.PauseTiming();
        messages += t.settle();
        state.ResumeTiming();
    }
    report(state, t, messages);
}

// Realistic tables, and eight times that.
BENCHMARK(BM_VeipSetDelete)->Args({32, 8})->Args({256, 32})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WanAddDelete)->Args({32, 8})->Args({256, 32})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
