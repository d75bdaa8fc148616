# The WebAssembly builds with CMake, the engine alone (no tools, tests or package):
#
#   emcmake cmake -S . -B build-wasm [-DVANTOREL_WASM=single] && cmake --build build-wasm -j
#
# writes vantorel-threaded.js (or vantorel-single.js) and its .wasm, with the JavaScript around
# them (web/engine/), into VANTOREL_WEB_DIST (default: the build folder). Two builds given the
# same folder make the whole of web/dist/ as `make web` does. The flags are make/wasm.mk's,
# read from there.
set(VANTOREL_WASM threaded CACHE STRING "The WebAssembly build: threaded or single")
set_property(CACHE VANTOREL_WASM PROPERTY STRINGS threaded single)
if(NOT VANTOREL_WASM MATCHES "^(threaded|single)$")
  message(FATAL_ERROR "VANTOREL_WASM=${VANTOREL_WASM}: the WebAssembly builds are threaded and single")
endif()
set(VANTOREL_WEB_DIST ${CMAKE_BINARY_DIR} CACHE PATH "Where the WebAssembly build and its JavaScript go")

file(STRINGS ${CMAKE_SOURCE_DIR}/make/wasm.mk wasm_lines REGEX "^wasm_[a-z]+\\.[a-z]+ +:=")
foreach(line ${wasm_lines})
  string(REGEX MATCH "^wasm_([a-z]+)\\.([a-z]+) +:= *(.*)$" _ "${line}")
  separate_arguments(VANTOREL_WASM_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} UNIX_COMMAND "${CMAKE_MATCH_3}")
endforeach()
add_compile_options(${VANTOREL_WASM_cxxflags_both} ${VANTOREL_WASM_cxxflags_${VANTOREL_WASM}})
add_link_options(${VANTOREL_WASM_ldflags_both} ${VANTOREL_WASM_ldflags_${VANTOREL_WASM}}
  "SHELL:--pre-js ${CMAKE_SOURCE_DIR}/web/engine/module.js")

# Called once the engine's target exists.
function(vantorel_web_outputs)
  set_target_properties(vantorel PROPERTIES OUTPUT_NAME vantorel-${VANTOREL_WASM}
    RUNTIME_OUTPUT_DIRECTORY ${VANTOREL_WEB_DIST}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/engine/module.js)
  foreach(file vantorel.js vantorel-node.js package.json)
    configure_file(${CMAKE_SOURCE_DIR}/web/engine/${file} ${VANTOREL_WEB_DIST}/${file} COPYONLY)
  endforeach()
endfunction()
