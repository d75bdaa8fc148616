#!/usr/bin/env bash
# Builds and runs every test: a release build, an address + undefined-behaviour sanitizer
# build, a thread-sanitizer build of the multi-threaded search tests, a bounded run of every
# fuzz target (clang's libFuzzer; FUZZ_SECONDS per target, default 60, all at once), and the
# cross builds for Windows and ARM with their tests under Wine and qemu (tests/cross/run.sh;
# skipped, saying so, where the cross compilers or emulators are not installed), and the
# WebAssembly builds under Node with the page in a browser (tests/web/run.sh; skipped, saying
# so, without emscripten and Node).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

echo "== release build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== address + undefined sanitizer build =="
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_SANITIZE=address,undefined >/dev/null
cmake --build build-sanitize -j"$jobs"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

echo "== thread sanitizer build (multi-threaded search) =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'SearchThreads|Channel|Cancel|Eval.Threads|UciSession|Tuning|Refused|FuzzCorpus'

echo "== fuzz targets (clang, libFuzzer, address + undefined sanitizers) =="
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_FUZZ=ON \
  -DVANTOREL_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
tests/fuzz/run.sh build-fuzz/tests/fuzz "${FUZZ_SECONDS:-60}"

echo "== cross builds: Windows under Wine, armv8 and armv7 under qemu =="
tests/cross/run.sh build

echo "== WebAssembly builds: bench and whole-program tests under Node, the page in a browser, games =="
tests/web/run.sh build
