#!/usr/bin/env bash
# Runs every fuzz target at once, each for the given number of seconds (default 60), starting
# from its corpus in tests/fuzz/corpus/<target>. New inputs and any failing input go to a
# temporary directory, never into the repository. Fails if any target finds a crash, a hang,
# a sanitizer report or a broken rule.
#   tests/fuzz/run.sh <directory of the fuzz_* binaries> [seconds] [target...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1"
seconds="${2:-60}"
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(uci_session position_command data_line suite_line)

work="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-fuzz-XXXXXX")"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new" "$work/$t/failed"
  # A whole UCI session needs room for several commands; the other inputs are single lines.
  max_len=1024; [ "$t" = uci_session ] && max_len=4096
  dict=(); case "$t" in uci_session|position_command) dict=(-dict="$here/uci.dict") ;; esac
  # A hang is an input that takes this long. The tuners' capture search of a crafted line
  # with many queens runs for seconds even in a release build, many times that here.
  timeout=60; [ "$t" = data_line ] && timeout=300
  "$bin/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -max_len="$max_len" "${dict[@]}" \
    -artifact_prefix="$work/$t/failed/" -print_final_stats=1 \
    "$work/$t/new" "$here/corpus/$t" >"$work/$t/log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/log")
    cov=$(grep -a -o 'cov: [0-9]*' "$work/$t/log" | tail -n 1)
    echo "fuzz_$t: ${runs:-?} inputs, ${speed:-?}/s, ${cov:-cov: ?}, no failure"
  else
    failed=1
    echo "fuzz_$t FAILED; log and failing input kept in $work/$t:"
    grep -a -v '^#[0-9]' "$work/$t/log" | tail -n 40
    ls "$work/$t/failed"
  fi
done
[ "$failed" = 0 ] && rm -rf "$work"
exit "$failed"
