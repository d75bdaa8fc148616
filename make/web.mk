# make web: the two WebAssembly builds and the JavaScript around them into web/dist/ (with
# Debian's emscripten: apt-get install emscripten nodejs), then the page when its sources are
# there. docs/web.md describes the folder.
WEB_DIST := web/dist
# Debian's emscripten finds its JavaScript modules (acorn) only through NODE_PATH.
WEB_NODE_PATH := $(or $(NODE_PATH),/usr/share/nodejs)
WEB_ENGINE_FILES := vantorel.js vantorel-node.js package.json

.PHONY: web
web:
	mkdir -p $(WEB_DIST)
	NODE_PATH=$(WEB_NODE_PATH) $(MAKE) CXX=em++ WASM=threaded BUILD_DIR=$(BUILD_DIR)/wasm-threaded \
	  EXE=$(WEB_DIST)/vantorel-threaded.js
	NODE_PATH=$(WEB_NODE_PATH) $(MAKE) CXX=em++ WASM=single BUILD_DIR=$(BUILD_DIR)/wasm-single \
	  EXE=$(WEB_DIST)/vantorel-single.js
	cp $(addprefix web/engine/,$(WEB_ENGINE_FILES)) $(WEB_DIST)/
	chmod +x $(WEB_DIST)/vantorel-node.js
	if [ -f web/package.json ]; then \
	  if [ ! -d web/node_modules ]; then npm --prefix web ci; fi && npm --prefix web run build; \
	fi
