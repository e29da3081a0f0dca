# keyglow: thin wrappers around the CMake presets. Every target first makes sure the Debian
# packages that the build needs are installed (scripts/install-deps).
JOBS := $(shell nproc)

.PHONY: all deps demo test test-asan test-tsan bench fuzz clean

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
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: all
	build/default/bench/keyglow-bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
