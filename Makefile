# Entry points for people and CI. `make test` is what CI runs; `make` alone
# lists the targets.

SHELL := /bin/bash
# build-aux/make/*.mk add rules of their own: whichever comes first, `make` alone only
# prints the targets.
.DEFAULT_GOAL := help

# The configurations `make test` and `make check` run, in order; build-aux/make/*.mk add theirs.
TEST_TARGETS := format-check native clang asan
# The fuzz budget of `make check`, per target (`make test` uses FUZZ_SECONDS).
CHECK_FUZZ_SECONDS ?= 5

define preset_test
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1)
	ctest --preset $(1)
endef

include $(wildcard build-aux/make/*.mk)

.PHONY: help test check deps deps-native native asan clang format format-check
help:
	@echo 'make test          every configuration, as CI runs it, then one summary table:'
	@echo '                   $(TEST_TARGETS)'
	@echo '                   (FUZZ_SECONDS=$(FUZZ_SECONDS) per fuzz target; VERBOSE=1 streams all output)'
	@echo 'make check         the same with a short fuzz budget (CHECK_FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS))'
	@echo 'make run           build tr142sim (native) and run examples/residential_onu.scn'
	@echo 'make CONFIG        one configuration alone: $(TEST_TARGETS)'
	@echo 'make format        apply .clang-format to the C++ sources (scripts/format.sh)'
	@echo 'make format-check  fail when a C++ source differs from .clang-format'
	@echo 'make deps          install the Debian packages every target needs (deps-native: the native build only)'
	@echo 'Golden traces: scripts/regen-golden.sh [BUILD_DIR] [NAME...]'

test: deps
	@bash scripts/run-suites.sh $(TEST_TARGETS)

check: deps
	@FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS) bash scripts/run-suites.sh $(TEST_TARGETS)

deps:
	@bash scripts/install-deps.sh

deps-native:
	@bash scripts/install-deps.sh --native

native:
	$(call preset_test,native)

asan:
	$(call preset_test,asan)

clang:
	$(call preset_test,clang)

format:
	@bash scripts/format.sh

format-check:
	@bash scripts/format.sh --check
