// tr142guest: the kernel tests of the guest, run by the guest's /init
// (tests/kernel/init) once it has mounted what they need. It loads the test
// module and vlm_tr142, drives them through their real interfaces (proc
// files, the control device, netlink sockets of the module's protocol, the
// test module's control device, the kernel log), checks that unloading
// leaves nothing behind, and ends with the line the boot harness requires
// and exit status 0 for a pass:
//   TR142-GUEST: PASS n checks      or      TR142-GUEST: FAIL f of n checks
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "guest.h"
#include "tm_commands.h"

using namespace guest;

namespace {

const char *const kTestmodPath = "/lib/tr142/tr142_testmod.ko";
const char *const kModulePath = "/lib/tr142/vlm_tr142.ko";
// The product module: no test hooks; it takes the same test module's symbols.
const char *const kProductPath = "/lib/tr142/product/vlm_tr142.ko";
const char *const kAgentPath = "/bin/tr142agent";
// The trailing slash lets a file name be appended directly, as in kProc + "wan_info". Checks of
// the directory itself spell its path without the slash.
const std::string kProc = "/proc/vlm_tr142/";
// Values of the module's messages that its shared header does not name.
constexpr std::uint32_t kNlmsgHdrLen = 16;
constexpr std::uint8_t kActionAdd = 1;
constexpr std::uint8_t kCarrierOn = 1;

// Where each load of vlm_tr142 sat, for the leak check after unload.
std::vector<ModuleRange> g_module_ranges;

// ---- expected records, built from the platform's own types ----
std::vector<std::uint8_t> datagram_of(vlm_tr142_nlmsg_cmd_t cmd, const void *record, std::size_t size)
{
    // The buffer starts as zeros at the full fixed datagram length, so a record shorter than the
    // payload is expected to be followed by zero bytes. The caller must pass a size that fits
    // after offset 20, since the copy below does not check it.
    std::vector<std::uint8_t> d(VLM_TR142_NL_DATAGRAM_LEN, 0);
    const std::uint32_t len = kNlmsgHdrLen + VLM_TR142_NL_PAYLOAD_LEN;
    const std::uint16_t type = 3; // NLMSG_DONE
    const std::uint16_t flags = 0;
    // Sequence 1 and port id 0 are what the kernel side is expected to put in each header; port id
    // 0 is netlink's address for the kernel itself.
    const std::uint32_t seq = 1;
    const std::uint32_t pid = 0;
    std::memcpy(&d[0], &len, 4);
    std::memcpy(&d[4], &type, 2);
    std::memcpy(&d[6], &flags, 2);
    std::memcpy(&d[8], &seq, 4);
    std::memcpy(&d[12], &pid, 4);
    // Widening the command to a 32-bit integer first fixes its width at four bytes whatever the
    // enum's size. The header fills bytes 0 to 15, the command 16 to 19, and the record starts at
    // 20; tests that pick a datagram apart use the same offsets.
    const std::int32_t c = cmd;
    std::memcpy(&d[16], &c, 4);
    std::memcpy(&d[20], record, size);
    return d;
}

std::string first_difference(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want)
{
    // Sizes are compared first so that the loop can index both vectors by got's length. An empty
    // result means equal, and check_datagram uses it both as the verdict and as the failure
    // detail.
    if (got.size() != want.size())
        return strf("%zu bytes, expected %zu", got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return strf("byte %zu is 0x%02x, expected 0x%02x", i, got[i], want[i]);
    return "";
}

bool check_datagram(const std::string &name, const std::vector<std::uint8_t> &got,
                    const std::vector<std::uint8_t> &want)
{
    const std::string diff = first_difference(got, want);
    return check(diff.empty(), name, diff);
}

vlm_tr142_if_t if_info(std::uint32_t ifIndex, int vid, int pri, int type, int mvid)
{
    vlm_tr142_if_t i{};
    i.ifIndex = ifIndex;
    i.vid = vid;
    i.pri = pri;
    i.type = type;
    i.mvid = mvid;
    return i;
}

omci_dm_filter_rule_t inner_vid_filter(std::uint32_t vid)
{
    // The mask bit selects the inner VID as the one field to match; the remaining fields stay zero
    // and are not selected by the mask.
    omci_dm_filter_rule_t f{};
    f.filterMask = OMCI_DM_FILTER_INNER_VID_BIT;
    f.innerTagVid = vid;
    return f;
}

std::vector<tr142_tm_call> calls_of(const std::vector<tr142_tm_call> &calls, std::uint32_t op)
{
    // The order of the recorded calls is kept. The L2 test depends on that when it takes the first
    // added rule as the upstream one and the second as the downstream one.
    std::vector<tr142_tm_call> out;
    for (const auto &c : calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

// ---- the tests ----

void test_load()
{
    // The module needs the manager's and the switch driver's symbols.
    check(load_module(kModulePath) == -ENOENT, "vlm_tr142 does not load before the module that provides the manager");
    // Drops the records of the refused load, so the log examined below belongs to the two loads
    // that follow. What take() returns also stays in all(), so the final log check still sees it.
    kmsg().take();
    check(load_module(kTestmodPath) == 0, "test module loads");
    // The reset has to run before vlm_tr142 registers its table; the same command is tried again
    // afterwards and must then be refused.
    check(tm_ioctl(tr142sim::tm_cmd::reset, nullptr) == 0, "test module resets while no table is registered");
    check(load_module(kModulePath) == 0, "vlm_tr142 loads after it");
    check(tm_ioctl(tr142sim::tm_cmd::reset, nullptr) == -EBUSY,
          "test module refuses a reset while a table is registered");
    std::uint8_t short_record[8] = {};
    check(tm_slot(TR142_TM_SLOT_VEIP_INFO_SET, short_record, sizeof short_record).err == -EINVAL,
          "test module refuses a record of the wrong size");
    // The range has to be read while the module is loaded, because live_module_objects compares
    // bare addresses with it after the unload. Each load may land elsewhere, so every load adds an
    // entry. An entry of size 0 matches no address.
    g_module_ranges.push_back(module_range("vlm_tr142"));
    check(g_module_ranges.back().size > 0, "vlm_tr142 listed in /proc/modules with its address");
    const auto log = kmsg().take();
    check(contains(log, "Velmora TR-142 Module initialized."), "start banner on the kernel log");
    const tr142_tm_status st = tm_status();
    check(st.registered == 1, "callback table registered with the manager");
    // 0xffc has bits 2 to 11 set, which makes ten filled slots, and bits 0 and 1 clear, which are
    // the two PON WAN slots.
    check(st.filled_slots == 0xffcu, "ten slots filled, the two PON WAN slots empty",
          strf("slots 0x%x", st.filled_slots));
}

void test_interfaces()
{
    check(S_ISDIR(mode_of("/proc/vlm_tr142")), "/proc/vlm_tr142 is a directory");
    for (const char *f : {"options", "wan_info", "resend_status"}) {
        // mode_of gives 0 for a file that is absent, so the type test fails then. Masking with
        // 07777 removes the file type and leaves the permission bits to compare with 0644.
        const unsigned m = mode_of(kProc + f);
        check(S_ISREG(m) && (m & 07777) == 0644, strf("/proc/vlm_tr142/%s is a file of mode 0644", f),
              strf("mode 0%o", m));
    }
    check(S_ISCHR(mode_of("/dev/vlm_tr142")), "/dev/vlm_tr142 is a character device");
    check(exists("/sys/class/vlm_tr142/vlm_tr142"), "device class and node in sysfs");
    std::vector<std::string> entries;
    if (DIR *d = opendir("/proc/vlm_tr142")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                entries.push_back(e->d_name);
        closedir(d);
    }
    // The loop above proved that the three names exist, so a count of three, with dot entries left
    // out, proves that there is no fourth.
    check(entries.size() == 3, "the proc directory holds the three files and nothing else",
          strf("%zu entries", entries.size()));

    // Reads give an empty file; the dumps go to the kernel log.
    kmsg().take();
    const ReadResult r = read_file(kProc + "resend_status");
    const auto log = kmsg().take();
    check(r.ret == 0 && r.text.empty(), "reading resend_status gives an empty file");
    check(has_line(log, "resend_loop_max: 3") && has_line(log, "send_success: 0") && has_line(log, "send_fail: 0"),
          "reading resend_status dumps the defaults on the kernel log");
    const ReadResult o = read_file(kProc + "options");
    const auto olog = kmsg().take();
    check(o.ret == 0 && o.text.empty() && has_line(olog, "log_module: 0x1f") && has_line(olog, "log_level: 3"),
          "reading options dumps the defaults on the kernel log");
}

// Runs fn in a child process that dropped the network-administration
// capability before opening its socket (the kernel checks the capability of
// whoever opened the socket).
int run_without_net_admin(std::uint32_t *port)
{
    // The pipe carries the child's port id back, since the child's Agent object is not visible
    // here. Forking confines the loss of the capability to the child, and the parent keeps its own
    // for the later tests.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the capability call uses two 32-bit words per set, so two elements are
        // needed. CAP_NET_ADMIN is number 12 and lies in the first; the second goes back just as
        // capget filled it. Clearing the permitted set too keeps the process from raising the
        // capability again.
        __user_cap_data_struct data[2]{};
        syscall(SYS_capget, &hdr, data);
        data[0].effective &= ~(1u << CAP_NET_ADMIN);
        data[0].permitted &= ~(1u << CAP_NET_ADMIN);
        data[0].inheritable &= ~(1u << CAP_NET_ADMIN);
        if (syscall(SYS_capset, &hdr, data) != 0)
            _exit(2);
        Agent a;
        if (!a.open() || !a.hello())
            _exit(3);
        const std::uint32_t p = a.port();
        if (write(fds[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p))
            _exit(4);
        // _exit skips the stdio flush and the destructors of static objects, which belong to the
        // parent and would otherwise run a second time in the forked copy.
        _exit(0);
    }
    // The parent must close its own write end before it reads. Otherwise a child that ended
    // without writing would leave the read waiting for an end of file that never comes.
    close(fds[1]);
    int status = 0;
    const ssize_t n = read(fds[0], port, sizeof *port);
    close(fds[0]);
    waitpid(pid, &status, 0);
    // A child that exits with 2 or 3 has written nothing, so the read gives 0 bytes and the result
    // is -1 rather than the child's code. Callers can rely on 0 for success and on nothing finer.
    return (n == static_cast<ssize_t>(sizeof *port) && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

// Leaves state that later tests check: the agent open and registered, WAN 5 with VID 100, and VEIP
// connection 1 with flow 10. Changing these numbers means changing test_tables and the ioctl tests
// as well.
void test_agent_and_messages(Agent &agent)
{
    kmsg().take();
    check(agent.open() && agent.hello(), "agent opens a protocol-17 socket and sends its hello");
    auto log = kmsg().take();
    check(contains(log, strf("[vlm_tr142_nl_recv_msg] vlm_tr142_nl_pid = %d", static_cast<std::int32_t>(agent.port()))),
          "module learns the agent's port id", strf("port %u", agent.port()));

    std::uint32_t weak_port = 0;
    check(run_without_net_admin(&weak_port) == 0, "a process without CAP_NET_ADMIN sends a hello");
    log = kmsg().take();
    check(weak_port != 0 && !contains(log, "vlm_tr142_nl_pid = "), "a sender without CAP_NET_ADMIN is not registered");

    // A WAN line: the WAN's multicast/broadcast message, to the registered agent.
    check(write_file(kProc + "wan_info", "5 1 100 0 1 200 0 0") == 19, "wan_info write returns its count");
    // The line just written gives ifIndex 5, then 1 to add (0 removes), VID 100, priority 0, type
    // 1 for IPOE and multicast VID 200, which is what the expected record below repeats. Its
    // connection and flow ids stay 0.
    auto got = agent.drain();
    vlm_tr142_nlmsg_mcast_ctrl_t mc{};
    mc.action = kActionAdd;
    mc.ifIndex = 5;
    mc.ifInfo = if_info(5, 100, 0, OMCI_MODE_IPOE, 200);
    check(got.size() == 1, "one datagram for a WAN line", strf("%zu", got.size()));
    if (got.size() == 1)
        check_datagram("MCAST datagram of the WAN line, byte for byte", got[0],
                       datagram_of(VLM_TR142_NLMSG_CMD_MCAST, &mc, sizeof mc));

    // A VEIP flow matching the WAN: FLOW_ID, then carrier on.
    omci_dm_veip_info_t veip{};
    veip.connectionId = 1;
    veip.direction = OMCI_RULE_DIR_BOTH;
    veip.flowId = 10;
    // VID 100 in both directions is the VID of the WAN added above, and that is what makes this
    // flow match it.
    veip.usFilterRule = inner_vid_filter(100);
    veip.dsFilterRule = inner_vid_filter(100);
    // Discards the calls recorded so far. The counts further down rely on each read of the list
    // starting afresh.
    tm_calls();
    const SlotResult r = tm_slot(TR142_TM_SLOT_VEIP_INFO_SET, &veip, sizeof veip);
    check(r.err == 0 && r.called && r.result == 0, "VEIP set through the manager returns 0");
    got = agent.drain();
    vlm_tr142_nlmsg_flow_id_ctrl_t fl{};
    fl.ifIndex = 5;
    fl.valid_flow_num = 1;
    fl.connectionId = 1;
    fl.flowId[0] = 10;
    fl.queueId[0] = 0xff;
    fl.vlan_rule.direction = OMCI_RULE_DIR_BOTH;
    fl.vlan_rule.usFilterRule = veip.usFilterRule;
    fl.vlan_rule.dsFilterRule = veip.dsFilterRule;
    // Both filters select a VID, so the rule is expected to carry the weight for having one in
    // each direction.
    fl.vlan_rule.usFilterRulePriority = VLM_TR142_WEIGHT_HAVE_VID;
    fl.vlan_rule.dsFilterRulePriority = VLM_TR142_WEIGHT_HAVE_VID;
    fl.action = kActionAdd;
    fl.ifInfo = if_info(5, 100, 0, OMCI_MODE_IPOE, 200);
    vlm_tr142_nlmsg_interface_carrier_ctrl_t carrier{};
    carrier.ifIndex = 5;
    carrier.action = kCarrierOn;
    check(got.size() == 2, "two datagrams for a matching VEIP flow", strf("%zu", got.size()));
    if (got.size() == 2) {
        // The order is part of the check: the flow has to be announced before the interface's
        // carrier goes on.
        check_datagram("FLOW_ID datagram first, byte for byte", got[0],
                       datagram_of(VLM_TR142_NLMSG_CMD_FLOW_ID, &fl, sizeof fl));
        check_datagram("carrier-on datagram second, byte for byte", got[1],
                       datagram_of(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &carrier, sizeof carrier));
    }
    const auto calls = tm_calls();
    const auto gets = calls_of(calls, TR142_TM_OP_QOS_FLOW_GET);
    check(gets.size() == 1 && gets[0].nscalars == 1 && gets[0].scalars[0] == 10,
          "the flow's QoS is asked of the manager");
}

// The module's tables in its debugfs files, one record a line
// (docs/debugfs.md): what tools read on a device without the test module.
const std::string kDebugfs = "/sys/kernel/debug/vlm_tr142/";

std::vector<std::string> debugfs_lines(const std::string &name)
{
    // Empty text gives an empty vector, which is why callers test the number of lines before they
    // index one.
    std::vector<std::string> lines;
    std::istringstream in(read_file(kDebugfs + name).text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The hex digits of field `key` in a line, or "" when it has none.
std::string field_of(const std::string &line, const std::string &key)
{
    // A space is put before both the line and the key, so that only a whole key matches: "vid" is
    // found in "ifIndex=5 vid=100" but not inside "mvid=200". The added space also makes the match
    // position equal the key's position in the unpadded line. In the first example that is 10, so
    // the value starts at 10 + 3 + 1 = 14.
    const std::size_t at = (" " + line).find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size() + 1;
    return line.substr(from,
                       line.find(' ', from) == std::string::npos ? std::string::npos : line.find(' ', from) - from);
}

// Runs at the end of test_l2_and_mcbc, because it expects exactly the records left by then: WAN 5,
// VEIP connection 1, L2 connection 2 and MC/BC connection 3. It leaves these tables as it found
// them.
void test_tables()
{
    const char *files[] = {"wan", "veip", "connections", "engine", "l2", "mcbc", "qos", "counters", "options"};
    bool modes = true;
    for (const char *f : files)
        modes = modes && S_ISREG(mode_of(kDebugfs + f)) && (mode_of(kDebugfs + f) & 07777) == 0444;
    check(modes, "the debugfs directory holds the table files, readable by all");

    const auto wans = debugfs_lines("wan");
    check(wans.size() == 1 && wans[0] == "ifIndex=5 vid=100 pri=0 type=1 mvid=200 isRuleCfg=1",
          "the WAN file holds the WAN, one line", wans.empty() ? "empty" : wans[0]);
    // rfind with position 0 is a starts-with test, which leaves room for further fields at the end
    // of the line. The rule is printed as two hex digits a byte, hence twice the structure's size.
    const auto conns = debugfs_lines("connections");
    check(conns.size() == 1 &&
              conns[0].rfind("connectionId=1 specific_rule=0 valid_queue_num=1 flowIds=10 ifIndexes=5 ", 0) == 0 &&
              field_of(conns[0], "vlan_rule").size() == 2 * sizeof(vlm_tr142_vlan_rule_t),
          "the connections file holds the VEIP flow tied to the WAN, with its rule",
          conns.empty() ? "empty" : conns[0]);
    const auto veips = debugfs_lines("veip");
    omci_dm_veip_info_t veip{};
    bool veip_ok = veips.size() == 1 && veips[0].rfind("connectionId=1 flowId=10 is_match_waninfo=1 ", 0) == 0;
    const std::string hex = veips.empty() ? "" : field_of(veips[0], "record");
    veip_ok = veip_ok && hex.size() == 2 * sizeof veip;
    // veip_ok is already false unless the string has exactly two digits for each byte, so the loop
    // never cuts past its end. The bytes are laid straight over the structure, which gives correct
    // fields because this program and the module run on the same machine.
    for (std::size_t i = 0; veip_ok && i < sizeof veip; ++i)
        reinterpret_cast<unsigned char *>(&veip)[i] =
            static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    check(veip_ok && veip.connectionId == 1 && veip.flowId == 10,
          "the VEIP file holds the record byte for byte, in the module's byte order",
          veips.empty() ? "empty" : veips[0].substr(0, 80));
    const auto l2 = debugfs_lines("l2");
    const auto mcbc = debugfs_lines("mcbc");
    check(l2.size() == 1 && l2[0].rfind("connectionId=2 flowId=20 record=", 0) == 0 &&
              field_of(l2[0], "record").size() == 2 * sizeof(omci_dm_l2_info_t) && mcbc.size() == 1 &&
              mcbc[0].rfind("connectionId=3 isMcRule=1 flowId=30 record=", 0) == 0 &&
              field_of(mcbc[0], "record").size() == 2 * sizeof(omci_dm_ds_bc_mc_info_t),
          "the L2 and MC/BC files hold their one record each", strf("%zu L2, %zu MC/BC", l2.size(), mcbc.size()));
    // One head line comes first, then the queues in order. The last being queue 7 shows that
    // numbering starts at 0.
    const auto qos = debugfs_lines("qos");
    check(qos.size() == 1 + VLM_TR142_QUEUE_NUM_MAX && qos[0].rfind("qos_Enable=", 0) == 0 &&
              qos.back().rfind("queue=7 ", 0) == 0,
          "the QoS file holds its head and one line per queue", strf("%zu lines", qos.size()));
    const auto options = debugfs_lines("options");
    // The value 3 for rule_type_for_pptp comes from the options write at the start of
    // test_l2_and_mcbc, while log_level is still at its default. A port id other than 0 shows that
    // an agent is registered.
    check(options.size() == 1 && field_of(options[0], "rule_type_for_pptp") == "3" &&
              field_of(options[0], "log_level") == "3" && field_of(options[0], "nl_pid") != "0",
          "the options file holds the options and the agent's port", options.empty() ? "empty" : options[0]);
    const auto counters = debugfs_lines("counters");
    check(counters.size() == 1 && field_of(counters[0], "send_success") != "0" &&
              field_of(counters[0], "resend_loop_max") == "3",
          "the counters file counts the datagrams sent", counters.empty() ? "empty" : counters[0]);

    // A reader taking one byte at a time gets the same text as one read.
    std::string bytewise;
    // Each one-byte read has to resume where the one before ended, so text lost or repeated
    // between reads shows up in the comparison with the whole file.
    const int fd = ::open((kDebugfs + "connections").c_str(), O_RDONLY | O_CLOEXEC);
    char c;
    while (fd >= 0 && ::read(fd, &c, 1) == 1)
        bytewise.push_back(c);
    if (fd >= 0)
        ::close(fd);
    check(bytewise == read_file(kDebugfs + "connections").text, "a file read a byte at a time reads the same");

    // A reader that stops after its first byte holds no lock of the module's:
    // a WAN can come and go while the file stays open.
    const int slow = ::open((kDebugfs + "wan").c_str(), O_RDONLY | O_CLOEXEC);
    const bool one = slow >= 0 && ::read(slow, &c, 1) == 1;
    // WAN 77 is removed again at once, which matters beyond this test: test_ioctls later asks
    // about interface 77 and expects the module not to know it.
    const std::string add = "77 1 770 0 1 0 0 0", remove = "77 0 0 0 0 0 0 0";
    const long added = write_file(kProc + "wan_info", add);
    const long removed = write_file(kProc + "wan_info", remove);
    if (slow >= 0)
        ::close(slow);
    check(one && added == static_cast<long>(add.size()) && removed == static_cast<long>(remove.size()),
          "a reader that stops midway holds the tables up for nobody",
          strf("read %d, writes %ld %ld", one, added, removed));
}

void test_l2_and_mcbc(Agent &agent)
{
    // One write sets two options as name and value pairs; 34 is the length of the whole line, so
    // the write has to be taken in full.
    check(write_file(kProc + "options", "rule_type_for_pptp 3 device_type 0") == 34, "options write");
    // The CPU port shows up in the downstream rule checked below: port 7 is bit 0x80, and with the
    // ingress mask 0x1 that gives 0x81. The upstream rule keeps 0x1.
    std::int32_t cpu = 7;
    check(tm_ioctl(tr142sim::tm_cmd::set_cpu_port, &cpu) == 0, "CPU port set in the switch");
    tm_calls();
    // Datagrams left from earlier steps would break the count of exactly one checked after the L2
    // set.
    agent.drain();

    omci_dm_l2_info_t l2{};
    l2.connectionId = 2;
    l2.direction = OMCI_RULE_DIR_BOTH;
    l2.flowId = 20;
    l2.ingressPortMask = 0x1;
    l2.usFilterRule = inner_vid_filter(300);
    l2.dsFilterRule = inner_vid_filter(300);
    const SlotResult r = tm_slot(TR142_TM_SLOT_L2_INFO_SET, &l2, sizeof l2);
    check(r.err == 0 && r.called && r.result == 0, "L2 set through the manager returns 0");
    const auto calls = tm_calls();
    const auto devinfo = calls_of(calls, TR142_TM_OP_DEVICEINFO_GET);
    const auto adds = calls_of(calls, TR142_TM_OP_CLS_RULE_ADD);
    check(devinfo.size() == 1 && devinfo[0].nscalars == 1 && devinfo[0].scalars[0] == 7,
          "L2 set reads the switch's device information");
    bool rules_ok = adds.size() == 2;
    for (std::size_t i = 0; rules_ok && i < adds.size(); ++i) {
        // The recorded call holds the rule as raw bytes, so it is copied into a proper structure
        // before its fields are read. The connection id, 2, is expected back as the rule's index.
        // The loop stops at the first rule that differs.
        vx_cls_rule_t rule{};
        std::memcpy(&rule, adds[i].record, sizeof rule);
        const bool us = i == 0;
        rules_ok = adds[i].record_len == sizeof rule && rule.index == 2 && rule.flowId == 20 &&
                   rule.direction == (us ? VX_CLS_DIR_US : VX_CLS_DIR_DS) &&
                   rule.ingressPortMask == (us ? 0x1u : 0x81u) && rule.filterRule.innerTagVid == 300;
    }
    check(rules_ok, "L2 set adds an upstream and a downstream rule (CPU port in the downstream mask)");
    auto got = agent.drain();
    // The size is checked before anything is read at offsets 16 and 20. Only chosen fields are
    // compared here, unlike the byte-for-byte checks of the WAN and VEIP datagrams.
    bool l2_msg = got.size() == 1 && got[0].size() == VLM_TR142_NL_DATAGRAM_LEN;
    if (l2_msg) {
        std::int32_t cmd = 0;
        vlm_tr142_nlmsg_l2_ctrl_t m{};
        std::memcpy(&cmd, &got[0][16], 4);
        std::memcpy(&m, &got[0][20], sizeof m);
        l2_msg = cmd == VLM_TR142_NLMSG_CMD_L2 && m.connectionId == 2 && m.flowId == 20 && m.ingressPortMask == 1 &&
                 m.action == kActionAdd && m.vlan_rule.direction == OMCI_RULE_DIR_BOTH;
    }
    check(l2_msg, "L2 set sends the L2 datagram");

    omci_dm_ds_bc_mc_info_t mcbc{};
    mcbc.connectionId = 3;
    mcbc.isMcRule = 1;
    mcbc.filterRule.filterMask = OMCI_DM_FILTER_FLOWID_BIT;
    mcbc.filterRule.flowId = 30;
    const SlotResult m = tm_slot(TR142_TM_SLOT_MC_BC_INFO_SET, &mcbc, sizeof mcbc);
    check(m.err == 0 && m.called && m.result == 0, "MC/BC set through the manager returns 0");
    const auto mcalls = calls_of(tm_calls(), TR142_TM_OP_CLS_RULE_ADD);
    // The rule stays zeroed when no call was recorded, and the count in the check below is tested
    // before any of its fields.
    vx_cls_rule_t rule{};
    if (!mcalls.empty())
        std::memcpy(&rule, mcalls[0].record, sizeof rule);
    check(mcalls.size() == 1 && rule.index == 3 && rule.direction == VX_CLS_DIR_DS && rule.filterRule.flowId == 30,
          "MC/BC set adds one downstream rule");
    got = agent.drain();
    bool mc_msg = got.size() == 1;
    if (mc_msg) {
        std::int32_t cmd = 0;
        vlm_tr142_nlmsg_mcast_ctrl_t mc{};
        std::memcpy(&cmd, &got[0][16], 4);
        std::memcpy(&mc, &got[0][20], sizeof mc);
        mc_msg = cmd == VLM_TR142_NLMSG_CMD_MCAST && mc.connectionId == 3 && mc.isMcRule == 1 && mc.flowId == 30;
    }
    check(mc_msg, "MC/BC set sends the MCAST datagram");

    // A failing switch: the rule is refused, the manager sees the module carry on.
    tr142_tm_result forced{TR142_TM_OP_CLS_RULE_ADD, -1, 1};
    check(tm_ioctl(tr142sim::tm_cmd::set_result, &forced) == 0, "switch result forced");
    // A separate connection id keeps the forced failure away from record 3, which later tests
    // expect to find unchanged.
    mcbc.connectionId = 8;
    tm_slot(TR142_TM_SLOT_MC_BC_INFO_SET, &mcbc, sizeof mcbc);
    const auto failed = calls_of(tm_calls(), TR142_TM_OP_CLS_RULE_ADD);
    check(failed.size() == 1 && failed[0].result == -1, "the forced switch result reaches the module");
    // Removes connection 8 again; the delete slot takes the id as a scalar and no record. Without
    // this the MC/BC table would hold a second record, and both test_tables and the rule count of
    // 1 in test_ioctls would fail.
    tm_slot(TR142_TM_SLOT_MC_BC_INFO_DEL, nullptr, 0, 8);
    agent.drain();
    tm_calls();
    // The queue and the call list have just been emptied, so the table checks leave nothing of
    // this test behind for the next one to count.
    test_tables();
}

// Commands that cannot hand their answer over say so; the tables stay.
void test_ioctl_bad_addresses()
{
    // Address 8 is not null but lies in the first page, which is not mapped, so the copy itself
    // has to fail with -EFAULT (-14).
    check(vlm_ioctl_addr(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, 8) == -EFAULT,
          "GET_MCAST_RULE_NUM to a bad address gives -14");
    check(vlm_ioctl_addr(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, 8) == -EFAULT,
          "GET_MCAST_RULE_INFO to a bad address gives -14");
    check(vlm_ioctl_addr(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, 8) == -EFAULT,
          "GET_WANIF_FLOWQ from a bad address gives -14");
    // A record that can be read but not written back: the question arrives,
    // the answer cannot go.
    const long page = ::sysconf(_SC_PAGESIZE);
    void *ro =
        ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    check(ro != MAP_FAILED, "a page for a read-only record");
    if (ro != MAP_FAILED) {
        auto *q = static_cast<wanif_flowq *>(ro);
        // The record has to be filled in before the page is sealed below. The value -7 marks
        // entries that nobody has written, and it is still there after the refused copy.
        q->wanIfidx = 5;
        for (auto &f : q->usflow)
            f = -7;
        const bool sealed = ::mprotect(ro, static_cast<std::size_t>(page), PROT_READ) == 0;
        check(sealed && vlm_ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, ro) == -EFAULT && q->usflow[0] == -7,
              "GET_WANIF_FLOWQ to a read-only record gives -14");
        ::munmap(ro, static_cast<std::size_t>(page));
    }
    // The && chain has an order to keep: the count must be 1 before GET_MCAST_RULE_INFO runs,
    // because recs has room for a single record and that command is given no length.
    std::uint32_t n = 99;
    std::vector<omci_dm_ds_bc_mc_info_t> recs(1);
    wanif_flowq q{};
    q.wanIfidx = 5;
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &n) == 0 && n == 1 &&
              vlm_ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, recs.data()) == 0 && recs[0].connectionId == 3 &&
              vlm_ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q) == 0 && q.usflow[0] == 10,
          "after the failed copies the tables answer as before", strf("%u", n));
}

void test_ioctls()
{
    std::uint32_t n = 99;
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &n) == 0 && n == 1, "GET_MCAST_RULE_NUM counts one record",
          strf("%u", n));
    std::vector<omci_dm_ds_bc_mc_info_t> recs(2);
    // The second record is painted with 0xee so that a write past the first one shows: its
    // connection id must still read 0xeeeeeeee.
    std::memset(recs.data(), 0xee, sizeof(omci_dm_ds_bc_mc_info_t) * recs.size());
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_MCAST_RULE_INFO, recs.data()) == 0 && recs[0].connectionId == 3 &&
              recs[0].filterRule.flowId == 30 && recs[1].connectionId == 0xeeeeeeeeu,
          "GET_MCAST_RULE_INFO writes the one record and no more");

    wanif_flowq q{};
    q.wanIfidx = 5;
    // The value -7 tells entries the module left alone from those it wrote. After the call only
    // entry 0 may differ, holding flow 10 of the VEIP connection tied to WAN 5.
    for (auto &f : q.usflow)
        f = -7;
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q) == 0 && q.usflow[0] == 10 && q.usflow[1] == -7 &&
              q.usflow[7] == -7,
          "GET_WANIF_FLOWQ gives the WAN's flow id and keeps the rest");
    q.wanIfidx = 77;
    // The call before put 10 here, so the marker is set again; otherwise an untouched entry would
    // look like an answer.
    q.usflow[0] = -7;
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_WANIF_FLOWQ, &q) == 0 && q.usflow[0] == -7,
          "GET_WANIF_FLOWQ leaves the record of an unknown WAN alone");

    kmsg().take();
    // The module logs the command as an unsigned decimal number: 0x80045203 is 2147766787, the
    // figure looked for in the next check.
    check(vlm_ioctl(0x80045203u, &n) == -ENOTTY, "an unknown command gives -25");
    check(contains(kmsg().take(), "Unknown tr142 ioctl cmd 2147766787"), "and logs it");
    check(vlm_ioctl_addr(VLM_TR142_IOCTL_SET_QOS_QUEUES, 8) == -EFAULT, "SET_QOS_QUEUES from a bad address gives -14");
    test_ioctl_bad_addresses();
    // The kernel answers these for every file; the module never sees them.
    int on = 1;
    const long nbio = vlm_ioctl(FIONBIO, &on);
    // FIOQSIZE reports sizes of files such as regular ones and directories, so on a character
    // device the kernel itself answers -ENOTTY. That is also the module's answer to an unknown
    // command, which is why the log is searched as well.
    const long qsize = vlm_ioctl(FIOQSIZE, &on);
    check(nbio == 0 && qsize == -ENOTTY && !contains(kmsg().take(), "Unknown tr142 ioctl cmd"),
          "FIONBIO and FIOQSIZE are answered by the kernel, not the module", strf("%ld %ld", nbio, qsize));
    vlm_tr142_qos_queues_t qos{};
    check(vlm_ioctl(VLM_TR142_IOCTL_GET_QOS_QUEUES, &qos) == 0, "GET_QOS_QUEUES returns 0");
}

// The agent's queue holds only a few datagrams: the module retries, gives
// up, counts it; once the agent has read its queue, delivery works again.
void test_full_queue(Agent &agent)
{
    // Its hello makes this socket the one the module sends to, in place of the test's main agent.
    // A receive buffer of 1 is raised by the kernel to its own minimum, which still holds only a
    // few datagrams.
    Agent slow;
    check(slow.open(0, 1) && slow.hello(), "agent with the smallest receive buffer registers");
    // The counters have to start from zero here, since the checks below expect exactly one failed
    // message. The value 12 is the length of the word written.
    check(write_file(kProc + "resend_status", "resend_reset") == 12, "counters reset");
    kmsg().take();
    // The module prints port ids signed; a second socket of a process gets a negative one.
    const int port = static_cast<std::int32_t>(slow.port());
    // The port id in the text ties the message to this socket, so the search through all() cannot
    // pick up a failure of another agent.
    const std::string failed = strf("Failed to send msg to pid(%d), res=-11", port);
    bool full = false;
    // Each round adds a new WAN and so sends one more datagram: "20 1 400 0 1 0 0 0" first, then
    // 21 with VID 401. The loop ends at the first failure, because going on would make send_fail
    // larger than 1; 40 rounds is the upper limit.
    for (int i = 0; i < 40 && !full; ++i) {
        write_file(kProc + "wan_info", strf("%d 1 %d 0 1 0 0 0", 20 + i, 400 + i));
        kmsg().take();
        full = contains(kmsg().all(), failed);
    }
    const auto &all = kmsg().all();
    check(full, "a full queue makes the unicast fail with -11");
    // Three matches the resend_loop_max default that test_interfaces read: one log line for each
    // attempt, then one summary for the message.
    check(count_of(all, failed) == 3 && contains(all, strf("send msg to pid(%d), res=-11, counter_check=3", port)),
          "three attempts, then the summary line with counter_check 3");
    kmsg().take();
    read_file(kProc + "resend_status");
    const auto dump = kmsg().take();
    // send_success may have various values, as it depends on how many datagrams the queue held, so
    // it is only required not to be 0.
    check(has_line(dump, "send_fail: 1") && has_line(dump, "resend_max: 3") && !has_line(dump, "send_success: 0"),
          "send_fail and resend_max count the lost message");
    bool overflowed = false;
    const auto queued = slow.drain(&overflowed);
    check(!queued.empty() && overflowed, "the agent reads what was queued and learns that some was lost",
          strf("%zu queued", queued.size()));
    // WAN 20 was the first one added by the loop. Removing it sends a single datagram, which the
    // emptied queue can take again.
    write_file(kProc + "wan_info", "20 0 0 0 0 0 0 0");
    check(slow.drain().size() == 1, "after reading its queue the agent receives again");

    // The first agent takes over again for the rest.
    slow.close();
    // A new hello is needed because closing the slow agent does not make this one the receiver
    // again. The drain and the take then clear what the tests that follow would count.
    agent.hello();
    agent.drain();
    kmsg().take();
}

// The real agent program prints the datagrams with the tool's decoder.
void test_agent_program(Agent &agent)
{
    int out[2];
    if (pipe(out) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, and both original descriptors are closed
        // so that the pipe ends when the program does. The exit code 127 is the shell's convention
        // for a program that could not be run.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(kAgentPath, kAgentPath, "--count", "1", "--seconds", "10", "--show", static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent held this write end open, the loop below that reads to the end of the
    // output could never finish.
    close(out[1]);
    std::string text;
    char buf[4096];
    // Wait for its registration before sending it anything.
    bool registered = false;
    // At most 100 polls of 100 ms bound the wait to about ten seconds if the program stays silent.
    // Text is gathered across reads, since the line looked for may arrive in pieces, and an end of
    // file stops the wait early.
    for (int i = 0; i < 100 && !registered; ++i) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        registered = text.find("registered as port") != std::string::npos;
    }
    check(registered, "tr142agent registers", text);
    write_file(kProc + "wan_info", "9 1 900 0 1 901 0 0");
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // The wait comes after reading to the end of file, so the child cannot be stuck writing into a
    // full pipe while the parent waits for it.
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "tr142agent ends after one datagram");
    check(text.find("MCAST add connectionId=0 isMcRule=0 flowId=0 ifIndex=9") != std::string::npos &&
              text.find("ifInfo ifIndex=9 vid=900 pri=0 type=IPOE mvid=901") != std::string::npos,
          "tr142agent prints the datagram decoded", text);
    // The state views from the debugfs files and what this agent heard alone.
    check(text.find("bindings: ") != std::string::npos &&
              text.find("WAN 9 vid=900 pri=0 type=IPOE mvid=901") != std::string::npos &&
              text.find(" message(s) delivered, 0 lost") != std::string::npos &&
              text.find("divergence from agent ") != std::string::npos &&
              text.find("cannot be read") == std::string::npos,
          "tr142agent --show tells the bindings, its view and the divergence without the test module", text);
    // Removes WAN 9 again and hands the registration back to the main agent, because the program
    // just run had taken it with its own.
    write_file(kProc + "wan_info", "9 0 0 0 0 0 0 0");
    agent.hello();
    agent.drain();
    kmsg().take();
}

void test_oversized_wan_line(Agent &agent)
{
    // One byte more than the 64 that the module's buffer takes. This write causes the one kernel
    // warning that test_kernel_log requires, so it must happen exactly once in a run.
    const std::string line(65, '1');
    kmsg().take();
    check(write_file(kProc + "wan_info", line) == 65, "a 65-byte wan_info write returns its count");
    const auto log = kmsg().take();
    check(contains(log, "Buffer overflow detected (64 < 65)!"), "the kernel's copy-size check refuses it");
    // The empty drain means something only because the agent's queue was cleared at the end of the
    // test before.
    check(agent.drain().empty() && !contains(log, "[vlm_tr142_waninfo_update]"), "and nothing is done");
}

// Owner tracking of the slab (slub_debug=U): per cache, the allocation
// sites of its live objects, in debugfs since 5.16.
const char *const kSlabTraces = "/sys/kernel/debug/slab";

// Slab objects still allocated on behalf of an unloaded module: code of the
// module (a bare address inside it once it is gone) is their allocation site
// or, with anywhere set, anywhere in the stack that allocated them (objects
// the kernel made for the module and must free when the module lets go).
// Under KASAN freed objects wait in a quarantine and still count as
// allocated until their cache is shrunk.
void shrink_slab_caches()
{
    DIR *d = opendir("/sys/kernel/slab");
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            write_file(std::string("/sys/kernel/slab/") + e->d_name + "/shrink", "1");
    closedir(d);
}

std::vector<std::string> live_module_objects(bool anywhere = false)
{
    shrink_slab_caches();
    std::vector<std::string> found;
    DIR *d = opendir(kSlabTraces);
    // Without the directory there is nothing to judge by, so a finding is returned instead of an
    // empty list and the caller's check fails.
    if (d == nullptr)
        return {"no slab owner tracking"};
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A radix tree node belongs to its tree (kernfs's id allocator, for
        // one): it stays while other entries share it, whoever made it. A
        // kernfs node the module failed to remove shows in its own cache.
        if (anywhere && std::strcmp(e->d_name, "radix_tree_node") == 0)
            continue;
        std::ifstream in(std::string(kSlabTraces) + "/" + e->d_name + "/alloc_traces");
        // An entry is a line "COUNT SITE age=..." then the stack that led to it.
        std::string line, entry;
        bool leaked = false;
        // Closes the entry gathered so far, records it if any of its lines pointed into the
        // module, and starts the next one clean. It has to run at each new header and once more at
        // the end of the file, or the last entry would be lost.
        auto end_entry = [&] {
            if (leaked)
                found.push_back(std::string(e->d_name) + ": " + entry);
            entry.clear();
            leaked = false;
        };
        while (std::getline(in, line)) {
            const auto first = line.find_first_not_of(' ');
            if (first == std::string::npos)
                continue;
            const auto space = line.find(' ', first);
            // A header starts with a count: its first word is digits only, so the first character
            // that is no digit is the space after it. In "3 site age=5" both positions are 1. A
            // stack line begins with a symbol or an address and fails the test.
            const bool header = space != std::string::npos && line.find_first_not_of("0123456789", first) == space;
            if (header)
                end_entry();
            // Unless anywhere is set, stack lines are passed over, so that only the allocation
            // site in the header can mark an entry.
            if (!header && !anywhere)
                continue;
            entry += line.substr(first) + " | ";
            if (line.find("[vlm_tr142]") != std::string::npos)
                leaked = true;
            const auto at = line.find("0x");
            if (at == std::string::npos)
                continue;
            // Once the module is gone its code has no symbol names and appears as a bare address,
            // which is parsed here. A line with a symbol, such as "name+0x10/0x20", gives only the
            // offset 0x10, far below where a module is loaded.
            const std::uint64_t addr = std::strtoull(line.c_str() + at, nullptr, 16);
            // Every recorded load is compared, so an object left by an earlier load is still found
            // after later ones. The end of the range is exclusive.
            for (const auto &r : g_module_ranges)
                if (addr >= r.base && addr < r.base + r.size)
                    leaked = true;
        }
        end_entry();
        end_entry();
    }
    closedir(d);
    return found;
}

// The counterpart of live_module_objects, run while the module is loaded. It must find the
// module's name in the traces, because an empty list after the unload proves nothing if the
// tracking does not show the module's objects at all.
bool module_objects_visible(std::string *sample)
{
    DIR *d = opendir(kSlabTraces);
    if (d == nullptr)
        return false;
    bool seen = false;
    int files = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string(kSlabTraces) + "/" + e->d_name + "/alloc_traces");
        // Counting the trace files that could be opened tells two failures apart in the detail
        // text: no readable files, or files that never name the module.
        files += in.good() ? 1 : 0;
        std::string line;
        while (std::getline(in, line)) {
            if (!seen && line.find("[vlm_tr142]") != std::string::npos)
                *sample = std::string(e->d_name) + ":" + line;
            seen = seen || line.find("[vlm_tr142]") != std::string::npos;
        }
    }
    closedir(d);
    if (!seen)
        *sample = strf("nothing in %d caches", files);
    return seen;
}

void test_unload(Agent &agent)
{
    std::string sample;
    // This has to come before the unload, as the name in brackets is shown only while the module
    // is loaded.
    check(module_objects_visible(&sample), "the module's live objects show in the slab's owner tracking", sample);
    // An open socket of the module's protocol holds a reference to the module. The refusal must
    // leave it fully working, and closing the agent then drops that reference so that the second
    // attempt succeeds.
    check(unload_module("vlm_tr142") == -EAGAIN, "unload refused while an agent socket is open");
    agent.close();
    kmsg().take();
    check(unload_module("vlm_tr142") == 0, "unload once the agent has closed");
    const auto log = kmsg().take();
    check(contains(log, "Velmora TR-142 Module unregistered."), "stop logs its line");
    check(!exists("/proc/vlm_tr142") && !exists("/dev/vlm_tr142") && !exists("/sys/class/vlm_tr142"),
          "proc directory, device node and class are gone");
    // The test module is still loaded at this point, so it can be asked whether the manager lost
    // the callback table.
    const tr142_tm_status st = tm_status();
    check(st.registered == 0, "callback table unregistered");
    check(!exists("/sys/kernel/debug/vlm_tr142"), "the debugfs directory is gone");
    const auto live = live_module_objects();
    check(live.empty(), "no slab object allocated by the module is live after unload", live.empty() ? "" : live[0]);
}

// The logging options the product module takes at load: what the options
// dump shows right after the load, and the line of a refused value.
void test_load_parameters()
{
    struct Case {
        const char *params;
        const char *dump_line; // what the options dump shows after the load
        const char *refusal;   // the load's log line, or null
        bool info_logged;      // lines at INFO (the unload's) are written
    };
    // Values in range must appear in the dump: level 4, level 0, module mask 4. Those out of
    // range, 9 and 32, must leave the defaults 3 and 0x1f in place while the load still succeeds.
    // With level 0 the unload's line at INFO is not written.
    const Case cases[] = {
        {"", "log_level: 3", nullptr, true},
        {"log_level=4", "log_level: 4", nullptr, true},
        {"log_level=0", "log_level: 0", nullptr, false},
        {"log_module=4", "log_module: 0x4", nullptr, true},
        {"log_level=9", "log_level: 3", "vlm_tr142: log_level=9 refused (out of range); the default stays", true},
        {"log_module=32", "log_module: 0x1f", "vlm_tr142: log_module=32 refused (out of range); the default stays",
         true},
    };
    for (const Case &c : cases) {
        const std::string name = strf("product module with \"%s\"", c.params);
        kmsg().take();
        // If the load fails there is nothing to inspect or unload, so the remaining checks of this
        // case are skipped.
        if (!check(load_module(kProductPath, c.params) == 0, name + " loads"))
            continue;
        g_module_ranges.push_back(module_range("vlm_tr142"));
        const auto load_log = kmsg().take();
        if (c.refusal != nullptr) {
            check(has_line(load_log, c.refusal), name + ": the refusal is logged");
            // Takes the name before the equals sign, "log_level" from "log_level=9". Each case
            // with a refusal has one, so strchr finds it.
            const std::string key(c.params, std::strchr(c.params, '=') - c.params);
            const std::string shown = read_file("/sys/module/vlm_tr142/parameters/" + key).text;
            // sysfs prints the parameter in decimal with a newline, so the default module mask,
            // 0x1f in the options dump, reads as 31 here.
            check(shown == (key == "log_level" ? "3\n" : "31\n"),
                  name + ": sysfs shows the default, not the refused value", shown);
        } else
            check(!contains(load_log, "refused"), name + ": nothing refused");
        read_file(kProc + "options");
        check(has_line(kmsg().take(), c.dump_line), name + ": options show " + c.dump_line);
        check(unload_module("vlm_tr142") == 0, name + " unloads");
        // Comparing the two truth values checks both ways: the line must be there when INFO is
        // logged and must not be there at level 0.
        check(contains(kmsg().take(), "Velmora TR-142 Module unregistered.") == c.info_logged,
              name + (c.info_logged ? ": the unload logs its line" : ": the unload logs nothing"));
    }
    check(load_module(kProductPath, "log_level=4") == 0 &&
              read_file("/sys/module/vlm_tr142/version").text == read_file("/etc/tr142/version").text &&
              read_file("/sys/module/vlm_tr142/parameters/log_level").text == "4\n",
          "the product module shows its version and its parameters in sysfs");
    g_module_ranges.push_back(module_range("vlm_tr142"));
    check(unload_module("vlm_tr142") == 0, "product module unloads");
    kmsg().take();
}

void test_reload()
{
    kmsg().take();
    check(load_module(kModulePath) == 0, "load again");
    g_module_ranges.push_back(module_range("vlm_tr142"));
    check(exists(kProc + "wan_info") && S_ISCHR(mode_of("/dev/vlm_tr142")), "interfaces back after load again");
    check(unload_module("vlm_tr142") == 0, "unload again");
    check(contains(kmsg().take(), "Velmora TR-142 Module unregistered."), "stop logs its line again");
    test_load_parameters();
    // The test module can go only now, because vlm_tr142 and the product module both use its
    // symbols and have to be unloaded first.
    check(unload_module("tr142_testmod") == 0, "test module unloads");
    const auto live = live_module_objects();
    check(live.empty(), "no slab object allocated by the module is live at the end", live.empty() ? "" : live[0]);

    // What the kernel allocated for the module (sysfs and proc nodes, the
    // socket's tables) goes when the caches let go of the dentries and the
    // deferred frees have run (kfree_rcu batches for a few seconds).
    std::vector<std::string> made_for_it;
    // Up to 40 rounds with a pause of 250 ms give the deferred frees about ten seconds. Writing 2
    // asks the kernel to drop dentries and inodes, and each round repeats it because freeing one
    // object may let go of another. The loop ends as soon as nothing is found.
    for (int i = 0; i < 40; ++i) {
        write_file("/proc/sys/vm/drop_caches", "2");
        made_for_it = live_module_objects(true);
        if (made_for_it.empty())
            break;
        usleep(250 * 1000);
    }
    check(made_for_it.empty(), "nothing the kernel allocated for the module is live at the end",
          made_for_it.empty() ? "" : made_for_it[0]);
}

// Whether the WARNING line at `at` is the copy-size check's. Its message
// comes before the WARNING line on x86 (printed ahead of the trap) and after
// it on MIPS (printed by the warning itself), and other CPUs' lines may stand
// in between: the message counts anywhere in the report, from its "cut here"
// line to its "end trace" line.
bool is_copy_overflow_report(const std::vector<std::string> &all, std::size_t at)
{
    if (all[at].find("__copy_overflow") == std::string::npos)
        return false;
    const char *const message = "Buffer overflow detected (64 < 65)!";
    for (std::size_t i = at; i-- > 0 && all[i].find("[ cut here ]") == std::string::npos;)
        if (all[i] == message)
            return true;
    for (std::size_t i = at + 1; i < all.size() && all[i].find("---[ end trace") == std::string::npos; ++i)
        if (all[i] == message)
            return true;
    return false;
}

// What no run may leave in the kernel log. The one warning a test provokes
// on purpose is the copy-size check's, named here.
void test_kernel_log()
{
    // Reads the last records into all(), which is then searched as a whole, including everything
    // that earlier tests took and discarded.
    kmsg().take();
    const auto &all = kmsg().all();
    const char *const bad[] = {"BUG:",
                               "Oops",
                               "sleeping function called from invalid context",
                               "list_add corruption",
                               "list_del corruption",
                               "general protection fault",
                               "Kernel panic",
                               "stack-protector",
                               "refcount_t:",
                               "kernel BUG"};
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const char *b : bad)
            if (all[i].find(b) != std::string::npos)
                problems.push_back(all[i]);
        // Warnings are judged one by one here, and the count of exactly one is checked separately
        // below. Together they also catch a second copy-size warning, which this test alone would
        // accept.
        if (all[i].find("WARNING:") != std::string::npos && !is_copy_overflow_report(all, i))
            problems.push_back(all[i]);
    }
    check(count_of(all, "WARNING:") == 1, "exactly one kernel warning: the 65-byte wan_info write's",
          strf("%zu", count_of(all, "WARNING:")));
    check(problems.empty(), "kernel log is clean: no bug, oops, unexpected warning or list corruption report",
          problems.empty() ? "" : problems[0]);
}

int finish()
{
    // A run that made no checks counts as a failure, so a program that did nothing cannot report a
    // pass.
    const bool pass = failures() == 0 && checks() > 0;
    if (pass)
        std::printf("TR142-GUEST: PASS %d checks\n", checks());
    else
        std::printf("TR142-GUEST: FAIL %d of %d checks\n", failures(), checks());
    std::fflush(stdout);
    return pass ? 0 : 1;
}

} // namespace

int main()
{
    // Line buffering sends each result out as soon as it is complete, even when the output is not
    // a terminal. Results already printed then survive a kernel crash, and forked children inherit
    // no half-filled buffer.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("TR142-GUEST: start\n");
    check(kmsg().open(), "kernel log readable");
    kmsg().take();
    // One agent serves the whole run. Its open socket is what test_unload needs to see the first
    // unload refused, so no earlier test may close it.
    Agent agent;
    test_load();
    // The tests depend on the order given here, since each uses records and registrations left by
    // those before it. Without the module they are skipped, but the log check and the result line
    // still follow, so the boot harness gets an answer.
    if (module_loaded("vlm_tr142")) {
        test_interfaces();
        test_agent_and_messages(agent);
        test_l2_and_mcbc(agent);
        test_ioctls();
        test_full_queue(agent);
        test_agent_program(agent);
        test_oversized_wan_line(agent);
        test_unload(agent);
        test_reload();
    }
    test_kernel_log();
    return finish();
}
