# make bench-instr: instruction counts of the engine's events under callgrind,
# with the bound each must keep, and the live-allocation check. Not a test
# suite: it is not part of `make test`.
.PHONY: bench-instr
bench-instr:
	cmake --preset native >/dev/null
	cmake --build --preset native --target bench_instr
	bash scripts/bench-instr.sh build/native
