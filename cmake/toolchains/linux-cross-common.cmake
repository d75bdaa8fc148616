# What the Linux cross toolchain files share: Debian's cross compiler VANTOREL_TARGET-g++, the
# target's libraries in /usr/VANTOREL_TARGET, and qemu-user (VANTOREL_QEMU_NAME) to run what is
# built, which ctest and the test discovery use. Set those two and CMAKE_SYSTEM_PROCESSOR, then
# include this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VANTOREL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTOREL_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTOREL_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VANTOREL_QEMU ${VANTOREL_QEMU_NAME})
if(VANTOREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOREL_QEMU} -L /usr/${VANTOREL_TARGET})
endif()
# qemu-user started by hand (no binfmt) cannot run a test that executes the test program
# again, as a death test in the "threadsafe" style does.
set(VANTOREL_EMULATOR_EXCLUDES StartUp.SameMagicsAndGeneratorStateOnEveryRun)
