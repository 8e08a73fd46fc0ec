# The README's entry points. Each runs scripts/bootstrap first, so a fresh machine needs
# nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The fuzz build needs Clang with libFuzzer (scripts/bootstrap installs it).
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
# Seconds per fuzz target: `make fuzz` runs long, `make fuzz-smoke` only proves that the
# libFuzzer targets build and start. `make test` replays their seeds and kept crash inputs
# without libFuzzer, in the ordinary build.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 3
# The build says only what it compiles: no directory lines from the nested makes, no line
# for every target that is already up to date.
MAKEFLAGS += --no-print-directory
QUIET_BUILD = -DCMAKE_TARGET_MESSAGES=OFF

.PHONY: all bootstrap configure build test test-sanitize fuzz fuzz-build fuzz-smoke demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(QUIET_BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test, the replay of every fuzz target's kept inputs among them.
test: build
	@cd $(BUILD) && BOTAN_MLOCK_POOL_SIZE=0 ctest --output-on-failure -j $(JOBS)

# The whole suite, fuzz replays included, built by the same compiler with AddressSanitizer
# and UndefinedBehaviorSanitizer; any finding stops the test that met it.
test-sanitize: bootstrap
	@cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_SANITIZE=ON $(QUIET_BUILD) \
	  $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@cd $(BUILD)-sanitize && BOTAN_MLOCK_POOL_SIZE=0 ctest --output-on-failure -j $(JOBS)

fuzz-build: bootstrap
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_FUZZ=ON \
	  $(QUIET_BUILD) $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target tarnwell_fuzz_targets

fuzz: fuzz-build
	@fuzz/run $(BUILD)-fuzz $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	@fuzz/run $(BUILD)-fuzz $(FUZZ_SMOKE_SECONDS)

demo: build
	@TARNWELL=$(BUILD)/src/cli/tarnwell scripts/demo

# The micro-benchmarks, then bench/compare: the command line next to its floors and peers,
# ending with the table of goals.
bench:
	@scripts/bootstrap bench
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON $(QUIET_BUILD) > /dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target benchmarks
	@for b in $(BUILD)-bench/bench/tarnwell_bench_*; do [ -x "$$b" ] && "$$b"; done
	@bench/compare --build $(BUILD)-bench

.PHONY: package install

# The Debian package, built by CPack into $(BUILD)/.
package: build
	@cd $(BUILD) && cpack -G DEB

# A source install of the binary, the manual page and the completions under $(PREFIX).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	@rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-sanitize $(BUILD)-fuzz
