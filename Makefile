# make run   installs what is missing, builds and starts build/pathvigil ARGS
# make test  installs what is missing, builds and runs every test
BUILD ?= build
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean bench-engine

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

# The engine's cost (not part of the tests; needs root): CPU share of the
# real binary watching 8 streams, quiet and beside 4,000 loopback sockets,
# and the table snapshot against the bare kernel dump at 2,000 connections.
bench-engine: build
	flock /tmp/pv-netns.lock python3 bench/engine_cpu.py --binary $(BUILD)/pathvigil
	./$(BUILD)/tcp_table_bench 2000
