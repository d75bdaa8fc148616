# The WebAssembly builds (CXX=em++, Debian's emscripten 3.1.6): `make web` (make/web.mk) makes
# both. WASM=threaded: pthreads, for pages served with cross-origin isolation and for Node.
# WASM=single: no threads, for any static host; the search gives the event loop a turn through
# Asyncify where it looks at its stop token. docs/web.md says why each flag is there.
WASM ?= threaded
ifeq ($(filter $(WASM),threaded single),)
  $(error WASM=$(WASM): the WebAssembly builds are threaded and single)
endif

# -O3 and LTO as natively. The threaded build throws with JavaScript's exceptions: 3.1.6's
# native wasm exceptions never catch a throw made on a pthread, and a stopped search unwinds
# by a throw.
WASM_CXXFLAGS := -flto -fexceptions
WASM_LDFLAGS := -flto -fexceptions \
  -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=2GB -sEXIT_RUNTIME -sENVIRONMENT=web,worker,node \
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free,_vantorel_input,_vantorel_end_input \
  --pre-js web/engine/module.js
ifeq ($(WASM),threaded)
  # main() on a pthread of its own, so that the runtime's thread stays free to take input and
  # print; a few workers made at start-up for the front end's threads and the magic search.
  WASM_CXXFLAGS += -pthread
  WASM_LDFLAGS += -pthread -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=4 -Wno-pthreads-mem-growth
else
  # Asyncify instruments every call on a way from main to a turn of the event loop; with
  # JavaScript's exceptions those ways go through the function table, so indirect calls count.
  WASM_LDFLAGS += -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
endif

ENGINE_CXXFLAGS += $(WASM_CXXFLAGS)
ENGINE_LDFLAGS := $(filter-out -pthread,$(ENGINE_LDFLAGS)) $(WASM_LDFLAGS)

# The link takes the input glue too.
$(EXE_FILE): web/engine/module.js
