# make run   installs what is missing, builds and starts build/pathvigil ARGS
# make test  installs what is missing, builds and runs every test
# make package          the Debian package(s) in build/ (pathvigil_*.deb)
# make package-windows  the Windows zip from build-win/pathvigil.exe
# make windows  cross-builds the static build-win/pathvigil.exe (mingw-w64)
# make run-share  starts pathvigil-share on loopback (store under build/)
# make fuzz     builds the fuzz targets and runs each for FUZZ_SECONDS
# make soak     the real binary on 8 streams for SOAK_MINUTES (root)
# make check-names  the naming rule for functions and methods (clang-tidy-16)
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean package package-windows windows windows-test bench-engine run-share fuzz soak check-names

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/pathvigil $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# make package          the Debian package(s) in build/ (pathvigil_*.deb)
# make package-windows  the Windows zip from build-win/pathvigil.exe
.PHONY: package package-windows
package: build
	cd $(BUILD) && cpack -G DEB

# Only packs what the Windows cross build made (WIN_EXE); it builds nothing.
WIN_EXE ?= build-win/pathvigil.exe
package-windows:
	@test -f "$(WIN_EXE)" || { echo "package-windows: $(WIN_EXE) does not exist. Build the Windows program first (make windows: the mingw-w64 cross build into build-win), or name it with WIN_EXE=<path to pathvigil.exe>." >&2; exit 1; }
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPATHVIGIL_WINDOWS_EXE="$(abspath $(WIN_EXE))" >/dev/null
	@cmake --build $(BUILD) --target package-windows

clean:
	rm -rf $(BUILD)

# The engine's cost (not part of the tests; needs root): CPU share of the
# real binary watching 8 streams, quiet and beside 4,000 loopback sockets,
# and the table snapshot against the bare kernel dump at 2,000 connections.
bench-engine: build
	flock /tmp/pv-netns.lock python3 bench/engine_cpu.py --binary $(BUILD)/pathvigil
	./$(BUILD)/tcp_table_bench 2000

# make windows       the static build-win/pathvigil.exe (mingw-w64 cross build)
# make windows-test  the Windows unit tests and the real pathvigil.exe under wine
windows:
	@bash scripts/setup_windows
	@cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-win -j $(JOBS) --target pathvigil
	@ls -l build-win/pathvigil.exe

windows-test: windows
	@cmake --build build-win -j $(JOBS)
	@bash .ci/windows_tests.sh build-win

# make run-share  builds pathvigil-share and starts it on loopback with its
# store under build/share-data (desk password from SHARE_DESK_PASSWORD).
SHARE_LISTEN ?= 127.0.0.1:8080
run-share: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target pathvigil-share
	PATHVIGIL_SHARE_DESK_PASSWORD="$(SHARE_DESK_PASSWORD)" ./$(BUILD)/pathvigil-share --listen $(SHARE_LISTEN) --data $(BUILD)/share-data

# make fuzz   builds the fuzz targets with clang 16 in build-fuzz and runs
#             each for FUZZ_SECONDS
# make soak   runs the real binary on 8 streams for SOAK_MINUTES (root)
FUZZ_SECONDS ?= 60
SOAK_MINUTES ?= 60

fuzz:
	@bash fuzz/run.sh -t $(FUZZ_SECONDS)

soak: build
	flock /tmp/pv-netns.lock python3 bench/soak.py --binary $(BUILD)/pathvigil --minutes $(SOAK_MINUTES)

# The naming rule (.clang-tidy) over every file the build compiles.
check-names: build
	@bash scripts/check_names $(BUILD)
