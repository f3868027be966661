// Byte order and layout of what the module puts on the wire, checked on the
// machine the suite runs on. The agent reads every datagram in host byte
// order, so on the product (32-bit big-endian MIPS) a 32-bit 5 is 00 00 00 05
// and on a little-endian development machine 05 00 00 00. The expectations
// below are written out for both orders and chosen with std::endian::native,
// so the same test pins the real bytes on each target.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tr142_test.h"

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;
using Bytes2 = std::array<std::uint8_t, 2>;

constexpr bool kBigEndian = std::endian::native == std::endian::big;
static_assert(std::endian::native == std::endian::big || std::endian::native == std::endian::little);

// The expectation for this machine, from the two spelled-out orders.
template <std::size_t N>
std::array<std::uint8_t, N> host_order(const std::array<std::uint8_t, N> &big,
                                       const std::array<std::uint8_t, N> &little)
{
    return kBigEndian ? big : little;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes_at(const std::vector<std::uint8_t> &d, std::size_t offset)
{
    std::array<std::uint8_t, N> out{};
    if (offset + N <= d.size())
        std::memcpy(out.data(), d.data() + offset, N);
    else
        ADD_FAILURE() << "datagram of " << d.size() << " bytes has nothing at " << offset;
    return out;
}

// Offset of a payload byte inside the datagram.
constexpr std::size_t payload(std::size_t offset)
{
    return NLMSG_HDRLEN + offset;
}

// The datagrams queued at the agent whose command word (read as the agent
// reads it, through the record) is cmd.
std::vector<std::vector<std::uint8_t>> datagrams_of(int cmd)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto &d : host::agent::received(host::agent::kDefaultPort))
        if (tr142_test::decode_datagram(d).vlm_tr142_nlmsg_cmd == cmd)
            out.push_back(d);
    return out;
}

std::size_t first_nonzero(const std::vector<std::uint8_t> &d, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to && i < d.size(); ++i)
        if (d[i] != 0)
            return i;
    return to;
}

class TargetAbi : public tr142_test::ModuleTest {};

#if defined(__mips__)
// The cross build must produce the product's ABI, not a little-endian or
// 64-bit variant of it: every other expectation of this file depends on it.
TEST_F(TargetAbi, CrossBuildIsBigEndianIlp32)
{
    EXPECT_TRUE(kBigEndian);
    EXPECT_EQ(sizeof(void *), 4u);
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(std::size_t), 4u);
}
#endif

struct CarrierCase {
    unsigned int ifIndex;
    unsigned char action;
    Bytes4 ifIndexBig;
    Bytes4 ifIndexLittle;
};

void PrintTo(const CarrierCase &c, std::ostream *os)
{
    *os << "ifIndex " << c.ifIndex << " action " << int(c.action);
}

class TargetAbiCarrier : public TargetAbi, public ::testing::WithParamInterface<CarrierCase> {};

// A carrier message sent by the module: netlink header and payload, byte by byte.
TEST_P(TargetAbiCarrier, DatagramBytesAreInHostOrder)
{
    const CarrierCase &c = GetParam();
    register_agent();
    host::agent::drain(host::agent::kDefaultPort);

    ASSERT_EQ(vlm_tr142_set_interface_carrier_by_ifIndex(c.ifIndex, c.action), 0);

    const auto queued = host::agent::received(host::agent::kDefaultPort);
    ASSERT_EQ(queued.size(), 1u);
    const std::vector<std::uint8_t> &d = queued[0];
    ASSERT_EQ(d.size(), 400u);

    // Netlink header: length 397, type 3 (done), flags 0, sequence 1, port 0.
    EXPECT_EQ(bytes_at<4>(d, 0), host_order<4>({0x00, 0x00, 0x01, 0x8d}, {0x8d, 0x01, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<2>(d, 4), host_order<2>({0x00, 0x03}, {0x03, 0x00}));
    EXPECT_EQ(bytes_at<2>(d, 6), (Bytes2{0, 0}));
    EXPECT_EQ(bytes_at<4>(d, 8), host_order<4>({0x00, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, 12), (Bytes4{0, 0, 0, 0}));

    // Payload: command word 6, then the carrier record.
    EXPECT_EQ(bytes_at<4>(d, payload(0)), host_order<4>({0x00, 0x00, 0x00, 0x06}, {0x06, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, payload(4)), host_order<4>(c.ifIndexBig, c.ifIndexLittle));
    EXPECT_EQ(d[payload(8)], c.action);
    // Record padding, the rest of the union, the extra payload byte and the
    // alignment tail are all zero.
    EXPECT_EQ(first_nonzero(d, payload(9), d.size()), d.size());

    // The agent's view through the record agrees with the bytes.
    const vlm_tr142_msg_header_T msg = tr142_test::decode_datagram(d);
    EXPECT_EQ(msg.vlm_tr142_nlmsg_cmd, VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER);
    EXPECT_EQ(msg.interface_carrier_ctrl_info.ifIndex, c.ifIndex);
    EXPECT_EQ(msg.interface_carrier_ctrl_info.action, c.action);
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetAbiCarrier,
                         ::testing::Values(
                             // The value of the byte-order check the agent relies on.
                             CarrierCase{5, 1, {0x00, 0x00, 0x00, 0x05}, {0x05, 0x00, 0x00, 0x00}},
                             // Four distinct bytes: the whole order, not just where the low byte lands.
                             CarrierCase{0x0a0b0c0du, 0, {0x0a, 0x0b, 0x0c, 0x0d}, {0x0d, 0x0c, 0x0b, 0x0a}}));

// The road from the OMCI manager and the WAN table to the agent: a WAN with
// ifIndex 5 gains its first flow, and the agent hears the flow ids and then
// carrier on, both with 32-bit fields in host order.
TEST_F(TargetAbi, VeipRoadCarrierAndFlowIdInHostOrder)
{
    register_agent();
    ASSERT_GT(wan(5, TR142_ACTION_ADD, 100, -1, OMCI_MODE_IPOE), 0);

    omci_dm_veip_info_t veip{};
    veip.connectionId = 0x00010203u; // no filter bit set: belongs to every WAN
    veip.direction = OMCI_RULE_DIR_BOTH;
    veip.flowId = 0x0405u;
    host::agent::drain(host::agent::kDefaultPort);
    ASSERT_EQ(host::omci::veip_set(&veip), std::optional<int>(0));

    const auto flow = datagrams_of(VLM_TR142_NLMSG_CMD_FLOW_ID);
    ASSERT_EQ(flow.size(), 1u);
    const std::vector<std::uint8_t> &f = flow[0];
    EXPECT_EQ(bytes_at<4>(f, payload(0)), host_order<4>({0x00, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(f, payload(4)), host_order<4>({0x00, 0x00, 0x00, 0x05}, {0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(f, payload(12)), host_order<4>({0x00, 0x01, 0x02, 0x03}, {0x03, 0x02, 0x01, 0x00}));
    // The VLAN rule starts at payload offset 56 with its direction word.
    EXPECT_EQ(bytes_at<4>(f, payload(56)), host_order<4>({0x00, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x00}));

    const auto carrier = datagrams_of(VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER);
    ASSERT_EQ(carrier.size(), 1u);
    EXPECT_EQ(bytes_at<4>(carrier[0], payload(4)), host_order<4>({0x00, 0x00, 0x00, 0x05}, {0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(carrier[0][payload(8)], 1u);

    const auto cmds = tr142_test::sent_commands(events());
    const auto flow_at = std::find(cmds.begin(), cmds.end(), VLM_TR142_NLMSG_CMD_FLOW_ID);
    const auto carrier_at = std::find(cmds.begin(), cmds.end(), VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER);
    ASSERT_NE(carrier_at, cmds.end());
    EXPECT_LT(flow_at, carrier_at) << "carrier on must follow the flow ids";
}

// An L2 message: every 32-bit field at its offset, in host order, including
// the one-byte fields that sit between them.
TEST_F(TargetAbi, L2MessageFieldsAtTheirOffsets)
{
    register_agent();
    // Agent message only, no switch rule.
    ASSERT_EQ(option("rule_type_for_pptp", "1"), static_cast<long>(std::string("rule_type_for_pptp 1").size()));
    host::sw::set_cpu_port(9);

    omci_dm_l2_info_t l2{};
    l2.connectionId = 0x11223344u;
    l2.direction = OMCI_RULE_DIR_BOTH;
    l2.flowId = 0x01020304u;
    l2.ingressPortMask = 0x0000000fu; // the CPU port (bit 9) is not in it
    l2.dsPriority = 0x00000506u;
    l2.briIdx = 0x0708;
    l2.dsPriorityAct = OMCI_DM_DS_PRI_ACT_ASSIGN;
    host::agent::drain(host::agent::kDefaultPort);
    ASSERT_EQ(host::omci::l2_set(&l2), std::optional<int>(0));

    const auto sent = datagrams_of(VLM_TR142_NLMSG_CMD_L2);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<std::uint8_t> &d = sent[0];
    EXPECT_EQ(bytes_at<4>(d, payload(0)), host_order<4>({0x00, 0x00, 0x00, 0x05}, {0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, payload(4)), host_order<4>({0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(bytes_at<4>(d, payload(8)), host_order<4>({0x00, 0x00, 0x00, 0x0f}, {0x0f, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, payload(12)), host_order<4>({0x11, 0x22, 0x33, 0x44}, {0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(bytes_at<4>(d, payload(16)), host_order<4>({0x00, 0x00, 0x05, 0x06}, {0x06, 0x05, 0x00, 0x00}));
    // dsPriorityAct is one byte whatever the byte order, then three zero bytes.
    EXPECT_EQ(bytes_at<4>(d, payload(20)), (Bytes4{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, payload(24)), host_order<4>({0x00, 0x00, 0x07, 0x08}, {0x08, 0x07, 0x00, 0x00}));
    EXPECT_EQ(bytes_at<4>(d, payload(28)), host_order<4>({0x00, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x00}));
    // action (add) is the byte at payload offset 316.
    EXPECT_EQ(d[payload(316)], TR142_ACTION_ADD);
}

} // namespace
