# Windows x86-64 from Linux with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix, whose posix
# flavour gives std::thread):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# The programs run under Wine, which ctest and the test discovery use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTOREL_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTOREL_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTOREL_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTOREL_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTOREL_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(VANTOREL_WINE wine)
if(VANTOREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOREL_WINE})
endif()
