# Entry points for people and CI. `make test` is what CI runs.
#   make test       every suite (native, clang, ASan/UBSan, and the suites that mk/*.mk add)
#   make run        the example scenario through tr142sim
#   make native|asan|clang   one configuration only
# `make test` and `make run` first install whatever Debian packages are
# missing (scripts/install-deps.sh; nothing happens when all are there).

SHELL := /bin/bash
TEST_TARGETS := native clang asan

define preset_test
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1)
	ctest --preset $(1)
endef

include $(wildcard mk/*.mk)

.PHONY: test deps native asan clang
test: deps
	$(MAKE) --no-print-directory $(TEST_TARGETS)

deps:
	@bash scripts/install-deps.sh

native:
	$(call preset_test,native)

asan:
	$(call preset_test,asan)

clang:
	$(call preset_test,clang)
