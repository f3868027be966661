# Fuzz targets: built by the fuzz preset (clang, libFuzzer, ASan+UBSan), each
# run for FUZZ_SECONDS (45 by default) from its committed seeds. Any crash,
# sanitizer report, table inconsistency or leak fails the target; the input
# that caused it is left in build/fuzz/artifacts/.
#
# The seed is fixed, so that a regression run explores the same inputs each
# time and a finding comes back on the next run; FUZZ_SEED=0 lets libFuzzer
# pick a new one (it prints it), for sessions that look for new findings.
TEST_TARGETS += fuzz

FUZZ_SECONDS ?= 45
FUZZ_SEED ?= 1421
FUZZ_DIR ?= build/fuzz
FUZZ_TARGETS := fuzz_proc_options fuzz_proc_wan_info fuzz_proc_resend_status fuzz_ioctl fuzz_sequence

.PHONY: fuzz
fuzz:
	cmake --preset fuzz -B $(FUZZ_DIR) >/dev/null
	cmake --build $(FUZZ_DIR) --target tr142_fuzz
	@mkdir -p $(FUZZ_DIR)/artifacts
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s, seed $(FUZZ_SEED)"; \
	  $(FUZZ_DIR)/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) -timeout=10 -rss_limit_mb=4096 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- \
	    $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t 2>$(FUZZ_DIR)/$$t.log \
	    || { tail -n 60 $(FUZZ_DIR)/$$t.log; echo "fuzz: $$t found a problem"; exit 1; }; \
	  echo "fuzz: $$t passed, $$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_DIR)/$$t.log) inputs"; \
	done
