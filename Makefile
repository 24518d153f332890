# `make run` and `make test` do all set-up on a fresh Debian 12 machine (as root, or with sudo).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps deps-host configure configure-host build run test bench package clean test-asan test-tsan

# Every section of debian-packages.txt; the host alone needs its build and run sections.
deps:
	@scripts/install-deps
deps-host:
	@scripts/install-deps build run

# The tests and benchmarks are built (PELLUCOR_TESTS=ON) for all but `make run`, which builds the
# program alone and leaves them to the build's default (built where their libraries are installed).
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUCOR_TESTS=ON >/dev/null
configure-host: deps-host
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure-host
	@cmake --build $(BUILD) -j $(JOBS) --target pellucor
	$(BUILD)/pellucor

test: build
	@scripts/run-tests $(BUILD)

# A .deb, and an .rpm where rpmbuild is installed, in $(BUILD).
package: build
	@cmake --build $(BUILD) --target package

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)

# Sanitizer builds for developers, each in a folder of its own (slow: not part of CI).
SANITIZE_asan = address,undefined
SANITIZE_tsan = thread
test-asan test-tsan: test-%: deps
	@cmake -S . -B build-$* -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUCOR_SANITIZE=$(SANITIZE_$*) -DPELLUCOR_TESTS=ON >/dev/null
	@cmake --build build-$* -j $(JOBS)
	@scripts/run-sanitized-tests build-$*

clean:
	rm -rf $(BUILD)
