// The populated tables both engine benchmarks measure against: a loaded
// module with `wans` routed WANs (VLANs 100 up) and `flows` VEIP flows spread
// evenly over them, each flow matching exactly one WAN, logging off.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "records.h"
#include "vlm_tr142_module.h"

namespace tr142_bench {

constexpr int kAgentPort = host::agent::kDefaultPort;
constexpr int kFirstVid = 100;

// A benchmark whose setup failed measures nothing: stop at once.
inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark setup: %s\n", what);
        std::exit(2);
    }
}

// The flow of connection id `connectionId` on the WAN with VLAN `vid`.
inline omci_dm_veip_info_t flow_for_vid(unsigned connectionId, int vid)
{
    return tr142_test::veip_vid(connectionId, 1000 + connectionId, static_cast<unsigned>(vid));
}

class Tables {
public:
    // The agent reads as messages arrive, so no change is slowed by retries.
    Tables(int flows, int wans) : flows_(flows), wans_(wans)
    {
        host::reset();
        check(vlm_tr142_module_init() == 0, "module start");
        // The engine, not the log, is measured.
        WRITE_ONCE(g_vlm_tr142_ctrl.log_level, TR142_LOG_LEVEL_OFF);
        host::agent::open(kAgentPort, host::agent::Socket{true, 0});
        check(host::agent::send(kAgentPort), "agent registration");
        for (int i = 0; i < wans; i++)
            check(vlm_tr142_waninfo_update(static_cast<unsigned>(i + 1), TR142_ACTION_ADD, kFirstVid + i, -1,
                                           OMCI_MODE_IPOE, 0, 0, 0) == 0,
                  "WAN add");
        for (int i = 0; i < flows; i++) {
            omci_dm_veip_info_t rec = flow_for_vid(static_cast<unsigned>(i + 1), kFirstVid + i % wans);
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
    int flows() const { return flows_; }
    int wans() const { return wans_; }

private:
    int flows_;
    int wans_;
};

} // namespace tr142_bench
