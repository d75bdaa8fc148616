# Linux on 64-bit ARM (armv8: Raspberry Pi 3 and later with a 64-bit system, ARM servers) from
# another Linux machine (Debian: g++-aarch64-linux-gnu):
#   cmake -S . -B build-aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# The programs run under qemu-aarch64 (Debian: qemu-user) with the target's libraries from
# /usr/aarch64-linux-gnu, which ctest and the test discovery use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VANTOREL_TARGET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VANTOREL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTOREL_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTOREL_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VANTOREL_QEMU qemu-aarch64)
if(VANTOREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOREL_QEMU} -L /usr/${VANTOREL_TARGET})
endif()
# qemu-user started by hand (no binfmt) cannot run a test that executes the test program
# again, as a death test in the "threadsafe" style does.
set(VANTOREL_EMULATOR_EXCLUDES StartUp.SameMagicsAndGeneratorStateOnEveryRun)
