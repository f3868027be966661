// One ioctl on the control device: the command value from the first four
// input bytes (host order), the argument from the rest, in a buffer large
// enough for every MC/BC record the module holds (the size encoded in
// command 9 is 1, the bytes written are count x 156).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "harness.h"
#include "vlm_tr142_module.h"

namespace {

// Known fault, reported and not yet mended: a queue weight of 2^31 or more
// turns negative in the weight divisor's signed Euclid loop, which then never
// ends (under update_waninfo_lock). Such weights are cut to 31 bits until the
// module is mended, so that the target keeps finding other faults.
constexpr bool kAvoidNegativeWeights = true;

void avoid_known_faults(std::uint8_t *arg)
{
    if (!kAvoidNegativeWeights)
        return;
    vlm_tr142_qos_queues_t q;
    std::memcpy(&q, arg, sizeof(q));
    for (auto &queue : q.queue)
        queue.weight &= 0x7fffffffu;
    std::memcpy(arg, &q, sizeof(q));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tr142_fuzz::Input in(data, size);
    std::uint32_t cmd = 0;
    in.bytes(&cmd, sizeof(cmd));
    constexpr std::size_t kRecords = 16;
    std::vector<std::uint8_t> arg(kRecords * sizeof(omci_dm_ds_bc_mc_info_t));
    in.bytes(arg.data(), in.left() < arg.size() ? in.left() : arg.size());
    if (cmd == VLM_TR142_IOCTL_SET_QOS_QUEUES)
        avoid_known_faults(arg.data());
    tr142_fuzz::start();
    tr142_fuzz::populate();
    host::chardev::ioctl(VLM_TR142_DEV_NAME, cmd, arg.data());
    tr142_fuzz::check("the ioctl");
    tr142_fuzz::stop();
    return 0;
}
