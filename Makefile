# Korvane build entry points. Every target installs what is missing first.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZB     ?= build-fuzz
FUZZ_SECS ?= 60
CMAKE_GEN := -G Ninja
PREFIX    ?= $(HOME)/.local

.PHONY: all setup packages configure build install test test-asan fuzz bench soak flood demo clean peers

all: build

setup: packages
	@bash scripts/peers

packages:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program as ~/.local/bin/korvane (PREFIX=/somewhere for another place).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

test-asan: setup
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure --timeout 600

fuzz: setup
	CXX=clang++-14 cmake -S . -B $(FUZZB) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
	cmake --build $(FUZZB) -j $(JOBS) --target fuzzers
	bash scripts/run-fuzzers $(FUZZB) $(FUZZ_SECS)

bench: build
	bash scripts/run-benches $(BUILD)

# 1,000,000 executes of rid against the fake gateway, the daemon's RSS every 100,000.
soak: build
	$(BUILD)/bench/soak/korvane-soak --build $(abspath $(BUILD))

# 30 s of broker notices at 1,000 a second on 5 working orders, beside a
# control: the log bytes written, buy and /health answer times, the stop.
flood: build
	$(BUILD)/bench/flood/korvane-flood --build $(abspath $(BUILD))

# Only the two programs the demo runs: the daemon and the fake gateway (the
# test peers and test programs are `make test`'s).
demo: packages $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target korvane korvane-fake-gateway
	bash scripts/demo $(abspath $(BUILD))

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZB)
