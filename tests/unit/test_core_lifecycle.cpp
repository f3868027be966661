// Module start and stop: defaults, the interfaces it creates, each creation
// failing, what stop releases, and a second start in the same process.
#include <string>
#include <vector>

#include "tr142_test.h"

namespace {

using tr142_test::ModuleTest;

// Checks what starting and stopping the module leaves behind: default settings, the netlink
// socket, the proc files, the control device, the OMCI callback table and the five global lists.
// The fixture has the module running when a test begins; a test then inspects that state, or stops
// the module, resets the host platform and starts again, if wanted with one creation step failing.
// The module is stopped before the reset so that it lets go of its resources while they still
// exist. Logs are often compared as a whole, so an extra line fails as well.
const char kBanner[] = "Velmora TR-142 Module initialized.\n";
const char kUnregistered[] = "Velmora TR-142 Module unregistered.\n";

// In creation order. The files vector of StartFailure is read by the same index, so both must keep
// this order.
const std::vector<std::string> kProcFiles = {"options", "wan_info", "resend_status"};

class CoreLifecycle : public ModuleTest {
protected:
    // Stops the module, boots a fresh platform with `point` failing once and
    // starts again; the trace then holds only what start did.
    void restart_failing(const std::string &point)
    {
        unload();
        host::reset();
        // An empty point means a clean restart. The fault is set after the reset and before load,
        // so it strikes this start and not the one the fixture made.
        if (!point.empty())
            host::fail(point);
        load();
    }

    static bool proc_file_exists(const std::string &name) { return host::proc::exists("vlm_tr142/" + name); }

    static bool any_log_starts_with(const std::vector<std::string> &lines, const std::string &prefix)
    {
        // rfind with position 0 can match only at the very start, which makes it a prefix test
        // that does not search the rest of the line.
        for (const auto &l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(CoreLifecycle, DefaultsAfterStart)
{
    const vlm_tr142_control_t &c = g_vlm_tr142_ctrl;
    EXPECT_EQ(c.log_module, 31u);
    EXPECT_EQ(c.log_level, 3u);
    EXPECT_EQ(c.device_type, 2);
    EXPECT_EQ(c.tr247_set_rule_for_unmatched_veip, 0);
    EXPECT_EQ(c.tr247_rule_type_for_unmatched_veip, 1);
    EXPECT_EQ(c.rule_type_for_pptp, 0);
    EXPECT_EQ(c.specific_rule_for_unmatched_veip, 0);
    EXPECT_EQ(c.resend_loop_max, 3u);
    // The counters are unsigned, so small values cannot cancel out and a sum of 0 shows each of
    // them to be 0.
    EXPECT_EQ(c.send_success + c.send_fail + c.resend_success + c.resend_max + c.no_skb + c.no_mem, 0u);
    EXPECT_EQ(c.ds_ignore_pbit, 0);
    // Port 0 means that no agent has registered; sends are refused until it is set.
    EXPECT_EQ(vlm_tr142_nl_pid, 0);
    EXPECT_TRUE(list_empty(&g_vlm_tr142_veipinfo.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_connection_list.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_waninfo.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_l2info.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_mc_bcinfo.list));
}

TEST_F(CoreLifecycle, StartCreatesEveryInterface)
{
    EXPECT_TRUE(host::module_socket_exists());
    EXPECT_TRUE(host::proc::exists("vlm_tr142"));
    for (const auto &f : kProcFiles) {
        EXPECT_TRUE(proc_file_exists(f)) << f;
        EXPECT_EQ(host::proc::mode("vlm_tr142/" + f), 0644u) << f;
    }
    EXPECT_TRUE(host::chardev::region_reserved());
    EXPECT_TRUE(host::chardev::class_exists("vlm_tr142"));
    EXPECT_TRUE(host::chardev::node_exists("vlm_tr142"));
    EXPECT_TRUE(host::chardev::cdev_bound());
}

TEST_F(CoreLifecycle, CallbackTableHasTenSlots)
{
    ASSERT_TRUE(host::omci::registered());
    const omci_dmm_cb_t *t = host::omci::table();
    // The platform holds the address of the module's own table, not a copy, so the slots read
    // below are the live ones.
    ASSERT_EQ(t, &omci_cb);
    // These two slots stay null, and the other ten checked here hold handlers.
    EXPECT_EQ(t->omci_dm_pon_wan_info_set, nullptr);
    EXPECT_EQ(t->omci_dm_pon_wan_info_del, nullptr);
    EXPECT_EQ(t->omci_dm_ds_mc_bc_info_set, &vlm_tr142_mc_bc_info_set);
    EXPECT_EQ(t->omci_dm_ds_mc_bc_info_del, &vlm_tr142_mc_bc_info_del);
    EXPECT_EQ(t->omci_dm_veip_info_set, &vlm_tr142_veip_info_set);
    EXPECT_EQ(t->omci_dm_veip_info_del, &vlm_tr142_veip_info_del);
    EXPECT_EQ(t->omci_dm_l2_info_set, &vlm_tr142_l2_info_set);
    EXPECT_EQ(t->omci_dm_l2_info_del, &vlm_tr142_l2_info_del);
    EXPECT_EQ(t->omci_dm_qos_dscp2pbit_set, &vlm_tr142_qos_dscp2pbit_set);
    EXPECT_EQ(t->omci_dm_l2_vlanGroupMacLimit_add, &vlm_tr142_vlanGroupMacLimit_add);
    EXPECT_EQ(t->omci_dm_l2_vlanGroupMacLimit_set, &vlm_tr142_vlanGroupMacLimit_set);
    EXPECT_EQ(t->omci_dm_l2_vlanGroupMacLimit_del, &vlm_tr142_vlanGroupMacLimit_del);
}

TEST_F(CoreLifecycle, CleanStartLogsOnlyTheBanner)
{
    restart_failing("");
    // The whole log is compared, so a clean start may print nothing besides the banner. The reset
    // in restart_failing has already dropped the lines of the fixture's own start.
    EXPECT_EQ(host::log_lines(), std::vector<std::string>{kBanner});
}

// One row per creation step that can fail: which interfaces must exist after
// start, and which later steps must not even have been attempted.
struct StartFailure {
    // Names the platform's fault point and also forms the test name. The flags describe the state
    // expected after start, not the result of each step: a step that succeeded and was then undone
    // counts as false.
    const char *point;
    bool socket;
    bool dir;
    std::vector<bool> files; // options, wan_info, resend_status
    std::vector<const char *> not_attempted;
    bool region;
    bool cls;
    bool node;
    bool cdev;
};

class CoreStartFailure : public CoreLifecycle, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(CoreStartFailure, SkipsTheRestOfItsStepAndStillStarts)
{
    const StartFailure &row = GetParam();
    restart_failing(row.point); // load() checks that start returned 0

    EXPECT_EQ(host::module_socket_exists(), row.socket);
    EXPECT_EQ(host::proc::exists("vlm_tr142"), row.dir);
    for (std::size_t i = 0; i < kProcFiles.size(); i++)
        EXPECT_EQ(proc_file_exists(kProcFiles[i]), row.files[i]) << kProcFiles[i];
    // Zero hits show that the step was never reached, which the absence of its result alone would
    // not tell apart from a failed attempt.
    for (const char *p : row.not_attempted)
        EXPECT_EQ(host::hits(p), 0u) << p;
    EXPECT_EQ(host::chardev::region_reserved(), row.region);
    EXPECT_EQ(host::chardev::class_exists("vlm_tr142"), row.cls);
    EXPECT_EQ(host::chardev::node_exists("vlm_tr142"), row.node);
    EXPECT_EQ(host::chardev::cdev_bound(), row.cdev);
    // The control device is attempted whatever happened to the proc files.
    EXPECT_EQ(host::hits("chrdev-region"), 1u);

    // Everything before the defaults runs under an all-zero control block,
    // so no failure line reaches the log: only the banner.
    EXPECT_EQ(host::log_lines(), std::vector<std::string>{kBanner});
    // The defaults follow every failure.
    EXPECT_EQ(g_vlm_tr142_ctrl.log_module, 31u);
    EXPECT_EQ(g_vlm_tr142_ctrl.resend_loop_max, 3u);

    // Stop removes what exists and nothing else: removing an absent proc
    // entry would show as a platform warning.
    const std::size_t before_stop = host::trace_size();
    unload();
    const auto stop_logs = tr142_test::logs_of(host::trace_since(before_stop));
    EXPECT_FALSE(any_log_starts_with(stop_logs, "remove_proc_entry")) << "stop removed a proc entry it had not made";
    EXPECT_EQ(stop_logs, std::vector<std::string>{kUnregistered});
    EXPECT_FALSE(host::module_socket_exists());
    EXPECT_FALSE(host::proc::exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::region_reserved());
    EXPECT_FALSE(host::chardev::class_exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::node_exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::cdev_bound());
    EXPECT_FALSE(host::omci::registered());
}

const std::vector<bool> kAllFiles = {true, true, true};
const std::vector<bool> kNoFiles = {false, false, false};

// The proc files form a chain: the first failure skips the later files but keeps the earlier ones,
// so a failing wan_info leaves options in place. The control device is all or nothing: when
// device-create fails, the region and the class already made are undone and all four flags are
// false. The groups are independent, so a failing socket or proc step leaves the control device
// complete.
INSTANTIATE_TEST_SUITE_P(
    EachStep, CoreStartFailure,
    ::testing::Values(
        StartFailure{"netlink-create", false, true, kAllFiles, {}, true, true, true, true},
        StartFailure{"proc-mkdir",
                     true,
                     false,
                     kNoFiles,
                     {"proc-create:options", "proc-create:wan_info", "proc-create:resend_status"},
                     true,
                     true,
                     true,
                     true},
        StartFailure{"proc-create:options",
                     true,
                     true,
                     kNoFiles,
                     {"proc-create:wan_info", "proc-create:resend_status"},
                     true,
                     true,
                     true,
                     true},
        StartFailure{"proc-create:wan_info",
                     true,
                     true,
                     {true, false, false},
                     {"proc-create:resend_status"},
                     true,
                     true,
                     true,
                     true},
        StartFailure{"proc-create:resend_status", true, true, {true, true, false}, {}, true, true, true, true},
        StartFailure{"chrdev-region",
                     true,
                     true,
                     kAllFiles,
                     {"class-create", "device-create", "cdev-add"},
                     false,
                     false,
                     false,
                     false},
        StartFailure{"class-create", true, true, kAllFiles, {"device-create", "cdev-add"}, false, false, false, false},
        StartFailure{"device-create", true, true, kAllFiles, {"cdev-add"}, false, false, false, false},
        StartFailure{"cdev-add", true, true, kAllFiles, {}, false, false, false, false}),
    [](const ::testing::TestParamInfo<StartFailure> &p) {
        // GoogleTest accepts only letters, digits and underscores here, so proc-create:wan_info
        // becomes proc_create_wan_info.
        std::string name = p.param.point;
        for (auto &ch : name)
            if (ch == '-' || ch == ':')
                ch = '_';
        return name;
    });

TEST_F(CoreLifecycle, WithoutSocketSendsFailTheFirstCheck)
{
    restart_failing("netlink-create");
    // With no socket the agent's registration has nowhere to arrive, so the port stays 0 as well.
    // One check and one log line cover both.
    EXPECT_FALSE(host::agent::send(host::agent::kDefaultPort));
    const std::size_t m = host::trace_size();
    vlm_tr142_nlmsg_interface_carrier_ctrl_t rec{};
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    EXPECT_EQ(tr142_test::logs_of(host::trace_since(m)),
              std::vector<std::string>{"[vlm_tr142_nl_send_msg] Invalid vlm_tr142_nl_sk or vlm_tr142_nl_pid\n"});
}

TEST_F(CoreLifecycle, StopReleasesEverything)
{
    register_agent();
    unload();
    EXPECT_FALSE(host::module_socket_exists());
    // The pointer is cleared as well as the socket released, so the sender's first check still
    // catches a send after stop.
    EXPECT_EQ(vlm_tr142_nl_sk, nullptr);
    EXPECT_FALSE(host::proc::exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::node_exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::region_reserved());
    EXPECT_FALSE(host::omci::registered());
}

TEST_F(CoreLifecycle, StopEmptiesEveryTable)
{
    // The WAN and the VEIP rule together also produce a connection entry, so nothing here adds to
    // the connection list directly.
    ASSERT_GT(wan(5, 1, 100, 0, OMCI_MODE_IPOE), 0);
    omci_dm_veip_info_t v{};
    v.connectionId = TR142_VEIP_WILDCARD_CONNECTION_ID;
    v.direction = OMCI_RULE_DIR_BOTH;
    v.flowId = 3;
    ASSERT_EQ(host::omci::veip_set(&v), 0);
    omci_dm_l2_info_t l2{};
    l2.connectionId = 8;
    l2.direction = OMCI_RULE_DIR_BOTH;
    ASSERT_EQ(host::omci::l2_set(&l2), 0);
    omci_dm_ds_bc_mc_info_t m{};
    m.connectionId = 9;
    ASSERT_EQ(host::omci::mcbc_set(&m), 0);
    // Without these checks the test would pass even if nothing had been stored, since an empty
    // list stays empty through stop.
    ASSERT_FALSE(list_empty(&g_vlm_tr142_veipinfo.list));
    ASSERT_FALSE(list_empty(&g_vlm_tr142_connection_list.list));
    ASSERT_FALSE(list_empty(&g_vlm_tr142_waninfo.list));
    ASSERT_FALSE(list_empty(&g_vlm_tr142_l2info.list));
    ASSERT_FALSE(list_empty(&g_vlm_tr142_mc_bcinfo.list));

    unload();
    // The list heads are globals of the test process and can still be read after the module has
    // stopped.
    EXPECT_TRUE(list_empty(&g_vlm_tr142_veipinfo.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_connection_list.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_waninfo.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_l2info.list));
    EXPECT_TRUE(list_empty(&g_vlm_tr142_mc_bcinfo.list));
    // Nodes freed: the fixture checks that no allocation is left.
}

// The stop line follows the logging rule of the running module.
struct UnregisterRow {
    const char *options;
    bool logged;
};

class CoreUnregisterLine : public CoreLifecycle, public ::testing::WithParamInterface<UnregisterRow> {};

TEST_P(CoreUnregisterLine, FollowsTheLoggingRule)
{
    // The write returns the number of bytes taken, so the full length shows that the option text
    // was accepted.
    ASSERT_EQ(proc_write("options", GetParam().options), static_cast<long>(std::string(GetParam().options).size()));
    const std::size_t m = host::trace_size();
    unload();
    EXPECT_EQ(tr142_test::has_log(host::trace_since(m), kUnregistered), GetParam().logged);
}

// Level 3 is the lowest level tried that prints the line; level 2 does not. With either of the
// log_module values tried here the line still appears at the default level.
INSTANTIATE_TEST_SUITE_P(Levels, CoreUnregisterLine,
                         ::testing::Values(UnregisterRow{"log_level 3", true}, UnregisterRow{"log_level 4", true},
                                           UnregisterRow{"log_level 2", false}, UnregisterRow{"log_level 0", false},
                                           UnregisterRow{"log_module 0x1", true},
                                           UnregisterRow{"log_module 0x10", true}));

TEST_F(CoreLifecycle, SecondStartBehavesAsAFreshLoad)
{
    // Leave as much of a first run behind as the control surface allows.
    register_agent(200);
    // One write carries four options, each moved away from its default so that the checks after
    // the second start can see it reset.
    ASSERT_GT(proc_write("options", "log_level 4 device_type 5 rule_type_for_pptp 3 ds_ignore_pbit 1"), 0);
    ASSERT_GT(proc_write("resend_status", "resend_loop_max 7"), 0);
    vlm_tr142_nlmsg_interface_carrier_ctrl_t rec{};
    rec.ifIndex = 1;
    ASSERT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    ASSERT_EQ(g_vlm_tr142_ctrl.send_success, 1u);

    // Within one process the module's globals keep their values across unload, unlike those of a
    // freshly loaded kernel module, so start itself has to reset them.
    unload();
    host::reset();
    load();

    EXPECT_EQ(host::log_lines(), std::vector<std::string>{kBanner});
    EXPECT_EQ(vlm_tr142_nl_pid, 0);
    EXPECT_EQ(g_vlm_tr142_ctrl.log_level, 3u);
    EXPECT_EQ(g_vlm_tr142_ctrl.device_type, 2);
    EXPECT_EQ(g_vlm_tr142_ctrl.rule_type_for_pptp, 0);
    EXPECT_EQ(g_vlm_tr142_ctrl.ds_ignore_pbit, 0);
    EXPECT_EQ(g_vlm_tr142_ctrl.resend_loop_max, 3u);
    EXPECT_EQ(g_vlm_tr142_ctrl.send_success, 0u);
    EXPECT_TRUE(host::module_socket_exists());
    for (const auto &f : kProcFiles)
        EXPECT_TRUE(proc_file_exists(f)) << f;
    EXPECT_TRUE(host::chardev::cdev_bound());
    EXPECT_TRUE(host::omci::registered());
    // The old agent is forgotten: nothing goes out until one registers.
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), -1);
    register_agent(201);
    EXPECT_EQ(vlm_tr142_nl_send_msg(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER, &rec), 0);
    // Exactly one message: the send refused before the registration was not kept for the new
    // agent.
    EXPECT_EQ(host::agent::received(201).size(), 1u);
}

TEST_F(CoreLifecycle, SecondStartAfterAPartialStartCreatesEverything)
{
    // This start reserves the region and then gives it up, so the next start must be able to
    // reserve it again.
    restart_failing("device-create");
    ASSERT_FALSE(host::chardev::node_exists("vlm_tr142"));
    unload();
    host::reset();
    load();
    EXPECT_TRUE(host::chardev::region_reserved());
    EXPECT_TRUE(host::chardev::node_exists("vlm_tr142"));
    EXPECT_TRUE(host::chardev::cdev_bound());
    // Starts at a value other than the expected 0, so the check shows that the ioctl really wrote
    // the count.
    unsigned int count = 99;
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", VLM_TR142_IOCTL_GET_MCAST_RULE_NUM, &count), 0);
    EXPECT_EQ(count, 0u);
}

} // namespace
