# The README's entry points. Each runs scripts/bootstrap first, so a fresh machine needs
# nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && BOTAN_MLOCK_POOL_SIZE=0 ctest --output-on-failure -j $(JOBS)

demo: build
	@TARNWELL=$(BUILD)/src/cli/tarnwell scripts/demo

# The micro-benchmarks, then bench/compare: the command line next to its floors and peers,
# ending with the table of goals.
bench:
	@scripts/bootstrap bench
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON > /dev/null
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
	@rm -rf $(BUILD) $(BUILD)-bench
