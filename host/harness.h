// The hosted platform's harness: what tests and tools use to act as user
// space, the agent, the OMCI data-model manager and the switch, and to see
// what the module did. The module never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "omci_dm_cb.h"
#include "omci_dm_sd.h"
#include "vx_switch.h"

namespace host {

// ---------------------------------------------------------------- trace --
enum class EventKind { Log, Netlink, Switch, Omci };

struct Scalar {
    std::string name;
    std::int64_t value;
};

struct Record {
    std::string name;                // "rule", "table", "config", "configs", ...
    std::vector<std::uint8_t> bytes; // the record as it was after the call
};

struct Event {
    EventKind kind = EventKind::Log;
    std::string text;                // Log: the exact formatted text
    int port = 0;                    // Netlink: destination port id
    int result = 0;                  // Netlink / Switch / Omci: what the call returned
    std::vector<std::uint8_t> bytes; // Netlink: the whole datagram as the module built it
    std::string op;                  // Switch / Omci: "vx_cls_rule_add", "omci_dmm_qos_flow_expand", ...
    std::vector<Scalar> scalars;     // scalar arguments by name, in argument order
    std::vector<Record> records;     // record arguments

    std::optional<std::int64_t> scalar(const std::string &name) const;
    const Record *record(const std::string &name) const;
};

// Every printk, netlink unicast attempt, switch call and OMCI manager call,
// in the order they happened.
std::vector<Event> trace();
std::size_t trace_size();
std::vector<Event> trace_since(std::size_t mark);
void trace_clear();
// Texts of the Log events, in order.
std::vector<std::string> log_lines();
// Echo printk text to stderr as it is written.
void set_echo_log(bool on);

// Back to a freshly booted platform: empties the trace, faults, agents,
// switch tables, OMCI flows and user-address settings. Call only while the
// module is not loaded. Does not forget live allocations (they are leaks).
void reset();

// ----------------------------------------------------------------- slab --
std::size_t slab_live();        // allocations not yet freed (kmalloc/kzalloc and netlink buffers)
std::size_t slab_allocations(); // allocations made since reset()

// ------------------------------------------------------- fault injection --
// Points by the names of platform/tr142_fault_points.h ("kmalloc", "skb",
// "proc-create:options", ...); an unknown name is refused (invalid_argument).
// The next `times` times the point is reached after `after` more successes,
// it fails. times = kForever keeps failing.
constexpr unsigned kForever = ~0u;
void fail(const std::string &point, unsigned after = 0, unsigned times = 1);
void fail_clear();
// The next time the point is reached, action runs first (once), before the
// point decides whether it fails: a test's way to change the module's state
// at a precise moment inside a call. reset() forgets it.
void at_point(const std::string &point, std::function<void()> action);
// How often a point was reached since reset() (failed or not).
unsigned hits(const std::string &point);
// All point names that fail() accepts.
const std::vector<std::string> &fault_points();

// ------------------------------------------------------------ netlink ----
namespace agent {
constexpr int kDefaultPort = 100;
// A socket's receive buffer unless it asks for another (net.core.rmem_default:
// 256 times the true size of a 256-byte buffer, so it follows the target's
// sk_buff and shared-info sizes: x86-64 and arm64 212992, 32-bit MIPS 180224).
#if defined(__mips__) && !defined(__LP64__)
constexpr int kDefaultRcvbuf = 180224;
#else
constexpr int kDefaultRcvbuf = 212992;
#endif
// The port id an autobound socket gets first: the process id of the agent,
// which is the runner, which in the guest is process 1 of its PID namespace.
constexpr int kAutobindPortId = 1;
// How an agent socket is opened.
struct Socket {
    bool live = false; // reads every datagram as it arrives, so its queue never fills
    int rcvbuf = 0;    // bytes asked for with SO_RCVBUF(FORCE); 0: the default
};
enum class Open { Opened, AlreadyOpen, InUse };
// Opens an agent socket at port (port 0: autobound, as the kernel binds it);
// InUse when another socket is bound to that id. A datagram is queued while
// the queue was empty or the sum of the queued buffers' true sizes stays
// within the receive buffer; a refused one gets -11 and marks the socket
// congested until the agent has read its queue empty.
Open open(int port, const Socket &options = {});
// Closes it: later unicasts to the port fail with -ECONNREFUSED (the target's
// number: -111 on x86, -146 on MIPS).
void close(int port);
bool is_open(int port);
bool is_live(int port);
// The receive buffer of the open socket at port (0 when none is open).
int rcvbuf(int port);
// What the kernel makes of a receive buffer request (doubled, at least its minimum).
int rcvbuf_for(int request);
// What a buffer of `size` bytes is charged against a receive buffer.
std::size_t skb_truesize(unsigned int size);
// The agent at port (opened if needed) sends the module one netlink message
// with nlmsg_pid = port. False when the module has no socket.
bool send(int port, bool privileged = true);
// The agent at port sends the module a datagram of exactly these bytes
// (however short: the kernel hands its input whatever a socket sent).
bool send_bytes(int port, const void *data, std::size_t len, bool privileged = true);
// The next `attempts` unicasts to port find its queue full (-11); what was
// queued is read first. False when no passive agent is open at port.
bool full(int port, unsigned attempts);
// Datagrams the agent at port received, oldest first (400 bytes each from the module).
std::vector<std::vector<std::uint8_t>> received(int port);
// Same, and the agent has read them: its queue is empty.
std::vector<std::vector<std::uint8_t>> drain(int port);
} // namespace agent

bool module_socket_exists();

// --------------------------------------------------------- user space ----
namespace user {
// An address that no copy can read or write.
void *bad_address();
// The next copy between user and kernel space moves only `bytes` bytes
// (the rest of a copy_from_user destination is zero-filled).
void short_copy(std::size_t bytes);
// Pages that a caller mapped without access (say, behind its buffer): a
// copy stops at the first byte of one, as on the target. Named until
// removed or the next reset.
void add_guard(const void *page, std::size_t size);
void remove_guard(const void *page);
} // namespace user

// --------------------------------------------------------------- proc ----
namespace proc {
constexpr long kNoEntry = -2;
// "vlm_tr142" or "vlm_tr142/options" etc.
bool exists(const std::string &path);
unsigned mode(const std::string &path); // 0 when absent
// open, one write, release, as a user process would. kNoEntry when absent.
long write(const std::string &path, const void *data, std::size_t count);
long write(const std::string &path, const std::string &text);
long write_null(const std::string &path, std::size_t count);    // the user buffer is absent
long write_badaddr(const std::string &path, std::size_t count); // the copy from user fails
struct ReadResult {
    long ret = 0;     // result of the last read call (0 at end of file) or of open
    std::string text; // what the reader got
};
ReadResult read(const std::string &path);
} // namespace proc

// ------------------------------------------------------------ debugfs ----
// Files below /sys/kernel/debug, read as proc files are. Paths are relative
// to it: "vlm_tr142/wan".
namespace debugfs {
// false: the platform has no debugfs (every create answers null) until the
// next reset.
void set_present(bool present);
bool exists(const std::string &path);
unsigned mode(const std::string &path); // 0 when absent
proc::ReadResult read(const std::string &path);
} // namespace debugfs

// ------------------------------------------------------------ chardev ----
namespace chardev {
constexpr long kNoDevice = -19;
bool region_reserved();
bool class_exists(const std::string &name);
bool node_exists(const std::string &name);
bool cdev_bound();
// open the node, ioctl(cmd, arg), release. kNoDevice when the node or cdev is missing.
// The few commands the kernel answers for every file (FIOCLEX, FIONCLEX,
// FIONBIO, FIOASYNC, FIOQSIZE, in the target's values) never reach the driver.
long ioctl(const std::string &node, unsigned int cmd, void *arg);
} // namespace chardev

// --------------------------------------------------------------- OMCI ----
namespace omci {
bool registered();
// Unregistrations that are waiting for slot calls to return.
unsigned unregistrations_waiting();
// The registered table, or null.
const omci_dmm_cb_t *table();
// Each calls the slot of the registered table; nullopt when no table is
// registered or the slot is empty.
std::optional<int> veip_set(omci_dm_veip_info_t *rec);
std::optional<int> veip_del(unsigned int connectionId);
std::optional<int> l2_set(omci_dm_l2_info_t *rec);
std::optional<int> l2_del(unsigned int connectionId);
std::optional<int> mcbc_set(omci_dm_ds_bc_mc_info_t *rec);
std::optional<int> mcbc_del(unsigned int connectionId);
std::optional<int> dscp2pbit_set(omci_dm_qos_dscp2pbit_t *table);
std::optional<int> maclimit_add(unsigned int portId, int limiter, int *vlanGroupId);
std::optional<int> maclimit_set(int vlanGroupId, int vid, int limiter);
std::optional<int> maclimit_del(int vlanGroupId, int vid);

// The manager's flow table. An expansion keeps the OMCI flow's own id as its
// first flow and gives the others new ids (from kFirstSubFlowId up); a fold
// back (num 1) forgets the others.
constexpr unsigned int kFirstSubFlowId = 0x1000;
struct Flow {
    omci_dm_flow_config_t qos{};        // current QoS (flowId = the flow)
    std::vector<unsigned int> expanded; // ids serving this OMCI flow when expanded, own id first
};
// Sets what omci_dmm_qos_flow_get returns for cfg.flowId.
void set_flow_qos(const omci_dm_flow_config_t &cfg);
std::optional<omci_dm_flow_config_t> flow_qos(unsigned int flowId);
std::vector<unsigned int> expansion(unsigned int flowId);
std::vector<Flow> flows(); // by flow id
} // namespace omci

// ------------------------------------------------------------- switch ----
namespace sw {
// Rules in force, in the order they were added.
std::vector<vx_cls_rule_t> rules();
std::vector<vx_cls_rule_t> rules_of(unsigned int index);
void set_cpu_port(int port);
// Operation names without "vx_": "cls_rule_add", "cls_rule_delete",
// "switch_deviceInfo_get", "qos_dscp2pbit_set", "misc_vlanGroupMacLimit_add",
// "misc_vlanGroupMacLimit_set", "misc_vlanGroupMacLimit_del".
// The next `count` calls return `result` (kForever: until changed).
// A failing call changes nothing in the switch.
void set_result(const std::string &op, int result, unsigned count = kForever);
void clear_results();
const std::vector<std::string> &operations();
std::optional<vx_qos_dscp2Pbit_t> dscp_table();
struct MacGroup {
    int id = 0;
    unsigned int portId = 0;
    int limiter = 0;
    std::vector<std::pair<int, int>> vids; // (vid, limiter)
};
std::vector<MacGroup> mac_groups();
} // namespace sw

} // namespace host
