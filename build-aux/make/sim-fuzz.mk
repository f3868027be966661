# The scenario parser of tr142sim is fuzzed with the other targets.
FUZZ_TARGETS += fuzz_scenario
