# Processor levels: `make ARCH=<level>`. The table below is read by CMake too (VANTOREL_ARCH):
# keep each entry on lines of the form `level_<field>.<name> := <value>`.
#
#   level_machine  the compiler targets this level is for (a pattern of `$(CXX) -dumpmachine`;
#                  "any" for every target)
#   level_flags    the compiler flags of the level
#   level_about    one line for `make help`

level_machine.x86-64        := x86_64
level_flags.x86-64          := -march=x86-64
level_about.x86-64          := any x86-64 processor (SSE2, no POPCNT): the oldest, slowest build

level_machine.x86-64-popcnt := x86_64
level_flags.x86-64-popcnt   := -mpopcnt
level_about.x86-64-popcnt   := x86-64 with POPCNT (Intel since 2008, AMD since 2007): the default

level_machine.x86-64-v3     := x86_64
level_flags.x86-64-v3       := -march=x86-64-v3
level_about.x86-64-v3       := x86-64-v3: AVX2, BMI2, FMA... (Intel since 2013, AMD since 2015)

level_machine.native        := any
level_flags.native          := -march=native
level_about.native          := the processor of the machine that builds it, and processors like it

level_machine.armv8         := aarch64 arm64
level_flags.armv8           := -march=armv8-a
level_about.armv8           := 64-bit ARM (Raspberry Pi 3 and later with a 64-bit system, phones)

level_machine.apple-silicon := aarch64 arm64
level_flags.apple-silicon   := -mcpu=apple-m1
level_about.apple-silicon   := Apple M1 and later (needs clang, as macOS has it)

LEVELS := x86-64 x86-64-popcnt x86-64-v3 native armv8 apple-silicon

# The processor of the compiler's target (TARGET_MACHINE, set by the Makefile: x86_64-linux-gnu,
# x86_64-w64-mingw32, aarch64-linux-gnu...).
TARGET_CPU := $(firstword $(subst -, ,$(TARGET_MACHINE)))

# The default level: x86-64-popcnt on x86-64 (the flags the build has always had there, so the
# bench, OpenBench and the package stay as they are), the compiler's own default elsewhere.
ifeq ($(origin ARCH),undefined)
  ARCH := $(if $(filter x86_64,$(TARGET_CPU)),x86-64-popcnt)
endif

ifneq ($(ARCH),)
  ifeq ($(filter $(ARCH),$(LEVELS)),)
    $(error Unknown processor level ARCH=$(ARCH): the levels are $(LEVELS) (make help describes them))
  endif
  ifeq ($(filter any $(TARGET_CPU),$(level_machine.$(ARCH))),)
    $(error ARCH=$(ARCH) is for $(level_machine.$(ARCH)) compilers, and $(CXX) builds for $(TARGET_MACHINE))
  endif
endif
ARCH_FLAGS := $(level_flags.$(ARCH))

# The start-up processor check is compiled for the baseline of the target, whatever the level,
# so that it runs on any processor and can say what this one lacks.
BASELINE_FLAGS := $(if $(filter x86_64,$(TARGET_CPU)),-march=x86-64 -mtune=generic)
