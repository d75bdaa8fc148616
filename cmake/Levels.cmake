# Processor levels: -DVANTOREL_ARCH=<level>, the levels of `make ARCH=<level>` with the same
# flags, read from the one table in make/levels.mk. VANTOREL_NATIVE=ON means VANTOREL_ARCH=native.
#
# Sets VANTOREL_ARCH_FLAGS (added to every target made after this file is included) and makes
# the object library vantorel_cpu_check: the start-up processor check, built for the target's
# baseline before those flags are added, for every program that links vantorel_core.

file(STRINGS ${CMAKE_SOURCE_DIR}/make/levels.mk VANTOREL_LEVEL_LINES REGEX "^level_[a-z]+\\.[a-z0-9-]+ *:=")
set(VANTOREL_LEVELS "")
foreach(line ${VANTOREL_LEVEL_LINES})
  string(REGEX MATCH "^level_([a-z]+)\\.([a-z0-9-]+) *:= *(.*)$" _ "${line}")
  set(VANTOREL_LEVEL_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
  if(CMAKE_MATCH_1 STREQUAL "flags")
    list(APPEND VANTOREL_LEVELS ${CMAKE_MATCH_2})
  endif()
endforeach()

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" VANTOREL_TARGET_CPU)
if(VANTOREL_TARGET_CPU MATCHES "^(x86_64|amd64)$")
  set(VANTOREL_TARGET_CPU x86_64)
  set(VANTOREL_DEFAULT_ARCH x86-64-popcnt)
else()
  # Elsewhere the compiler's own default, as before there were levels.
  set(VANTOREL_DEFAULT_ARCH "")
endif()

set(VANTOREL_ARCH "${VANTOREL_DEFAULT_ARCH}" CACHE STRING
    "Processor level: ${VANTOREL_LEVELS} (empty: the compiler's default)")
set_property(CACHE VANTOREL_ARCH PROPERTY STRINGS "" ${VANTOREL_LEVELS})
if(VANTOREL_NATIVE)
  if(NOT VANTOREL_ARCH STREQUAL "native" AND NOT VANTOREL_ARCH STREQUAL VANTOREL_DEFAULT_ARCH)
    message(FATAL_ERROR "VANTOREL_NATIVE=ON and VANTOREL_ARCH=${VANTOREL_ARCH} disagree: VANTOREL_NATIVE=ON means VANTOREL_ARCH=native")
  endif()
  set(VANTOREL_ARCH native)
endif()

if(NOT VANTOREL_ARCH STREQUAL "")
  if(NOT VANTOREL_ARCH IN_LIST VANTOREL_LEVELS)
    string(REPLACE ";" " " levels "${VANTOREL_LEVELS}")
    message(FATAL_ERROR "Unknown processor level VANTOREL_ARCH=${VANTOREL_ARCH}: the levels are ${levels} (docs/building.md describes them)")
  endif()
  separate_arguments(machines UNIX_COMMAND "${VANTOREL_LEVEL_machine_${VANTOREL_ARCH}}")
  if(NOT "any" IN_LIST machines AND NOT VANTOREL_TARGET_CPU IN_LIST machines)
    message(FATAL_ERROR "VANTOREL_ARCH=${VANTOREL_ARCH} is for ${VANTOREL_LEVEL_machine_${VANTOREL_ARCH}} targets, and this build is for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
separate_arguments(VANTOREL_ARCH_FLAGS UNIX_COMMAND "${VANTOREL_LEVEL_flags_${VANTOREL_ARCH}}")
message(STATUS "Processor level: ${VANTOREL_ARCH} (${VANTOREL_ARCH_FLAGS})")

set(VANTOREL_CPU_CHECK_SOURCE ${CMAKE_SOURCE_DIR}/utils/cpu_check.cpp)
add_library(vantorel_cpu_check OBJECT ${VANTOREL_CPU_CHECK_SOURCE})
target_include_directories(vantorel_cpu_check PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(vantorel_cpu_check PRIVATE VANTOREL_ARCH_NAME="${VANTOREL_ARCH}")
if(VANTOREL_TARGET_CPU STREQUAL "x86_64")
  target_compile_options(vantorel_cpu_check PRIVATE -march=x86-64 -mtune=generic)
endif()

add_compile_options(${VANTOREL_ARCH_FLAGS})
