/*
 * Takes the module through one fuzz input: host reset and module start, a fixed set of table
 * entries, consistency checks, then a stop that counts leftover allocations. A failed check ends
 * in fail(), which does not return, so callers need no error path. start() has to run before
 * populate() and check(), and stop() comes last.
 */
#include "fuzz_support.h"
#include "records.h"

#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "invariants.h"
#include "vlm_tr142_module.h"

namespace tr142_fuzz {

void fail(const std::string &message)
{
    std::fprintf(stderr, "tr142 fuzz: %s\n", message.c_str());
    std::abort();
}

void start()
{
    host::reset();
    // TR142_FUZZ_ECHO=1 shows the module's log while replaying an input.
    static const bool echo = std::getenv("TR142_FUZZ_ECHO") != nullptr;
    // The environment is read once per process, but the setting is applied again on each start,
    // before the module's init runs.
    host::set_echo_log(echo);
    vlm_tr142_module_init();
}

std::vector<std::string> violations()
{
    return tr142_test::table_violations();
}

void check(const std::string &after, const std::vector<std::string> &found)
{
    if (!found.empty())
        fail("tables inconsistent after " + after + ":\n" + tr142_test::describe_violations(found));
}

void check(const std::string &after)
{
    check(after, violations());
}

void stop()
{
    host::fail_clear();
    host::sw::clear_results();
    vlm_tr142_module_exit();
    if (host::slab_live() != 0)
        fail(std::to_string(host::slab_live()) + " allocations left after the module stopped");
}

void populate()
{
    host::agent::open(host::agent::kDefaultPort);
    host::agent::send(host::agent::kDefaultPort, true);
    host::proc::write("vlm_tr142/wan_info", "5 1 100 -1 1 0 0 0");
    host::proc::write("vlm_tr142/wan_info", "9 1 -1 -1 2 0 0 0");
    // VLAN 100 is also in the line for WAN 5, while the 200 used below is in neither WAN line.
    omci_dm_veip_info_t connected = tr142_test::tagged_veip(1, 10, 100);
    host::omci::veip_set(&connected);
    omci_dm_veip_info_t unmatched = tr142_test::tagged_veip(2, 20, 200);
    host::omci::veip_set(&unmatched);
    omci_dm_l2_info_t l2{};
    l2.connectionId = 30;
    l2.direction = OMCI_RULE_DIR_BOTH;
    l2.flowId = 300;
    host::omci::l2_set(&l2);
    // The low bit picks the kind: 40 gives isMcRule 0 and flow 400, 41 gives isMcRule 1 and flow
    // 410.
    for (unsigned cid : {40u, 41u}) {
        omci_dm_ds_bc_mc_info_t mc{};
        mc.connectionId = cid;
        mc.isMcRule = cid & 1;
        mc.filterRule.flowId = cid * 10;
        host::omci::mcbc_set(&mc);
    }
    check("the fixed setup");
}

} // namespace tr142_fuzz
