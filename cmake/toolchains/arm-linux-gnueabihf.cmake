# Linux on 32-bit ARM with hardware floating point (armv7: Raspberry Pi OS 32-bit) from
# another Linux machine (Debian: g++-arm-linux-gnueabihf):
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# The programs run under qemu-arm (Debian: qemu-user) with the target's libraries from
# /usr/arm-linux-gnueabihf, which ctest and the test discovery use.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VANTOREL_TARGET arm-linux-gnueabihf)
set(VANTOREL_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
