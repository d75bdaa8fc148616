# make profile-build [ARCH=level] [CXX=g++|clang++] [EXE=name]
#
# A profile-guided build of ./$(EXE): the engine is built with instrumentation, trained on the
# bench (the searches of the whole suite, which run the move generator, evaluation and search
# as games do), and built again with the profile. Both builds share one folder of objects, so
# g++ finds each object's counts beside it; clang's counts are merged with llvm-profdata (the
# one of the compiler's version where there is one; LLVM_PROFDATA= chooses another).

PROFILE_BUILD_DIR := $(BUILD_DIR)/profile
PROFILE_COMPILER := $(if $(findstring clang,$(shell $(CXX) --version 2>/dev/null)),clang,gcc)
ifeq ($(PROFILE_COMPILER),clang)
  CLANG_MAJOR := $(firstword $(subst ., ,$(shell $(CXX) -dumpversion 2>/dev/null)))
  LLVM_PROFDATA ?= $(shell command -v llvm-profdata-$(CLANG_MAJOR) || command -v llvm-profdata || \
                           xcrun -f llvm-profdata 2>/dev/null)
  PROFILE_DATA = $(abspath $(PROFILE_BUILD_DIR))/vantorel.profdata
  PROFILE_GENERATE = -fprofile-instr-generate
  PROFILE_USE = -fprofile-instr-use=$(PROFILE_DATA)
else
  # __gcov_dump is referenced weakly (utils/profile_training.h): link it in.
  PROFILE_GENERATE = -fprofile-generate -Wl,--undefined=__gcov_dump
  PROFILE_USE = -fprofile-use -Wno-missing-profile
endif

.PHONY: profile-build
profile-build:
ifeq ($(PROFILE_COMPILER),clang)
	@test -n "$(LLVM_PROFDATA)" || { echo "profile-build with $(CXX) needs llvm-profdata (Debian: apt-get install llvm-$(CLANG_MAJOR)), or LLVM_PROFDATA=<path>" >&2; exit 1; }
endif
	rm -rf $(PROFILE_BUILD_DIR)
	@echo '== instrumented build =='
	LLVM_PROFILE_FILE='$(abspath $(PROFILE_BUILD_DIR))/%p.profraw' \
	  $(MAKE) --no-print-directory BUILD_DIR=$(PROFILE_BUILD_DIR) EXE=$(PROFILE_BUILD_DIR)/vantorel-instrumented \
	  PROFILE_FLAGS='$(PROFILE_GENERATE)'
	@echo '== training: bench =='
	LLVM_PROFILE_FILE='$(abspath $(PROFILE_BUILD_DIR))/%p.profraw' $(PROFILE_BUILD_DIR)/vantorel-instrumented bench
ifeq ($(PROFILE_COMPILER),clang)
	$(LLVM_PROFDATA) merge -output=$(PROFILE_DATA) $(PROFILE_BUILD_DIR)/*.profraw
	@$(LLVM_PROFDATA) show --all-functions $(PROFILE_DATA) | grep -q alphaBeta || \
	  { echo 'profile-build: the training run left no counts of the search' >&2; exit 1; }
else
	@test -s $(PROFILE_BUILD_DIR)/engine/search.gcda || \
	  { echo 'profile-build: the training run left no counts of the search' >&2; exit 1; }
endif
	@echo '== profile-guided build =='
	$(MAKE) --no-print-directory BUILD_DIR=$(PROFILE_BUILD_DIR) EXE=$(EXE) PROFILE_FLAGS='$(PROFILE_USE)'
