# make run   installs what is missing, builds and starts build/pathvigil ARGS
# make test  installs what is missing, builds and runs every test
# make package          the Debian package(s) in build/ (pathvigil_*.deb)
# make package-windows  the Windows zip from build-win/pathvigil.exe
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean package package-windows

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/pathvigil $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

package: build
	cd $(BUILD) && cpack -G DEB

# Only packs what the Windows build made; it does not build the Linux program.
package-windows:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) --target package-windows

clean:
	rm -rf $(BUILD)
