# Builds the engine with make and a C++ compiler alone, as distributed testing workers do:
#
#     make -j [EXE=vantorel] [CXX=g++]      the engine at ./$(EXE)
#     make clean                            removes .make-build/ and ./$(EXE)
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
EMBED := $(BUILD_DIR)/embed_file

WARNINGS := -Wall -Wextra -Wshadow -Wpedantic
# The processor level (ARCH=..., see make/levels.mk): ARCH_FLAGS, and the baseline of the
# start-up processor check.
include make/levels.mk
OPT_FLAGS := -O3 -DNDEBUG
# PROFILE_FLAGS: set by `make profile-build` (make/profile.mk) for its two builds.
ENGINE_CXXFLAGS := $(OPT_FLAGS) $(WARNINGS) $(ARCH_FLAGS) $(PROFILE_FLAGS) -std=c++20 -I.
ENGINE_LDFLAGS := $(OPT_FLAGS) $(PROFILE_FLAGS) -pthread

.PHONY: all clean FORCE
.DEFAULT_GOAL := all
all: $(EXE)

$(EXE): $(OBJECTS)
	$(CXX) $(ENGINE_LDFLAGS) $(OBJECTS) -o $@

# Every object depends on the compiler and flags it was built with: another CXX rebuilds all.
$(BUILD_DIR)/flags: FORCE
	@mkdir -p $(@D)
	@echo '$(CXX) $(ENGINE_CXXFLAGS) $(ENGINE_LDFLAGS)' | cmp -s - $@ || \
	  echo '$(CXX) $(ENGINE_CXXFLAGS) $(ENGINE_LDFLAGS)' > $@

$(BUILD_DIR)/%.o: %.cpp $(BUILD_DIR)/flags
	@mkdir -p $(@D)
	$(CXX) $(ENGINE_CXXFLAGS) -MMD -MP -c $< -o $@

# The bench suite is built into the program from its one source in the tree.
$(EMBED): tools/embed/embed_file.cpp $(BUILD_DIR)/flags
	@mkdir -p $(@D)
	$(CXX) $(ENGINE_CXXFLAGS) $(ENGINE_LDFLAGS) $< -o $@

$(SUITE_SOURCE): $(SUITE) $(EMBED)
	@mkdir -p $(@D)
	$(EMBED) $(SUITE) $@ engine BuiltInSuiteText

$(SUITE_SOURCE:.cpp=.o): $(SUITE_SOURCE) $(BUILD_DIR)/flags
	$(CXX) $(ENGINE_CXXFLAGS) -c $< -o $@

clean:
	rm -rf $(BUILD_DIR) $(EXE)

FORCE:

# The processor check, profile-guided build, release binaries and `make help`.
include make/levels-rules.mk make/profile.mk make/release.mk make/help.mk

-include $(OBJECTS:.o=.d)
