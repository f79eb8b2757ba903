#!/usr/bin/env bash
# Builds and runs every test: the Linux suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under
# Wine, and short fuzzing runs. Prints one summary line at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
timings=()
phase_start=$SECONDS
timed() {  # timed NAME: the time since the last phase ended
  timings+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}
bash scripts/setup.sh
timed setup

# Time text must not depend on the machine being in UTC.
export TZ="${TZ:-Europe/Kyiv}"
jobs=$(nproc)
logs=$(mktemp -d)
passed=0
failed=0

run_suite() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >"$logs/$preset.configure" || { cat "$logs/$preset.configure"; return 1; }
  cmake --build --preset "$preset" -j "$jobs" >"$logs/$preset.build" 2>&1 || { tail -n 60 "$logs/$preset.build"; return 1; }
  echo "== $preset: test"
  local rc=0
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$logs/$preset.test" || rc=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$preset.test" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local total fails
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  elif [ "$rc" -ne 0 ]; then
    # ctest stopped before running anything (e.g. test discovery failed).
    failed=$((failed + 1))
  fi
  return "$rc"
}

status=0
for preset in ${TICKWELL_TEST_PRESETS:-dev asan mingw}; do
  run_suite "$preset" || status=1
  timed "$preset"
done

if [ -x scripts/fuzz.sh ] && [ "${TICKWELL_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz: short runs"
  if bash scripts/fuzz.sh "${TICKWELL_FUZZ_SECONDS:-45}"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
  timed fuzz
fi

echo
echo "time: ${timings[*]/%/,}" | sed 's/,$//'
echo "total: $passed passed, $failed failed"
exit "$status"
