#!/usr/bin/env bash
# The cross builds and their checks, run on a Linux x86-64 machine:
#
#   windows  MinGW-w64 (x86_64-w64-mingw32-g++-posix), run under Wine
#   armv8    aarch64-linux-gnu-g++, run under qemu-aarch64
#   armv7    arm-linux-gnueabihf-g++, run under qemu-arm
#
# For each: the root Makefile builds the engine from a clean copy of the tree as a user calls it
# (tests/makefile_test.py, whose bench runs under the emulator); CMake builds it with the
# toolchain file from cmake/toolchains/, and its bench under the emulator must print the node
# count the README quotes. For windows and armv8 the CMake build also builds the test program:
# its in-process tests run under the emulator (ctest), and the tests that start whole programs
# (whole_program_tests.txt) run in the Linux test program against the cross-built programs,
# which it starts through one script per program (VANTOREL_TEST_BINARY_DIR, tests/process_util.h),
# and the polyglot test plays the cross-built engine through xboard's adapter.
#
#   tests/cross/run.sh [LINUX_BUILD_DIR] [TARGET...]   (default: build, every target)
#
# LINUX_BUILD_DIR is a CMake build of this tree for Linux (configured here when it is not there
# yet, and its test program brought up to date); the cross builds go to build-cross/. A target whose compiler, emulator or
# GoogleTest sources are missing is skipped with a message, except under CI=true, where that is
# a failure. JOBS sets the build's parallel jobs (default: the processor count);
# WHOLE_PROGRAM_RUNS and WHOLE_PROGRAM_AT_ONCE repeat the tests of whole programs (below).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
linux_build=${1:-build}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(windows armv8 armv7)
jobs=${JOBS:-$(nproc)}
out=$root/build-cross
mkdir -p "$out"

signature=$(tools/bench_signature.sh)
whole_program_filter=$(grep -v '^#' tests/cross/whole_program_tests.txt | paste -sd: -)

# Wine in a prefix of its own, with one wineserver for the whole run: started here, before the
# prefix is made and before any test, in a session of its own (no test's process group, nor its
# limits), persistent, and ended when the script ends. Left to itself, each wine that finds no
# server running starts one, with the limits of the test that started it (the address-space
# limit of the memory test, say) passed on to the server and to Wine's own services; and
# Debian's wineserver ends as soon as its last process does (-p0), so a server came and went many
# times a run, programs often started while one was ending, and now and then one lost its
# connection ("wine client error:0: recvmsg: Connection reset by peer", status 1).
export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all
wine_server=
start_wine_server() {
  mkdir -p "$WINEPREFIX"
  wineserver -k >/dev/null 2>&1 || true  # one left by a run that was interrupted
  wineserver -w
  setsid wineserver -f -p </dev/null >"$out/wineserver.log" 2>&1 &
  wine_server=$!
  local waited=0
  until [ -S "/proc/$wine_server/cwd/socket" ]; do  # the server has taken its folder's lock
    if ! kill -0 "$wine_server" 2>/dev/null || [ $((waited += 1)) -gt 3000 ]; then
      echo "the wineserver did not start:"; cat "$out/wineserver.log"; return 1
    fi
    sleep 0.01
  done
  wineboot -i >/dev/null 2>&1 || true
}
# Whether the run's wineserver is still there: no test may end it.
wine_server_kept() {
  kill -0 "$wine_server" 2>/dev/null && [ -S "/proc/$wine_server/cwd/socket" ]
}
cleanup() {
  if [ -n "$wine_server" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wait "$wine_server" 2>/dev/null || true
  fi
}
trap cleanup EXIT

failures=()
skipped=()

skip_or_fail() {  # target, reason
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1: $2 (CI installs it: see .ci/run)"
    failures+=("$1")
  else
    echo "skipped: $1: $2"
    skipped+=("$1")
  fi
}

target_settings() {  # sets compiler, toolchain, suffix, runner, tests, unsupported for target $1
  case $1 in
    windows)
      compiler=x86_64-w64-mingw32-g++-posix toolchain=mingw-w64-x86_64 suffix=.exe tests=yes
      runner=(wine)
      # Where Windows (or Wine) differs from Linux by design, not by fault:
      # - messages name files the Windows way (Z:\tmp\...\games.fen), not as the test wrote them;
      # - Wine shows a dangling Linux symbolic link as no file at all, where Windows would see it;
      # - SIGTERM has no Windows counterpart: Wine leaves it to Linux, which ends the process;
      # - Wine cannot start under the address-space limit (ulimit -v) of the memory test.
      unsupported=BenchSuite.EverySkippedSuiteLineIsNamedOnStandardError:TuningRun.MissingDataFileIsAnErrorInBothModes
      unsupported+=:BenchSuite.SuiteThatIsThereButCannotBeReadFailsWithDatedError
      unsupported+=:TuningRun.LoaderSkipsBadLinesAndStopsAtAnOverlongOne:UciSession.NewGameDiagnosticsAreReported ;;
    armv8)
      compiler=aarch64-linux-gnu-g++ toolchain=aarch64-linux-gnu suffix= tests=yes unsupported=
      runner=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
    armv7)
      compiler=arm-linux-gnueabihf-g++ toolchain=arm-linux-gnueabihf suffix= tests=no unsupported=
      runner=(qemu-arm -L /usr/arm-linux-gnueabihf) ;;
    *) echo "unknown target $1 (windows, armv8, armv7)"; exit 2 ;;
  esac
}

check_bench() {  # target, binary: bench from an empty folder under the emulator
  local empty bench_out
  empty=$(mktemp -d)
  if ! bench_out=$(cd "$empty" && "${runner[@]}" "$2" bench 2>&1); then
    echo "FAILED: $1: bench exited non-zero:"; echo "$bench_out"; rm -rf "$empty"; return 1
  fi
  rm -rf "$empty"
  echo "$1 bench: $(echo "$bench_out" | tr '\n\t' '  ' | tr -s ' ')"
  if [ "$(echo "$bench_out" | od -An -c | grep -c '\\r')" != 0 ]; then
    echo "FAILED: $1: bench printed a carriage return"; return 1
  fi
  if ! printf '%s\n' "$bench_out" | grep -qx "Nodes	:	$signature"; then
    echo "FAILED: $1: bench did not print the signature Nodes : $signature"; return 1
  fi
}

# One script per program of the cross build that starts it under the emulator, for the Linux
# test program (VANTOREL_TEST_BINARY_DIR).
write_launchers() {  # build dir, launcher dir
  mkdir -p "$2"
  local program
  for program in vantorel vantorel-perft vantorel-eval vantorel-referee; do
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${runner[*]}" "$1/$program$suffix" > "$2/$program"
    chmod +x "$2/$program"
  done
}

# The tests of whole programs against the launchers of target $1: once, or under
# WHOLE_PROGRAM_RUNS=N and WHOLE_PROGRAM_AT_ONCE=M, N times over with M test programs at once
# each time (each with its own log, shown when it fails), to make a rare failure of a harness or
# an emulator show itself.
whole_program_tests() {
  local runs=${WHOLE_PROGRAM_RUNS:-1} at_once=${WHOLE_PROGRAM_AT_ONCE:-1} run copy failed=0 logs pids
  local tests=("$linux_build/tests/vantorel_tests" --gtest_brief=1 --gtest_filter="$whole_program_filter${unsupported:+-$unsupported}")
  if [ "$runs" = 1 ] && [ "$at_once" = 1 ]; then
    VANTOREL_TEST_BINARY_DIR=$out/$1-launchers "${tests[@]}"
    return
  fi
  for ((run = 1; run <= runs; run++)); do
    logs=() pids=()
    for ((copy = 1; copy <= at_once; copy++)); do
      logs+=("$out/$1-whole-programs-$run-$copy.log")
      VANTOREL_TEST_BINARY_DIR=$out/$1-launchers "${tests[@]}" >"${logs[-1]}" 2>&1 &
      pids+=($!)
    done
    for ((copy = 0; copy < at_once; copy++)); do
      if wait "${pids[$copy]}"; then
        rm -f "${logs[$copy]}"
      else
        failed=$((failed + 1))
        echo "run $run, test program $((copy + 1)) of $at_once failed (${logs[$copy]}):"
        tail -n 40 "${logs[$copy]}"
      fi
    done
    echo "$1: tests of whole programs, run $run of $runs with $at_once at once: $failed failed so far"
  done
  echo "$1: tests of whole programs: $((runs * at_once)) test programs, $runs runs of $at_once at once, $failed failed"
  [ "$failed" = 0 ]
}

for target in "${targets[@]}"; do
  target_settings "$target"
  echo "== $target: $compiler, run by ${runner[0]} =="
  missing=
  command -v "$compiler" >/dev/null || missing="$missing $compiler"
  command -v "${runner[0]}" >/dev/null || missing="$missing ${runner[0]}"
  if [ "$tests" = yes ] && [ ! -f /usr/src/googletest/CMakeLists.txt ]; then missing="$missing googletest"; fi
  # Wine's preloader keeps the address ranges a Windows program needs free before Linux's
  # loader maps anything there. Without it (Debian's wine64 only suggests wine64-preloader),
  # now and then a program does not start: "failed to map the shared user data: c0000018",
  # hidden by WINEDEBUG=-all, status 1 and no output.
  if [ "$target" = windows ] && [ ! -e /usr/lib/wine/wine64-preloader ] && ! command -v wine64-preloader >/dev/null; then
    missing="$missing wine64-preloader"
  fi
  if [ -n "$missing" ]; then skip_or_fail "$target" "not installed:$missing"; continue; fi
  if [ "$target" = windows ] && [ -z "$wine_server" ] && ! start_wine_server; then
    echo "FAILED: $target: no wineserver for the run"; failures+=("$target"); continue
  fi

  # The Makefile, from a clean copy, as a user or a testing worker calls it.
  if ! python3 -B tests/makefile_test.py build "$root" "$compiler" "${runner[@]}"; then
    echo "FAILED: $target: the make build"; failures+=("$target"); continue
  fi

  # CMake with the toolchain file.
  build=$out/$target
  cmake_args=(-S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake")
  [ "$tests" = yes ] || cmake_args+=(-DBUILD_TESTING=OFF)
  if ! cmake "${cmake_args[@]}" >"$out/$target-configure.log" 2>&1 || ! cmake --build "$build" -j"$jobs" >"$out/$target-build.log" 2>&1; then
    echo "FAILED: $target: the CMake build (logs in build-cross/$target-*.log):"
    tail -n 30 "$out/$target-configure.log" "$out/$target-build.log"
    failures+=("$target"); continue
  fi
  check_bench "$target" "$build/vantorel$suffix" || { failures+=("$target"); continue; }
  [ "$tests" = yes ] || continue

  echo "-- $target: in-process tests under ${runner[0]}"
  ctest --test-dir "$build" --output-on-failure || { echo "FAILED: $target: in-process tests"; failures+=("$target"); continue; }

  echo "-- $target: tests of whole programs, from the Linux test program${unsupported:+ (left out: ${unsupported//:/, })}"
  # Built (or found up to date) each time: an older test program would not read the launcher
  # folder, and would test the Linux programs instead.
  [ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux_build" -j"$jobs" --target vantorel_tests >/dev/null
  write_launchers "$build" "$out/$target-launchers"
  whole_program_tests "$target" || { echo "FAILED: $target: tests of whole programs"; failures+=("$target"); continue; }
  if [ "$target" = windows ] && ! wine_server_kept; then
    echo "FAILED: $target: the run's wineserver ended during the tests"; failures+=("$target"); continue
  fi

  echo "-- $target: games and analysis through polyglot, from Linux (tests/polyglot_test.py)"
  played=0
  python3 -B tests/polyglot_test.py dist/polyglot.ini "$linux_build/vantorel-perft" "$out/$target-launchers/vantorel" || played=$?
  if [ "$played" = 77 ]; then
    echo "(polyglot is not installed: not played)"
  elif [ "$played" != 0 ]; then
    echo "FAILED: $target: games through polyglot"; failures+=("$target"); continue
  fi
done

[ ${#failures[@]} -eq 0 ] || echo "failed: ${failures[*]}"
[ ${#skipped[@]} -eq 0 ] || echo "skipped: ${skipped[*]}"
echo "cross targets: $((${#targets[@]} - ${#failures[@]} - ${#skipped[@]})) passed, ${#failures[@]} failed, ${#skipped[@]} skipped"
[ ${#failures[@]} -eq 0 ]
