/*
 * Works out which flows the module's tables tie to which WANs, why, and where a tie has fallen
 * behind its VEIP record, then prints the result as text or as a Graphviz graph.
 * compute_bindings() does the work on a snapshot: connection_tie() describes one connection, and
 * explain_match() repeats the match decision for one flow and one WAN and gives its reason.
 * bindings_lines() and bindings_dot() read only the finished Bindings and an optional carrier map,
 * so they can be called in either order. dot_to_svg() hands the graph text to the external dot
 * program.
 */
#include "bindings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "decode.h"
#include "msc.h"
#include "platform_types.h"
#include "reflect.h"
#include "tables_text.h"

namespace tr142sim {

// --------------------------------------------------------------- match --
namespace {

// A filter field counts only when its bit is set in filterMask, so each filter test in
// explain_match() asks here before it relies on the field.
bool has(const omci_dm_filter_rule_t &f, std::uint32_t bits)
{
    return (static_cast<std::uint32_t>(f.filterMask) & bits) != 0;
}

// A record has an upstream part for ONLY_US and BOTH.
bool has_upstream(std::int32_t direction)
{
    return direction == OMCI_RULE_DIR_ONLY_US || direction == OMCI_RULE_DIR_BOTH;
}

// vid -1 lacks a tag but -2 does not, so a WAN with vid -2 passes the inner tag and VID tests
// whatever the flow asks for.
bool lacks_tag(int vid)
{
    return vid < 0 && vid != -2;
}

// All three values have to agree: a bridge WAN with vid -1 but pri 3 is not transparent.
bool is_transparent(int vid, int pri, int type)
{
    return type == OMCI_MODE_BRIDGE && vid == -1 && pri == -1;
}

} // namespace

// The tests run in a fixed order and the first one that decides returns: wildcard id, then TR-247,
// then the filter. The reason thus names one cause even where several apply. A filter whose mask
// has none of the tested bits passes every WAN.
MatchReason explain_match(const omci_dm_veip_info_t &veip, int vid, int pri, int type, const SnapOptions &options)
{
    if (veip.connectionId == TR142_VEIP_WILDCARD_CONNECTION_ID)
        return {true, "wildcard connection id"};
    // With TR-247 on, the filter is not looked at. Unless the device type is 1, the transparent
    // WAN is refused here, and compute_bindings() ties unmatched flows to it separately.
    if (options.tr247 == 1) {
        if (options.device_type == 1)
            return {true, "TR-247 on (device type 1: every WAN)"};
        if (!is_transparent(vid, pri, type))
            return {true, "TR-247 on: every WAN takes every flow"};
        return {false, "TR-247 pass: the transparent WAN takes only unmatched flows"};
    }
    const omci_dm_filter_rule_t &f = veip.usFilterRule;
    const std::string v = std::to_string(vid);
    // No value of the WAN is consulted: a flow that wants an outer tag matches none.
    if (has(f, OMCI_DM_FILTER_OUTER_TAGIf_BIT) && f.outerTagIf == 1)
        return {false, "FILTER_OUTER_TAGIf: the flow wants an outer tag"};
    // A vid of 0 or above fails an untagged flow, vid -1 fails a tagged one, and vid -2 passes
    // both.
    if (has(f, OMCI_DM_FILTER_INNER_TAGIf_BIT)) {
        if (f.innerTagIf == 0 && vid >= 0)
            return {false, "FILTER_INNER_TAGIf: untagged flow, WAN vid " + v};
        if (f.innerTagIf == 1 && lacks_tag(vid))
            return {false, "FILTER_INNER_TAGIf: tagged flow, WAN vid " + v};
    }
    if (has(f, OMCI_DM_FILTER_INNER_VID_BIT)) {
        // The numbers are compared only when innerTagVid is not 0 and the WAN's vid is above 0;
        // otherwise it is enough that the WAN does not lack a tag. With innerTagVid 100, vid 200
        // fails, vid 0 passes and vid -1 fails; with innerTagVid 0, vid 200 passes.
        const bool fail =
            (f.innerTagVid != 0 && vid > 0) ? f.innerTagVid != static_cast<std::uint32_t>(vid) : lacks_tag(vid);
        if (fail)
            return {false, "FILTER_INNER_VID: WAN vid " + v + " != innerTagVid " + std::to_string(f.innerTagVid)};
    }
    // A WAN with a negative pri sets no priority to compare, so it passes any innerTagPri.
    if (has(f, OMCI_DM_FILTER_INNER_PRI_BIT) && pri >= 0 && f.innerTagPri != static_cast<std::uint32_t>(pri))
        return {false, "FILTER_INNER_PRI: WAN pri " + std::to_string(pri) + " != innerTagPri " +
                           std::to_string(f.innerTagPri)};
    if (has(f, OMCI_DM_FILTER_ETHERTYPE)) {
        // The two PPPoE EtherTypes need a PPPoE WAN. Any other value is taken as an IP flow and
        // needs an IPoE WAN, so a bridge WAN fails whenever this filter bit is set.
        if (f.etherType == 0x8863 || f.etherType == 0x8864) {
            if (type != OMCI_MODE_PPPOE && type != OMCI_MODE_PPPOE_V4NAPT_V6)
                return {false, "FILTER_ETHERTYPE: PPPoE flow, WAN type " + wan_type_text(type)};
        } else if (type != OMCI_MODE_IPOE && type != OMCI_MODE_IPOE_V4NAPT_V6) {
            return {false, "FILTER_ETHERTYPE: IP flow, WAN type " + wan_type_text(type)};
        }
    }
    return {true, "filter passed"};
}

// ------------------------------------------------------------ bindings --
const char *tie_kind_text(TieKind k)
{
    switch (k) {
    case TieKind::Match:
        return "match";
    case TieKind::Wildcard:
        return "wildcard";
    case TieKind::Specific:
        return "specific rule";
    case TieKind::Transparent:
        return "transparent WAN";
    }
    return "?";
}

// Counts ties, not records: a stale connection on two WANs counts twice. A tie without a VEIP
// record has an empty stale list and is not counted.
std::size_t Bindings::stale_ties() const
{
    std::size_t n = 0;
    for (const auto &w : wans)
        for (const auto &t : w.ties)
            if (!t.stale.empty())
                ++n;
    return n;
}

std::string direction_name(std::int32_t d)
{
    const char *n = kRuleDirEnum.name_of(d);
    if (!n)
        return std::to_string(d);
    const char *prefix = "OMCI_RULE_DIR_";
    // "OMCI_RULE_DIR_BOTH" comes out as "BOTH".
    return std::strncmp(n, prefix, std::strlen(prefix)) == 0 ? n + std::strlen(prefix) : n;
}

// A connection holds its own copy of the VLAN rule, and this lists where that copy and the current
// record part, one line per part, none when they agree. Filters and tag actions are compared as
// whole structs, byte for byte, not field by field.
std::vector<std::string> rule_differences(const vlm_tr142_vlan_rule_t &copied, const omci_dm_veip_info_t &record)
{
    std::vector<std::string> out;
    if (copied.direction != record.direction)
        out.push_back("direction " + direction_name(copied.direction) + " kept, VEIP record now " +
                      direction_name(record.direction));
    auto filter = [&](const char *name, const omci_dm_filter_rule_t &a, const omci_dm_filter_rule_t &b) {
        if (std::memcmp(&a, &b, sizeof a) != 0)
            out.push_back(std::string(name) + filter_text(a) + " kept, VEIP record now " + filter_text(b));
    };
    auto action = [&](const char *name, const omci_pon_wan_vlan_action_t &a, const omci_pon_wan_vlan_action_t &b) {
        if (std::memcmp(&a, &b, sizeof a) != 0)
            out.push_back(std::string(name) + tag_action_text(a) + " kept, VEIP record now " + tag_action_text(b));
    };
    filter("us filter", copied.usFilterRule, record.usFilterRule);
    filter("ds filter", copied.dsFilterRule, record.dsFilterRule);
    action("us outer ", copied.usOuterTagAct, record.usOuterTagAct);
    action("us inner ", copied.usInnerTagAct, record.usInnerTagAct);
    action("ds outer ", copied.dsOuterTagAct, record.dsOuterTagAct);
    action("ds inner ", copied.dsInnerTagAct, record.dsInnerTagAct);
    return out;
}

namespace {

// Returns the first record with the id, or null. The pointer goes into the snapshot's vector, so
// it is good only while the snapshot lives and stays unchanged.
const SnapVeip *veip_of(const TableSnapshot &t, std::uint32_t id)
{
    for (const auto &v : t.veips)
        if (v.info.connectionId == id)
            return &v;
    return nullptr;
}

// A switch rule belongs to a flow by number: its index equals the flow's connection id.
std::vector<vx_cls_rule_t> rules_of(const std::vector<vx_cls_rule_t> &rules, std::uint32_t index)
{
    std::vector<vx_cls_rule_t> out;
    for (const auto &r : rules)
        if (r.index == index)
            out.push_back(r);
    return out;
}

// Both bits give "SMUX+CF", CF alone gives "CF", and other bits are ignored.
std::string rule_bits(unsigned bits)
{
    std::string s;
    if (bits & TR142_RULE_TYPE_SMUX)
        s = "SMUX";
    if (bits & TR142_RULE_TYPE_CF)
        s += s.empty() ? "CF" : "+CF";
    return s.empty() ? "none" : s;
}

Tie connection_tie(const TableSnapshot &t, const SnapConnection &c)
{
    Tie tie;
    tie.connectionId = c.connectionId;
    const SnapVeip *v = veip_of(t, c.connectionId);
    // The order of the tests decides: a connection marked specific_rule is Specific even if its id
    // is the wildcard.
    if (c.specific_rule)
        tie.kind = TieKind::Specific;
    else if (c.connectionId == TR142_VEIP_WILDCARD_CONNECTION_ID)
        tie.kind = TieKind::Wildcard;
    else
        tie.kind = TieKind::Match;
    // This is provisional: compute_bindings() clears it again where the plain filter would have
    // taken the WAN as well.
    tie.tr247 = tie.kind == TieKind::Match && t.options.tr247 == 1;
    for (auto f : c.flowIds)
        tie.flows.push_back(f);
    const std::size_t n = c.flowIds.size();
    // With valid_queue_num 3, three flows get queues 2, 1 and 0, so the first flow has the highest
    // number. Below 2 every flow gets 255, which flows_text() prints for a lone flow as no QoS
    // queue.
    for (std::size_t i = 0; i < n; ++i)
        tie.queues.push_back(c.valid_queue_num < 2 ? 255 : static_cast<int>(c.valid_queue_num - 1 - i));
    // Without a record there is nothing to compare the copied rule with, so the tie is marked
    // no_record and its stale list stays empty.
    if (v) {
        tie.omciFlowId = v->info.flowId;
        tie.stale = rule_differences(c.vlan_rule, v->info);
    } else {
        tie.no_record = true;
    }
    return tie;
}

} // namespace

// WANs of the table come first, then interfaces that only connections name, then unmatched flows
// and the flows with switch rules. The second step has to follow the first, since it looks in
// b.wans for the interfaces already covered.
Bindings compute_bindings(const TableSnapshot &t, const std::vector<vx_cls_rule_t> &rules)
{
    Bindings b;
    b.options = t.options;
    b.qos = t.qos;
    b.queues_in_use = t.queues_in_use;

    const SnapWan *transparent = nullptr;
    for (const auto &w : t.wans)
        if (is_transparent(w.vid, w.pri, w.type)) {
            // Kept as an address, not as values: the loop below compares &w with it, so of several
            // WANs with these values only the first is marked transparent.
            transparent = &w;
            break;
        }

    // Collects the ties of one interface by scanning all connections for its ifIndex. The caller
    // has to fill in in_table, vid, pri and type before the call, as the match is repeated with
    // them.
    auto add_wan_ties = [&](WanBinding &wb) {
        for (const auto &c : t.connections)
            for (auto i : c.ifIndexes) {
                if (i != wb.ifIndex)
                    continue;
                Tie tie = connection_tie(t, c);
                const SnapVeip *v = veip_of(t, c.connectionId);
                // Only ties made by matching are checked again, and only with a WAN entry, because
                // without one there is no vid, pri or type to test.
                if (wb.in_table && v && tie.kind == TieKind::Match) {
                    const MatchReason r = explain_match(v->info, wb.vid, wb.pri, wb.type, t.options);
                    if (!r.matched)
                        tie.no_longer_matches = r.why;
                    // Say "TR-247 on" only where the filter alone would not take the WAN.
                    SnapOptions filter_only = t.options;
                    // With TR-247 on and a WAN of vid 100, a flow filtering on inner VID 100 loses
                    // the TR-247 mark, since the filter alone takes it, while one filtering on
                    // inner VID 200 keeps it.
                    filter_only.tr247 = 0;
                    if (tie.tr247 && explain_match(v->info, wb.vid, wb.pri, wb.type, filter_only).matched)
                        tie.tr247 = false;
                }
                wb.ties.push_back(std::move(tie));
            }
    };
    for (const auto &w : t.wans) {
        WanBinding wb;
        wb.ifIndex = w.ifIndex;
        wb.vid = w.vid;
        wb.pri = w.pri;
        wb.type = w.type;
        wb.mvid = w.mvid;
        wb.transparent = &w == transparent;
        add_wan_ties(wb);
        if (wb.transparent) {
            // These flows come straight from the VEIP table, not from a connection: records marked
            // unmatched that still have a switch rule.
            for (const auto &v : t.veips) {
                if (v.is_match_waninfo != 0 || v.isRuleCfg == 0)
                    continue;
                Tie tie;
                tie.connectionId = v.info.connectionId;
                tie.kind = TieKind::Transparent;
                tie.omciFlowId = v.info.flowId;
                // Only the SMUX bit puts a flow id on the tie. A CF-only flow keeps an empty list,
                // which bindings_lines() shows as nothing told to the agent.
                if (v.isRuleCfg & TR142_RULE_TYPE_SMUX) {
                    tie.flows.push_back(v.info.flowId);
                    tie.queues.push_back(255);
                }
                tie.carried = rule_bits(v.isRuleCfg);
                wb.ties.push_back(tie);
            }
        }
        b.wans.push_back(std::move(wb));
    }
    // Interfaces that connections hold without a WAN entry.
    for (const auto &c : t.connections)
        for (auto i : c.ifIndexes) {
            // b.wans grows inside this loop, so an interface added for one connection is known
            // when the next one names it. add_wan_ties() has by then gathered the ties of all
            // connections on it, and a second entry would repeat them.
            bool known = false;
            for (const auto &w : b.wans)
                known = known || w.ifIndex == i;
            if (known)
                continue;
            WanBinding wb;
            wb.ifIndex = i;
            wb.in_table = false;
            add_wan_ties(wb);
            b.wans.push_back(std::move(wb));
        }

    for (const auto &v : t.veips) {
        if (v.is_match_waninfo != 0)
            continue;
        UnmatchedVeip u;
        u.connectionId = v.info.connectionId;
        u.flowId = v.info.flowId;
        for (const auto &w : t.wans) {
            // The match is repeated with the snapshot's values, and each WAN lands in exactly one
            // of the two lists. A WAN in would_match passes now although the record is still
            // marked unmatched.
            const MatchReason r = explain_match(v.info, w.vid, w.pri, w.type, t.options);
            if (r.matched)
                u.would_match.push_back(w.ifIndex);
            else
                u.reasons.emplace_back(w.ifIndex, r.why);
        }
        // True for a flow with an upstream part whose filter asks for untagged frames.
        // bindings_lines() turns it into a hint when the specific rule option is off.
        u.specific_candidate = has_upstream(v.info.direction) &&
                               has(v.info.usFilterRule, OMCI_DM_FILTER_INNER_TAGIf_BIT) &&
                               v.info.usFilterRule.innerTagIf == 0;
        b.unmatched.push_back(std::move(u));
    }
    // The CF bit alone decides, so a flow is listed even when no switch rule carries its id, and
    // its line then says so.
    for (const auto &v : t.veips)
        if (v.isRuleCfg & TR142_RULE_TYPE_CF)
            b.veip_rules.push_back(SwitchFlow{v.info.connectionId,
                                              "VEIP " + std::to_string(v.info.connectionId) +
                                                  " flowId=" + std::to_string(v.info.flowId) +
                                                  " direction=" + direction_name(v.info.direction),
                                              rules_of(rules, v.info.connectionId)});
    for (const auto &l : t.l2) {
        char mask[16];
        // Sixteen bytes are enough for a 32-bit mask: "0x", eight digits and the terminator take
        // 11.
        std::snprintf(mask, sizeof mask, "0x%x", l.ingressPortMask);
        b.l2.push_back(SwitchFlow{l.connectionId,
                                  "L2 " + std::to_string(l.connectionId) + " flowId=" + std::to_string(l.flowId) +
                                      " direction=" + direction_name(l.direction) + " ingressPortMask=" + mask +
                                      " briIdx=" + std::to_string(l.briIdx),
                                  rules_of(rules, l.connectionId)});
    }
    for (const auto &m : t.mcbc)
        b.mcbc.push_back(
            SwitchFlow{m.connectionId,
                       "MC/BC " + std::to_string(m.connectionId) + (m.isMcRule ? " multicast" : " broadcast") +
                           " flowId=" + std::to_string(m.filterRule.flowId) + " filter" + filter_text(m.filterRule),
                       rules_of(rules, m.connectionId)});
    return b;
}

namespace {

std::string join_ints(const std::vector<std::int64_t> &v)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

std::string join_ints(const std::vector<int> &v)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// The text starts with a space so that it can be appended straight to a line; bindings_dot() cuts
// that space off. A null map gives nothing at all, while a map without the interface gives "never
// told".
std::string carrier_text(const CarrierMap *carrier, std::uint32_t ifIndex)
{
    if (!carrier)
        return "";
    auto it = carrier->find(ifIndex);
    if (it == carrier->end())
        return " carrier=never told";
    return it->second ? " carrier=on" : " carrier=off";
}

std::string wan_values(const WanBinding &w)
{
    // Such a binding was made from a connection's ifIndex alone, so it has no table values to
    // print.
    if (!w.in_table)
        return "no WAN entry";
    return "vid=" + std::to_string(w.vid) + " pri=" + std::to_string(w.pri) + " type=" + wan_type_text(w.type) +
           " mvid=" + std::to_string(w.mvid) + (w.transparent ? " transparent" : "");
}

// "flows=[101,4096,4097] queues=[2,1,0] (sub-flows of 101)".
std::string flows_text(const Tie &t)
{
    std::string s = "flows=[" + join_ints(t.flows) + "] queues=[" + join_ints(t.queues) + "]";
    // Flows [101,4096,4097] of OMCI flow 101 end in "(101 expanded into 3 queues)". A lone flow
    // with a real queue number gets no addition.
    if (t.queues.size() == 1 && t.queues[0] == 255)
        s += " (no QoS queue)";
    else if (t.flows.size() > 1)
        s += " (" + std::to_string(t.omciFlowId) + " expanded into " + std::to_string(t.flows.size()) + " queues)";
    return s;
}

std::string how_text(const Tie &t)
{
    // The additions follow one another, as in "match (TR-247 on), STALE".
    std::string s = tie_kind_text(t.kind);
    if (t.kind == TieKind::Transparent)
        s += " (" + t.carried + ")";
    if (t.tr247)
        s += " (TR-247 on)";
    if (t.no_record)
        s += ", no VEIP record";
    if (!t.stale.empty())
        s += ", STALE";
    return s;
}

std::string options_text(const SnapOptions &o)
{
    // Only the value 1 counts as on, and the TR-247 rule types are shown only then.
    return std::string("TR-247 ") + (o.tr247 == 1 ? "on" : "off") +
           (o.tr247 == 1 ? " (rules " + rule_bits(o.tr247_rule_type) + ")" : "") + ", specific rule " +
           (o.specific_rule == 1 ? "on" : "off") + ", rule_type_for_pptp " + rule_bits(o.rule_type_for_pptp) +
           ", device_type " + std::to_string(o.device_type);
}

// Prints the flow's own line, then each of its rules as decoded by cls_rule_lines(), indented two
// columns further.
void switch_flow_lines(std::vector<std::string> &out, const SwitchFlow &f)
{
    out.push_back(
        "    " + f.text + ": " +
        (f.rules.empty() ? std::string("no switch rule") : std::to_string(f.rules.size()) + " switch rule(s)"));
    for (const auto &r : f.rules) {
        const auto lines = cls_rule_lines(r);
        for (std::size_t i = 0; i < lines.size(); ++i)
            out.push_back("      " + lines[i]);
    }
}

} // namespace

std::vector<std::string> bindings_lines(const Bindings &b, const CarrierMap *carrier)
{
    std::vector<std::string> out;
    // Summed before anything is printed because the heading carries the total. A connection on two
    // WANs counts as two ties.
    std::size_t ties = 0;
    for (const auto &w : b.wans)
        ties += w.ties.size();
    out.push_back("bindings: " + std::to_string(b.wans.size()) + " WAN(s), " + std::to_string(ties) + " tie(s), " +
                  std::to_string(b.stale_ties()) + " stale; " + options_text(b.options));
    for (const auto &w : b.wans) {
        out.push_back("  WAN " + std::to_string(w.ifIndex) + " " + wan_values(w) + carrier_text(carrier, w.ifIndex));
        if (w.ties.empty())
            out.push_back("    no flow");
        for (const auto &t : w.ties) {
            std::string line = "    connection " + std::to_string(t.connectionId) + " ";
            line += t.flows.empty() ? std::string("(nothing told to the agent)") : flows_text(t);
            out.push_back(line + ": " + how_text(t));
            for (const auto &d : t.stale)
                out.push_back("      stale: " + d);
            if (!t.no_longer_matches.empty())
                out.push_back("      the VEIP record no longer matches this WAN: " + t.no_longer_matches);
        }
    }
    out.push_back("  unmatched VEIP flows: " + std::to_string(b.unmatched.size()));
    for (const auto &u : b.unmatched) {
        std::string why;
        // Both lists are empty only when the snapshot had no WAN, since compute_bindings() puts
        // each WAN in one of them.
        if (u.reasons.empty() && u.would_match.empty())
            why = "no WAN in the table";
        for (const auto &[ifIndex, r] : u.reasons)
            why += (why.empty() ? "" : "; ") + ("WAN " + std::to_string(ifIndex) + ": " + r);
        out.push_back("    connection " + std::to_string(u.connectionId) + " flowId=" + std::to_string(u.flowId) +
                      ": " + why);
        if (!u.would_match.empty()) {
            std::string m;
            for (auto i : u.would_match)
                m += (m.empty() ? "" : ",") + std::to_string(i);
            out.push_back("      matches WAN " + m + " now, but is tied to none");
        }
        if (u.specific_candidate && b.options.specific_rule != 1)
            out.push_back("      asks for untagged frames: the specific rule would take it (option off)");
    }
    if (!b.veip_rules.empty()) {
        out.push_back("  VEIP flows with switch rules: " + std::to_string(b.veip_rules.size()));
        for (const auto &f : b.veip_rules)
            switch_flow_lines(out, f);
    }
    out.push_back("  L2 flows: " + std::to_string(b.l2.size()));
    for (const auto &f : b.l2)
        switch_flow_lines(out, f);
    out.push_back("  MC/BC flows: " + std::to_string(b.mcbc.size()));
    for (const auto &f : b.mcbc)
        switch_flow_lines(out, f);
    const auto &q = b.qos;
    out.push_back("  QoS: " + std::string(q.qos_Enable ? "on" : "off") + ", " + std::to_string(b.queues_in_use) +
                  " queue(s) in use (user " + std::to_string(q.qos_user_QueueNum) + ", omci " +
                  std::to_string(q.qos_omci_QueueNum) + ")");
    // The queue table is listed only when more than one queue is in use. The second bound in the
    // loop keeps the index below VLM_TR142_QUEUE_NUM_MAX whatever the count says.
    if (b.queues_in_use > 1)
        for (int i = 0; i < b.queues_in_use && i < VLM_TR142_QUEUE_NUM_MAX; ++i) {
            const auto &c = q.queue[i];
            out.push_back("    queue " + std::to_string(i) + " " +
                          (c.type == STRICT_PRIORITY ? "strict priority=" + std::to_string(c.priority)
                                                     : "weighted weight=" + std::to_string(c.weight)) +
                          " pir=" + std::to_string(c.pir) + " cir=" + std::to_string(c.cir));
        }
    return out;
}

namespace {

// Labels are quoted strings in the DOT language, where a bare quote would end the label and a bare
// backslash would start an escape.
std::string dot_escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string dot_label(const std::vector<std::string> &lines)
{
    std::string s;
    // Each line is escaped before joining. The separator is a backslash and an n, which dot reads
    // as a line break; escaping the joined text would double that backslash and print it instead.
    for (std::size_t i = 0; i < lines.size(); ++i)
        s += (i ? "\\n" : "") + dot_escape(lines[i]);
    return "\"" + s + "\"";
}

} // namespace

// Node names are a kind and an id, such as veip5, conn5 and wan10, and the edges build the same
// names again, so a change to one has to be made in both. The maps by id keep a tied flow and its
// connection to one node each, however many WANs they reach.
std::string bindings_dot(const Bindings &b, const CarrierMap *carrier)
{
    std::string d = "digraph bindings {\n"
                    "  rankdir=LR;\n"
                    "  node [fontname=\"Helvetica\", fontsize=10];\n"
                    "  edge [fontname=\"Helvetica\", fontsize=9];\n"
                    "  label=" +
                    dot_label({options_text(b.options)}) + ";\n  labelloc=t;\n";
    // VEIP flows: every connection id seen in a tie, and the unmatched ones.
    std::map<std::uint32_t, std::uint32_t> veips; // connectionId -> OMCI flow id
    // emplace() ignores an id already present. Ties with the same connection id take their flow id
    // from the same VEIP record, so the first one serves for all.
    for (const auto &w : b.wans)
        for (const auto &t : w.ties)
            veips.emplace(t.connectionId, t.omciFlowId);
    d += "  subgraph cluster_veip {\n    label=\"VEIP flows\";\n";
    for (const auto &[id, flow] : veips) {
        std::vector<std::string> l{"VEIP " + std::to_string(id), "flowId " + std::to_string(flow)};
        for (const auto &f : b.veip_rules)
            if (f.connectionId == id)
                l.push_back(std::to_string(f.rules.size()) + " switch rule(s)");
        d += "    veip" + std::to_string(id) + " [shape=box, label=" + dot_label(l) + "];\n";
    }
    for (const auto &u : b.unmatched) {
        if (veips.count(u.connectionId))
            continue; // carried by the transparent WAN: drawn with its tie
        std::vector<std::string> l{"VEIP " + std::to_string(u.connectionId), "flowId " + std::to_string(u.flowId),
                                   "matches nothing"};
        for (const auto &[ifIndex, r] : u.reasons)
            l.push_back("WAN " + std::to_string(ifIndex) + ": " + r);
        d += "    veip" + std::to_string(u.connectionId) +
             " [shape=box, style=dashed, color=gray40, label=" + dot_label(l) + "];\n";
    }
    d += "  }\n  subgraph cluster_connection {\n    label=\"connections\";\n";
    // The pointers go to ties inside b.wans, which does not change here. The first tie speaks for
    // the connection on all its WANs, because flows and queues are taken from the connection
    // itself. Transparent ties are left out as they have no connection to draw.
    std::map<std::uint32_t, const Tie *> conns;
    for (const auto &w : b.wans)
        for (const auto &t : w.ties)
            if (t.kind != TieKind::Transparent)
                conns.emplace(t.connectionId, &t);
    for (const auto &[id, t] : conns) {
        std::vector<std::string> l{"connection " + std::to_string(id), "flows " + join_ints(t->flows),
                                   "queues " + join_ints(t->queues)};
        d += "    conn" + std::to_string(id) + " [shape=ellipse, label=" + dot_label(l) + "];\n";
    }
    d += "  }\n  subgraph cluster_wan {\n    label=\"WANs\";\n";
    for (const auto &w : b.wans) {
        std::vector<std::string> l{"WAN " + std::to_string(w.ifIndex), wan_values(w)};
        const std::string c = carrier_text(carrier, w.ifIndex);
        if (!c.empty())
            l.push_back(c.substr(1));
        // An interface without a WAN entry is drawn too, in red, so that the edges of its
        // connections end at a labelled node.
        d += "    wan" + std::to_string(w.ifIndex) + " [shape=box3d" + (w.in_table ? std::string() : ", color=red") +
             ", label=" + dot_label(l) + "];\n";
    }
    d += "  }\n";
    for (const auto &[id, t] : conns) {
        (void)t;
        d += "  veip" + std::to_string(id) + " -> conn" + std::to_string(id) + ";\n";
    }
    for (const auto &w : b.wans)
        for (const auto &t : w.ties) {
            const std::string wan = "wan" + std::to_string(w.ifIndex);
            // The edge runs straight from the VEIP node to the WAN, as no conn node was made for
            // this tie.
            if (t.kind == TieKind::Transparent) {
                d += "  veip" + std::to_string(t.connectionId) + " -> " + wan +
                     " [style=dotted, label=" + dot_label({how_text(t)}) + "];\n";
                continue;
            }
            std::vector<std::string> l{how_text(t)};
            // The differences go on the edge itself, which is drawn red and bold when there are
            // some.
            for (const auto &s : t.stale)
                l.push_back(s);
            d += "  conn" + std::to_string(t.connectionId) + " -> " + wan +
                 (t.stale.empty() ? std::string(" [") : std::string(" [color=red, fontcolor=red, style=bold, ")) +
                 "label=" + dot_label(l) + "];\n";
        }
    // These nodes get no edges, since L2 and MC/BC flows are not tied to a WAN here. The cluster
    // is left out when both lists are empty.
    if (!b.l2.empty() || !b.mcbc.empty()) {
        d += "  subgraph cluster_switch {\n    label=\"L2 and MC/BC flows\";\n";
        auto node = [&](const char *prefix, const SwitchFlow &f) {
            d += std::string("    ") + prefix + std::to_string(f.connectionId) +
                 " [shape=note, label=" + dot_label({f.text, std::to_string(f.rules.size()) + " switch rule(s)"}) +
                 "];\n";
        };
        for (const auto &f : b.l2)
            node("l2_", f);
        for (const auto &f : b.mcbc)
            node("mcbc", f);
        d += "  }\n";
    }
    return d + "}\n";
}
// Each failure sets *why, so why has to point to a string; on success it is left alone.
bool dot_to_svg(const std::string &dot, const std::string &svg_file, std::string *why)
{
    if (!have_program("dot")) {
        *why = "Graphviz's dot is not installed";
        return false;
    }
    // The command goes through a shell, so the file name is put in single quotes. A quote inside
    // the name closes the string, adds an escaped quote and opens it again: it's.svg becomes
    // 'it'\''s.svg'.
    std::string quoted = "'";
    for (char c : svg_file)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // dot reads the graph from this pipe as its standard input and writes the SVG file itself.
    FILE *p = popen(("dot -Tsvg -o " + quoted).c_str(), "w");
    if (!p) {
        *why = "cannot start dot";
        return false;
    }
    // The outcome is kept rather than returned at once because pclose() has to run either way: it
    // ends dot's input, waits for the program and gives its exit status.
    const bool written = std::fwrite(dot.data(), 1, dot.size(), p) == dot.size();
    const int status = pclose(p);
    // A short write counts as a failure even if dot exits with 0, since dot then saw only part of
    // the graph.
    if (!written || status != 0) {
        *why = "dot failed";
        return false;
    }
    return true;
}

} // namespace tr142sim
