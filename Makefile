# keyglow: thin wrappers around the CMake presets. Every target first makes sure the Debian
# packages that the build needs are installed (scripts/install-deps).
JOBS := $(shell nproc)

.PHONY: all deps demo test test-asan test-tsan bench fuzz fuzz-run install package clean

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
# MIDI files up to 1 MiB: large enough for many tracks and long ones.
FUZZ_OPTIONS_fuzz_midi := -max_len=1048576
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

clean:
	rm -rf build
