// Test fixture: a freshly booted platform with the module loaded, and
// helpers to act as the agent and to read what it received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "vlm_tr142_module.h"

namespace tr142_test {

// The payload record of one datagram, whatever the host byte order.
vlm_tr142_msg_header_T decode_datagram(const std::vector<std::uint8_t> &datagram);
// All datagrams the agent at port has queued, decoded, oldest first.
std::vector<vlm_tr142_msg_header_T> agent_messages(int port = host::agent::kDefaultPort);
// Netlink events of the trace (every unicast attempt), decoded.
std::vector<vlm_tr142_msg_header_T> sent_messages(const std::vector<host::Event> &events);
// Commands of the netlink events, in order.
std::vector<int> sent_commands(const std::vector<host::Event> &events);
// The rule record of a vx_cls_rule_add event (zero when it has none).
vx_cls_rule_t switch_rule_of(const host::Event &event);
// The index argument of a vx_cls_rule_delete event (-1 when it has none).
std::int64_t rule_index_of(const host::Event &event);
// "rule add INDEX US|DS" or "rule delete INDEX" for a rule add or delete
// event; nothing for any other event.
std::optional<std::string> describe_rule_call(const host::Event &event);
// Log texts of a slice of the trace.
std::vector<std::string> logs_of(const std::vector<host::Event> &events);
// Whether some log text of the slice equals text.
bool has_log(const std::vector<host::Event> &events, const std::string &text);
// The module's QoS settings (g_vlm_tr142_qosinfo), read under their lock.
vlm_tr142_qos_queues_t stored_qos();

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void load();
    void unload();
    bool loaded() const { return loaded_; }

    // The agent at port registers with the module (privileged).
    void register_agent(int port = host::agent::kDefaultPort, const host::agent::Socket &how = {});
    // Starts a new slice of the trace; events() returns what came after it.
    void mark();
    std::vector<host::Event> events() const;

    long proc_write(const std::string &file, const std::string &text);
    // One "wan_info" line: ifIndex action vid pri type mvid omci_configured omci_if_id.
    long wan(unsigned ifIndex, int action, int vid, int pri, int type, int mvid = 0, int omci_configured = 0,
             int omci_if_id = 0);
    long option(const std::string &key, const std::string &value);

private:
    bool loaded_ = false;
    std::size_t mark_ = 0;
};

} // namespace tr142_test
