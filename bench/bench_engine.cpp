// Cost of the connection engine's two roads against populated tables: a VEIP
// flow set and deleted again, and a WAN interface added and deleted again.
// Each benchmark reports the time of one set+delete (or add+delete) pair and
// the agent messages it caused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_tables.h"

namespace {

using namespace tr142_bench;

void report(benchmark::State &state, const Tables &t, std::size_t messages)
{
    state.counters["msgs/op"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
    state.counters["veips"] = t.flows();
    state.counters["wans"] = t.wans();
}

// A new flow for the first WAN's VLAN, set and deleted again.
void BM_VeipSetDelete(benchmark::State &state)
{
    Tables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const unsigned id = static_cast<unsigned>(t.flows() + 1);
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
