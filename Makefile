# Entry points for people and CI. `make test` is what CI runs.
#   make test       every suite (native, clang, ASan/UBSan, and the suites that mk/*.mk add)
#   make run        the example scenario through tr142sim
#   make native|asan|clang   one configuration only

SHELL := /bin/bash
TEST_TARGETS := native clang asan

define preset_test
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1)
	ctest --preset $(1)
endef

include $(wildcard mk/*.mk)

.PHONY: test native asan clang
test: $(TEST_TARGETS)

native:
	$(call preset_test,native)

asan:
	$(call preset_test,asan)

clang:
	$(call preset_test,clang)
