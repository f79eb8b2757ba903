#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for about SECONDS
# seconds, starting from its seed corpus in fuzz/corpus/<target>/ (the seeds
# are copied, never changed). Prints the executions per target; exits non-zero
# if any target crashed, leaked or failed a check.
#
#   bash scripts/fuzz.sh SECONDS          bounded by time (CI)
#   bash scripts/fuzz.sh SECONDS RUNS     also stop after RUNS executions
#                                         (SECONDS 0: no time bound)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:?usage: fuzz.sh SECONDS [RUNS]}
runs=${2:--1}
# The longest one input may run: the slowest target's inputs take well under
# a second, the lifecycle's longest (48 operations of reloads and thousands
# of hook runs) a few seconds.
input_seconds=60
targets="fuzz_console_parse fuzz_cfg_load fuzz_storage_roundtrip fuzz_draw_clock fuzz_module_check fuzz_plugin_lifecycle"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target $targets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets write small files many times a second: keep them in memory.
scratch=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=$(mktemp -d /dev/shm/tickwell-fuzz.XXXXXX); fi
trap 'rm -rf "$work" "$scratch"' EXIT

status=0
for target in $targets; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  limit=$((seconds > 0 ? seconds * 3 + 120 : 0))
  rc=0
  # An input that runs longer than input_seconds is a hang: libFuzzer saves
  # it as an artifact and fails, long before the outer limit would end the
  # run without one.
  TMPDIR=$scratch timeout "${limit}s" build/fuzz/bin/"$target" -max_total_time="$seconds" -runs="$runs" \
    -timeout="$input_seconds" -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
    >"$work/$target/log" 2>&1 || rc=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    echo "$target: ${executions:-?} executions, no crash"
  else
    status=1
    echo "$target: FAILED (exit $rc) after ${executions:-?} executions"
    grep -E 'fuzz check failed|ERROR|SUMMARY|runtime error' "$work/$target/log" | head -n 20 || true
    for artifact in "$work/$target/artifacts"/*; do
      [ -e "$artifact" ] && { echo "input ($artifact):"; od -c "$artifact" | head -n 20; }
    done
  fi
done
exit "$status"
