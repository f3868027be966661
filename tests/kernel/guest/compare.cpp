// The guest side of the comparison with the hosted platform: the same
// scenario file that tr142sim runs hosted, run here through the real
// interfaces, printed in the normalised form of tests/kernel/guest/normalize_trace.py
// (per command: its kernel log lines, its manager and switch calls, the
// datagrams its agents received, its result).
//
// Only the part of the scenario language that a comparison needs is known
// here; anything else is refused, so a scenario never silently runs
// differently in the two places.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "guest.h"
#include "tm_commands.h"

namespace guest {

namespace {

const char *const kModulePath = "/lib/tr142/vlm_tr142.ko";
const char *const kProcDir = "/proc/vlm_tr142/";

struct Error {
    std::string message;
};

// Words of one line: blanks separate, '#' outside quotes starts a comment,
// double quotes take \n \t \r \\ \" \0 \xHH.
std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '#')
            break;
        if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(cur);
            cur.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c != '"') {
            cur += c;
            continue;
        }
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                cur += line[i];
                continue;
            }
            if (++i >= line.size())
                throw Error{"escape at end of line"};
            switch (line[i]) {
            case 'n':
                cur += '\n';
                break;
            case 't':
                cur += '\t';
                break;
            case 'r':
                cur += '\r';
                break;
            case '0':
                cur += '\0';
                break;
            case '\\':
                cur += '\\';
                break;
            case '"':
                cur += '"';
                break;
            case 'x':
                if (i + 2 >= line.size())
                    throw Error{"short \\x escape"};
                cur += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default:
                throw Error{"unknown escape"};
            }
        }
        if (i >= line.size())
            throw Error{"unterminated quote"};
    }
    if (in_word)
        words.push_back(cur);
    return words;
}

// ---- record fields ----
struct Field {
    std::size_t offset;
    std::size_t size;
};
using FieldTable = std::map<std::string, Field>;

#define TR142_FIELD(table, prefix, base, type, member)        \
    (table)[std::string(prefix) + #member] = Field            \
    {                                                         \
        (base) + offsetof(type, member), sizeof(type::member) \
    }

void add_filter(FieldTable &t, const std::string &prefix, std::size_t base)
{
    using F = omci_dm_filter_rule_t;
    TR142_FIELD(t, prefix, base, F, filterMask);
    TR142_FIELD(t, prefix, base, F, flowId);
    TR142_FIELD(t, prefix, base, F, outerTagIf);
    TR142_FIELD(t, prefix, base, F, innerTagIf);
    TR142_FIELD(t, prefix, base, F, outerTagTpid);
    TR142_FIELD(t, prefix, base, F, outerTagVid);
    TR142_FIELD(t, prefix, base, F, outerTagPri);
    TR142_FIELD(t, prefix, base, F, outerTagDei);
    TR142_FIELD(t, prefix, base, F, innerTagTpid);
    TR142_FIELD(t, prefix, base, F, innerTagVid);
    TR142_FIELD(t, prefix, base, F, innerTagPri);
    TR142_FIELD(t, prefix, base, F, innerTagDei);
    TR142_FIELD(t, prefix, base, F, etherType);
    TR142_FIELD(t, prefix, base, F, egressPortMask);
    TR142_FIELD(t, prefix, base, F, egressIfId);
    for (int i = 0; i < 8; ++i)
        t[prefix + "dscp[" + std::to_string(i) + "]"] =
            Field{base + offsetof(F, dscp) + static_cast<std::size_t>(i), 1};
}

void add_action(FieldTable &t, const std::string &prefix, std::size_t base)
{
    using A = omci_pon_wan_vlan_action_t;
    TR142_FIELD(t, prefix, base, A, tagAction);
    TR142_FIELD(t, prefix, base, A, tagTpidAction);
    TR142_FIELD(t, prefix, base, A, tagVidAction);
    TR142_FIELD(t, prefix, base, A, tagPriAction);
    TR142_FIELD(t, prefix, base, A, tagDeiAction);
    TR142_FIELD(t, prefix, base, A, assignedTpid);
    TR142_FIELD(t, prefix, base, A, assignedVid);
    TR142_FIELD(t, prefix, base, A, assignedPri);
    TR142_FIELD(t, prefix, base, A, assignedDei);
}

const FieldTable &veip_fields()
{
    static const FieldTable t = [] {
        using V = omci_dm_veip_info_t;
        FieldTable f;
        TR142_FIELD(f, "", 0, V, connectionId);
        TR142_FIELD(f, "", 0, V, direction);
        TR142_FIELD(f, "", 0, V, flowId);
        TR142_FIELD(f, "", 0, V, dsPriorityAct);
        TR142_FIELD(f, "", 0, V, dsPriority);
        add_filter(f, "usFilterRule.", offsetof(V, usFilterRule));
        add_filter(f, "dsFilterRule.", offsetof(V, dsFilterRule));
        add_action(f, "usOuterTagAct.", offsetof(V, usOuterTagAct));
        add_action(f, "usInnerTagAct.", offsetof(V, usInnerTagAct));
        add_action(f, "dsOuterTagAct.", offsetof(V, dsOuterTagAct));
        add_action(f, "dsInnerTagAct.", offsetof(V, dsInnerTagAct));
        return f;
    }();
    return t;
}

const FieldTable &l2_fields()
{
    static const FieldTable t = [] {
        using L = omci_dm_l2_info_t;
        FieldTable f;
        TR142_FIELD(f, "", 0, L, connectionId);
        TR142_FIELD(f, "", 0, L, direction);
        TR142_FIELD(f, "", 0, L, flowId);
        TR142_FIELD(f, "", 0, L, ingressPortMask);
        TR142_FIELD(f, "", 0, L, isMcRule);
        TR142_FIELD(f, "", 0, L, usPriority);
        TR142_FIELD(f, "", 0, L, dsPriority);
        TR142_FIELD(f, "", 0, L, briIdx);
        TR142_FIELD(f, "", 0, L, dsPriorityAct);
        add_filter(f, "usFilterRule.", offsetof(L, usFilterRule));
        add_filter(f, "dsFilterRule.", offsetof(L, dsFilterRule));
        add_action(f, "usOuterTagAct.", offsetof(L, usOuterTagAct));
        add_action(f, "usInnerTagAct.", offsetof(L, usInnerTagAct));
        add_action(f, "dsOuterTagAct.", offsetof(L, dsOuterTagAct));
        add_action(f, "dsInnerTagAct.", offsetof(L, dsInnerTagAct));
        return f;
    }();
    return t;
}

const FieldTable &mcbc_fields()
{
    static const FieldTable t = [] {
        using M = omci_dm_ds_bc_mc_info_t;
        FieldTable f;
        TR142_FIELD(f, "", 0, M, connectionId);
        TR142_FIELD(f, "", 0, M, isMcRule);
        TR142_FIELD(f, "", 0, M, dsPriorityAct);
        TR142_FIELD(f, "", 0, M, dsPriority);
        add_filter(f, "filterRule.", offsetof(M, filterRule));
        add_action(f, "outerTagAct.", offsetof(M, outerTagAct));
        add_action(f, "innerTagAct.", offsetof(M, innerTagAct));
        return f;
    }();
    return t;
}

const FieldTable &flow_config_fields()
{
    static const FieldTable t = [] {
        using C = omci_dm_flow_config_t;
        FieldTable f;
        TR142_FIELD(f, "", 0, C, flowId);
        TR142_FIELD(f, "", 0, C, priority);
        TR142_FIELD(f, "", 0, C, pir);
        TR142_FIELD(f, "", 0, C, cir);
        TR142_FIELD(f, "", 0, C, scheduleType);
        TR142_FIELD(f, "", 0, C, Weight);
        return f;
    }();
    return t;
}

const FieldTable &qos_queues_fields()
{
    static const FieldTable t = [] {
        using Q = vlm_tr142_qos_queues_t;
        using E = vlm_tr142_qos_queue_conf_t;
        FieldTable f;
        TR142_FIELD(f, "", 0, Q, qos_Enable);
        TR142_FIELD(f, "", 0, Q, qos_user_QueueNum);
        TR142_FIELD(f, "", 0, Q, qos_omci_QueueNum);
        for (std::size_t i = 0; i < VLM_TR142_QUEUE_NUM_MAX; ++i) {
            const std::string prefix = "queue[" + std::to_string(i) + "].";
            const std::size_t base = offsetof(Q, queue) + i * sizeof(E);
            TR142_FIELD(f, prefix, base, E, enable);
            TR142_FIELD(f, prefix, base, E, type);
            TR142_FIELD(f, prefix, base, E, priority);
            TR142_FIELD(f, prefix, base, E, weight);
            TR142_FIELD(f, prefix, base, E, pir);
            TR142_FIELD(f, prefix, base, E, cir);
        }
        return f;
    }();
    return t;
}

#undef TR142_FIELD

const std::map<std::string, std::int64_t> &value_names()
{
    static const std::map<std::string, std::int64_t> names = {
        {"OMCI_RULE_DIR_ONLY_US", OMCI_RULE_DIR_ONLY_US},
        {"OMCI_RULE_DIR_ONLY_DS", OMCI_RULE_DIR_ONLY_DS},
        {"OMCI_RULE_DIR_BOTH", OMCI_RULE_DIR_BOTH},
        {"OMCI_DM_FILTER_FLOWID_BIT", OMCI_DM_FILTER_FLOWID_BIT},
        {"OMCI_DM_FILTER_OUTER_TAGIf_BIT", OMCI_DM_FILTER_OUTER_TAGIf_BIT},
        {"OMCI_DM_FILTER_INNER_TAGIf_BIT", OMCI_DM_FILTER_INNER_TAGIf_BIT},
        {"OMCI_DM_FILTER_OUTER_TPID_BIT", OMCI_DM_FILTER_OUTER_TPID_BIT},
        {"OMCI_DM_FILTER_OUTER_VID_BIT", OMCI_DM_FILTER_OUTER_VID_BIT},
        {"OMCI_DM_FILTER_OUTER_PRI_BIT", OMCI_DM_FILTER_OUTER_PRI_BIT},
        {"OMCI_DM_FILTER_OUTER_DEI_BIT", OMCI_DM_FILTER_OUTER_DEI_BIT},
        {"OMCI_DM_FILTER_INNER_TPID_BIT", OMCI_DM_FILTER_INNER_TPID_BIT},
        {"OMCI_DM_FILTER_INNER_VID_BIT", OMCI_DM_FILTER_INNER_VID_BIT},
        {"OMCI_DM_FILTER_INNER_PRI_BIT", OMCI_DM_FILTER_INNER_PRI_BIT},
        {"OMCI_DM_FILTER_INNER_DEI_BIT", OMCI_DM_FILTER_INNER_DEI_BIT},
        {"OMCI_DM_FILTER_ETHERTYPE", OMCI_DM_FILTER_ETHERTYPE},
        {"OMCI_DM_FILTER_DSCP_BIT", OMCI_DM_FILTER_DSCP_BIT},
        {"OMCI_DM_FILTER_EGRESS_PORT_BIT", OMCI_DM_FILTER_EGRESS_PORT_BIT},
        {"OMCI_DM_FILTER_EGRESS_IF_ID_BIT", OMCI_DM_FILTER_EGRESS_IF_ID_BIT},
        {"OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT", OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT},
        {"OMCI_PON_WAN_VLAN_TAGIF_TAGGING", OMCI_PON_WAN_VLAN_TAGIF_TAGGING},
        {"OMCI_PON_WAN_VLAN_TAGIF_MODIFY", OMCI_PON_WAN_VLAN_TAGIF_MODIFY},
        {"OMCI_PON_WAN_VLAN_TAGIF_REMOVE", OMCI_PON_WAN_VLAN_TAGIF_REMOVE},
        {"OMCI_DM_DS_PRI_ACT_NOP", OMCI_DM_DS_PRI_ACT_NOP},
        {"OMCI_DM_DS_PRI_ACT_ASSIGN", OMCI_DM_DS_PRI_ACT_ASSIGN},
        {"WFQ_WRR_PRIORITY", WFQ_WRR_PRIORITY},
        {"STRICT_PRIORITY", STRICT_PRIORITY},
    };
    return names;
}

std::int64_t number(const std::string &word)
{
    if (word.empty())
        throw Error{"empty number"};
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(word, &used, 0);
    } catch (...) {
        throw Error{"not a number: " + word};
    }
    if (used != word.size())
        throw Error{"not a number: " + word};
    return v;
}

// A number, a value name, or '|'-joined names and numbers.
std::int64_t value_of(const std::string &text)
{
    std::int64_t v = 0;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '|')) {
        auto it = value_names().find(part);
        v |= it != value_names().end() ? it->second : number(part);
    }
    return v;
}

void set_fields(const FieldTable &table, std::uint8_t *rec, const std::vector<std::string> &words, std::size_t from)
{
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        if (eq == std::string::npos)
            throw Error{"expected FIELD=VALUE: " + words[i]};
        auto it = table.find(words[i].substr(0, eq));
        if (it == table.end())
            throw Error{"field not known to the guest: " + words[i].substr(0, eq)};
        const std::int64_t v = value_of(words[i].substr(eq + 1));
        // Host byte order, as every record crosses.
        if (it->second.size == 4) {
            const auto u = static_cast<std::uint32_t>(v);
            std::memcpy(rec + it->second.offset, &u, 4);
        } else if (it->second.size == 1) {
            rec[it->second.offset] = static_cast<std::uint8_t>(v);
        } else {
            throw Error{"field size not supported"};
        }
    }
}

// ---- running ----
class Runner {
public:
    explicit Runner(std::vector<std::string> *out) : out_(out) {}
    ~Runner() { close_agents(); }

    void run(const std::vector<std::string> &w)
    {
        if (w.empty())
            return;
        const std::string &c = w[0];
        if (c == "load") {
            result(load_module(kModulePath));
        } else if (c == "unload") {
            // An open agent socket holds the module.
            close_agents();
            const int r = unload_module("vlm_tr142");
            if (r != 0)
                throw Error{strf("unload failed: %d", r)};
        } else if (c == "agent" && w.size() >= 2 && w[1] == "register") {
            if (w.size() > 3)
                throw Error{"only privileged agents are known to the guest"};
            const auto port = static_cast<std::uint32_t>(w.size() == 3 ? number(w[2]) : 100);
            auto &a = agents_[port];
            if (!a) {
                a = std::make_unique<Agent>();
                if (!a->open(port))
                    throw Error{strf("cannot open an agent socket at port %u: %s", port, std::strerror(errno))};
            }
            if (!a->hello())
                throw Error{"agent hello failed"};
        } else if (c == "proc" && w.size() == 4 && w[1] == "write") {
            result(write_file(kProcDir + w[2], w[3]));
        } else if (c == "proc" && w.size() == 3 && w[1] == "read") {
            result(read_file(kProcDir + w[2]).ret);
        } else if (c == "ioctl" && w.size() >= 2) {
            ioctl(w);
        } else if (c == "omci" && w.size() >= 2) {
            omci(w);
        } else if (c == "switch" && w.size() == 3 && w[1] == "cpuport") {
            std::int32_t port = static_cast<std::int32_t>(number(w[2]));
            if (tm_ioctl(tr142sim::tm_cmd::set_cpu_port, &port) != 0)
                throw Error{"cannot set the CPU port"};
        } else {
            throw Error{"command not known to the guest: " + c};
        }
    }

    // What the command caused, in the normalised form.
    void collect()
    {
        for (const auto &line : kmsg().take())
            out_->push_back("log " + line);
        for (const auto &call : tm_calls())
            out_->push_back(call_line(call));
        for (auto &[port, agent] : agents_)
            for (const auto &d : agent->drain())
                out_->push_back(strf("netlink %u ", port) + hex(d));
        for (const auto &r : results_)
            out_->push_back(r);
        results_.clear();
    }

private:
    void result(long r) { results_.push_back(strf("= %ld", r)); }

    void close_agents() { agents_.clear(); }

    void ioctl(const std::vector<std::string> &w)
    {
        if (w[1] == "GET_WANIF_FLOWQ") {
            wanif_flowq q{};
            FieldTable t;
            t["wanIfidx"] = Field{offsetof(wanif_flowq, wanIfidx), 4};
            for (int i = 0; i < VLM_TR142_FLOW_NUM_MAX; ++i)
                t["usflow[" + std::to_string(i) + "]"] =
                    Field{offsetof(wanif_flowq, usflow) + 4 * static_cast<std::size_t>(i), 4};
            set_fields(t, reinterpret_cast<std::uint8_t *>(&q), w, 2);
            result(vlm_ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q));
        } else if (w[1] == "SET_QOS_QUEUES") {
            vlm_tr142_qos_queues_t q{};
            set_fields(qos_queues_fields(), reinterpret_cast<std::uint8_t *>(&q), w, 2);
            result(vlm_ioctl(VLM_TR142_IOCTL_SET_QOS_QUEUES, &q));
        } else if (w[1] == "GET_MCAST_RULE_NUM" && w.size() == 2) {
            std::uint32_t n = 0;
            result(vlm_ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &n));
        } else {
            throw Error{"ioctl not known to the guest: " + w[1]};
        }
    }

    void slot_result(const SlotResult &r)
    {
        if (r.err != 0)
            throw Error{strf("slot call failed: %ld", r.err)};
        if (!r.called)
            throw Error{"no table registered or the slot is empty"};
        result(r.result);
    }

    void omci(const std::vector<std::string> &w)
    {
        const std::string &op = w[1];
        auto set = [&](unsigned slot, const FieldTable &t, std::size_t size) {
            std::vector<std::uint8_t> rec(size);
            set_fields(t, rec.data(), w, 2);
            slot_result(tm_slot(slot, rec.data(), rec.size()));
        };
        auto del = [&](unsigned slot) {
            if (w.size() != 3)
                throw Error{"expected one connection id"};
            slot_result(tm_slot(slot, nullptr, 0, number(w[2])));
        };
        if (op == "veip-set")
            set(TR142_TM_SLOT_VEIP_INFO_SET, veip_fields(), sizeof(omci_dm_veip_info_t));
        else if (op == "l2-set")
            set(TR142_TM_SLOT_L2_INFO_SET, l2_fields(), sizeof(omci_dm_l2_info_t));
        else if (op == "mcbc-set")
            set(TR142_TM_SLOT_MC_BC_INFO_SET, mcbc_fields(), sizeof(omci_dm_ds_bc_mc_info_t));
        else if (op == "veip-del")
            del(TR142_TM_SLOT_VEIP_INFO_DEL);
        else if (op == "l2-del")
            del(TR142_TM_SLOT_L2_INFO_DEL);
        else if (op == "mcbc-del")
            del(TR142_TM_SLOT_MC_BC_INFO_DEL);
        else if (op == "dscp2pbit") {
            omci_dm_qos_dscp2pbit_t t{};
            if (w.size() > 2 + sizeof t.dscp)
                throw Error{"too many DSCP values"};
            for (std::size_t i = 2; i < w.size(); ++i)
                t.dscp[i - 2] = static_cast<std::uint8_t>(number(w[i]));
            slot_result(tm_slot(TR142_TM_SLOT_DSCP2PBIT_SET, &t, sizeof t));
        } else if (op == "maclimit-add" && w.size() == 4)
            slot_result(tm_slot(TR142_TM_SLOT_MACLIMIT_ADD, nullptr, 0, number(w[2]), number(w[3])));
        else if (op == "maclimit-set" && w.size() == 5)
            slot_result(tm_slot(TR142_TM_SLOT_MACLIMIT_SET, nullptr, 0, number(w[2]), number(w[3]), number(w[4])));
        else if (op == "qos" && w.size() >= 3) {
            // What the manager's flow-get answers for the flow; no call of the module.
            tr142_tm_flow_qos q{};
            omci_dm_flow_config_t cfg{};
            set_fields(flow_config_fields(), reinterpret_cast<std::uint8_t *>(&cfg), w, 3);
            cfg.flowId = static_cast<std::uint32_t>(number(w[2]));
            std::memcpy(q.config, &cfg, sizeof cfg);
            if (tm_ioctl(tr142sim::tm_cmd::set_flow_qos, &q) != 0)
                throw Error{"cannot set the flow's QoS"};
        } else if (op == "maclimit-del" && w.size() == 4)
            slot_result(tm_slot(TR142_TM_SLOT_MACLIMIT_DEL, nullptr, 0, number(w[2]), number(w[3])));
        else
            throw Error{"omci command not known to the guest: " + op};
    }

    static std::string call_line(const tr142_tm_call &c)
    {
        std::string s = strf("call %s = %d", tm_op_name(c.op), c.result);
        auto scalar = [&](const char *name, std::uint32_t i) {
            if (i < c.nscalars)
                s += strf(" %s=%lld", name, static_cast<long long>(c.scalars[i]));
        };
        auto record = [&](const char *name) {
            if (c.record_len > 0)
                s += std::string(" ") + name + "=" + hex(c.record, c.record_len);
        };
        switch (c.op) {
        case TR142_TM_OP_QOS_FLOW_GET:
        case TR142_TM_OP_QOS_FLOW_SET:
            scalar("flowId", 0);
            record("config");
            break;
        case TR142_TM_OP_QOS_FLOW_EXPAND:
            scalar("flowId", 0);
            scalar("num", 1);
            record("configs");
            break;
        case TR142_TM_OP_CLS_RULE_ADD:
            record("rule");
            break;
        case TR142_TM_OP_CLS_RULE_DELETE:
            scalar("index", 0);
            break;
        case TR142_TM_OP_DEVICEINFO_GET:
            scalar("cpuPort", 0);
            break;
        case TR142_TM_OP_DSCP2PBIT_SET:
            record("table");
            break;
        case TR142_TM_OP_MACLIMIT_ADD:
            scalar("portId", 0);
            scalar("limiter", 1);
            scalar("vlanGroupId", 2);
            break;
        case TR142_TM_OP_MACLIMIT_SET:
            scalar("vlanGroupId", 0);
            scalar("vid", 1);
            scalar("limiter", 2);
            break;
        case TR142_TM_OP_MACLIMIT_DEL:
            scalar("vlanGroupId", 0);
            scalar("vid", 1);
            break;
        default:
            break;
        }
        return s;
    }

    std::vector<std::string> *out_;
    std::map<std::uint32_t, std::unique_ptr<Agent>> agents_;
    std::vector<std::string> results_;
};

} // namespace

bool run_scenario(const std::string &path, std::vector<std::string> *out, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    Runner runner(out);
    // Nothing of what came before belongs to the scenario.
    kmsg().take();
    tm_calls();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        try {
            const auto words = split_words(line);
            if (words.empty())
                continue;
            out->push_back(strf("> %d", number));
            runner.run(words);
            runner.collect();
        } catch (const Error &e) {
            *error = strf("%s:%d: ", path.c_str(), number) + e.message;
            return false;
        }
    }
    return true;
}

} // namespace guest
