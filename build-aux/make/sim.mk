# make run: build the native preset's tr142sim and run the example scenario.
.PHONY: run
run: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native --target tr142sim
	build/native/tools/tr142sim examples/residential_onu.scn
