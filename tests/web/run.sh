#!/usr/bin/env bash
# The WebAssembly builds and their checks, on a Linux machine with Debian's emscripten and Node:
#
#   - `make web` builds both into web/dist/ (threaded, and single: without threads);
#   - the bench of each under Node must print the node count the README quotes, and searches to
#     a fixed depth must count the native engine's nodes (tools/web/speed.py);
#   - the tests that start whole programs (tests/cross/whole_program_tests.txt) run in the Linux
#     test program against `node web/dist/vantorel-node.js`, each build in turn, through one
#     launcher script (VANTOREL_TEST_BINARY_DIR, tests/process_util.h), as tests/cross/run.sh
#     runs them against Wine and qemu;
#   - the page's browser tests, where the page is there (tests/web/browser_test.sh);
#   - 20 games through fastchess, the threaded build under Node against the native engine, at
#     10 s + 0.1 s: no time loss, no illegal move, no disconnection. fastchess is a development
#     tool: found at FASTCHESS, on the PATH or at ../shared/tools/fastchess beside the
#     repository; without it the games are skipped, saying so.
#
#   tests/web/run.sh [LINUX_BUILD_DIR]   (default: build)
#
# LINUX_BUILD_DIR is a CMake build of this tree for Linux (configured here when it is not there
# yet; its test program and engine are brought up to date). Without emscripten or Node the
# checks are skipped with a message, except under CI=true, where that is a failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
linux_build=${1:-build}
jobs=${JOBS:-$(nproc)}
out=$root/build-web
mkdir -p "$out"

signature=$(tools/bench_signature.sh)
whole_program_filter=$(grep -v '^#' tests/cross/whole_program_tests.txt | paste -sd: -)

failures=()
passed=0
note_failure() { echo "FAILED: $1"; failures+=("$1"); }

missing=
command -v em++ >/dev/null || missing="$missing emscripten"
command -v node >/dev/null || missing="$missing nodejs"
if [ -n "$missing" ]; then
  if [ "${CI:-}" = true ]; then
    echo "FAILED: web: not installed:$missing (CI installs it: see .ci/run)"
    echo "web checks: 0 passed, 1 failed"
    exit 1
  fi
  echo "skipped: web: not installed:$missing"
  echo "web checks: 0 passed, 0 failed, 1 skipped"
  exit 0
fi

echo "== make web =="
if ! make web -j"$jobs" >"$out/make-web.log" 2>&1; then
  tail -n 30 "$out/make-web.log"
  note_failure "make web (log in build-web/make-web.log)"
  echo "web checks: 0 passed, ${#failures[@]} failed"
  exit 1
fi

# Left out of the tests of whole programs, for every WebAssembly build, by design:
# - the web builds are the engine alone: perft, eval and referee tools are native programs;
# - they read no files (a browser's worker has none): no tuning data set, no bench suite file
#   in the working directory (the suite built into the program is benched);
# - Node cannot start under the address-space limit (ulimit -v) of the memory tests: it
#   reserves gigabytes of address space for WebAssembly's memory before it runs a line;
# - Node cannot write its standard output to the packet socket of the one-write-per-line test.
unsupported=PerftTool.*:EvalTool.*:RefereeTool.*:TuningRun.*:TuningRunChecked.*
unsupported+=:BenchSuite.SuiteThatIsThereButCannotBeReadFailsWithDatedError
unsupported+=:BenchSuite.ASuiteFileIsReadAndEachPositionCountsTheNodesOfItsLastReport
unsupported+=:BenchSuite.EverySkippedSuiteLineIsNamedOnStandardError
unsupported+=:UciSession.NewGameDiagnosticsAreReported
unsupported+=:SearchSession.HashTableShrinksUnderAMemoryLimitAndTheOldOneGoesFirst
unsupported+=:UciSession.EveryLineLeavesInOneWrite

[ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$linux_build" -j"$jobs" --target vantorel_tests vantorel >/dev/null

for build in threaded single; do
  echo "== $build build under Node ($(node --version)) =="
  bench_out=$(cd "$out" && VANTOREL_WASM=$build node "$root/web/dist/vantorel-node.js" bench 2>&1) || true
  echo "$build bench: $(echo "$bench_out" | tr '\n\t' '  ' | tr -s ' ')"
  if printf '%s\n' "$bench_out" | grep -qx "Nodes	:	$signature"; then
    passed=$((passed + 1))
  else
    note_failure "$build: bench did not print the signature Nodes : $signature"
  fi

  launchers=$out/$build-launchers
  mkdir -p "$launchers"
  printf '#!/bin/sh\nVANTOREL_WASM=%s exec node "%s" "$@"\n' "$build" "$root/web/dist/vantorel-node.js" \
    > "$launchers/vantorel"
  chmod +x "$launchers/vantorel"
  left_out=$unsupported threads_max=
  # Without threads there is one, whatever the processors.
  if [ "$build" = single ]; then
    left_out+=:UciSession.ThreadsMaximumIsWhatTheAffinityAllows
    threads_max=1
  fi
  echo "-- $build: tests of whole programs (left out: ${left_out//:/, })"
  if VANTOREL_TEST_BINARY_DIR=$launchers VANTOREL_TEST_HASH_MAX=1024 VANTOREL_TEST_THREADS_MAX=$threads_max \
      "$linux_build/tests/vantorel_tests" --gtest_brief=1 --gtest_filter="$whole_program_filter-$left_out"; then
    passed=$((passed + 1))
  else
    note_failure "$build: tests of whole programs"
  fi
done

echo "== fixed-depth searches: the node counts of both builds against the native engine's =="
if python3 -B tools/web/speed.py "$linux_build/vantorel" --depth 11 --positions 30 --rounds 1; then
  passed=$((passed + 1))
else
  note_failure "fixed-depth node counts"
fi

if [ -x tests/web/browser_test.sh ]; then
  echo "== the page in a browser (tests/web/browser_test.sh) =="
  if tests/web/browser_test.sh; then passed=$((passed + 1)); else note_failure "browser tests"; fi
else
  echo "(the page's browser tests are not in this tree: not run)"
fi

echo "== 20 games through fastchess: the threaded build under Node against the native engine, 10 s + 0.1 s =="
fastchess=${FASTCHESS:-$(command -v fastchess || true)}
[ -n "$fastchess" ] || fastchess=$root/../shared/tools/fastchess
openings=$root/../shared/data/openings.epd
if [ ! -x "$fastchess" ]; then
  echo "skipped: fastchess is not here (a development tool: FASTCHESS, the PATH or ../shared/tools/fastchess)"
else
  games=$out/games
  rm -rf "$games" && mkdir -p "$games"
  opening_args=()
  [ -f "$openings" ] && opening_args=(-openings "file=$openings" format=epd order=random)
  # Two games at a time on a machine with cores to spare, else one: neither engine may lose
  # time to the other.
  concurrency=$(( $(nproc) >= 8 ? 2 : 1 ))
  (cd "$games" && "$fastchess" \
      -engine cmd=node "args=$root/web/dist/vantorel-node.js" name=vantorel-node \
      -engine "cmd=$root/$linux_build/vantorel" name=vantorel-native \
      -each proto=uci tc=10+0.1 option.Hash=64 "${opening_args[@]}" -repeat -rounds 10 \
      -concurrency "$concurrency" -pgnout file=games.pgn) >"$games/fastchess.log" 2>&1 || true
  played=$(grep -c '^\[Result ' "$games/games.pgn" 2>/dev/null || true)
  # Every game must end on the board: a Termination other than "normal" (time forfeit, illegal
  # move, abandoned, stalled connection), or fastchess's word of one, fails the check.
  bad=$( { grep '^\[Termination ' "$games/games.pgn" 2>/dev/null | grep -vc '"normal"'; } || true)
  said=$( { grep -ciE 'loses on time|illegal move|disconnect|stall|crash' "$games/fastchess.log"; } || true)
  bad=$(( ${bad:-0} + ${said:-0} ))
  grep -E '^(Results of|Elo:|Games:|Ptnml|LOS:)' "$games/fastchess.log" | tail -n 6 || true
  echo "games played: ${played:-0}; time losses, illegal moves or disconnections: $bad (PGN in build-web/games/)"
  if [ "${played:-0}" = 20 ] && [ "$bad" = 0 ]; then
    passed=$((passed + 1))
  else
    tail -n 20 "$games/fastchess.log"
    note_failure "games through fastchess"
  fi
fi

[ ${#failures[@]} -eq 0 ] || echo "failed: ${failures[*]}"
echo "web checks: $passed passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
