#!/bin/sh
# Builds a project against the SDK installed in PREFIX alone (not this source tree: the project
# is copied to WORK first, and CMake and pkg-config search only PREFIX).
#   headers    SOURCE is tests/sdk/headers: every installed header compiled on its own.
#   cmake      SOURCE is examples/minimal-host, configured and built with find_package; run.
#   pkgconfig  SOURCE/main.cpp compiled with one compiler line and pkg-config; run.
# A program that runs must print exactly the file EXPECTED (- for none) and exit 0. The compiler,
# its flags, the link flags and the build type are those of the environment's SDK_CXX,
# SDK_CXXFLAGS, SDK_LDFLAGS and SDK_BUILD_TYPE (the build's own, from CTest).
# usage: build_against.sh MODE PREFIX WORK SOURCE EXPECTED
set -u
mode=$1 prefix=$2 work=$3 source=$4 expected=$5
cxx=${SDK_CXX:-c++} cxxflags=${SDK_CXXFLAGS-} ldflags=${SDK_LDFLAGS-} build_type=${SDK_BUILD_TYPE-}

rm -rf "$work"
mkdir -p "$work"
cp -R "$source" "$work/src" || exit 1
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"

run_and_compare() {
    "$1" > "$work/out" 2> "$work/err"
    status=$?
    if [ $status -ne 0 ]; then
        cat "$work/err"
        echo "FAIL: $1 exited with $status"
        exit 1
    fi
    if ! diff -u "$expected" "$work/out"; then
        echo "FAIL: the output of $1 differs from $expected"
        exit 1
    fi
}

case $mode in
headers|cmake)
    if ! cmake -S "$work/src" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
               -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_BUILD_TYPE="$build_type" \
               -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
               -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$work/configure.log" 2>&1; then
        cat "$work/configure.log"
        echo "FAIL: configure"
        exit 1
    fi
    found=$(sed -n 's/^keyglow_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    if [ "$found" != "$prefix/lib/cmake/keyglow" ]; then
        echo "FAIL: find_package(keyglow) found '$found', not the prefix's package"
        exit 1
    fi
    cmake --build "$work/build" -j 4 || { echo "FAIL: build"; exit 1; }
    if [ "$mode" = cmake ]; then
        run_and_compare "$work/build/minimal-host"
    fi
    ;;
pkgconfig)
    # The compiler line of the example's README; the run path stands in for an installed
    # library folder.
    flags=$(pkg-config --cflags --libs keyglow) || { echo "FAIL: pkg-config keyglow"; exit 1; }
    # shellcheck disable=SC2086 # the flags are lists of words
    $cxx $cxxflags -std=c++20 -Wall -Wextra -Werror "$work/src/main.cpp" $flags $ldflags \
        -Wl,-rpath,"$prefix/lib" -o "$work/minimal-host" || { echo "FAIL: compile: $cxx ... $flags"; exit 1; }
    run_and_compare "$work/minimal-host"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit 0
