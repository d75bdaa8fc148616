# Builds the engine with make and a C++ compiler alone, as distributed testing workers do:
#
#     make -j [EXE=vantorel] [CXX=g++]      the engine at ./$(EXE)
#     make clean                            removes .make-build/ and ./$(EXE) (or ./$(EXE).exe)
#
# A cross compiler builds as it stands (CXX=x86_64-w64-mingw32-g++-posix EXE=vantorel.exe,
# CXX=aarch64-linux-gnu-g++): the build-time tool that runs during the build is compiled for
# this machine by HOST_CXX (by default the machine's own c++ when CXX makes programs for
# another system, else CXX). For Windows the engine is linked statically, so it
# needs no DLL beside it; MinGW names a program without an extension NAME.exe, and so does
# this Makefile.
#
# The same sources and flags as the CMake release build (whose Makefile lives in its own build
# folder: CMake refuses to build here), so the same engine and the same bench count. The tests,
# tools and package come from CMake, the way the README builds. Other variables a caller passes
# (CC=, EVALFILE=) are not used.

EXE ?= vantorel
BUILD_DIR := .make-build

SOURCES := vantorel.cpp $(sort $(wildcard utils/*.cpp backend/*.cpp transposition/*.cpp \
                                          evaluation/*.cpp engine/*.cpp uci/*.cpp))
SUITE := engine/test_positions/WinAtChess.epd
SUITE_SOURCE := $(BUILD_DIR)/generated/bench_suite.cpp
OBJECTS := $(SOURCES:%.cpp=$(BUILD_DIR)/%.o) $(SUITE_SOURCE:.cpp=.o)

# The system CXX builds for, and the one this make runs on (empty without a c++ command).
TARGET_MACHINE := $(shell $(CXX) -dumpmachine)
HOST_MACHINE := $(shell c++ -dumpmachine 2>/dev/null)
windows_machine = $(findstring mingw,$(1))$(findstring cygwin,$(1))$(findstring msys,$(1))
ifeq ($(origin HOST_CXX),undefined)
  HOST_CXX := $(if $(and $(HOST_MACHINE),$(filter-out $(HOST_MACHINE),$(TARGET_MACHINE))),c++,$(CXX))
endif
EXE_FILE := $(if $(and $(call windows_machine,$(TARGET_MACHINE)),$(filter-out %.exe,$(EXE))),$(EXE).exe,$(EXE))
EMBED := $(BUILD_DIR)/embed_file$(if $(call windows_machine,$(shell $(HOST_CXX) -dumpmachine)),.exe)

WARNINGS := -Wall -Wextra -Wshadow -Wpedantic
# The processor level (ARCH=..., see make/levels.mk): ARCH_FLAGS, and the baseline of the
# start-up processor check.
include make/levels.mk
OPT_FLAGS := -O3 -DNDEBUG
# A Linux engine is linked at a fixed address rather than position-independent: the tables the
# evaluation, the exchange test and move generation index are then addressed directly, one
# instruction and one register fewer per look-up (2 to 4 % less time per node, the same
# nodes). CMake's hardened build (the Debian package) stays position-independent.
ifneq ($(findstring linux,$(TARGET_MACHINE)),)
  FIXED_ADDRESS_CXXFLAGS := -fno-pie
  FIXED_ADDRESS_LDFLAGS := -no-pie
endif
# PROFILE_FLAGS: set by `make profile-build` (make/profile.mk) for its two builds;
# RELEASE_LDFLAGS by `make release` (tools/release/release.sh) for its static binaries.
# The checkout's folder is written as "." wherever a path could reach an object (a file name
# in a message, debug data), so that two checkouts build the same files.
ENGINE_CXXFLAGS := $(OPT_FLAGS) $(FIXED_ADDRESS_CXXFLAGS) $(WARNINGS) $(ARCH_FLAGS) $(PROFILE_FLAGS) -std=c++20 -I. -ffile-prefix-map=$(CURDIR)=.
ENGINE_LDFLAGS := $(OPT_FLAGS) $(FIXED_ADDRESS_LDFLAGS) $(PROFILE_FLAGS) $(RELEASE_LDFLAGS) -pthread
ifneq ($(call windows_machine,$(TARGET_MACHINE)),)
  # Without the link's time in the exe's header, so that the same sources link the same exe.
  ENGINE_LDFLAGS += -static -Wl,--no-insert-timestamp
endif
# WebAssembly (CXX=em++): the threaded or the single build, WASM=threaded|single.
ifneq ($(findstring emscripten,$(TARGET_MACHINE)),)
  include make/wasm.mk
endif

.PHONY: all clean FORCE
.DEFAULT_GOAL := all
all: $(EXE_FILE)

$(EXE_FILE): $(OBJECTS)
	$(CXX) $(ENGINE_LDFLAGS) $(OBJECTS) -o $@

# Every object depends on the compiler and flags it was built with: another CXX rebuilds all.
$(BUILD_DIR)/flags: FORCE
	@mkdir -p $(@D)
	@echo '$(CXX) $(ENGINE_CXXFLAGS) $(ENGINE_LDFLAGS)' | cmp -s - $@ || \
	  echo '$(CXX) $(ENGINE_CXXFLAGS) $(ENGINE_LDFLAGS)' > $@

$(BUILD_DIR)/%.o: %.cpp $(BUILD_DIR)/flags
	@mkdir -p $(@D)
	$(CXX) $(ENGINE_CXXFLAGS) -MMD -MP -c $< -o $@

$(BUILD_DIR)/host_flags: FORCE
	@mkdir -p $(@D)
	@echo '$(HOST_CXX)' | cmp -s - $@ || echo '$(HOST_CXX)' > $@

# The bench suite is built into the program from its one source in the tree, by a tool that
# runs here.
$(EMBED): tools/embed/embed_file.cpp $(BUILD_DIR)/host_flags
	@mkdir -p $(@D)
	$(HOST_CXX) -O2 -std=c++20 $< -o $@

$(SUITE_SOURCE): $(SUITE) $(EMBED)
	@mkdir -p $(@D)
	$(EMBED) $(SUITE) $@ engine BuiltInSuiteText

$(SUITE_SOURCE:.cpp=.o): $(SUITE_SOURCE) $(BUILD_DIR)/flags
	$(CXX) $(ENGINE_CXXFLAGS) -c $< -o $@

clean:
	rm -rf $(BUILD_DIR) $(EXE) $(EXE).exe

FORCE:

# The processor check, profile-guided build, release binaries, the WebAssembly builds and
# `make help`.
include make/levels-rules.mk make/profile.mk make/release.mk make/web.mk make/help.mk

-include $(OBJECTS:.o=.d)
