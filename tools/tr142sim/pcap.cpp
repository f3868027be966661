#include "pcap.h"

#include <cstring>

#include "vlm_tr142.h"

namespace tr142sim {

namespace {

// The classic pcap format, written in host byte order (readers tell the
// order from the magic number); the cooked header is big-endian.
struct FileHeader {
    std::uint32_t magic = 0xa1b2c3d4;
    std::uint16_t version_major = 2;
    std::uint16_t version_minor = 4;
    std::int32_t thiszone = 0;
    std::uint32_t sigfigs = 0;
    std::uint32_t snaplen = 65535;
    std::uint32_t linktype = kLinktypeNetlink;
};
static_assert(sizeof(FileHeader) == 24);

struct RecordHeader {
    std::uint32_t ts_sec;
    std::uint32_t ts_usec;
    std::uint32_t incl_len;
    std::uint32_t orig_len;
};
static_assert(sizeof(RecordHeader) == 16);

constexpr std::size_t kCookedLen = 16;

void put_be16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put_be32(std::uint8_t *p, std::uint32_t v)
{
    put_be16(p, static_cast<std::uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<std::uint16_t>(v));
}

} // namespace

PcapWriter::PcapWriter(const std::string &path) : file_(std::fopen(path.c_str(), "wb"))
{
    if (!file_)
        return;
    const FileHeader h;
    std::fwrite(&h, sizeof h, 1, file_);
}

PcapWriter::~PcapWriter()
{
    if (file_)
        std::fclose(file_);
}

void PcapWriter::write(int line, int port, const std::vector<std::uint8_t> &datagram)
{
    if (!file_)
        return;
    within_line_ = line == last_line_ ? within_line_ + 1 : 0;
    last_line_ = line;
    // Cooked header: packet type, ARPHRD type, address length, address
    // (8 bytes: the destination port id), protocol (the netlink family).
    std::uint8_t cooked[kCookedLen] = {};
    put_be16(cooked, kPacketOutgoing);
    put_be16(cooked + 2, kArphrdNetlink);
    put_be16(cooked + 4, 4);
    put_be32(cooked + 6, static_cast<std::uint32_t>(port));
    put_be16(cooked + 14, VLM_TR142_NETLINK_PROTOCOL);
    const auto len = static_cast<std::uint32_t>(kCookedLen + datagram.size());
    const RecordHeader r{static_cast<std::uint32_t>(line), within_line_, len, len};
    std::fwrite(&r, sizeof r, 1, file_);
    std::fwrite(cooked, sizeof cooked, 1, file_);
    if (!datagram.empty())
        std::fwrite(datagram.data(), 1, datagram.size(), file_);
    std::fflush(file_);
}

} // namespace tr142sim
