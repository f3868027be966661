// Where the runner's commands go: the one seam between the scenario runner
// and a platform that runs the module. The hosted platform is one backend;
// another (the module in a real kernel, say) implements the same calls and
// reports the same events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "omci_dm_sd.h"
#include "platform_types.h"
#include "user_buffer.h"

namespace tr142sim {

class Backend {
public:
    virtual ~Backend() = default;

    // A freshly booted platform.
    virtual void reset(bool echo_log) = 0;

    // Module start and stop.
    virtual int module_init() = 0;
    virtual void module_exit() = 0;

    // Everything the module did since a mark, in order.
    virtual std::size_t trace_mark() = 0;
    virtual std::vector<plat::Event> trace_since(std::size_t mark) = 0;
    // What the backend lost of the module's events since it was last asked
    // (empty: nothing). The hosted trace is kept whole, so it loses nothing.
    virtual std::string records_lost() { return {}; }

    // The agent side of netlink. open: InUse when another socket has the id
    // (an open agent keeps how it was opened); send: false when the module
    // has no socket; full: only for an open passive agent.
    virtual plat::agent::Open agent_open(int port, const plat::agent::Socket &how) = 0;
    virtual bool agent_send(int port, bool privileged) = 0;
    virtual void agent_full(int port, unsigned count) = 0;
    virtual void agent_close(int port) = 0;
    virtual bool agent_is_open(int port) = 0;
    virtual std::vector<std::vector<std::uint8_t>> agent_drain(int port) = 0;
    // The receive buffer in bytes of a socket opened this way, as the
    // platform makes it of the request.
    virtual int agent_rcvbuf(int port, const plat::agent::Socket &how) = 0;

    // Proc files under /proc; nullopt when the file does not exist.
    virtual std::optional<long> proc_write(const std::string &path, const std::string &text) = 0;
    virtual std::optional<long> proc_write_null(const std::string &path, std::size_t count) = 0;
    virtual std::optional<long> proc_write_badaddr(const std::string &path, std::size_t count) = 0;
    struct Read {
        long ret = 0;
        std::string text;
    };
    virtual std::optional<Read> proc_read(const std::string &path) = 0;
    virtual bool proc_exists(const std::string &path) = 0;
    virtual unsigned proc_mode(const std::string &path) = 0;

    // One ioctl on the control device with `arg` as the user buffer (null:
    // an address no copy can use); nullopt when there is no device.
    virtual std::optional<long> ioctl(unsigned int cmd, const UserBuffer *arg) = 0;

    // The OMCI manager's calls of the callback slots; nullopt when no table
    // is registered or the slot is empty.
    virtual std::optional<int> veip_set(omci_dm_veip_info_t *rec) = 0;
    virtual std::optional<int> l2_set(omci_dm_l2_info_t *rec) = 0;
    virtual std::optional<int> mcbc_set(omci_dm_ds_bc_mc_info_t *rec) = 0;
    virtual std::optional<int> veip_del(unsigned int id) = 0;
    virtual std::optional<int> l2_del(unsigned int id) = 0;
    virtual std::optional<int> mcbc_del(unsigned int id) = 0;
    virtual std::optional<int> dscp2pbit_set(omci_dm_qos_dscp2pbit_t *table) = 0;
    virtual std::optional<int> maclimit_add(unsigned int portId, int limiter, int *vlanGroupId) = 0;
    virtual std::optional<int> maclimit_set(int vlanGroupId, int vid, int limiter) = 0;
    virtual std::optional<int> maclimit_del(int vlanGroupId, int vid) = 0;
    virtual bool omci_registered() = 0;
    // The callback table's slots by name, filled or not (empty when no table).
    virtual std::vector<std::pair<std::string, bool>> omci_slots() = 0;
    virtual std::vector<plat::omci::Flow> omci_flows() = 0;
    virtual void omci_set_flow_qos(const omci_dm_flow_config_t &config) = 0;

    // The switch driver.
    virtual void switch_cpu_port(int port) = 0;
    virtual void switch_fail(const std::string &op, int result, unsigned count) = 0;
    virtual void switch_clear() = 0;
    virtual std::vector<vx_cls_rule_t> switch_rules() = 0;
    virtual std::optional<vx_qos_dscp2Pbit_t> switch_dscp_table() = 0;
    virtual std::vector<plat::sw::MacGroup> switch_mac_groups() = 0;

    // Fault injection.
    virtual void fail(const std::string &point, unsigned after, unsigned times) = 0;
    virtual void fail_clear() = 0;

    // What the module registered.
    virtual bool netlink_socket() = 0;
    virtual bool chardev_region() = 0;
    virtual bool chardev_class() = 0;
    virtual bool chardev_node() = 0;
    virtual bool chardev_cdev() = 0;
    virtual std::size_t live_allocations() = 0;

    // A copy of the module's tables, each taken under its lock, for the
    // state views (bindings, divergence); nullopt when this backend cannot
    // read them.
    virtual std::optional<TableSnapshot> tables() = 0;
    // Whether the module's TR-247 rule for unmatched VEIPs is on now, for
    // the notes on match lines.
    virtual bool tr247_on() = 0;
};

} // namespace tr142sim
