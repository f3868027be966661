# The module on the other Debian x86-64 kernels integrators run, installed as
# packaged (scripts/extra-packages.txt): 6.1 PREEMPT_RT, 6.12 and 6.12
# PREEMPT_RT. Each gets the guest tests and every golden scenario in its own
# boots, as `make kernel-test` gives the stock 6.1 (not booted again here).
#   make kernel-matrix                              all three
#   make kernel-matrix KERNEL_MATRIX="6.12 6.12-rt"  some of them (also 6.1)
TEST_TARGETS += kernel-matrix

KERNEL_MATRIX ?= 6.1-rt 6.12 6.12-rt

.PHONY: kernel-matrix
kernel-matrix:
	bash scripts/kernel-matrix.sh $(KERNEL_MATRIX)
