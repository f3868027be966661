// Error numbers that differ between the product's processor and the
// development machine, as the target's kernel defines them
// (arch/mips/include/uapi/asm/errno.h against asm-generic/errno.h). They are
// written out here, not taken from <cerrno>, so the suite checks that the
// hosted platform answers with the target's numbers; 1 to 34 are the same on
// every Linux architecture.
#pragma once

namespace tr142_test {

#if defined(__mips__)
inline constexpr int kECONNREFUSED = 146;
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__)
inline constexpr int kECONNREFUSED = 111;
#else
#error "add this processor's ECONNREFUSED"
#endif

} // namespace tr142_test
