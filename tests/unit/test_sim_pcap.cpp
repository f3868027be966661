// tr142sim's captures: the file layout that tcpdump, tshark and Wireshark
// read (classic pcap, LINKTYPE_NETLINK, the 16-byte cooked header).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcap.h"

namespace {

std::vector<std::uint8_t> read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t host32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

unsigned be16(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

TEST(SimPcap, HeaderRecordsAndCookedHeader)
{
    const std::string path = ::testing::TempDir() + "tr142sim_test.pcap";
    {
        tr142sim::PcapWriter w(path);
        ASSERT_TRUE(w.ok());
        w.write(7, 100, std::vector<std::uint8_t>{1, 2, 3});
        w.write(7, 0x01020304, std::vector<std::uint8_t>{4});
        w.write(9, 5, std::vector<std::uint8_t>{});
    }
    const auto b = read_all(path);
    std::remove(path.c_str());
    ASSERT_EQ(b.size(), 24u + (16 + 16 + 3) + (16 + 16 + 1) + (16 + 16));
    EXPECT_EQ(host32(b, 0), 0xa1b2c3d4u);
    EXPECT_EQ(host32(b, 20), 253u);

    // First record: time = line 7, first attempt of that line.
    std::size_t r = 24;
    EXPECT_EQ(host32(b, r), 7u);
    EXPECT_EQ(host32(b, r + 4), 0u);
    EXPECT_EQ(host32(b, r + 8), 19u);
    EXPECT_EQ(host32(b, r + 12), 19u);
    const std::size_t c = r + 16;
    EXPECT_EQ(be16(b, c), 4u);       // outgoing
    EXPECT_EQ(be16(b, c + 2), 824u); // ARPHRD_NETLINK
    EXPECT_EQ(be16(b, c + 4), 4u);   // address length
    EXPECT_EQ(be16(b, c + 6) << 16 | be16(b, c + 8), 100u);
    EXPECT_EQ(be16(b, c + 14), 17u); // the module's netlink family
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<long>(c + 16), b.begin() + static_cast<long>(c + 19)),
              (std::vector<std::uint8_t>{1, 2, 3}));

    // The second attempt of line 7 is one microsecond later; the port is big-endian.
    r = c + 19;
    EXPECT_EQ(host32(b, r), 7u);
    EXPECT_EQ(host32(b, r + 4), 1u);
    EXPECT_EQ(b[r + 16 + 6], 1);
    EXPECT_EQ(b[r + 16 + 9], 4);
    // A new line starts again at zero.
    r += 16 + 16 + 1;
    EXPECT_EQ(host32(b, r), 9u);
    EXPECT_EQ(host32(b, r + 4), 0u);
}

TEST(SimPcap, UnwritablePathIsReported)
{
    tr142sim::PcapWriter w("/nonexistent-dir/x.pcap");
    EXPECT_FALSE(w.ok());
    w.write(1, 1, std::vector<std::uint8_t>{1}); // harmless
}

} // namespace
