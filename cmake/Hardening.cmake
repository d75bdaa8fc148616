# Debian's hardening of the binaries (what lintian asks for: hardening-no-fortify-functions,
# hardening-no-bindnow): the C library's checked string and memory functions
# (_FORTIFY_SOURCE=2, in optimised builds, where they work) and a read-only relocation table
# bound at start-up (full RELRO). Measured within noise of the search's speed
# (docs/building.md), so on by default; left out of the sanitizer and fuzzing builds, whose
# own checks replace them.
option(VANTOREL_HARDENING "Build with Debian's hardening flags (_FORTIFY_SOURCE=2, full RELRO)" ON)
if(VANTOREL_HARDENING AND NOT VANTOREL_SANITIZE AND NOT VANTOREL_FUZZ)
  # Some compilers define _FORTIFY_SOURCE themselves: undefine it first, or it is redefined.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,relro,-z,now" VANTOREL_LINKER_BINDS_NOW)
  if(VANTOREL_LINKER_BINDS_NOW)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  endif()
endif()
# Without the hardening, a Linux engine is linked at a fixed address rather than
# position-independent, as the Makefile builds it: the tables the evaluation and move generation
# index are then addressed directly (2 to 4 % less time per node, the same nodes). The
# sanitizer and fuzz builds keep the compiler's default.
if(NOT VANTOREL_HARDENING AND NOT VANTOREL_SANITIZE AND NOT VANTOREL_FUZZ AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Shared libraries (the test's allocation-failure module) stay position-independent.
  add_compile_options("$<$<NOT:$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>>:-fno-pie>")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()
