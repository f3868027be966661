// A capture of the module's netlink unicasts that tcpdump, tshark and
// Wireshark read: LINKTYPE_NETLINK records, each with the 16-byte cooked
// header (ARPHRD_NETLINK, protocol 17, the destination port as the address)
// before the datagram as the module built it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tr142sim {

class PcapWriter {
public:
    // Opens (truncates) the file; ok() says whether that worked.
    explicit PcapWriter(const std::string &path);
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;
    bool ok() const { return file_ != nullptr; }

    // One unicast attempt: the scenario line is the time in seconds, the
    // attempt's number within that line the microseconds.
    void write(int line, int port, const std::vector<std::uint8_t> &datagram);

private:
    std::FILE *file_ = nullptr;
    int last_line_ = -1;
    std::uint32_t within_line_ = 0;
};

constexpr std::uint32_t kLinktypeNetlink = 253;
constexpr std::uint16_t kArphrdNetlink = 824;
constexpr std::uint16_t kPacketOutgoing = 4; // sent by this host (the kernel side)

} // namespace tr142sim
