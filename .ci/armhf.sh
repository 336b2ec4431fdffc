#!/usr/bin/env bash
# 32-bit ARM: cross-builds the library, the tool and the whole test suite with Debian's armhf
# compiler (GoogleTest too, from the sources Debian ships) and runs the suite under qemu-user.
# ctest starts every test through the emulator; tests that start the tool run it through a
# script that does the same (see tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n==== %s ====\n' "$*"; }

# The armhf preset builds in $build/main, against the GoogleTest installed in
# $build/googletest-install.
build=build-arm
toolchain="$PWD/cmake/toolchains/armhf.cmake"

.ci/need.sh build arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf qemu-arm:qemu-user \
    nm:binutils /usr/src/googletest/CMakeLists.txt:libgtest-dev

section "GoogleTest for armhf"
gtest="$PWD/$build/googletest-install"
if [ ! -e "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest"
    cmake --build "$build/googletest" -j2
    cmake --install "$build/googletest" >/dev/null
fi
echo "in $gtest"

section "cross-building the library, the tool, the module and the tests"
cmake --preset armhf
cmake --build --preset armhf

section "what was built"
readelf -h "$build/main/tools/tesselane" | grep -E 'Class|Machine'
qemu-arm -L /usr/arm-linux-gnueabihf "$build/main/tools/tesselane" --version

section "the whole test suite under qemu-arm"
ctest --preset armhf

section "armhf green"
