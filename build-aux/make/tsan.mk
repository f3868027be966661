# The concurrency stress test under ThreadSanitizer (tsan preset: clang,
# TR142_BUILD_STRESS). TR142_STRESS_SECONDS sets how long its workers run.
TEST_TARGETS += tsan

.PHONY: tsan
tsan:
	$(call preset_test,tsan)
