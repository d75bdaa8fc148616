# Linux on 64-bit ARM (armv8: Raspberry Pi 3 and later with a 64-bit system, ARM servers) from
# another Linux machine (Debian: g++-aarch64-linux-gnu):
#   cmake -S . -B build-aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# The programs run under qemu-aarch64 (Debian: qemu-user) with the target's libraries from
# /usr/aarch64-linux-gnu, which ctest and the test discovery use.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VANTOREL_TARGET aarch64-linux-gnu)
set(VANTOREL_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
