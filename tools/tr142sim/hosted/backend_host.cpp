// The hosted backend: the module runs in this process against host/.
#include "backend_host.h"

#include "tables_text.h"
#include "vlm_tr142.h"
#include "vlm_tr142_module.h"

namespace tr142sim {

// The runner's values and the hosted platform's mean the same.
static_assert(plat::agent::kDefaultPort == host::agent::kDefaultPort);
// agent_rcvbuf answers with the host's constant when no size was asked for, so code that uses the
// runner's constant must see the same number.
static_assert(plat::agent::kDefaultRcvbuf == host::agent::kDefaultRcvbuf);
static_assert(plat::omci::kFirstSubFlowId == host::omci::kFirstSubFlowId);
// fail and switch_fail hand their counts to the host as plain numbers, so the value for "forever"
// has to be the same on both sides.
static_assert(plat::kForever == host::kForever);

TableSnapshot snapshot_tables(std::vector<std::string> *problems)
{
    // tables_from_files asks for each file by its bare name and the callback adds the module's
    // debugfs directory. A negative result becomes nullopt, which keeps a file that cannot be read
    // apart from one that is empty.
    return tables_from_files(
        [](const std::string &name) -> std::optional<std::string> {
            const host::proc::ReadResult r = host::debugfs::read("vlm_tr142/" + name);
            if (r.ret < 0)
                return std::nullopt;
            return r.text;
        },
        problems);
}

plat::Event neutral(const host::Event &e)
{
    plat::Event n;
    // The kind is converted by its number, which is right only while both enumerations number
    // their kinds alike; the static_assert on EventKind further down checks this.
    n.kind = static_cast<plat::EventKind>(static_cast<int>(e.kind));
    n.text = e.text;
    n.port = e.port;
    n.result = e.result;
    n.bytes = e.bytes;
    n.op = e.op;
    // Scalars and records are separate types on the two sides, so they are rebuilt one by one, in
    // order. The braces fill members by position, so a change in the order of the runner's structs
    // must be followed here.
    for (const auto &s : e.scalars)
        n.scalars.push_back({s.name, s.value});
    for (const auto &r : e.records)
        n.records.push_back({r.name, r.bytes});
    return n;
}

std::vector<plat::Event> neutral(const std::vector<host::Event> &events)
{
    std::vector<plat::Event> out;
    out.reserve(events.size());
    for (const auto &e : events)
        out.push_back(neutral(e));
    return out;
}

namespace {

// neutral() casts between these enumerations. A kind added to the host needs its own comparison
// here, because the cast compiles whatever the numbers are.
static_assert(static_cast<int>(host::EventKind::Log) == static_cast<int>(plat::EventKind::Log) &&
              static_cast<int>(host::EventKind::Netlink) == static_cast<int>(plat::EventKind::Netlink) &&
              static_cast<int>(host::EventKind::Switch) == static_cast<int>(plat::EventKind::Switch) &&
              static_cast<int>(host::EventKind::Omci) == static_cast<int>(plat::EventKind::Omci));

// ioctl, chardev_class and chardev_node all use this one name, so they ask about the same device.
const char *const kDeviceNode = VLM_TR142_DEV_NAME;

// Separates "there is no such file" from a result. kNoEntry alone does not decide it, since the
// file's own handler may return the same number; only when the path is also absent does the caller
// get nullopt. With the file present, the number is passed on as the handler's answer.
std::optional<long> unless_missing(long r, const std::string &path)
{
    if (r == host::proc::kNoEntry && !host::proc::exists(path))
        return std::nullopt;
    return r;
}

// Translates the runner's Backend calls to the hosted platform and the module. It has no members:
// all state lives in host:: and in the module, so every user of the backend sees the same
// platform. Where a call returns an optional here, nullopt means the operation could not be
// called, while an error code from the module is an ordinary value.
class HostBackend final : public Backend {
public:
    void reset(bool echo_log) override
    {
        host::reset();
        // Set after the reset, so the caller's choice holds whatever the reset does to the flag.
        host::set_echo_log(echo_log);
    }
    int module_init() override { return vlm_tr142_module_init(); }
    void module_exit() override { vlm_tr142_module_exit(); }

    // A mark is the size of the trace at that moment. Passing it to trace_since later gives the
    // events recorded from that point on.
    std::size_t trace_mark() override { return host::trace_size(); }
    std::vector<plat::Event> trace_since(std::size_t mark) override { return neutral(host::trace_since(mark)); }

    plat::agent::Open agent_open(int port, const plat::agent::Socket &how) override
    {
        // The outcomes are matched by name, so unlike the event kinds these two enumerations need
        // not share their numbers.
        switch (host::agent::open(port, host::agent::Socket{how.live, how.rcvbuf})) {
        case host::agent::Open::Opened:
            break;
        case host::agent::Open::AlreadyOpen:
            return plat::agent::Open::AlreadyOpen;
        case host::agent::Open::InUse:
            return plat::agent::Open::InUse;
        }
        return plat::agent::Open::Opened;
    }
    bool agent_send(int port, bool privileged) override { return host::agent::send(port, privileged); }
    void agent_full(int port, unsigned count) override { host::agent::full(port, count); }
    void agent_close(int port) override { host::agent::close(port); }
    bool agent_is_open(int port) override { return host::agent::is_open(port); }
    std::vector<std::vector<std::uint8_t>> agent_drain(int port) override { return host::agent::drain(port); }
    int agent_rcvbuf(int, const plat::agent::Socket &how) override
    {
        // A size of 0 means that none was asked for. The port is ignored: the answer follows from
        // the settings alone, without looking at an open socket.
        return how.rcvbuf ? host::agent::rcvbuf_for(how.rcvbuf) : host::agent::kDefaultRcvbuf;
    }

    std::optional<long> proc_write(const std::string &path, const std::string &text) override
    {
        // The length is passed explicitly, so a zero byte inside the text does not cut the write
        // short.
        return unless_missing(host::proc::write(path, text.data(), text.size()), path);
    }
    std::optional<long> proc_write_null(const std::string &path, std::size_t count) override
    {
        return unless_missing(host::proc::write_null(path, count), path);
    }
    std::optional<long> proc_write_badaddr(const std::string &path, std::size_t count) override
    {
        return unless_missing(host::proc::write_badaddr(path, count), path);
    }
    std::optional<Read> proc_read(const std::string &path) override
    {
        // Same rule as unless_missing, written out because the text has to travel with the result.
        // A negative result from an existing file is still returned as a Read.
        const auto r = host::proc::read(path);
        if (r.ret == host::proc::kNoEntry && !host::proc::exists(path))
            return std::nullopt;
        return Read{r.ret, r.text};
    }
    bool proc_exists(const std::string &path) override { return host::proc::exists(path); }
    unsigned proc_mode(const std::string &path) override { return host::proc::mode(path); }

    std::optional<long> ioctl(unsigned int cmd, const UserBuffer *arg) override
    {
        // Without an argument the module gets an address that is bad for user access, not a null
        // pointer, so its copy from or to user space is what gets exercised.
        void *p = arg ? static_cast<void *>(arg->data()) : host::user::bad_address();
        // The page behind the argument is no more reachable than it is on the target.
        if (arg)
            host::user::add_guard(arg->guard(), arg->guard_size());
        const long r = host::chardev::ioctl(kDeviceNode, cmd, p);
        // The guard covers this one call. It is taken away before either return, so no entry is
        // left behind for a buffer that belongs to the caller.
        if (arg)
            host::user::remove_guard(arg->guard());
        // As with the proc files, "no device" counts as not callable only if the node is really
        // absent; from an existing node it is the handler's result.
        if (r == host::chardev::kNoDevice && !host::chardev::node_exists(kDeviceNode))
            return std::nullopt;
        return r;
    }

    std::optional<int> veip_set(omci_dm_veip_info_t *rec) override { return host::omci::veip_set(rec); }
    std::optional<int> l2_set(omci_dm_l2_info_t *rec) override { return host::omci::l2_set(rec); }
    std::optional<int> mcbc_set(omci_dm_ds_bc_mc_info_t *rec) override { return host::omci::mcbc_set(rec); }
    std::optional<int> veip_del(unsigned int id) override { return host::omci::veip_del(id); }
    std::optional<int> l2_del(unsigned int id) override { return host::omci::l2_del(id); }
    std::optional<int> mcbc_del(unsigned int id) override { return host::omci::mcbc_del(id); }
    std::optional<int> dscp2pbit_set(omci_dm_qos_dscp2pbit_t *t) override { return host::omci::dscp2pbit_set(t); }
    std::optional<int> maclimit_add(unsigned int portId, int limiter, int *group) override
    {
        return host::omci::maclimit_add(portId, limiter, group);
    }
    std::optional<int> maclimit_set(int group, int vid, int limiter) override
    {
        return host::omci::maclimit_set(group, vid, limiter);
    }
    std::optional<int> maclimit_del(int group, int vid) override { return host::omci::maclimit_del(group, vid); }
    bool omci_registered() override { return host::omci::registered(); }
    std::vector<std::pair<std::string, bool>> omci_slots() override
    {
        const omci_dmm_cb_t *t = host::omci::table();
        // An empty list means that no callback table is registered. A registered table always
        // gives all twelve names, with false for the slots left null.
        if (!t)
            return {};
        return {
            {"omci_dm_pon_wan_info_set", t->omci_dm_pon_wan_info_set != nullptr},
            {"omci_dm_pon_wan_info_del", t->omci_dm_pon_wan_info_del != nullptr},
            {"omci_dm_ds_mc_bc_info_set", t->omci_dm_ds_mc_bc_info_set != nullptr},
            {"omci_dm_ds_mc_bc_info_del", t->omci_dm_ds_mc_bc_info_del != nullptr},
            {"omci_dm_veip_info_set", t->omci_dm_veip_info_set != nullptr},
            {"omci_dm_veip_info_del", t->omci_dm_veip_info_del != nullptr},
            {"omci_dm_l2_info_set", t->omci_dm_l2_info_set != nullptr},
            {"omci_dm_l2_info_del", t->omci_dm_l2_info_del != nullptr},
            {"omci_dm_qos_dscp2pbit_set", t->omci_dm_qos_dscp2pbit_set != nullptr},
            {"omci_dm_l2_vlanGroupMacLimit_add", t->omci_dm_l2_vlanGroupMacLimit_add != nullptr},
            {"omci_dm_l2_vlanGroupMacLimit_set", t->omci_dm_l2_vlanGroupMacLimit_set != nullptr},
            {"omci_dm_l2_vlanGroupMacLimit_del", t->omci_dm_l2_vlanGroupMacLimit_del != nullptr},
        };
    }
    std::vector<plat::omci::Flow> omci_flows() override
    {
        std::vector<plat::omci::Flow> out;
        for (const auto &f : host::omci::flows())
            out.push_back({f.qos, f.expanded});
        return out;
    }
    void omci_set_flow_qos(const omci_dm_flow_config_t &config) override { host::omci::set_flow_qos(config); }

    void switch_cpu_port(int port) override { host::sw::set_cpu_port(port); }
    void switch_fail(const std::string &op, int result, unsigned count) override
    {
        host::sw::set_result(op, result, count);
    }
    void switch_clear() override { host::sw::clear_results(); }
    std::vector<vx_cls_rule_t> switch_rules() override { return host::sw::rules(); }
    std::optional<vx_qos_dscp2Pbit_t> switch_dscp_table() override { return host::sw::dscp_table(); }
    std::vector<plat::sw::MacGroup> switch_mac_groups() override
    {
        // Filled by position: id, portId, limiter, vids. Two members of compatible types could
        // change places in the struct and this would still compile.
        std::vector<plat::sw::MacGroup> out;
        for (const auto &g : host::sw::mac_groups())
            out.push_back({g.id, g.portId, g.limiter, g.vids});
        return out;
    }

    void fail(const std::string &point, unsigned after, unsigned times) override { host::fail(point, after, times); }
    void fail_clear() override { host::fail_clear(); }

    bool netlink_socket() override { return host::module_socket_exists(); }
    // The region, class, node and cdev are asked about separately, so a set-up or clean-up that
    // got only part of the way can be told from a complete one.
    bool chardev_region() override { return host::chardev::region_reserved(); }
    bool chardev_class() override { return host::chardev::class_exists(kDeviceNode); }
    bool chardev_node() override { return host::chardev::node_exists(kDeviceNode); }
    bool chardev_cdev() override { return host::chardev::cdev_bound(); }
    std::size_t live_allocations() override { return host::slab_live(); }
    // The optional is always filled here, and no problem list is passed, so unreadable files and
    // lines that do not parse are not reported through this call. The module must be loaded.
    std::optional<TableSnapshot> tables() override { return snapshot_tables(); }
    // Reads the module's global directly, which works because the module is linked into this
    // process. Only the value 1 counts as on.
    bool tr247_on() override { return READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip) == 1; }
};

} // namespace

Backend &hosted_backend()
{
    // Built on the first call and kept until the process ends, so the reference stays valid and
    // every caller shares the one object.
    static HostBackend backend;
    return backend;
}

} // namespace tr142sim
