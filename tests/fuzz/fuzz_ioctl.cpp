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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tr142_fuzz::Input in(data, size);
    std::uint32_t cmd = 0;
    in.bytes(&cmd, sizeof(cmd));
    constexpr std::size_t kRecords = 16;
    std::vector<std::uint8_t> arg(kRecords * sizeof(omci_dm_ds_bc_mc_info_t));
    in.bytes(arg.data(), in.left() < arg.size() ? in.left() : arg.size());
    tr142_fuzz::start();
    tr142_fuzz::populate();
    host::chardev::ioctl(VLM_TR142_DEV_NAME, cmd, arg.data());
    tr142_fuzz::check("the ioctl");
    tr142_fuzz::stop();
    return 0;
}
