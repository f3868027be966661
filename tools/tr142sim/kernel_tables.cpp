/*
 * Turns the flat, fixed-capacity record of the module's tables into a TableSnapshot with vectors
 * that hold only the entries in use. Each table goes through the same steps: its count is clamped
 * to the record's capacity, then its entries are copied by field or, for structures carried as raw
 * bytes, by memcpy. Connections also pick up their WAN interface indexes from one shared list of
 * ties. Compile-time checks tie the record's size constants to the types that receive the bytes.
 */
#include "kernel_tables.h"

#include <algorithm>
#include <cstring>

namespace tr142sim {

// A mismatch here stops the build, because the memcpy calls below take their length from the
// destination type.
static_assert(sizeof(tr142k_tables) == TR142K_TABLES_SIZE);
static_assert(TR142K_TABLES_VEIP_INFO_SIZE == sizeof(omci_dm_veip_info_t));
static_assert(TR142K_TABLES_VLAN_RULE_SIZE == sizeof(vlm_tr142_vlan_rule_t));
static_assert(TR142K_TABLES_L2_INFO_SIZE == sizeof(omci_dm_l2_info_t));
static_assert(TR142K_TABLES_MCBC_INFO_SIZE == sizeof(omci_dm_ds_bc_mc_info_t));
static_assert(TR142K_TABLES_QOS_SIZE == sizeof(vlm_tr142_qos_queues_t));
static_assert(TR142K_TABLES_FLOWS == VLM_TR142_FLOW_NUM_MAX);

TableSnapshot tables_from_record(const tr142k_tables &t, std::vector<std::string> *short_tables)
{
    // Clamps a count before it bounds a loop: 6 entries with room for 4 adds a line saying 4 of 6
    // are held and returns 4. A null `short_tables` drops the line but still clamps.
    auto fits = [short_tables](const char *what, std::uint32_t n, std::uint32_t max) {
        if (n > max && short_tables)
            short_tables->push_back("the copy of the module's tables holds " + std::to_string(max) + " of its " +
                                    std::to_string(n) + " " + what);
        return std::min(n, max);
    };
    TableSnapshot s;
    s.options.tr247 = t.tr247_set_rule_for_unmatched_veip;
    s.options.tr247_rule_type = t.tr247_rule_type_for_unmatched_veip;
    s.options.specific_rule = t.specific_rule_for_unmatched_veip;
    s.options.rule_type_for_pptp = t.rule_type_for_pptp;
    s.options.device_type = t.device_type;
    s.nl_pid = t.nl_pid;
    const std::uint32_t nwans = fits("WANs", t.nwans, TR142K_TABLES_MAX_WANS);
    for (std::uint32_t i = 0; i < nwans; ++i) {
        const tr142k_tables_wan &w = t.wans[i];
        s.wans.push_back(SnapWan{w.ifIndex, w.vid, w.pri, w.type, w.mvid, w.isRuleCfg});
    }
    const std::uint32_t nveips = fits("VEIP records", t.nveips, TR142K_TABLES_MAX_VEIPS);
    for (std::uint32_t i = 0; i < nveips; ++i) {
        SnapVeip v;
        std::memcpy(&v.info, t.veips[i].info, sizeof v.info);
        v.is_match_waninfo = t.veips[i].is_match_waninfo;
        v.isRuleCfg = t.veips[i].isRuleCfg;
        s.veips.push_back(v);
    }
    const std::uint32_t ties = fits("ties of connections to WANs", t.nties, TR142K_TABLES_MAX_TIES);
    const std::uint32_t nconnections = fits("connections", t.nconnections, TR142K_TABLES_MAX_CONNECTIONS);
    for (std::uint32_t i = 0; i < nconnections; ++i) {
        const tr142k_tables_connection &c = t.connections[i];
        SnapConnection sc;
        sc.connectionId = c.connectionId;
        sc.specific_rule = static_cast<std::uint8_t>(c.specific_rule);
        sc.valid_queue_num = c.valid_queue_num;
        // The flow array has its own limit, so flowIds can be shorter than valid_queue_num, which
        // is kept as recorded.
        for (std::uint32_t f = 0; f < c.valid_queue_num && f < TR142K_TABLES_FLOWS; ++f)
            sc.flowIds.push_back(c.flowIds[f]);
        std::memcpy(&sc.vlan_rule, c.vlan_rule, sizeof sc.vlan_rule);
        // A connection owns the run of `nties` entries from `first_tie`: 3 and 2 select ties[3]
        // and ties[4]. If only 4 ties were copied, the loop stops after ties[3].
        for (std::uint32_t k = c.first_tie; k < ties && k - c.first_tie < c.nties; ++k)
            sc.ifIndexes.push_back(t.ties[k]);
        s.connections.push_back(std::move(sc));
    }
    const std::uint32_t nl2 = fits("L2 records", t.nl2, TR142K_TABLES_MAX_L2);
    for (std::uint32_t i = 0; i < nl2; ++i) {
        omci_dm_l2_info_t l;
        std::memcpy(&l, t.l2[i], sizeof l);
        s.l2.push_back(l);
    }
    const std::uint32_t nmcbc = fits("MC/BC records", t.nmcbc, TR142K_TABLES_MAX_MCBC);
    for (std::uint32_t i = 0; i < nmcbc; ++i) {
        omci_dm_ds_bc_mc_info_t m;
        std::memcpy(&m, t.mcbc[i], sizeof m);
        s.mcbc.push_back(m);
    }
    std::memcpy(&s.qos, t.qos, sizeof s.qos);
    s.queues_in_use = t.queues_in_use;
    return s;
}

} // namespace tr142sim
