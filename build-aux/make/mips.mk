# The suite on the product's ABI: 32-bit big-endian MIPS, cross-built with
# mips-linux-gnu-g++ and run under qemu-mips (build-aux/cmake/toolchain-mips-linux-gnu.cmake).
#   make mips
TEST_TARGETS += mips

.PHONY: mips
mips:
	$(call preset_test,mips)
