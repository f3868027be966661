// A stream of operations read from the input: OMCI callbacks with records
// taken from the input, WAN lines, option and resend writes, ioctls, reads,
// agent changes and one-off platform faults. The tables must be consistent
// after every operation and nothing may be left allocated after the stop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "harness.h"
#include "vlm_tr142_module.h"

namespace {

using tr142_fuzz::Input;

// Decodes the fuzz input into a series of operations on the running module: one byte selects an
// entry of kOperations, and that entry draws its arguments from the same Input. The module is
// started once and keeps its state between operations, so a later one meets whatever the earlier
// ones left behind. After each operation the violations are collected, compared with the known
// fault, and otherwise given to check, which also receives the names of the operations so far.
// Since all draws share one cursor, changing how many bytes an operation takes changes the meaning
// of everything after it in a saved input.
constexpr unsigned kMaxOperations = 64;

// TR142_FUZZ_TRACE=1 prints what each operation does, to turn a finding into
// a scenario or a unit test.
void say(const std::string &what)
{
    static const bool on = std::getenv("TR142_FUZZ_TRACE") != nullptr;
    if (on)
        std::fprintf(stderr, "tr142 fuzz: %s\n", what.c_str());
}

std::string filter_text(const omci_dm_filter_rule_t &f)
{
    char text[96];
    std::snprintf(text, sizeof(text), "mask 0x%x vid %u pri %u", static_cast<unsigned>(f.filterMask), f.innerTagVid,
                  f.innerTagPri);
    return text;
}

// Takes one byte and reduces it modulo the array length, which the compiler deduces, so the index
// is always in range. With the five kVeipIds a byte of 7 gives index 2, the ID 3. An array of more
// than 256 entries would have a tail that one byte cannot reach.
template <typename T, std::size_t N>
T pick(Input &in, const T (&values)[N])
{
    return values[in.u8() % N];
}

// The ID sets are small so that a set, a second set and a delete often hit the same connection;
// free 32-bit IDs would almost never meet. The VEIP, L2 and MC/BC sets do not overlap.
const unsigned kVeipIds[] = {1, 2, 3, 4, TR142_VEIP_WILDCARD_CONNECTION_ID};
const unsigned kL2Ids[] = {30, 31, 32};
const unsigned kMcIds[] = {40, 41, 42};
// Shared by the WAN lines and the flow query, so a query can ask for an interface that an earlier
// line configured.
const unsigned kIfIndexes[] = {5, 6, 7, 9, 10};
// Used for WAN lines, assigned VIDs and MAC limits. The positive values and 0 recur in kTagVids,
// so a filter can name the VID of a WAN; the negative ones cannot occur there because that array
// is unsigned.
const int kVids[] = {-2, -1, 0, 100, 200, 300};
const int kPris[] = {-1, 0, 3};
const unsigned kTagVids[] = {0, 100, 200, 300};
const unsigned kEtherTypes[] = {0x0800, 0x8863, 0x8864};
// The entry point opens just the default port, so operations on the second one reach a port this
// target has not opened.
const int kPorts[] = {host::agent::kDefaultPort, host::agent::kDefaultPort + 1};
const char *const kOptionKeys[] = {"log_module",
                                   "log_level",
                                   "device_type",
                                   "tr247_set_rule_for_unmatched_veip",
                                   "tr247_rule_type_for_unmatched_veip",
                                   "qos_omci_QueueNum",
                                   "rule_type_for_pptp",
                                   "specific_rule_for_unmatched_veip",
                                   "ds_ignore_pbit"};
const char *const kOptionValues[] = {"0", "1", "2", "3", "4", "0x1f", "8", "9", "-1", ""};
const char *const kProcFiles[] = {"options", "wan_info", "resend_status"};
const char *const kFaultPoints[] = {"kmalloc", "skb", "copy-from-user", "copy-to-user"};
// The names are those of the driver functions without the vx_ prefix, and set_result looks them up
// as text. Renaming a function means changing its string here too.
const char *const kSwitchOps[] = {"cls_rule_add", "cls_rule_delete", "switch_deviceInfo_get", "qos_dscp2pbit_set",
                                  "misc_vlanGroupMacLimit_add"};

// A filter built from a few input bytes, so that the fields the module
// looks at take values that matter.
omci_dm_filter_rule_t filter(Input &in)
{
    // Members not set below stay 0, among them the outer VID, both TPIDs and dscp. Their mask bits
    // may still be set, which yields filters that ask for the value 0.
    omci_dm_filter_rule_t f{};
    // Keeps the fifteen bits that have an enumerator: 0xffff becomes 0x7fff.
    f.filterMask = static_cast<omci_dm_filter_mask_t>(in.u16() & 0x7fff);
    f.outerTagIf = in.u8() % 3;
    f.innerTagIf = in.u8() % 3;
    f.innerTagVid = pick(in, kTagVids);
    f.innerTagPri = in.u8() % 8;
    f.outerTagPri = in.u8() % 8;
    f.etherType = pick(in, kEtherTypes);
    f.flowId = in.u8();
    return f;
}

omci_pon_wan_vlan_action_t tag_action(Input &in)
{
    omci_pon_wan_vlan_action_t a{};
    // Gives 0 to 3, so END is never produced here. The per-field actions stay at 0, ASSIGN, and
    // assignedVid can be negative.
    a.tagAction = static_cast<omci_pon_wan_vlan_tag_action_t>(in.u8() % 4);
    a.assignedVid = pick(in, kVids);
    return a;
}

omci_rule_dir_t direction(Input &in)
{
    // The remainder runs from 0 to 3, one more than the enum defines, so the module also meets a
    // direction that is none of US, DS and BOTH.
    return static_cast<omci_rule_dir_t>(in.u8() % 4);
}

void veip_set(Input &in)
{
    omci_dm_veip_info_t r{};
    r.connectionId = pick(in, kVeipIds);
    r.direction = direction(in);
    r.flowId = 10 + in.u8() % 8;
    r.usFilterRule = filter(in);
    r.dsFilterRule = filter(in);
    r.usInnerTagAct = tag_action(in);
    r.dsInnerTagAct = tag_action(in);
    r.dsPriorityAct = static_cast<omci_dm_ds_pri_act_t>(in.u8() % 2);
    r.dsPriority = in.u8() % 8;
    say("veip set " + std::to_string(r.connectionId) + " direction " + std::to_string(r.direction) + " flow " +
        std::to_string(r.flowId) + ", us " + filter_text(r.usFilterRule) + ", ds " + filter_text(r.dsFilterRule));
    host::omci::veip_set(&r);
}

void veip_set_raw(Input &in)
{
    omci_dm_veip_info_t r{};
    in.bytes(&r, sizeof(r));
    say("veip set (raw record) " + std::to_string(r.connectionId));
    host::omci::veip_set(&r);
}

// The tag actions, isMcRule, both priorities and briIdx stay 0, so the variety lies in the
// filters, direction, flow and port mask.
void l2_set(Input &in)
{
    omci_dm_l2_info_t r{};
    r.connectionId = pick(in, kL2Ids);
    r.direction = direction(in);
    r.flowId = in.u8();
    r.ingressPortMask = in.u8();
    r.usFilterRule = filter(in);
    r.dsFilterRule = filter(in);
    r.dsPriorityAct = static_cast<omci_dm_ds_pri_act_t>(in.u8() % 2);
    host::omci::l2_set(&r);
}

void mcbc_set(Input &in)
{
    omci_dm_ds_bc_mc_info_t r{};
    r.connectionId = pick(in, kMcIds);
    r.isMcRule = in.u8() % 2;
    r.filterRule = filter(in);
    r.innerTagAct = tag_action(in);
    host::omci::mcbc_set(&r);
}

void wan_line(Input &in)
{
    const std::string line = std::to_string(pick(in, kIfIndexes)) + " " + std::to_string(in.u8() % 3) + " " +
                             std::to_string(pick(in, kVids)) + " " + std::to_string(pick(in, kPris)) + " " +
                             std::to_string(in.u8() % 5) + " " + std::to_string(in.u8()) + " 0 0";
    say("wan_info \"" + line + "\"");
    host::proc::write("vlm_tr142/wan_info", line);
}

void option(Input &in)
{
    const std::string key = pick(in, kOptionKeys);
    const std::string text = key + " " + pick(in, kOptionValues);
    say("options \"" + text + "\"");
    host::proc::write("vlm_tr142/options", text);
}

void resend(Input &in)
{
    const std::string text = in.u8() % 2 ? "resend_reset" : "resend_loop_max " + std::to_string(in.u8() % 6);
    say("resend_status \"" + text + "\"");
    host::proc::write("vlm_tr142/resend_status", text);
}

void set_qos(Input &in)
{
    // The two queue counts are drawn apart from the per-queue enable flags, so they may disagree
    // with the number of enabled queues.
    vlm_tr142_qos_queues_t q{};
    q.qos_Enable = in.u8() % 2;
    q.qos_user_QueueNum = in.u8() % 10;
    q.qos_omci_QueueNum = in.u8() % 10;
    for (auto &queue : q.queue) {
        queue.enable = in.u8() % 2;
        queue.type = static_cast<vlm_qos_queue_type_t>(in.u8() % 3);
        queue.priority = in.u8() % 8;
        queue.weight = in.u8();
    }
    host::chardev::ioctl(VLM_TR142_DEV_NAME, VLM_TR142_IOCTL_SET_QOS_QUEUES, &q);
}

void query(Input &in)
{
    // One zeroed buffer of 2496 bytes serves all four commands. It is sized for sixteen MC/BC
    // records, the bulkiest answer, because the module writes as many records as it holds.
    std::uint8_t arg[16 * sizeof(omci_dm_ds_bc_mc_info_t)] = {};
    wanif_flowq q{};
    q.wanIfidx = pick(in, kIfIndexes);
    // Only the flow query needs an input, the interface index, and it is placed at the start of
    // the buffer whichever command is picked next.
    std::memcpy(arg, &q, sizeof(q));
    const unsigned cmds[] = {VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, VLM_TR142_IOCTL_GET_MCAST_RULE_INFO,
                             VLM_TR142_IOCTL_GET_WANIF_FLOWQ, VLM_TR142_IOCTL_GET_QOS_QUEUES};
    host::chardev::ioctl(VLM_TR142_DEV_NAME, pick(in, cmds), arg);
}

void tables(Input &in)
{
    if (in.u8() % 2) {
        omci_dm_qos_dscp2pbit_t t{};
        in.bytes(&t, sizeof(t));
        host::omci::dscp2pbit_set(&t);
        return;
    }
    // Starts at 0 so that set and del get a defined group number even if add fails without storing
    // one.
    int group = 0;
    host::omci::maclimit_add(in.u8(), in.u8(), &group);
    host::omci::maclimit_set(group, pick(in, kVids), in.u8());
    host::omci::maclimit_del(group, pick(in, kVids));
}

void agent(Input &in)
{
    const int port = pick(in, kPorts);
    switch (in.u8() % 3) {
    case 0:
        say("agent " + std::to_string(port) + " sends");
        host::agent::send(port, in.u8() % 4 != 0);
        break;
    case 1:
        say("agent " + std::to_string(port) + " closes");
        host::agent::close(port);
        break;
    default:
        say("agent " + std::to_string(port) + " full");
        host::agent::full(port, in.u8() % 8);
        break;
    }
    host::agent::drain(port);
}

void raw_write(Input &in)
{
    const char *file = pick(in, kProcFiles);
    const std::string text = in.text(in.u8() % 80);
    say(std::string("raw write of ") + std::to_string(text.size()) + " bytes to " + file);
    host::proc::write(std::string("vlm_tr142/") + file, text.data(), text.size());
}

void fault(Input &in)
{
    if (in.u8() % 2) {
        const char *point = pick(in, kFaultPoints);
        const unsigned skip = in.u8() % 8;
        say(std::string("fault ") + point + " after " + std::to_string(skip));
        host::fail(point, skip, 1);
    } else {
        const char *op = pick(in, kSwitchOps);
        say(std::string("switch ") + op + " fails once");
        host::sw::set_result(op, -1, 1);
    }
}

struct Operation {
    const char *name;
    void (*run)(Input &);
};

const Operation kOperations[] = {
    {"veip set", veip_set},
    {"veip set (raw record)", veip_set_raw},
    {"veip del",
     [](Input &in) {
         const unsigned id = pick(in, kVeipIds);
         say("veip del " + std::to_string(id));
         host::omci::veip_del(id);
     }},
    {"wan_info line", wan_line},
    {"option", option},
    {"resend_status", resend},
    {"ioctl SET_QOS_QUEUES", set_qos},
    {"ioctl query", query},
    {"l2 set", l2_set},
    {"l2 del", [](Input &in) { host::omci::l2_del(pick(in, kL2Ids)); }},
    {"mcbc set", mcbc_set},
    {"mcbc del", [](Input &in) { host::omci::mcbc_del(pick(in, kMcIds)); }},
    {"dscp table or MAC limits", tables},
    {"agent change", agent},
    {"proc read", [](Input &in) { host::proc::read(std::string("vlm_tr142/") + pick(in, kProcFiles)); }},
    {"raw proc write", raw_write},
    {"one-off fault", fault},
};

// ---- known faults ----
// Faults of the module that are reported and not yet mended. An input that
// drives the module into one of their states has found nothing new: it ends
// there instead of aborting, so that the target keeps looking for others.

bool contains(const std::vector<std::string> &found, const char *part)
{
    // Searches for a part of each message, because the text before it varies with the object it
    // reports on.
    for (const auto &v : found)
        if (v.find(part) != std::string::npos)
            return true;
    return false;
}

// Whether a flow keeps transparent rules while TR-247 is off: an off pass
// whose flow-id delete the agent missed leaves it so.
bool flow_kept_rules_with_tr247_off()
{
    if (READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip) != 0)
        return false;
    mutex_guard guard(&update_waninfo_lock);
    for (auto *node : list_entries(&g_vlm_tr142_veipinfo.list, vlm_tr142_veipinfo_list_t, list))
        if (vlm_tr142_veip_carried_by_transparent(node))
            return true;
    return false;
}

// A flow whose transparent rules could not be removed when TR-247 was
// switched off keeps them, so that writing the option again retries the
// delete; while the option is off, nothing else removes them or recounts
// the UNI port type. So the transparent WAN stays marked in use once the
// flow no longer counts (it was connected or deleted), and so does a WAN
// that stopped being the transparent one while the option was off.
bool known_fault(const std::vector<std::string> &found, bool kept_with_tr247_off)
{
    return kept_with_tr247_off && READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip) == 0 &&
           contains(found, ": isRuleCfg 1, expected 0 (held by a connection: no, transparent WAN carrying ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    tr142_fuzz::start();
    host::agent::open(host::agent::kDefaultPort);
    host::agent::send(host::agent::kDefaultPort, true);
    std::string done;
    bool kept_with_tr247_off = false;
    for (unsigned i = 0; i < kMaxOperations && !in.empty(); ++i) {
        const Operation &op = kOperations[in.u8() % (sizeof(kOperations) / sizeof(kOperations[0]))];
        op.run(in);
        done += done.empty() ? op.name : std::string(", ") + op.name;
        kept_with_tr247_off = kept_with_tr247_off || flow_kept_rules_with_tr247_off();
        const std::vector<std::string> found = tr142_fuzz::violations();
        if (known_fault(found, kept_with_tr247_off))
            break;
        tr142_fuzz::check("operation " + std::to_string(i + 1) + " (" + done + ")", found);
    }
    tr142_fuzz::stop();
    return 0;
}
