/*
 * Checks a copied snapshot by plain comparison: each rule collects ids into sets, then tests the
 * rows against them and appends a text line for each mismatch. No lock is taken and no live table
 * is read, so the rules depend on the caller for a consistent copy. The engine rules compare VEIP,
 * connection and WAN rows with one another, while the list rules look for repeated ids within one
 * list. Checking goes on after a violation, so one bad row can give several lines.
 */
#include "table_rules.h"

#include <set>
#include <sstream>

namespace tr142_test {
namespace {

class Report {
public:
    // Keeps a reference to the caller's vector, which must outlive the report.
    explicit Report(std::vector<std::string> &lines) : lines_(lines) {}
    template <typename... Args>
    void add(const Args &...args)
    {
        // A new stream for each line keeps std::hex, used for one of the VEIP messages, from
        // changing the numbers in later lines.
        std::ostringstream out;
        (out << ... << args);
        lines_.push_back(out.str());
    }

private:
    std::vector<std::string> &lines_;
};

// "connection 7", or "specific connection 7" for one made by the specific rule.
std::string connection_name(const tr142sim::SnapConnection &c)
{
    std::ostringstream out;
    out << (c.specific_rule ? "specific connection " : "connection ") << c.connectionId;
    return out.str();
}

void check_veips(const tr142sim::TableSnapshot &s, const InvariantOptions &options, Report &report)
{
    std::set<std::uint32_t> seen;
    std::set<std::uint32_t> connected;
    for (const auto &c : s.connections)
        connected.insert(c.connectionId);
    for (const auto &n : s.veips) {
        const std::uint32_t id = n.info.connectionId;
        if (!seen.insert(id).second)
            report.add("VEIP list: two nodes for connectionId ", id);
        // The conversion to unsigned makes the value print as a number even if the field is a
        // character-sized type.
        if (n.is_match_waninfo > 1)
            report.add("VEIP ", id, ": is_match_waninfo is ", unsigned(n.is_match_waninfo));
        // The mask keeps every bit above the lowest two: 0x5 leaves 4 and is reported, while 0 to
        // 3 pass.
        if ((n.isRuleCfg & ~kRuleTypeAll) != 0)
            report.add("VEIP ", id, ": isRuleCfg 0x", std::hex, unsigned(n.isRuleCfg), " has unknown bits");
        const bool has_connection = connected.count(id) != 0;
        // Works in both directions: a matched VEIP without a connection and a connection whose
        // VEIP is not marked as matched are both violations.
        if ((n.is_match_waninfo != 0) != has_connection)
            report.add("VEIP ", id, ": is_match_waninfo ", unsigned(n.is_match_waninfo), " but ",
                       has_connection ? "a connection exists" : "no connection exists");
        // Required one way only: an unmatched VEIP may have the SMUX bit set, but a matched one
        // with isRuleCfg 2 is reported.
        if (n.is_match_waninfo != 0 && (n.isRuleCfg & kRuleTypeSmux) == 0)
            report.add("VEIP ", id, ": matched but its SMUX bit is clear");
    }
    // From here on seen holds every VEIP id, which the strict check needs to find connections
    // without a VEIP node.
    if (!options.strict)
        return;
    for (const auto &c : s.connections)
        if (seen.count(c.connectionId) == 0)
            report.add(connection_name(c), ": no VEIP node has its id");
}

// A WAN entry goes only once nothing holds it: every WAN a connection holds
// has its entry.
void check_connections(const tr142sim::TableSnapshot &s, Report &report)
{
    std::set<std::uint32_t> seen;
    std::set<std::uint32_t> wan_ids;
    for (const auto &w : s.wans)
        wan_ids.insert(w.ifIndex);
    for (const auto &c : s.connections) {
        const std::string name = connection_name(c);
        if (!seen.insert(c.connectionId).second)
            report.add("connection list: two connections for connectionId ", c.connectionId);
        if (c.ifIndexes.empty())
            report.add(name, ": holds no ifIndex");
        // Starts empty for each connection, since different connections may hold the same ifIndex
        // but one connection may not hold it twice.
        std::set<std::uint32_t> own;
        for (std::uint32_t i : c.ifIndexes) {
            if (!own.insert(i).second)
                report.add(name, ": ifIndex ", i, " held twice");
            if (wan_ids.count(i) == 0)
                report.add(name, ": holds ifIndex ", i, " that has no WAN entry");
        }
        if (c.valid_queue_num < 1 || c.valid_queue_num > VLM_TR142_FLOW_NUM_MAX)
            report.add(name, ": valid_queue_num ", c.valid_queue_num);
        if (c.specific_rule > 1)
            report.add(name, ": specific_rule ", unsigned(c.specific_rule));
    }
}

// A WAN's isRuleCfg byte has two writers: the connection list (1 while a
// connection holds the WAN) and, for the transparent WAN only, the UNI port
// type switch (1 while unmatched VEIP flows carry transparent rules). Each
// writer sets and clears the byte on its own transitions without looking at
// the other, so on the transparent WAN, while exactly one of the two claims
// the byte, the last writer decides and either value is consistent.
void check_wans(const tr142sim::TableSnapshot &s, Report &report)
{
    std::set<std::uint32_t> seen;
    std::set<std::uint32_t> held;
    for (const auto &c : s.connections)
        held.insert(c.ifIndexes.begin(), c.ifIndexes.end());
    // Points at the first bridge entry with vid and pri both -1. It is compared by address below,
    // so a second entry with the same values is judged as an ordinary WAN.
    const tr142sim::SnapWan *transparent = nullptr;
    for (const auto &w : s.wans)
        if (w.type == OMCI_MODE_BRIDGE && w.vid == -1 && w.pri == -1) {
            transparent = &w;
            break;
        }
    // Counts the VEIP flows that matched no WAN but still have some rule bit set.
    std::size_t carried = 0;
    for (const auto &n : s.veips)
        if (n.is_match_waninfo == 0 && n.isRuleCfg != 0)
            ++carried;
    for (const auto &w : s.wans) {
        if (!seen.insert(w.ifIndex).second)
            report.add("WAN table: two entries for ifIndex ", w.ifIndex);
        if (w.isRuleCfg > 1) {
            report.add("WAN ", w.ifIndex, ": isRuleCfg is ", unsigned(w.isRuleCfg));
            // The value is already reported as out of range, so comparing it with the expected 0
            // or 1 would only repeat the complaint.
            continue;
        }
        const bool by_connection = held.count(w.ifIndex) != 0;
        const bool by_transparent = &w == transparent && carried > 0;
        // Skips the transparent WAN when just one side claims it, for example held by a connection
        // with carried at 0. With both claims the byte must be 1, with neither it must be 0.
        if (&w == transparent && by_connection != by_transparent)
            continue;
        // For a WAN other than the transparent one, by_transparent is false, so this comes down to
        // whether a connection holds it.
        const unsigned expected = by_connection || by_transparent ? 1u : 0u;
        if (w.isRuleCfg != expected)
            report.add("WAN ", w.ifIndex, ": isRuleCfg ", unsigned(w.isRuleCfg), ", expected ", expected,
                       " (held by a connection: ", by_connection ? "yes" : "no", ", transparent WAN carrying ", carried,
                       " unmatched VEIP flows: ", &w == transparent ? "yes" : "no", ")");
    }
}

// Works for any record with a connectionId. Each repeat after the first gets its own line, so
// three nodes with id 10 give two lines.
template <typename Record>
void check_unique_keys(const std::vector<Record> &records, const char *name, Report &report)
{
    std::set<std::uint32_t> seen;
    for (const auto &r : records)
        if (!seen.insert(r.connectionId).second)
            report.add(name, ": two nodes for connectionId ", r.connectionId);
}

} // namespace

std::vector<std::string> engine_violations(const tr142sim::TableSnapshot &s, const InvariantOptions &options)
{
    std::vector<std::string> lines;
    // Writes straight into lines, so the checks' messages are returned in the order the checks
    // run.
    Report report(lines);
    check_veips(s, options, report);
    check_connections(s, report);
    check_wans(s, report);
    return lines;
}

std::vector<std::string> list_violations(const tr142sim::TableSnapshot &s)
{
    std::vector<std::string> lines;
    Report report(lines);
    check_unique_keys(s.l2, "L2 list", report);
    check_unique_keys(s.mcbc, "MC/BC list", report);
    return lines;
}

} // namespace tr142_test
