// One write of the input's bytes into one proc file (TR142_FUZZ_PROC_FILE),
// on a module with populated tables; then a read of every file.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tr142_fuzz::start();
    tr142_fuzz::populate();
    host::proc::write("vlm_tr142/" TR142_FUZZ_PROC_FILE, data, size);
    tr142_fuzz::check("the write");
    for (const char *file : {"options", "wan_info", "resend_status"})
        host::proc::read(std::string("vlm_tr142/") + file);
    tr142_fuzz::stop();
    return 0;
}
