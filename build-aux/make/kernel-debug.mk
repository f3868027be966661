# The module on debug kernels built here from Debian's linux-source-6.1:
# x86-64 with KASAN, lockdep, atomic-sleep checks, kmemleak and fault
# injection, x86-64 with KCSAN and lockdep (no KASAN: KCSAN excludes it), both
# with 4 CPUs and the SMP stress, the product's 32-bit big-endian MIPS (qemu's
# malta board) with the same checkers but KASAN, which 32-bit MIPS lacks, and
# AArch64 (qemu's virt board, Debian's aarch64-linux-gnu cross compiler) with all of them.
#   make kernel-debug           build the kernels (cached outside the clone, in
#                               ${XDG_CACHE_HOME:-~/.cache}/vlm_tr142; KERNEL_CACHE= moves it)
#   make kernel-debug-test      build, boot each, run the guest programs, the
#                               fault sweep and the SMP stress (scripts/kernel-debug-test.sh),
#                               then the golden scenarios in the MIPS and AArch64 guests (kernel_sim.py --arch)
#   make kernel-debug-test KDEBUG_ARCHES=mips    one of them
TEST_TARGETS += kernel-debug-test

KDEBUG_ARCHES ?= x86_64 x86_64-kcsan mips arm64

.PHONY: kernel-debug kernel-debug-test
kernel-debug:
	@set -e; for a in $(KDEBUG_ARCHES); do bash scripts/build-debug-kernel.sh $$a >/dev/null; done

# With the MIPS and AArch64 kernels: every golden scenario once more in
# their guests, against the target's traces (.mips.out where they differ),
# text and JSON. The modules and the guest programs are those the debug test
# built (the same configuration), not built twice.
KDEBUG_GOLDEN_ARCHES := $(filter mips arm64,$(KDEBUG_ARCHES))

kernel-debug-test:
	bash scripts/kernel-debug-test.sh $(KDEBUG_ARCHES)
	@set -e; for a in $(KDEBUG_GOLDEN_ARCHES); do echo "kernel_sim.py compare --arch $$a"; \
		KSIM_OUT=$(CURDIR)/build/kdebug-test/$$a python3 tools/tr142sim/kernel_sim.py compare --arch $$a; done
