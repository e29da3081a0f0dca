# Cross build for 64-bit ARM Linux with Debian's cross compiler (crossbuild-essential-arm64),
# against the arm64 development packages of Debian multiarch (scripts/install-deps arm64).
# Programs built here run on this machine under qemu-user: CTest runs every test command through
# CMAKE_CROSSCOMPILING_EMULATOR. They load the arm64 C library of multiarch (libc6:arm64, with
# its loader in /lib), beside the arm64 libraries they link, and not the cross root's in
# /usr/aarch64-linux-gnu: that one is an older build of the C library, and its loader with the
# newer library hangs threaded programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# GCC 12 for aarch64 inlines vector inserts at -O2 into copies that its array-bounds check
# takes for overruns where there are none (a vector of two bytes that grows): a warning here,
# still an error in the builds for this machine.
set(CMAKE_CXX_FLAGS_INIT "-Wno-error=array-bounds")
# pkg-config's wrapper for the target looks in the arm64 .pc folders only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Libraries and headers of the target only; programs (cmake, sh, xmllint, dpkg) of this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
