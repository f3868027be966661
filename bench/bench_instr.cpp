// Instruction counts of the connection engine's events, for callgrind.
//
//   bench_instr EVENT FLOWS WANS CYCLES   one event, run CYCLES times
//   bench_instr growth FLOWS WANS CYCLES  VEIP set/delete and WAN add/delete
//                                         cycles; fails when the live
//                                         allocation count moves
//
// Run the first form under `valgrind --tool=callgrind --collect-atstart=no`:
// only the events themselves are collected (CALLGRIND_TOGGLE_COLLECT around
// each one), never the table setup, the agent's draining or the teardown.
// scripts/bench-instr.sh keeps the module's own functions of the profile
// and prints the table. Outside valgrind the toggles do nothing.
//
// Tables: WANS routed WANs (VLANs 100 up) and FLOWS VEIP flows spread evenly
// over them, each flow matching exactly one WAN; logging off.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_tables.h"

namespace {

using namespace tr142_bench;

std::string wan_line(unsigned ifIndex, int action, int vid)
{
    return std::to_string(ifIndex) + " " + std::to_string(action) + " " + std::to_string(vid) + " -1 " +
           std::to_string(OMCI_MODE_IPOE) + " 0 0 0";
}

void wan_write(const std::string &line)
{
    host::proc::write("vlm_tr142/wan_info", line);
}

omci_dm_l2_info_t l2_record(unsigned connectionId)
{
    omci_dm_l2_info_t r{};
    r.connectionId = connectionId;
    r.flowId = 7000;
    r.direction = OMCI_RULE_DIR_BOTH;
    r.ingressPortMask = 0x1;
    r.usFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    r.usFilterRule.innerTagVid = 900;
    r.dsFilterRule.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    r.dsFilterRule.innerTagVid = 900;
    return r;
}

vlm_tr142_qos_queues_t four_queues()
{
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = 1;
    q.qos_user_QueueNum = 4;
    for (int i = 0; i < 4; i++) {
        q.queue[i].enable = 1;
        q.queue[i].type = WFQ_WRR_PRIORITY;
        q.queue[i].weight = 25;
    }
    return q;
}

// One event of the table, on tables t: what it does, and the messages it
// caused.
void run_event(const std::string &event, Tables &t)
{
    if (event == "veip") {
        // A new flow for the first WAN's VLAN, set and deleted again.
        const unsigned id = static_cast<unsigned>(t.flows() + 1);
        omci_dm_veip_info_t rec = flow_for_vid(id, kFirstVid);
        CALLGRIND_TOGGLE_COLLECT;
        host::omci::veip_set(&rec);
        host::omci::veip_del(id);
        CALLGRIND_TOGGLE_COLLECT;
    } else if (event == "wan") {
        // A second WAN for the first WAN's VLAN: it takes every flow of that
        // VLAN while it exists.
        const std::string add = wan_line(static_cast<unsigned>(t.wans() + 1), TR142_ACTION_ADD, kFirstVid);
        const std::string del = wan_line(static_cast<unsigned>(t.wans() + 1), TR142_ACTION_DELETE, kFirstVid);
        CALLGRIND_TOGGLE_COLLECT;
        wan_write(add);
        wan_write(del);
        CALLGRIND_TOGGLE_COLLECT;
    } else if (event == "wanupd") {
        const std::string upd = wan_line(1, TR142_ACTION_UPDATE, kFirstVid);
        CALLGRIND_TOGGLE_COLLECT;
        wan_write(upd);
        CALLGRIND_TOGGLE_COLLECT;
    } else if (event == "l2") {
        omci_dm_l2_info_t rec = l2_record(50000);
        CALLGRIND_TOGGLE_COLLECT;
        host::omci::l2_set(&rec);
        host::omci::l2_del(rec.connectionId);
        CALLGRIND_TOGGLE_COLLECT;
    } else if (event == "qos") {
        const vlm_tr142_qos_queues_t four = four_queues();
        const vlm_tr142_qos_queues_t one{};
        CALLGRIND_TOGGLE_COLLECT;
        vlm_tr142_qos_queue_info_update(&four);
        vlm_tr142_qos_queue_info_update(&one);
        CALLGRIND_TOGGLE_COLLECT;
    } else {
        check(false, "unknown event (veip, wan, wanupd, l2, qos, growth)");
    }
}

// Cycles of a VEIP set and delete and of a WAN add and delete leave as many
// live allocations as there were before them.
int growth(Tables &t, long cycles)
{
    const std::size_t before = host::slab_live();
    for (long i = 0; i < cycles; i++) {
        run_event("veip", t);
        run_event("wan", t);
        if (i % 256 == 0)
            t.settle();
    }
    t.settle();
    const std::size_t after = host::slab_live();
    std::printf("growth cycles=%ld live_before=%zu live_after=%zu %s\n", cycles, before, after,
                after == before ? "pass" : "FAIL");
    return after == before ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    check(argc == 5, "usage: bench_instr EVENT FLOWS WANS CYCLES");
    const std::string event = argv[1];
    const int flows = std::atoi(argv[2]);
    const int wans = std::atoi(argv[3]);
    const long cycles = std::atol(argv[4]);
    check(flows > 0 && wans > 0 && cycles > 0, "FLOWS, WANS and CYCLES must be positive");

    int rc = 0;
    {
        Tables t(flows, wans);
        // Every WAN is routed, so this changes nothing already tied; the L2
        // events then install both kinds of rule.
        WRITE_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp, TR142_RULE_TYPE_ALL);
        if (event == "growth") {
            rc = growth(t, cycles);
        } else {
            std::size_t messages = 0;
            for (long i = 0; i < cycles; i++) {
                run_event(event, t);
                messages += t.settle();
            }
            std::printf("event=%s flows=%d wans=%d cycles=%ld messages=%zu\n", event.c_str(), flows, wans, cycles,
                        messages);
        }
    }
    check(host::slab_live() == 0, "allocations left after unload");
    return rc;
}
