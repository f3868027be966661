# The module on debug kernels built here from Debian's linux-source-6.1:
# x86-64 with KASAN, lockdep, atomic-sleep checks, kmemleak and fault
# injection, x86-64 with KCSAN and lockdep (no KASAN: KCSAN excludes it), both
# with 4 CPUs and the SMP stress, and the product's 32-bit big-endian MIPS
# (qemu's malta board) with the same checkers but KASAN, which 32-bit MIPS lacks.
#   make kernel-debug           build both kernels (cached under build/kdebug)
#   make kernel-debug-test      build, boot both, run the guest programs and the
#                               fault sweep (scripts/kernel-debug-test.sh)
#   make kernel-debug-test KDEBUG_ARCHES=mips    one of them
TEST_TARGETS += kernel-debug-test

KDEBUG_ARCHES ?= x86_64 x86_64-kcsan mips

.PHONY: kernel-debug kernel-debug-test
kernel-debug:
	@set -e; for a in $(KDEBUG_ARCHES); do bash scripts/build-debug-kernel.sh $$a >/dev/null; done

kernel-debug-test:
	bash scripts/kernel-debug-test.sh $(KDEBUG_ARCHES)
