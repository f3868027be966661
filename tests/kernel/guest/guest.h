// What the guest tests use to act on the real interfaces: the kernel log,
// module loading, proc files, the control device, agent sockets and the
// test module's control device. Plain POSIX and Linux system calls only, so
// the same program runs on every architecture the kernel runs on.
#pragma once

// The test module's commands use the C library's ioctl encoding (this
// kernel's); the module's own numbers are the target's, whatever this is.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tr142_testmod_uapi.h"

#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

namespace guest {

// ---- results ----
// One named check; prints "ok - NAME" or "not ok - NAME: DETAIL".
bool check(bool ok, const std::string &name, const std::string &detail = "");
int failures();
int checks();
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string hex(const std::uint8_t *p, std::size_t n);
std::string hex(const std::vector<std::uint8_t> &v);

// ---- kernel log ----
// Records of /dev/kmsg as the kernel escapes them (\xNN for control bytes
// and backslashes), one per printk call.
class Kmsg {
public:
    bool open();
    // Records written since the last call.
    std::vector<std::string> take();
    // Every record read since open.
    const std::vector<std::string> &all() const { return all_; }

private:
    int fd_ = -1;
    std::vector<std::string> all_;
};
Kmsg &kmsg();
// Whether a line contains text / is exactly text.
bool contains(const std::vector<std::string> &lines, const std::string &text);
bool has_line(const std::vector<std::string> &lines, const std::string &text);
std::size_t count_of(const std::vector<std::string> &lines, const std::string &text);

// ---- modules ----
struct ModuleRange {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
};
// 0 or -errno.
// params: the module parameters, as insmod takes them ("log_level=4").
int load_module(const std::string &path, const std::string &params = "");
int unload_module(const std::string &name);
bool module_loaded(const std::string &name);
// Where a loaded module sits (from /proc/modules), or size 0.
ModuleRange module_range(const std::string &name);

// ---- files ----
// Result of write(2), or -errno; open and close around it.
long write_file(const std::string &path, const void *data, std::size_t n);
long write_file(const std::string &path, const std::string &text);
struct ReadResult {
    long ret = 0;
    std::string text;
};
ReadResult read_file(const std::string &path);
bool exists(const std::string &path);
unsigned mode_of(const std::string &path); // st_mode, 0 when absent

// ---- the module's control device ----
// ioctl(2) result, or -errno.
long vlm_ioctl(unsigned int cmd, void *arg);
long vlm_ioctl_addr(unsigned int cmd, unsigned long arg);

// ---- agents ----
class Agent {
public:
    ~Agent() { close(); }
    // Opens a socket of the module's protocol, bound to port (0: the kernel
    // picks); rcvbuf 0 leaves the default receive buffer.
    bool open(std::uint32_t port = 0, int rcvbuf = 0);
    bool hello();
    void close();
    bool is_open() const { return fd_ >= 0; }
    std::uint32_t port() const { return port_; }
    // Datagrams queued now, oldest first; *overflowed is set when the kernel
    // reported lost datagrams.
    std::vector<std::vector<std::uint8_t>> drain(bool *overflowed = nullptr);

private:
    int fd_ = -1;
    std::uint32_t port_ = 0;
};

// ---- the test module ----
// 0 or -errno.
long tm_ioctl(unsigned long cmd, void *arg);
// Calls a slot with a record (set slots) or scalar arguments.
struct SlotResult {
    bool called = false;
    int result = 0;
    int vlan_group_id = 0;
    long err = 0; // the ioctl's own result
};
SlotResult tm_slot(unsigned int slot, const void *record, std::size_t len, std::int64_t a0 = 0, std::int64_t a1 = 0,
                   std::int64_t a2 = 0);
std::vector<tr142_tm_call> tm_calls();
tr142_tm_status tm_status();

} // namespace guest
