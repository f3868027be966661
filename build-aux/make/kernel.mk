# The module as a real kernel module: vlm_tr142.ko built by kbuild from the
# same sources against Debian's kernel headers (KDIR), then booted with the
# test module, a real agent and the guest tests under qemu.
#   make kernel          build the product vlm_tr142.ko (no test hooks) and tr142_testmod.ko (build/kernel);
#                        TR142_TEST_BUILD=1: the test variant with the fault points, stamps and
#                        table reader, in build/kernel/vlm_tr142-test
#   make kernel-test     build, boot, run the guest tests (scripts/kernel-test.sh), then every
#                        golden scenario in one more guest against its trace (tools/tr142sim/kernel_sim.py),
#                        then a folder of scenarios as a suite through scripts/kernel-sim.sh (one more boot)
TEST_TARGETS += kernel-test

.PHONY: kernel kernel-test
kernel:
	$(MAKE) --no-print-directory -C kernel $(if $(KDIR),KDIR=$(KDIR))

kernel-test:
	bash scripts/kernel-test.sh
	python3 tools/tr142sim/kernel_sim.py compare
	python3 tests/scenario-checks/suite_report.py tests/suites build/kernel-test/suite-report scripts/kernel-sim.sh
