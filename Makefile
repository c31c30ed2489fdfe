# make run   installs what is missing, builds and starts build/pathvigil ARGS
# make test  installs what is missing, builds and runs every test
# make windows  cross-builds the static build-win/pathvigil.exe (mingw-w64)
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean windows windows-test

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/pathvigil $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf $(BUILD)

windows:
	@bash scripts/setup_windows
	@cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-win -j $(JOBS) --target pathvigil
	@ls -l build-win/pathvigil.exe

# The Windows unit tests and the real pathvigil.exe under wine.
windows-test: windows
	@cmake --build build-win -j $(JOBS)
	@bash .ci/windows_tests.sh build-win
