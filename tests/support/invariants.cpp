/*
 * Walks the module's live linked lists into vectors of node pointers and checks them in two ways:
 * copies of the nodes go through the shared table rules, while key lookups, WAN counts and ties
 * are tested on the nodes themselves. The pointers are used only inside the scope that holds
 * update_waninfo_lock, so reading and checking share one lock hold. The L2 and MC/BC lists follow
 * under their own locks, one after the other and never nested. Problems become text lines gathered
 * in a Report; the contents and size readers reuse the same walks but drop what those report.
 */
#include "invariants.h"

#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include "vlm_tr142_module.h"

namespace tr142_test {
namespace {

// Far more nodes than any test creates: a walk that gets this far is looping.
constexpr std::size_t kWalkLimit = 1u << 20;

class Report {
public:
    template <typename... Args>
    void add(const Args &...args)
    {
        std::ostringstream out;
        (out << ... << args);
        lines_.push_back(out.str());
    }
    // Moves the lines out, so this is the last call on a report.
    std::vector<std::string> take() { return std::move(lines_); }

private:
    std::vector<std::string> lines_;
};

// The nodes of one list, head to tail, after checking that every link is
// answered by its neighbour; a broken or endless list is reported and yields
// the nodes seen up to the break.
template <typename T, std::size_t Offset>
std::vector<T *> nodes_of(list_head *head, const char *name, Report &report)
{
    std::vector<T *> out;
    // Null links mean the head was never set up, and the walk below would follow them. An
    // initialised empty list has its head pointing at itself and returns no nodes without a
    // report.
    if (head->next == nullptr || head->prev == nullptr) {
        report.add(name, ": list head not initialised");
        return out;
    }
    list_head *pos = head;
    for (std::size_t n = 0;; ++n) {
        list_head *next = pos->next;
        // This test comes before the end test so that the link from the last node back to the head
        // is checked too. n is the number of nodes accepted so far: 0 means the head's own link is
        // broken, 2 means the link leaving the second node is.
        if (next == nullptr || next->prev != pos) {
            report.add(name, ": broken link after node ", n);
            return out;
        }
        if (next == head)
            return out;
        // Bounds both the time and the memory of the walk: once 1048576 nodes are stored, no
        // further one is added.
        if (n >= kWalkLimit) {
            report.add(name, ": list does not end");
            return out;
        }
        out.push_back(kernel_list::entry_of<T, Offset>(next));
        pos = next;
    }
}

// The offset has to be a compile-time constant to serve as a template argument. Naming the type
// once here keeps it from being paired with the offset of another type's member.
#define TR142_NODES(head, type, member, name, report) (nodes_of<type, offsetof(type, member)>((head), (name), (report)))

// Holds pointers to the live nodes, not copies, so a view must not be used after the lock it was
// read under is released.
struct EngineView {
    std::vector<vlm_tr142_veipinfo_list_t *> veips;
    std::vector<vlm_tr142_connection_list_t *> connections;
    std::vector<vlm_tr142_waninfo_list_t *> wans;
    // ifIndexes of each connection, in list order.
    std::map<const vlm_tr142_connection_list_t *, std::vector<std::uint32_t>> ifindexes;
};

// Takes no lock itself: the caller holds update_waninfo_lock. A broken list leaves only its
// leading nodes in the view, so later checks can add follow-on lines, such as WAN counts that no
// longer agree.
EngineView read_engine(Report &report)
{
    EngineView v;
    v.veips = TR142_NODES(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list, "VEIP list", report);
    v.connections =
        TR142_NODES(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list, "connection list", report);
    v.wans = TR142_NODES(&g_vlm_tr142_waninfo.list, vlm_tr142_waninfo_list_t, list, "WAN table", report);
    for (auto *c : v.connections) {
        // Creates the entry even for a connection whose list is empty, so the later lookups with
        // at() do not throw.
        std::vector<std::uint32_t> &ids = v.ifindexes[c];
        std::ostringstream name;
        name << "ifIndex list of connection " << c->connectionId;
        for (auto *i : TR142_NODES(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list, name.str().c_str(), report))
            ids.push_back(i->ifIndex);
    }
    return v;
}

// "connection 7", or "specific connection 7" for one made by the specific rule.
std::string connection_name(const vlm_tr142_connection_list_t *c)
{
    std::ostringstream out;
    out << (c->specific_rule ? "specific connection " : "connection ") << c->connectionId;
    return out.str();
}

// The table rules carry their own copies of these values because they do not include the module's
// header. This stops the build if the two drift apart.
static_assert(kRuleTypeSmux == TR142_RULE_TYPE_SMUX && kRuleTypeAll == TR142_RULE_TYPE_ALL,
              "the table rules know the module's rule types");

// The engine's tables in the form their debugfs files give, for the rules
// every test program shares.
tr142sim::TableSnapshot snapshot_of(const EngineView &v)
{
    // Rows are copied in list order with duplicates kept, because the rules themselves look for
    // duplicates.
    tr142sim::TableSnapshot s;
    for (const auto *n : v.veips) {
        tr142sim::SnapVeip out;
        out.info = n->veip_info;
        out.is_match_waninfo = n->is_match_waninfo;
        out.isRuleCfg = n->isRuleCfg;
        s.veips.push_back(out);
    }
    for (const auto *c : v.connections) {
        tr142sim::SnapConnection out;
        out.connectionId = c->connectionId;
        out.specific_rule = c->specific_rule;
        out.valid_queue_num = c->valid_queue_num;
        out.ifIndexes = v.ifindexes.at(c);
        s.connections.push_back(std::move(out));
    }
    for (const auto *w : v.wans) {
        tr142sim::SnapWan out;
        out.ifIndex = w->ifIndex;
        out.vid = w->vid;
        out.pri = w->pri;
        out.type = w->type;
        out.mvid = w->mvid;
        out.isRuleCfg = w->isRuleCfg;
        s.wans.push_back(out);
    }
    return s;
}

// The lookups by key find the first node of every key, and each WAN entry's
// kept counts agree with the connections that hold its ifIndex.
void check_index(const EngineView &v, Report &report) REQUIRES(update_waninfo_lock)
{
    // Only the first node of each key is compared with the lookup. With two nodes for id 7, the
    // lookup must return the first; the second is skipped here, and the table rules report it as a
    // duplicate.
    std::set<std::uint32_t> seen;
    for (auto *n : v.veips)
        if (seen.insert(n->veip_info.connectionId).second && vlm_tr142_veip_entry_get(n->veip_info.connectionId) != n)
            report.add("VEIP ", n->veip_info.connectionId, ": not found by its id");
    // Connections use the same ids as VEIP nodes, so without this reset connection 3 would go
    // unchecked after VEIP 3.
    seen.clear();
    for (auto *c : v.connections)
        if (seen.insert(c->connectionId).second && vlm_tr142_connection_entry_get(c->connectionId) != c)
            report.add(connection_name(c), ": not found by its id");
    seen.clear();
    for (auto *w : v.wans) {
        if (!seen.insert(w->ifIndex).second)
            continue;
        if (vlm_tr142_waninfo_entry_get(w->ifIndex) != w)
            report.add("WAN ", w->ifIndex, ": not found by its ifIndex");
        // Recounts from the connections what the entry keeps. If connections with 2 and 3 queues
        // both hold ifIndex 5, WAN 5 must keep 2 connections and 5 flows. A connection that lists
        // the ifIndex twice counts twice.
        std::uint32_t holders = 0;
        std::uint32_t flows = 0;
        for (const auto *c : v.connections)
            for (std::uint32_t i : v.ifindexes.at(c))
                if (i == w->ifIndex) {
                    holders++;
                    flows += c->valid_queue_num;
                }
        if (w->conn_num != holders || w->flow_num != flows)
            report.add("WAN ", w->ifIndex, ": keeps ", w->conn_num, " connections with ", w->flow_num,
                       " flows, the connection list has ", holders, " with ", flows);
    }
}

// Each WAN entry's ties are exactly the connections' nodes for its ifIndex.
void check_ties(const EngineView &v, Report &report) REQUIRES(update_waninfo_lock)
{
    std::map<const vlm_tr142_waninfo_list_t *, std::set<const vlm_tr142_ifIndex_list_t *>> held;
    for (auto *w : v.wans)
        held[w];
    for (auto *c : v.connections) {
        std::ostringstream name;
        name << "ifIndex list of connection " << c->connectionId;
        Report ignored; // read_engine told of a broken list already
        for (auto *n : TR142_NODES(&c->ifIndex_list, vlm_tr142_ifIndex_list_t, list, name.str().c_str(), ignored)) {
            // The lookup decides which entry should own the node, so where two entries share an
            // ifIndex, the one it returns is expected to have the ties.
            vlm_tr142_waninfo_list_t *entry = vlm_tr142_waninfo_entry_get(n->ifIndex);
            if (entry == nullptr)
                continue; // the table rules tell of a held WAN without its entry
            // Both back pointers must be right. A wrongly tied node is left out of the expected
            // set, so a WAN whose chain contains it is reported below as well.
            if (n->wan != entry || n->conn != c)
                report.add(connection_name(c), ": its node for ifIndex ", n->ifIndex,
                           " is not tied to that WAN entry and this connection");
            else
                held[entry].insert(n);
        }
    }
    for (auto *w : v.wans) {
        std::set<const vlm_tr142_ifIndex_list_t *> ties;
        // Counts steps, not distinct nodes: in a chain that loops over two nodes the set stays at
        // size 2, and only this counter reaches the limit.
        std::size_t n = 0;
        for (auto *t : hlist_entries(&w->ties, vlm_tr142_ifIndex_list_t, wan_link)) {
            if (++n > kWalkLimit) {
                report.add("WAN ", w->ifIndex, ": its ties do not end");
                break;
            }
            ties.insert(t);
        }
        // The sets are compared by node address, so equal sizes are not enough: ties to A and B
        // against holders A and C are reported, although both counts read 2.
        if (ties != held[w])
            report.add("WAN ", w->ifIndex, ": ", ties.size(), " ties, but ", held[w].size(),
                       " connection nodes hold it");
    }
}

} // namespace

std::vector<std::string> table_violations(const InvariantOptions &options)
{
    Report report;
    {
        mutex_guard guard(&update_waninfo_lock);
        const EngineView v = read_engine(report);
        for (auto &line : engine_violations(snapshot_of(v), options))
            report.add(line);
        // Both checks call the module's lookups and follow live nodes, so they have to run before
        // the guard's scope ends.
        check_index(v, report);
        check_ties(v, report);
    }
    // Records are copied into this snapshot, so the list rules can run after both locks are
    // released. The two lists may come from different moments, which is enough because each rule
    // stays within one list.
    tr142sim::TableSnapshot lists;
    {
        mutex_guard guard(&g_vlm_tr142_l2info_lock);
        for (auto *n : TR142_NODES(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list, "L2 list", report))
            lists.l2.push_back(n->l2_info);
    }
    {
        mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
        for (auto *n : TR142_NODES(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list, "MC/BC list", report))
            lists.mcbc.push_back(n->mc_bc_info);
    }
    for (auto &line : list_violations(lists))
        report.add(line);
    return report.take();
}

// Each line is indented by two spaces and ends with a newline; no violations give an empty string.
std::string describe_violations(const std::vector<std::string> &violations)
{
    std::string out;
    for (const auto &v : violations)
        out += "  " + v + "\n";
    return out;
}

std::vector<std::string> table_contents()
{
    std::vector<std::string> out;
    // Broken links are not reported here: a damaged list just contributes the nodes before the
    // break.
    Report ignored;
    // Joins its arguments into one text and appends it to out, which it captures by reference.
    auto line = [&out](const auto &...args) {
        std::ostringstream text;
        (text << ... << args);
        out.push_back(text.str());
    };
    {
        mutex_guard guard(&update_waninfo_lock);
        const EngineView v = read_engine(ignored);
        for (const auto *n : v.veips)
            line("VEIP ", n->veip_info.connectionId);
        for (const auto *c : v.connections)
            line(connection_name(c));
        for (const auto *w : v.wans)
            line("WAN ", w->ifIndex);
    }
    {
        mutex_guard guard(&g_vlm_tr142_l2info_lock);
        for (auto *n : TR142_NODES(&g_vlm_tr142_l2info.list, vlm_tr142_l2info_list_t, list, "L2 list", ignored))
            line("L2 ", n->l2_info.connectionId);
    }
    {
        mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
        for (auto *n :
             TR142_NODES(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list, "MC/BC list", ignored))
            line("MC/BC ", n->mc_bc_info.connectionId);
    }
    return out;
}

TableSizes table_sizes()
{
    // Sizes come from walking the lists, so a broken list counts only up to the break. The tables
    // are read under three separate lock holds, so the total need not match any single moment
    // while other threads change them.
    TableSizes s;
    Report ignored;
    {
        mutex_guard guard(&update_waninfo_lock);
        const EngineView v = read_engine(ignored);
        s.veip = v.veips.size();
        s.connections = v.connections.size();
        s.wan = v.wans.size();
    }
    {
        mutex_guard guard(&g_vlm_tr142_l2info_lock);
        s.l2 = nodes_of<vlm_tr142_l2info_list_t, offsetof(vlm_tr142_l2info_list_t, list)>(&g_vlm_tr142_l2info.list,
                                                                                          "L2 list", ignored)
                   .size();
    }
    {
        mutex_guard guard(&g_vlm_tr142_mc_bcinfo_lock);
        s.mcbc = nodes_of<vlm_tr142_mc_bcinfo_list_t, offsetof(vlm_tr142_mc_bcinfo_list_t, list)>(
                     &g_vlm_tr142_mc_bcinfo.list, "MC/BC list", ignored)
                     .size();
    }
    return s;
}

} // namespace tr142_test
