/*
 * Turns what the host harness records into values that tests can compare, and drives the module
 * through its init, exit and proc entry points. The fixture resets the host, loads the module and
 * marks the trace, and events() then hands out the slice recorded since the latest mark. The free
 * functions filter such a slice by event kind. The agent's queue and the netlink events go through
 * the same datagram decoder, so both give the same kind of record.
 */
#include "tr142_test.h"

#include <algorithm>
#include <cstring>

namespace tr142_test {

vlm_tr142_msg_header_T decode_datagram(const std::vector<std::uint8_t> &datagram)
{
    vlm_tr142_msg_header_T msg{};
    EXPECT_EQ(datagram.size(), VLM_TR142_NL_DATAGRAM_LEN);
    // A wrong length is reported without ending the test, so a short datagram must not be read
    // past its end; it decodes to an all-zero record.
    if (datagram.size() >= NLMSG_HDRLEN + sizeof(msg))
        std::memcpy(&msg, datagram.data() + NLMSG_HDRLEN, sizeof(msg));
    return msg;
}

std::vector<vlm_tr142_msg_header_T> agent_messages(int port)
{
    std::vector<vlm_tr142_msg_header_T> out;
    for (const auto &d : host::agent::received(port))
        out.push_back(decode_datagram(d));
    return out;
}

std::vector<vlm_tr142_msg_header_T> sent_messages(const std::vector<host::Event> &events)
{
    std::vector<vlm_tr142_msg_header_T> out;
    for (const auto &e : events)
        if (e.kind == host::EventKind::Netlink)
            out.push_back(decode_datagram(e.bytes));
    return out;
}

std::vector<int> sent_commands(const std::vector<host::Event> &events)
{
    std::vector<int> out;
    for (const auto &m : sent_messages(events))
        out.push_back(m.vlm_tr142_nlmsg_cmd);
    return out;
}

vx_cls_rule_t switch_rule_of(const host::Event &event)
{
    vx_cls_rule_t rule{};
    // Copies the smaller of the two sizes: a shorter record leaves the rest of the rule zero, and
    // a longer one cannot overrun it.
    if (const host::Record *rec = event.record("rule"))
        std::memcpy(&rule, rec->bytes.data(), std::min(rec->bytes.size(), sizeof(rule)));
    return rule;
}

std::int64_t rule_index_of(const host::Event &event)
{
    return event.scalar("index").value_or(-1);
}

std::optional<std::string> describe_rule_call(const host::Event &event)
{
    if (event.kind != host::EventKind::Switch)
        return std::nullopt;
    if (event.op == "vx_cls_rule_add") {
        const vx_cls_rule_t r = switch_rule_of(event);
        return "rule add " + std::to_string(r.index) + (r.direction == VX_CLS_DIR_US ? " US" : " DS");
    }
    if (event.op == "vx_cls_rule_delete")
        return "rule delete " + std::to_string(rule_index_of(event));
    return std::nullopt;
}

std::vector<std::string> logs_of(const std::vector<host::Event> &events)
{
    std::vector<std::string> out;
    for (const auto &e : events)
        if (e.kind == host::EventKind::Log)
            out.push_back(e.text);
    return out;
}

bool has_log(const std::vector<host::Event> &events, const std::string &text)
{
    for (const auto &e : events)
        if (e.kind == host::EventKind::Log && e.text == text)
            return true;
    return false;
}

vlm_tr142_qos_queues_t stored_qos()
{
    mutex_guard lock(&update_waninfo_lock);
    // The return value is copied while the guard still holds the lock, so the caller gets one
    // consistent snapshot.
    return g_vlm_tr142_qosinfo;
}

void ModuleTest::SetUp()
{
    host::reset();
    load();
}

void ModuleTest::TearDown()
{
    // A test may unload the module itself; loaded_ then keeps exit from running a second time.
    if (loaded_)
        unload();
    EXPECT_EQ(host::slab_live(), 0u) << "allocations left after unload";
}

void ModuleTest::load()
{
    EXPECT_EQ(vlm_tr142_module_init(), 0);
    loaded_ = true;
    // Leaves the events of init out of the first slice.
    mark();
}

void ModuleTest::unload()
{
    vlm_tr142_module_exit();
    loaded_ = false;
}

void ModuleTest::register_agent(int port, const host::agent::Socket &how)
{
    host::agent::open(port, how);
    // A failed ASSERT returns from this helper alone; the calling test runs on.
    ASSERT_TRUE(host::agent::send(port, true));
}

void ModuleTest::mark()
{
    mark_ = host::trace_size();
}

std::vector<host::Event> ModuleTest::events() const
{
    return host::trace_since(mark_);
}

long ModuleTest::proc_write(const std::string &file, const std::string &text)
{
    return host::proc::write("vlm_tr142/" + file, text);
}

long ModuleTest::wan(unsigned ifIndex, int action, int vid, int pri, int type, int mvid, int omci_configured,
                     int omci_if_id)
{
    // The order of the fields is the format: ifIndex 10, vid 100, pri 0 and mvid 55 give "10
    // ACTION 100 0 TYPE 55 0 0", with both OMCI fields at their default 0.
    const std::string line = std::to_string(ifIndex) + " " + std::to_string(action) + " " + std::to_string(vid) + " " +
                             std::to_string(pri) + " " + std::to_string(type) + " " + std::to_string(mvid) + " " +
                             std::to_string(omci_configured) + " " + std::to_string(omci_if_id);
    return proc_write("wan_info", line);
}

long ModuleTest::option(const std::string &key, const std::string &value)
{
    return proc_write("options", key + " " + value);
}

} // namespace tr142_test
