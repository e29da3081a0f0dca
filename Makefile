# keyglow: thin wrappers around the CMake presets. Every target first makes sure the Debian
# packages that the build needs are installed (scripts/install-deps).
JOBS := $(shell nproc)

.PHONY: all deps demo test test-asan test-tsan bench fuzz fuzz-run install package arm64-deps arm64 test-arm64 \
        package-arm64 clean

all: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

deps:
	scripts/install-deps

demo: all
	build/default/host/keyglow-host play

test: all
	ctest --preset default -j $(JOBS)

test-asan: deps
	scripts/httplib-source
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	scripts/httplib-source
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: all
	build/default/bench/keyglow-bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS from its seed corpus (fuzz/corpus/NAME, never written to; new
# inputs go to build/fuzz/work/NAME), with its own options in FUZZ_OPTIONS_NAME. A crash, a leak,
# a timeout or a sanitizer report stops the run with a failure and leaves the input in
# build/fuzz/artifacts/NAME/.
FUZZERS := fuzz_script fuzz_agent fuzz_midi fuzz_setup
FUZZ_SECONDS ?= 60
# MIDI files up to 1 MiB: large enough for many tracks and long ones, and tried at that size
# from the start (-len_control=0) rather than after the small ones.
FUZZ_OPTIONS_fuzz_midi := -max_len=1048576 -len_control=0
# Set-up files and scenarios up to 64 KiB: enough for a table header nested thousands deep or
# a scenario's longest line.
FUZZ_OPTIONS_fuzz_setup := -max_len=65536
FUZZ_OPTIONS_fuzz_script := -max_len=65536
fuzz-run: fuzz
	@set -e; $(foreach f,$(FUZZERS), \
	  mkdir -p build/fuzz/artifacts/$(f) build/fuzz/work/$(f); \
	  echo "== $(f): $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/$(f) -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    $(FUZZ_OPTIONS_$(f)) -artifact_prefix=build/fuzz/artifacts/$(f)/ build/fuzz/work/$(f) fuzz/corpus/$(f);)

# The SDK and keyglow-host under PREFIX (keyglow-host in PREFIX/bin, on the PATH for the
# default); DESTDIR, when given, is put in front of every installed path.
PREFIX ?= /usr/local
install: all
	cmake --install build/default --prefix $(PREFIX)

# The Debian package of the default build: build/default/keyglow_VERSION_ARCH.deb.
package: all
	cd build/default && cpack

# The arm64 build (cross compiler, build/arm64) and its tests under qemu-user. The tests run with
# a /dev/shm of their own (a private mount namespace): the arm64 JACK library keeps its metadata
# database there in a form that this machine's refuses, and the other way round. Left out, as
# they cannot run emulated: death tests (they start their own binary again, which this machine
# cannot execute without binfmt), the Adalight run on a pseudo-terminal (qemu-user does not
# pass its baud rate on), the scenario that runs out of memory under `ulimit -v` (the emulator
# reserves more address space than that), the SDK's install and build-against tests (they run
# the installed programs natively; the package test runs them emulated), the browser test, and
# the tests labelled jack, whose private JACK server of this machine the emulated clients cannot
# use (they crash under qemu-user), and the terminal keys' runs on a pseudo-terminal, which press
# keys against the music in real time (emulated several times slower, a step's lights can come
# as two frames a tick apart).
ARM64_EXCLUDED := _death_test\.|^led_outputs_test\.adalight_on_a_serial_port|runs_out_of_memory|^sdk\.(install|headers|example_)|^browser\.|^practice_cli\.the_terminals_keys|^play_keys\.
arm64-deps:
	scripts/install-deps arm64

arm64: arm64-deps
	cmake --preset arm64
	cmake --build --preset arm64 -j $(JOBS)

test-arm64: arm64
	unshare --mount --propagation private $(if $(filter 0,$(shell id -u)),,--map-root-user) \
	  sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec ctest --test-dir build/arm64 --output-on-failure --timeout 600 -j $(JOBS) -LE jack -E "$(ARM64_EXCLUDED)"'

# The Debian package of the arm64 build: build/arm64/keyglow_VERSION_arm64.deb.
package-arm64: arm64
	cd build/arm64 && cpack

clean:
	rm -rf build
