# Differential testing of tr142sim's backends with generated scenarios
# (tests/differential/differential.py), and the kernel backend under load.
#   make differential-kernel  hosted against the real module in one qemu guest: a fixed-seed batch
#                             (DIFF_KERNEL_COUNT) and one whose seed changes per run (printed)
#   make differential-mips    hosted x86-64 against hosted big-endian MIPS under qemu-mips: the same,
#                             DIFF_MIPS_COUNT scenarios in the fixed batch
#   make kernel-load          the large golden scenario 5 times in one guest, and a lost record
#                             failing the run (tests/kernel/load-check/load_check.py)
# Known-open differences that are not generated meanwhile: tests/differential/known_open.txt.
TEST_TARGETS += differential-kernel differential-mips kernel-load

DIFF_SEED ?= 1
DIFF_KERNEL_COUNT ?= 200
DIFF_MIPS_COUNT ?= 2000
# The batch with a changing seed: a smaller one, on top of the fixed one.
DIFF_RANDOM_KERNEL_COUNT ?= 50
DIFF_RANDOM_MIPS_COUNT ?= 300

.PHONY: differential-kernel differential-mips kernel-load
differential-kernel:
	python3 tests/differential/differential.py kernel --seed $(DIFF_SEED) --count $(DIFF_KERNEL_COUNT) \
	    --random $(DIFF_RANDOM_KERNEL_COUNT)

differential-mips:
	cmake --preset native >/dev/null
	cmake --build --preset native --target tr142sim
	cmake --preset mips >/dev/null
	cmake --build --preset mips --target tr142sim
	python3 tests/differential/differential.py mips --seed $(DIFF_SEED) --count $(DIFF_MIPS_COUNT) \
	    --random $(DIFF_RANDOM_MIPS_COUNT)

kernel-load:
	python3 tests/kernel/load-check/load_check.py
