# Linux on 32-bit ARM with hardware floating point (armv7: Raspberry Pi OS 32-bit) from
# another Linux machine (Debian: g++-arm-linux-gnueabihf):
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# The programs run under qemu-arm (Debian: qemu-user) with the target's libraries from
# /usr/arm-linux-gnueabihf, which ctest and the test discovery use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VANTOREL_TARGET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VANTOREL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTOREL_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTOREL_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VANTOREL_QEMU qemu-arm)
if(VANTOREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOREL_QEMU} -L /usr/${VANTOREL_TARGET})
endif()
# qemu-user started by hand (no binfmt) cannot run a test that executes the test program
# again, as a death test in the "threadsafe" style does.
set(VANTOREL_EMULATOR_EXCLUDES StartUp.SameMagicsAndGeneratorStateOnEveryRun)
