# make run: build the native preset's tr142sim (and its manual pages,
# build/native/tools/tr142sim.1 and tr142agent.1) and run the example scenario.
.PHONY: run
run: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native --target tr142sim tr142sim_man
	build/native/tools/tr142sim examples/residential_onu.scn
