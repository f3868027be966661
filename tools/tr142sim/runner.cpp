#include "runner.h"

#include <cstdio>
#include <cstring>

#include "decode.h"
#include "json.h"
#include "vlm_tr142_module.h"

namespace tr142sim {

namespace {

const char *const kProcDir = "vlm_tr142/";
const char *const kDeviceNode = VLM_TR142_DEV_NAME;
// Spare bytes behind every ioctl argument, to see a module that writes more
// than the command's record.
constexpr std::size_t kSpareBytes = 64;

const char *kind_name(host::EventKind k)
{
    switch (k) {
    case host::EventKind::Log:
        return "log";
    case host::EventKind::Netlink:
        return "netlink";
    case host::EventKind::Switch:
        return "switch";
    case host::EventKind::Omci:
        return "omci";
    }
    return "event";
}

bool all_zero(const std::uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

template <typename T>
T read_record(const std::vector<std::uint8_t> &bytes, std::size_t offset = 0)
{
    T value{};
    if (bytes.size() >= offset + sizeof value)
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

Runner::Runner(std::ostream &out, RunOptions options) : out_(out), options_(options) {}

void Runner::run(const std::vector<Command> &commands)
{
    for (const auto &c : commands)
        run_one(c);
    out_.flush();
}

void Runner::run_one(const Command &c)
{
    if (options_.json) {
        JsonObject o;
        o.str("event", "command").num("line", c.line).str("text", c.text);
        if (options_.show_file)
            o.str("file", c.file);
        out_ << o.text() << '\n';
    } else {
        out_ << "> " << (options_.show_file ? c.file + ":" : "") << c.line << ": " << c.text << '\n';
    }
    const std::size_t mark = host::trace_size();
    Outcome o = execute(c);
    for (const auto &e : host::trace_since(mark))
        print_event(e);
    print_outcome(o);
}

void Runner::note(Outcome &o, const std::string &text)
{
    o.lines.push_back("note: " + text);
    o.json.push_back(JsonObject().str("event", "note").str("text", text).text());
}

Runner::Outcome Runner::execute(const Command &c)
{
    Outcome o;
    switch (c.kind) {
    case Kind::Load:
        return load();
    case Kind::Unload:
        return unload();
    case Kind::AgentRegister:
    case Kind::AgentFull:
    case Kind::AgentClose:
        return agent(c);
    case Kind::ProcWrite:
    case Kind::ProcRead:
        return proc(c);
    case Kind::Ioctl:
        return ioctl(c);
    case Kind::OmciVeipSet:
    case Kind::OmciL2Set:
    case Kind::OmciMcbcSet:
    case Kind::OmciVeipDel:
    case Kind::OmciL2Del:
    case Kind::OmciMcbcDel:
    case Kind::OmciDscp2pbit:
    case Kind::OmciMaclimitAdd:
    case Kind::OmciMaclimitSet:
    case Kind::OmciMaclimitDel:
    case Kind::OmciQos:
        return omci(c);
    case Kind::SwitchCpuPort:
        host::sw::set_cpu_port(static_cast<int>(c.nums[0]));
        return o;
    case Kind::SwitchFail:
        host::sw::set_result(c.name, static_cast<int>(c.nums[0]), static_cast<unsigned>(c.nums[1]));
        return o;
    case Kind::SwitchClear:
        host::sw::clear_results();
        return o;
    case Kind::Fail:
        host::fail(c.name, static_cast<unsigned>(c.nums[0]), static_cast<unsigned>(c.nums[1]));
        return o;
    case Kind::FailClear:
        host::fail_clear();
        return o;
    case Kind::ShowSwitch:
    case Kind::ShowAgent:
    case Kind::ShowOmci:
    case Kind::ShowPlatform:
        return show(c);
    }
    return o;
}

Runner::Outcome Runner::load()
{
    Outcome o;
    if (loaded_) {
        o.error = "already loaded";
        return o;
    }
    o.value = vlm_tr142_module_init();
    loaded_ = true;
    return o;
}

Runner::Outcome Runner::unload()
{
    Outcome o;
    if (!loaded_) {
        o.error = "not loaded";
        return o;
    }
    vlm_tr142_module_exit();
    loaded_ = false;
    return o;
}

Runner::Outcome Runner::agent(const Command &c)
{
    Outcome o;
    const int port = static_cast<int>(c.kind == Kind::AgentFull ? c.nums[1] : c.nums[0]);
    ports_.insert(port);
    switch (c.kind) {
    case Kind::AgentRegister:
        host::agent::open(port);
        if (!host::agent::send(port, !c.unprivileged))
            note(o, "the module has no netlink socket; nothing was delivered");
        break;
    case Kind::AgentFull:
        host::agent::full(port, static_cast<unsigned>(c.nums[0]));
        break;
    default:
        host::agent::close(port);
        break;
    }
    return o;
}

Runner::Outcome Runner::proc(const Command &c)
{
    Outcome o;
    const std::string path = kProcDir + c.name;
    long r = 0;
    if (c.kind == Kind::ProcRead) {
        const auto rr = host::proc::read(path);
        r = rr.ret;
        if (r != host::proc::kNoEntry)
            o.read_text = rr.text;
    } else if (c.proc_mode == ProcMode::Null) {
        r = host::proc::write_null(path, static_cast<std::size_t>(c.nums[0]));
    } else if (c.proc_mode == ProcMode::BadAddr) {
        r = host::proc::write_badaddr(path, c.data.size());
    } else {
        r = host::proc::write(path, c.data.data(), c.data.size());
    }
    if (r == host::proc::kNoEntry && !host::proc::exists(path)) {
        o.error = "no such file";
        o.read_text.reset();
        return o;
    }
    o.value = r;
    return o;
}

Runner::Outcome Runner::ioctl(const Command &c)
{
    Outcome o;
    std::vector<std::uint8_t> buf(c.record);
    std::size_t spare = kSpareBytes;
    if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO)
        spare = kMcastSpareRecords * sizeof(omci_dm_ds_bc_mc_info_t);
    buf.resize(c.record.size() + spare, 0);
    void *arg = c.ioctl_arg == IoctlArg::BadAddr ? host::user::bad_address() : buf.data();
    const long r = host::chardev::ioctl(kDeviceNode, c.ioctl_cmd, arg);
    if (r == host::chardev::kNoDevice && !host::chardev::node_exists(kDeviceNode)) {
        o.error = "no device";
        return o;
    }
    o.value = r;
    if (c.ioctl_arg == IoctlArg::BadAddr)
        return o;

    std::vector<std::uint8_t> arg_after(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.out_size));
    const std::uint8_t *tail = buf.data() + c.out_size;
    const std::size_t tail_size = buf.size() - c.out_size;
    if (!all_zero(tail, tail_size))
        note(o, "the module wrote past the end of the " + std::to_string(c.out_size) + "-byte argument");

    if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_NUM && arg_after.size() >= 4) {
        o.suffix = "count=" + std::to_string(read_record<std::uint32_t>(arg_after));
    } else if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_WANIF_FLOWQ && arg_after.size() == sizeof(wanif_flowq)) {
        const auto q = read_record<wanif_flowq>(arg_after);
        std::string s = "wanIfidx=" + std::to_string(q.wanIfidx) + " usflow=[";
        for (std::size_t i = 0; i < VLM_TR142_FLOW_NUM_MAX; ++i)
            s += (i ? "," : "") + std::to_string(q.usflow[i]);
        o.suffix = s + "]";
    } else if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO) {
        // The records written, up to the last one that is not all zero.
        std::vector<std::uint8_t> all(buf.begin(), buf.end());
        const std::size_t rec = sizeof(omci_dm_ds_bc_mc_info_t);
        std::size_t n = all.size() / rec;
        while (n > 0 && all_zero(all.data() + (n - 1) * rec, rec))
            --n;
        o.suffix = std::to_string(n) + " record(s) written";
        for (std::size_t i = 0; i < n; ++i)
            o.after.push_back("  record[" + std::to_string(i) + "] " +
                              mcbc_info_text(read_record<omci_dm_ds_bc_mc_info_t>(all, i * rec)));
    } else if (arg_after != c.record) {
        o.suffix = "argument changed: " + hex(arg_after);
    }
    o.out = std::move(arg_after);
    return o;
}

Runner::Outcome Runner::omci(const Command &c)
{
    Outcome o;
    std::optional<int> r;
    std::vector<std::uint8_t> rec(c.record);
    void *p = c.null_record ? nullptr : rec.data();
    switch (c.kind) {
    case Kind::OmciVeipSet:
        r = host::omci::veip_set(static_cast<omci_dm_veip_info_t *>(p));
        break;
    case Kind::OmciL2Set:
        r = host::omci::l2_set(static_cast<omci_dm_l2_info_t *>(p));
        break;
    case Kind::OmciMcbcSet:
        r = host::omci::mcbc_set(static_cast<omci_dm_ds_bc_mc_info_t *>(p));
        break;
    case Kind::OmciVeipDel:
        r = host::omci::veip_del(static_cast<unsigned int>(c.nums[0]));
        break;
    case Kind::OmciL2Del:
        r = host::omci::l2_del(static_cast<unsigned int>(c.nums[0]));
        break;
    case Kind::OmciMcbcDel:
        r = host::omci::mcbc_del(static_cast<unsigned int>(c.nums[0]));
        break;
    case Kind::OmciDscp2pbit:
        r = host::omci::dscp2pbit_set(static_cast<omci_dm_qos_dscp2pbit_t *>(p));
        break;
    case Kind::OmciMaclimitAdd: {
        int group = 0;
        r = host::omci::maclimit_add(static_cast<unsigned int>(c.nums[0]), static_cast<int>(c.nums[1]), &group);
        if (r) {
            o.suffix = "vlanGroupId=" + std::to_string(group);
            o.json_scalars.emplace_back("vlanGroupId", group);
        }
        break;
    }
    case Kind::OmciMaclimitSet:
        r = host::omci::maclimit_set(static_cast<int>(c.nums[0]), static_cast<int>(c.nums[1]),
                                     static_cast<int>(c.nums[2]));
        break;
    case Kind::OmciMaclimitDel:
        r = host::omci::maclimit_del(static_cast<int>(c.nums[0]), static_cast<int>(c.nums[1]));
        break;
    case Kind::OmciQos:
        host::omci::set_flow_qos(read_record<omci_dm_flow_config_t>(c.record));
        return o;
    default:
        return o;
    }
    if (!r) {
        o.error = host::omci::registered() ? "empty slot" : "no table registered";
        return o;
    }
    o.value = *r;
    return o;
}

Runner::Outcome Runner::show(const Command &c)
{
    Outcome o;
    if (c.kind == Kind::ShowSwitch) {
        const auto rules = host::sw::rules();
        o.lines.push_back("switch: " + std::to_string(rules.size()) + " rule(s)");
        std::vector<std::string> hexes;
        for (const auto &r : rules) {
            const auto lines = cls_rule_lines(r);
            for (std::size_t i = 0; i < lines.size(); ++i)
                o.lines.push_back((i ? "    " : "  ") + lines[i]);
            hexes.push_back(json_string(hex(&r, sizeof r)));
        }
        const auto table = host::sw::dscp_table();
        if (table)
            o.lines.push_back("dscp table " + dscp_text(table->dscp, sizeof table->dscp));
        std::vector<std::string> groups;
        for (const auto &g : host::sw::mac_groups()) {
            std::string s = "mac limit group " + std::to_string(g.id) + " portId=" + std::to_string(g.portId) +
                            " limiter=" + std::to_string(g.limiter) + " vids=[";
            std::vector<std::string> vids;
            for (std::size_t i = 0; i < g.vids.size(); ++i) {
                s += (i ? "," : "") + std::to_string(g.vids[i].first) + ":" + std::to_string(g.vids[i].second);
                vids.push_back(json_array({std::to_string(g.vids[i].first), std::to_string(g.vids[i].second)}));
            }
            o.lines.push_back(s + "]");
            groups.push_back(JsonObject()
                                 .num("id", g.id)
                                 .num("portId", g.portId)
                                 .num("limiter", g.limiter)
                                 .raw("vids", json_array(vids))
                                 .text());
        }
        JsonObject j;
        j.str("event", "show").str("what", "switch").raw("rules", json_array(hexes));
        if (table)
            j.str("dscp", hex(table->dscp, sizeof table->dscp));
        else
            j.null("dscp");
        j.raw("mac_groups", json_array(groups));
        o.json.push_back(j.text());
    } else if (c.kind == Kind::ShowPlatform) {
        // What the module registered with the kernel services.
        JsonObject j;
        j.str("event", "show").str("what", "platform");
        const bool sock = host::module_socket_exists();
        o.lines.push_back(std::string("netlink socket: ") + (sock ? "yes" : "no"));
        j.raw("netlink_socket", sock ? "true" : "false");
        for (const char *p : {"vlm_tr142", "vlm_tr142/options", "vlm_tr142/wan_info", "vlm_tr142/resend_status"}) {
            const bool there = host::proc::exists(p);
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", host::proc::mode(p));
            o.lines.push_back(std::string("proc ") + p + ": " + (there ? std::string("mode ") + mode : "absent"));
            j.raw(std::string("proc ") + p, there ? std::to_string(host::proc::mode(p)) : "null");
        }
        const bool region = host::chardev::region_reserved();
        const bool cls = host::chardev::class_exists(kDeviceNode);
        const bool node = host::chardev::node_exists(kDeviceNode);
        const bool cdev = host::chardev::cdev_bound();
        o.lines.push_back(std::string("chardev region: ") + (region ? "yes" : "no") + ", class: " +
                          (cls ? "yes" : "no") + ", node: " + (node ? "yes" : "no") + ", cdev: " +
                          (cdev ? "yes" : "no"));
        j.raw("chardev_region", region ? "true" : "false")
            .raw("chardev_class", cls ? "true" : "false")
            .raw("chardev_node", node ? "true" : "false")
            .raw("cdev", cdev ? "true" : "false");
        const bool reg = host::omci::registered();
        o.lines.push_back(std::string("omci callback table: ") + (reg ? "registered" : "not registered"));
        j.raw("omci_registered", reg ? "true" : "false");
        o.lines.push_back("live allocations: " + std::to_string(host::slab_live()));
        j.num("live_allocations", static_cast<std::int64_t>(host::slab_live()));
        o.json.push_back(j.text());
    } else if (c.kind == Kind::ShowAgent) {
        // The agent reads its socket: what it received since the last look.
        for (int port : ports_) {
            const auto datagrams = host::agent::drain(port);
            o.lines.push_back("agent " + std::to_string(port) + ": " + std::to_string(datagrams.size()) +
                              " message(s)" + (host::agent::is_open(port) ? "" : " (closed)"));
            std::vector<std::string> hexes;
            for (const auto &d : datagrams) {
                const auto lines = datagram_lines(d);
                for (std::size_t i = 0; i < lines.size(); ++i)
                    o.lines.push_back((i ? "    " : "  ") + lines[i]);
                hexes.push_back(json_string(hex(d)));
            }
            o.json.push_back(JsonObject()
                                 .str("event", "show")
                                 .str("what", "agent")
                                 .num("port", port)
                                 .raw("datagrams", json_array(hexes))
                                 .text());
        }
    } else {
        const omci_dmm_cb_t *t = host::omci::table();
        if (!t) {
            o.lines.push_back("callback table: not registered");
        } else {
            static const char *const names[] = {
                "omci_dm_pon_wan_info_set",          "omci_dm_pon_wan_info_del",
                "omci_dm_ds_mc_bc_info_set",         "omci_dm_ds_mc_bc_info_del",
                "omci_dm_veip_info_set",             "omci_dm_veip_info_del",
                "omci_dm_l2_info_set",               "omci_dm_l2_info_del",
                "omci_dm_qos_dscp2pbit_set",         "omci_dm_l2_vlanGroupMacLimit_add",
                "omci_dm_l2_vlanGroupMacLimit_set",  "omci_dm_l2_vlanGroupMacLimit_del",
            };
            const bool filled[] = {
                t->omci_dm_pon_wan_info_set != nullptr,         t->omci_dm_pon_wan_info_del != nullptr,
                t->omci_dm_ds_mc_bc_info_set != nullptr,        t->omci_dm_ds_mc_bc_info_del != nullptr,
                t->omci_dm_veip_info_set != nullptr,            t->omci_dm_veip_info_del != nullptr,
                t->omci_dm_l2_info_set != nullptr,              t->omci_dm_l2_info_del != nullptr,
                t->omci_dm_qos_dscp2pbit_set != nullptr,        t->omci_dm_l2_vlanGroupMacLimit_add != nullptr,
                t->omci_dm_l2_vlanGroupMacLimit_set != nullptr, t->omci_dm_l2_vlanGroupMacLimit_del != nullptr,
            };
            std::string empty;
            int count = 0;
            for (std::size_t i = 0; i < 12; ++i) {
                if (filled[i])
                    ++count;
                else
                    empty += (empty.empty() ? "" : ", ") + std::string(names[i]);
            }
            o.lines.push_back("callback table: registered, " + std::to_string(count) + " slot(s) filled" +
                              (empty.empty() ? "" : ", empty: " + empty));
        }
        const auto flows = host::omci::flows();
        o.lines.push_back("flows: " + std::to_string(flows.size()));
        std::vector<std::string> jflows;
        for (const auto &f : flows) {
            std::string s = "  flow " + flow_config_text(f.qos);
            std::vector<std::string> ids;
            if (!f.expanded.empty()) {
                s += " expanded=[";
                for (std::size_t i = 0; i < f.expanded.size(); ++i) {
                    s += (i ? "," : "") + std::to_string(f.expanded[i]);
                    ids.push_back(std::to_string(f.expanded[i]));
                }
                s += "]";
            }
            o.lines.push_back(s);
            jflows.push_back(JsonObject()
                                 .num("flowId", f.qos.flowId)
                                 .str("qos", hex(&f.qos, sizeof f.qos))
                                 .raw("expanded", json_array(ids))
                                 .text());
        }
        o.json.push_back(JsonObject()
                             .str("event", "show")
                             .str("what", "omci")
                             .raw("registered", t ? "true" : "false")
                             .raw("flows", json_array(jflows))
                             .text());
    }
    return o;
}

void Runner::print_event(const host::Event &e)
{
    if (options_.json) {
        JsonObject j;
        j.str("event", kind_name(e.kind));
        switch (e.kind) {
        case host::EventKind::Log:
            j.str("text", e.text);
            break;
        case host::EventKind::Netlink:
            j.num("port", e.port).num("result", e.result).str("bytes", hex(e.bytes));
            break;
        case host::EventKind::Switch:
        case host::EventKind::Omci:
            j.str("op", e.op).num("result", e.result);
            for (const auto &s : e.scalars)
                j.num(s.name, s.value);
            for (const auto &r : e.records)
                j.str(r.name, hex(r.bytes));
            break;
        }
        out_ << j.text() << '\n';
        return;
    }
    switch (e.kind) {
    case host::EventKind::Log: {
        bool nl = false;
        const std::string t = log_text(e.text, &nl);
        out_ << (nl ? "  log:" : "  log (no line end):") << (t.empty() ? "" : " ") << t << '\n';
        break;
    }
    case host::EventKind::Netlink: {
        const auto lines = datagram_lines(e.bytes);
        out_ << "  netlink to " << e.port << " = " << e.result << ": " << lines[0] << '\n';
        for (std::size_t i = 1; i < lines.size(); ++i)
            out_ << "    " << lines[i] << '\n';
        break;
    }
    case host::EventKind::Switch:
    case host::EventKind::Omci: {
        std::string args;
        for (const auto &s : e.scalars)
            args += (args.empty() ? "" : ", ") + s.name + "=" + std::to_string(s.value);
        out_ << "  " << kind_name(e.kind) << " " << e.op << "(" << args << ") = " << e.result << '\n';
        for (const auto &r : e.records)
            for (const auto &l : event_record_lines(r.name, r.bytes))
                out_ << "    " << l << '\n';
        break;
    }
    }
}

void Runner::print_outcome(const Outcome &o)
{
    if (options_.json) {
        for (const auto &j : o.json)
            out_ << j << '\n';
        JsonObject j;
        j.str("event", "result").opt("value", o.value);
        if (!o.error.empty())
            j.str("error", o.error);
        for (const auto &[k, v] : o.json_scalars)
            j.num(k, v);
        if (o.out)
            j.str("out", hex(*o.out));
        if (o.read_text)
            j.str("text", *o.read_text);
        out_ << j.text() << '\n';
        return;
    }
    for (const auto &l : o.lines)
        out_ << "  " << l << '\n';
    std::string r = "= ";
    if (o.value)
        r += std::to_string(*o.value);
    else
        r += "(" + (o.error.empty() ? std::string("none") : o.error) + ")";
    if (o.read_text)
        r += " read \"" + escaped(*o.read_text) + "\"";
    if (!o.suffix.empty())
        r += " " + o.suffix;
    out_ << r << '\n';
    for (const auto &l : o.after)
        out_ << l << '\n';
}

} // namespace tr142sim
