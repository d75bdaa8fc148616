# The WebAssembly builds (CXX=em++, Debian's emscripten 3.1.6); `make web` (make/web.mk) makes
# both. WASM=threaded: pthreads, for pages served with cross-origin isolation and for Node.
# WASM=single: no threads, for any static host; the search gives the event loop a turn through
# Asyncify where it looks at its stop token. docs/web.md says why each flag is there.
#
# The flags below are read by CMake too (cmake/Wasm.cmake): keep each entry on one line of the
# form `wasm_<field>.<build> := <value>`, the build being both, threaded or single.
#
# -O3 (the Makefile's own) and LTO as natively. Both throw with JavaScript's exceptions: 3.1.6's
# native wasm exceptions never catch a throw made on a pthread, and Asyncify cannot unwind them.
wasm_cxxflags.both := -flto -fexceptions
wasm_ldflags.both := -flto -fexceptions -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=2GB -sEXIT_RUNTIME -sENVIRONMENT=web,worker,node -sEXPORTED_FUNCTIONS=_main,_malloc,_free,_vantorel_input,_vantorel_end_input
# main() on a pthread of its own, so that the runtime's thread stays free to take input and
# print; a few workers made at start-up for the front end's threads and the magic search.
wasm_cxxflags.threaded := -pthread
wasm_ldflags.threaded := -pthread -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=4 -Wno-pthreads-mem-growth
# Asyncify instruments every call on a way from main to a turn of the event loop; with
# JavaScript's exceptions those ways go through the function table, so indirect calls count.
wasm_cxxflags.single :=
wasm_ldflags.single := -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536

WASM ?= threaded
ifeq ($(filter $(WASM),threaded single),)
  $(error WASM=$(WASM): the WebAssembly builds are threaded and single)
endif

ENGINE_CXXFLAGS += $(wasm_cxxflags.both) $(wasm_cxxflags.$(WASM))
# The input glue runs inside the generated script (web/engine/module.js).
ENGINE_LDFLAGS := $(filter-out -pthread,$(ENGINE_LDFLAGS)) $(wasm_ldflags.both) $(wasm_ldflags.$(WASM)) \
  --pre-js web/engine/module.js

$(EXE_FILE): web/engine/module.js
